# The AVI import layer against ffmpeg-made, hand-made and damaged files.
velmora_gtest(test_aviimport SOURCES aviimport_test.cpp LIBS velmora_aviimport)
