# Sequential frame reading through the import layer next to a plain read of the same file.
add_executable(bench_aviimport bench_aviimport.cpp)
velmora_target(bench_aviimport)
target_compile_definitions(bench_aviimport PRIVATE VELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
target_link_libraries(bench_aviimport PRIVATE velmora_aviimport velmora_test_support benchmark::benchmark)
