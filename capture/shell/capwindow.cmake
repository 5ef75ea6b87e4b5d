# The main window's capture side, the controller and the program's end. The
# window uses the capture view (capture/view) and is its CaptureViewHost.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(velmora_capshell STATIC
  ${CMAKE_CURRENT_LIST_DIR}/t_cap_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/t_cap_window.h
  ${CMAKE_CURRENT_LIST_DIR}/capdevices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capdevices.h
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
    velmora_dvreceiver velmora_capsettings velmora_config velmora_devicemenu Qt6::Widgets
  PRIVATE velmora_capdialogs velmora_paths)
velmora_target(velmora_capshell)
