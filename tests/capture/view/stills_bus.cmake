# Stills through the real window against the simulated camcorder, compared
# with FFmpeg's decode of the tape frame; the video settings dialog's
# preview choice kept in the settings.
find_package(Qt6 REQUIRED COMPONENTS Test Widgets)
velmora_gtest(test_capture_stills_bus
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_capture_stills_bus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/capture_harness.cpp ${CMAKE_CURRENT_LIST_DIR}/capture_harness.h
  LIBS velmora_capview velmora_capshell velmora_capture_globals velmora_capdialogs
    velmora_camsim_fixture velmora_test_support Qt6::Test
  BUS ENV QT_QPA_PLATFORM=offscreen)
add_dependencies(test_capture_stills_bus capture_pal_tape_file capture_ntsc_tape_file)
target_compile_definitions(test_capture_stills_bus PRIVATE
  CAPTURE_PAL_TAPE="${capture_pal_tape}" CAPTURE_NTSC_TAPE="${capture_ntsc_tape}")
