find_package(Qt6 REQUIRED COMPONENTS Test Widgets)

# Tapes for the simulated camcorder, made by FFmpeg: 10 s of PAL and NTSC.
set(capture_pal_tape "${CMAKE_CURRENT_BINARY_DIR}/capture_pal.dv")
set(capture_ntsc_tape "${CMAKE_CURRENT_BINARY_DIR}/capture_ntsc.dv")
velmora_dv_tape(capture_pal_tape_file "${capture_pal_tape}" PAL 10)
velmora_dv_tape(capture_ntsc_tape_file "${capture_ntsc_tape}" NTSC 10)

# The real window and capture view on the offscreen platform, against the
# simulated camcorder on the virtual bus.
velmora_gtest(test_capture_bus SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_capture_bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_harness.cpp ${CMAKE_CURRENT_LIST_DIR}/capture_harness.h
  LIBS velmora_capview velmora_capshell velmora_capture_globals velmora_camsim_fixture
    velmora_test_support Qt6::Test
  BUS ENV QT_QPA_PLATFORM=offscreen)
add_dependencies(test_capture_bus capture_pal_tape_file capture_ntsc_tape_file vmdv2avi)
target_compile_definitions(test_capture_bus PRIVATE
  CAPTURE_PAL_TAPE="${capture_pal_tape}" CAPTURE_NTSC_TAPE="${capture_ntsc_tape}"
  VMDV2AVI="$<TARGET_FILE:vmdv2avi>")

# Tapes of several recordings, each made by FFmpeg on its own: three PAL
# scenes (3 s, 1 s, 1 s) whose time codes jump forwards and back while the
# recording dates run on; and 3 s of PAL followed by 2 s of NTSC.
set(capture_scenes_tape "${CMAKE_CURRENT_BINARY_DIR}/capture_scenes.dv")
set(capture_two_systems_tape "${CMAKE_CURRENT_BINARY_DIR}/capture_two_systems.dv")
velmora_dv_scene_tape(capture_scenes_tape_file "${capture_scenes_tape}"
  pal,3,10:00:00:00,2021-03-04T05:06:07Z
  pal,1,11:00:00:00,2021-03-04T05:06:10Z
  pal,1,10:30:00:00,2021-03-04T05:06:11Z)
velmora_dv_scene_tape(capture_two_systems_tape_file "${capture_two_systems_tape}"
  pal,3,10:00:00:00,2021-03-04T05:06:07Z
  ntsc,2,10:00:03:00,2021-03-04T05:06:10Z)

# Takes across those recordings: split at a new recording, and at the change
# of system.
velmora_gtest(test_capture_recordings_bus
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_capture_recordings_bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_harness.cpp ${CMAKE_CURRENT_LIST_DIR}/capture_harness.h
  LIBS velmora_capview velmora_capshell velmora_capture_globals velmora_camsim_fixture Qt6::Test
  BUS ENV QT_QPA_PLATFORM=offscreen)
add_dependencies(test_capture_recordings_bus
  capture_scenes_tape_file capture_two_systems_tape_file)
target_compile_definitions(test_capture_recordings_bus PRIVATE
  CAPTURE_SCENES_TAPE="${capture_scenes_tape}"
  CAPTURE_TWO_SYSTEMS_TAPE="${capture_two_systems_tape}")

# The frame widget and the picture's mouse and keys: no bus.
velmora_gtest(test_myframe SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_myframe.cpp
  LIBS velmora_capview velmora_capshell velmora_capture_globals Qt6::Test
  ENV QT_QPA_PLATFORM=offscreen)
