# Still pictures against FFmpeg's decode of the same frames, and the names
# they are written under.
velmora_gtest(test_stillpicture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stillpicture.cpp
  LIBS velmora_stillpicture velmora_names velmora_test_support)
