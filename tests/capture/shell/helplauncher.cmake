# The help launcher, with a stand-in viewer and the real one.
add_executable(fake_vmhelp ${CMAKE_CURRENT_LIST_DIR}/fake_vmhelp.cpp)
velmora_target(fake_vmhelp)

velmora_gtest(test_helplauncher SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_helplauncher.cpp LIBS velmora_helplauncher velmora_capture_globals)
target_compile_definitions(test_helplauncher PRIVATE
  FAKE_VMHELP="$<TARGET_FILE:fake_vmhelp>"
  VMHELP_PROGRAM="$<TARGET_FILE:vmhelp>"
  VMHELP_DOC_DIR="${VMHELP_DOC_DIR}"
  VMHELP_QM_DIR="${VMHELP_QM_DIR}")
add_dependencies(test_helplauncher fake_vmhelp vmhelp)
