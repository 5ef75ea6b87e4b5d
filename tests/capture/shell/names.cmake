velmora_gtest(test_names SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_names.cpp LIBS velmora_names)
