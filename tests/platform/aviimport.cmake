# The AVI import layer against ffmpeg-made, hand-made and damaged files.
velmora_gtest(test_aviimport SOURCES test_aviimport.cpp LIBS velmora_aviimport velmora_test_support)
add_dependencies(test_aviimport vmdv2avi)

# OpenDML files past 1 GB (on disk for a moment): labelled "large" so that
# `ctest -LE large` can leave them out; they run by default.
velmora_gtest(test_aviimport_large SOURCES test_aviimport_large.cpp test_aviimport_large_ours.cpp
  LIBS velmora_aviimport velmora_riff velmora_test_support LABELS large)

# Files of the capture program's own writers.
velmora_gtest(test_aviimport_ours SOURCES test_aviimport_ours.cpp LIBS velmora_aviimport velmora_riff velmora_test_support)
