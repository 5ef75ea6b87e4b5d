# Warning flags for the suite's own targets. Third-party headers stay quiet
# because they come in as system includes. Where the suite is installed is
# compiled into common/paths only.
function(velmora_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# A GoogleTest executable registered with CTest, one test per TEST().
# Usage:
#   velmora_gtest(name SOURCES a.cpp b.cpp LIBS lib1 lib2
#                 [BUS] [ENV VAR=value ...] [LABELS label ...] [ALONE test ...])
# BUS runs the tests on the virtual bus: the libraw1394 double first on the
# library path, symbols bound at start-up (a missing one fails at once, not
# in the middle of a test), and the double built before the test.
function(velmora_gtest name)
  cmake_parse_arguments(T "BUS" "" "SOURCES;LIBS;ENV;LABELS;ALONE" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  velmora_target(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  # VELMORA_INSTALL_DIR: the compiled-in data directory (help pages,
  # catalogues), where the programs look when run from the build folder.
  target_compile_definitions(${name} PRIVATE
    VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}"
    VELMORA_INSTALL_DIR="${VELMORA_DATA_FULL_DIR}/")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  set(env ${T_ENV})
  if(T_BUS)
    list(APPEND env LD_LIBRARY_PATH=${VELMORA_VBUS_LIBDIR} LD_BIND_NOW=1)
    add_dependencies(${name} velmora_vbus)
  endif()
  # gtest_discover_tests hands a list-valued property on as separate
  # arguments, so only the first entry would reach the tests: set the
  # properties once the tests are known instead.
  set(properties)
  if(env)
    string(APPEND properties " ENVIRONMENT \"${env}\"")
  endif()
  if(T_LABELS)
    string(APPEND properties " LABELS \"${T_LABELS}\"")
  endif()
  set(lines)
  if(properties)
    string(APPEND lines "set_tests_properties(\${${name}_TESTS} PROPERTIES${properties})\n")
  endif()
  # ALONE: tests that run with no other test beside them (a stream against
  # the simulated bus's own clock, which a loaded machine would starve).
  if(T_ALONE)
    list(JOIN T_ALONE " " alone)
    string(APPEND lines "set_tests_properties(${alone} PROPERTIES RUN_SERIAL TRUE)\n")
  endif()
  if(lines)
    set(properties_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
    file(WRITE "${properties_file}" "${lines}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties_file}")
  endif()
endfunction()

# Qt Linguist catalogues of a program, built with it and installed into the
# suite's data directory, where common/paths finds them.
# Usage:
#   velmora_translations(target CATALOGUES name ... [QM_DIR_VARIABLE var])
# Each name is translations/<name>.ts of the calling folder; the .qm files
# go to <binary folder>/catalogues, which QM_DIR_VARIABLE receives.
function(velmora_translations target)
  cmake_parse_arguments(T "" "QM_DIR_VARIABLE" "CATALOGUES" ${ARGN})
  find_package(Qt6 REQUIRED COMPONENTS LinguistTools)
  set(qm_dir "${CMAKE_CURRENT_BINARY_DIR}/catalogues")
  set(ts_files)
  foreach(catalogue IN LISTS T_CATALOGUES)
    list(APPEND ts_files "${CMAKE_CURRENT_SOURCE_DIR}/translations/${catalogue}.ts")
  endforeach()
  set_source_files_properties(${ts_files} PROPERTIES OUTPUT_LOCATION "${qm_dir}")
  qt_add_translations(${target} TS_FILES ${ts_files} QM_FILES_OUTPUT_VARIABLE qm_files)
  install(FILES ${qm_files} DESTINATION ${VELMORA_DATA_DIR})
  if(T_QM_DIR_VARIABLE)
    set(${T_QM_DIR_VARIABLE} "${qm_dir}" PARENT_SCOPE)
  endif()
endfunction()

# Components are listed by hand, so a new folder whose CMakeLists.txt no
# add_subdirectory names would silently stay out of the build: stop instead.
# `roots` are the top folders whose sub-folders must all be part of it.
function(velmora_check_folders_listed)
  set(added)
  set(pending "${PROJECT_SOURCE_DIR}")
  while(pending)
    list(POP_FRONT pending dir)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND added ${subdirs})
    list(APPEND pending ${subdirs})
  endwhile()
  foreach(root IN LISTS ARGN)
    file(GLOB_RECURSE lists "${PROJECT_SOURCE_DIR}/${root}/CMakeLists.txt")
    foreach(list_file IN LISTS lists)
      get_filename_component(dir "${list_file}" DIRECTORY)
      if(NOT dir IN_LIST added)
        file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${dir}")
        message(FATAL_ERROR "${relative}/CMakeLists.txt is not part of the build: "
          "add it with add_subdirectory in the folder above it")
      endif()
    endforeach()
  endforeach()
endfunction()
