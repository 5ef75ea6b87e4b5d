# Context help launcher: starts the help viewer and sends it page requests.
find_package(Qt6 REQUIRED COMPONENTS Core)
add_library(velmora_helplauncher STATIC
  ${CMAKE_CURRENT_LIST_DIR}/helplauncher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/helplauncher.h)
target_link_libraries(velmora_helplauncher PUBLIC Qt6::Core PRIVATE velmora_paths)
velmora_target(velmora_helplauncher)
