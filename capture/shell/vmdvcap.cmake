# The capture program itself: the entry on top of the window.
add_executable(vmdvcap ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(vmdvcap PRIVATE velmora_capshell velmora_capview velmora_capture_globals
  velmora_helplauncher velmora_privilege Qt6::Widgets)
velmora_target(vmdvcap)
install(TARGETS vmdvcap RUNTIME DESTINATION .)

# The German catalogue of the window, the capture view and the dialogs, built
# with Qt's tools and installed as a file next to the program, where the
# window looks for it when the settings ask for German.
find_package(Qt6 REQUIRED COMPONENTS LinguistTools)
set(vmcap_ts ${CMAKE_CURRENT_LIST_DIR}/translations/vmcap_de.ts)
set_source_files_properties(${vmcap_ts} PROPERTIES OUTPUT_LOCATION ${CMAKE_CURRENT_BINARY_DIR}/catalogues)
qt_add_translations(vmdvcap TS_FILES ${vmcap_ts} QM_FILES_OUTPUT_VARIABLE vmcap_qm_files)
add_custom_target(vmcap_catalogue DEPENDS ${vmcap_qm_files})
set(VMCAP_QM_DIR ${CMAKE_CURRENT_BINARY_DIR}/catalogues CACHE INTERNAL "Where the capture program's catalogue is built")
install(FILES ${vmcap_qm_files} DESTINATION .)
