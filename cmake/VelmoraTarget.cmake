# Warning flags and the installation directory for the suite's own targets.
# Third-party headers stay quiet because they come in as system includes.
function(velmora_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_compile_definitions(${target} PRIVATE VELMORA_INSTALL_DIR="${VELMORA_INSTALL_DIR_SLASH}")
endfunction()

# A GoogleTest executable registered with CTest, one test per TEST().
# Usage: velmora_gtest(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [ENV VAR=value ...])
function(velmora_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  velmora_target(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${T_ENV}")
endfunction()
