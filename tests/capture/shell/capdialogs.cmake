# The capture settings dialogs driven through their widgets, against a
# controller that records the calls they make; help through a stand-in viewer.
find_package(Qt6 REQUIRED COMPONENTS Test Widgets)
set(capdialogs_test_libs velmora_capdialogs velmora_helplauncher Qt6::Test)
if(TARGET velmora_capshell)
  # The recording controller derives from the program's controller.
  list(APPEND capdialogs_test_libs velmora_capshell velmora_capview velmora_capture_globals)
endif()
velmora_gtest(test_capdialogs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_capdialogs.cpp
  LIBS ${capdialogs_test_libs}
  ENV QT_QPA_PLATFORM=offscreen)
target_compile_definitions(test_capdialogs PRIVATE FAKE_VMHELP="$<TARGET_FILE:fake_vmhelp>")
add_dependencies(test_capdialogs fake_vmhelp)
