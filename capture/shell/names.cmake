# Name and number helpers: split, join and number file names. QtCore only,
# so that the capture program and the tests link them without widgets.
find_package(Qt6 REQUIRED COMPONENTS Core)
add_library(velmora_names STATIC
  ${CMAKE_CURRENT_LIST_DIR}/names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/names.h)
target_link_libraries(velmora_names PUBLIC Qt6::Core)
velmora_target(velmora_names)
