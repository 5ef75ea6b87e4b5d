# The AVI import layer against ffmpeg-made, hand-made and damaged files.
velmora_gtest(test_aviimport SOURCES aviimport_test.cpp LIBS velmora_aviimport)

# OpenDML files past 1 GB (on disk for a moment): labelled "large" so that
# `ctest -LE large` can leave them out; they run by default.
add_executable(test_aviimport_large aviimport_large_test.cpp)
velmora_target(test_aviimport_large)
target_link_libraries(test_aviimport_large PRIVATE velmora_aviimport GTest::gtest GTest::gtest_main)
if(TARGET velmora_riff)
  target_sources(test_aviimport_large PRIVATE aviimport_large_ours_test.cpp)
  target_link_libraries(test_aviimport_large PRIVATE velmora_riff)
endif()
target_compile_definitions(test_aviimport_large PRIVATE
  VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
gtest_discover_tests(test_aviimport_large DISCOVERY_TIMEOUT 60 PROPERTIES LABELS large)

# The capture program's own writers, once they are part of the build.
if(TARGET velmora_riff)
  velmora_gtest(test_aviimport_ours SOURCES aviimport_ours_test.cpp LIBS velmora_aviimport velmora_riff)
endif()
