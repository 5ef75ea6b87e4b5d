# The capture settings: the file, its keys, defaults and clamps. QtCore and
# the store only.
add_library(velmora_capsettings STATIC
  ${CMAKE_CURRENT_LIST_DIR}/capsettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capsettings.h)
target_link_libraries(velmora_capsettings PUBLIC velmora_config Qt6::Core)
velmora_target(velmora_capsettings)

# The main window's capture side, the controller and the program's end. The
# capture view (capture/view) and this library call each other.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(velmora_capshell STATIC
  ${CMAKE_CURRENT_LIST_DIR}/t_cap_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/t_cap_window.h
  ${CMAKE_CURRENT_LIST_DIR}/capmenubar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capmenubar.h
  ${CMAKE_CURRENT_LIST_DIR}/capicons.h
  ${CMAKE_CURRENT_LIST_DIR}/t_cap_controller_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/t_cap_controller_linux.h
  ${CMAKE_CURRENT_LIST_DIR}/shutdown.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shutdown.h)
set_target_properties(velmora_capshell PROPERTIES AUTOMOC ON)
target_link_libraries(velmora_capshell
  PUBLIC velmora_capview velmora_names velmora_helplauncher velmora_remote
    velmora_dvreceiver velmora_capsettings velmora_config Qt6::Widgets
  PRIVATE velmora_capdialogs)
velmora_target(velmora_capshell)
