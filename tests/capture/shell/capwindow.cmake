find_package(Qt6 REQUIRED COMPONENTS Widgets)

# The settings file's keys, defaults, clamps and order: the store only.
velmora_gtest(test_capsettings SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_capsettings.cpp
  LIBS velmora_capsettings)

# The controller over a capture view that never grabs: no bus needed.
velmora_gtest(test_cap_controller SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cap_controller.cpp
  LIBS velmora_capshell velmora_capview velmora_capture_globals Qt6::Widgets
  ENV QT_QPA_PLATFORM=offscreen)
