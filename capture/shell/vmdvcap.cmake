# The capture program itself: the entry on top of the window.
add_executable(vmdvcap ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(vmdvcap PRIVATE velmora_capshell velmora_capview velmora_capture_globals
  velmora_helplauncher velmora_privilege Qt6::Widgets)
velmora_target(vmdvcap)
install(TARGETS vmdvcap RUNTIME DESTINATION ${VELMORA_PROGRAM_DIR})

# The German catalogue of the window, the capture view and the dialogs,
# installed into the data directory, where the window looks for it when the
# settings ask for German.
velmora_translations(vmdvcap CATALOGUES vmcap_de QM_DIR_VARIABLE vmcap_qm_dir)
set(VMCAP_QM_DIR ${vmcap_qm_dir} CACHE INTERNAL "Where the capture program's catalogue is built")
