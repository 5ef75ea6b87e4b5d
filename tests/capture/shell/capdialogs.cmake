# The capture settings dialogs driven through their widgets, against the
# controller (over a capture view that never grabs) recording the calls they
# make; help through a stand-in viewer.
find_package(Qt6 REQUIRED COMPONENTS Test)
velmora_gtest(test_capdialogs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_capdialogs.cpp
  LIBS velmora_capdialogs velmora_capshell velmora_capview velmora_capture_globals
    velmora_helplauncher Qt6::Test
  ENV QT_QPA_PLATFORM=offscreen)
target_compile_definitions(test_capdialogs PRIVATE FAKE_VMHELP="$<TARGET_FILE:fake_vmhelp>")
add_dependencies(test_capdialogs fake_vmhelp)
