# Still pictures: the full-size decode of one frame written as a BMP under a
# name that never overwrites a file. Toolkit images, no widgets, no bus.
find_package(Qt6 REQUIRED COMPONENTS Core Gui)
add_library(velmora_stillpicture STATIC
  ${CMAKE_CURRENT_LIST_DIR}/stillpicture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stillpicture.h)
target_link_libraries(velmora_stillpicture
  PUBLIC Qt6::Core Qt6::Gui
  PRIVATE velmora_dvdecode velmora_names)
velmora_target(velmora_stillpicture)
