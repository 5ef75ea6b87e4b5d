# The capture view with its grab loop, and the frame widget around it. The
# view reports to the window it lives in through CaptureViewHost and knows
# nothing of the program's shell.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(velmora_capview STATIC
  ${CMAKE_CURRENT_LIST_DIR}/capturewindow.cpp ${CMAKE_CURRENT_LIST_DIR}/capturewindow.h
  ${CMAKE_CURRENT_LIST_DIR}/myframe.cpp ${CMAKE_CURRENT_LIST_DIR}/myframe.h
  ${CMAKE_CURRENT_LIST_DIR}/DamageStrip.cpp ${CMAKE_CURRENT_LIST_DIR}/DamageStrip.h)
set_target_properties(velmora_capview PROPERTIES AUTOMOC ON)
target_link_libraries(velmora_capview
  PUBLIC velmora_capsession velmora_dvreceiver velmora_riff velmora_config velmora_remote
    velmora_capsettings Qt6::Widgets
  PRIVATE velmora_dvdecode velmora_stillpicture velmora_retake)
target_compile_definitions(velmora_capview PRIVATE VELMORA_VERSION="${PROJECT_VERSION}")
velmora_target(velmora_capview)
