find_package(Qt6 REQUIRED COMPONENTS Widgets)

# The controller over a capture view that never grabs: no bus needed.
velmora_gtest(test_cap_controller SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cap_controller.cpp
  LIBS velmora_capshell velmora_capview velmora_capture_globals Qt6::Widgets
  ENV QT_QPA_PLATFORM=offscreen)

# The program's main window on the offscreen platform, against the simulated
# camcorder and without a device; help through a stand-in viewer; the German
# catalogue as built.
find_package(Qt6 REQUIRED COMPONENTS Test)
set(capwindow_pal_tape "${CMAKE_CURRENT_BINARY_DIR}/capwindow_pal.dv")
velmora_dv_tape(capwindow_pal_tape_file "${capwindow_pal_tape}" PAL 10)
velmora_gtest(test_cap_window_bus SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cap_window_bus.cpp
  ${PROJECT_SOURCE_DIR}/tests/capture/view/capture_harness.cpp
  LIBS velmora_capshell velmora_capview velmora_capture_globals velmora_helplauncher
    velmora_camsim_fixture Qt6::Test
  BUS ENV QT_QPA_PLATFORM=offscreen)
add_dependencies(test_cap_window_bus capwindow_pal_tape_file fake_vmhelp vmdvcap)
target_compile_definitions(test_cap_window_bus PRIVATE
  CAPTURE_PAL_TAPE="${capwindow_pal_tape}" FAKE_VMHELP="$<TARGET_FILE:fake_vmhelp>"
  VMCAP_QM_DIR="${VMCAP_QM_DIR}")

# The window and the devices on the virtual bus: the Source menu, the plug
# connection, camcorders that come and go, two camcorders with tapes of their
# own.
set(capdevices_ntsc_tape "${CMAKE_CURRENT_BINARY_DIR}/capdevices_ntsc.dv")
velmora_dv_tape(capdevices_ntsc_tape_file "${capdevices_ntsc_tape}" NTSC 6)
velmora_gtest(test_cap_devices_bus SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cap_devices_bus.cpp
  ${PROJECT_SOURCE_DIR}/tests/capture/view/capture_harness.cpp
  LIBS velmora_capshell velmora_capview velmora_capture_globals velmora_helplauncher
    velmora_camsim_fixture Qt6::Test
  BUS ENV QT_QPA_PLATFORM=offscreen)
add_dependencies(test_cap_devices_bus capwindow_pal_tape_file capdevices_ntsc_tape_file)
target_compile_definitions(test_cap_devices_bus PRIVATE
  CAPTURE_PAL_TAPE="${capwindow_pal_tape}" SECOND_TAPE="${capdevices_ntsc_tape}")

# "Retake damaged parts" on a worn tape in a deck that stamps track numbers.
velmora_gtest(test_cap_retake_bus SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cap_retake_bus.cpp
  ${PROJECT_SOURCE_DIR}/tests/capture/view/capture_harness.cpp
  LIBS velmora_capshell velmora_capview velmora_capture_globals velmora_helplauncher
    velmora_camsim_fixture velmora_dvcamsim_core velmora_merge velmora_dvhealth
    velmora_test_support Qt6::Test
  BUS ENV QT_QPA_PLATFORM=offscreen)
add_dependencies(test_cap_retake_bus capwindow_pal_tape_file)
target_compile_definitions(test_cap_retake_bus PRIVATE CAPTURE_PAL_TAPE="${capwindow_pal_tape}")
