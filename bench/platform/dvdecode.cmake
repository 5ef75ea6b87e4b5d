# Half-size decode through DecompressBuffer_DV next to FFmpeg's own decode-and-scale loop.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELMORA_BENCH_LIBAV REQUIRED IMPORTED_TARGET libavcodec libswscale libavutil)
add_executable(bench_dvdecode bench_dvdecode.cpp)
velmora_target(bench_dvdecode)
target_compile_definitions(bench_dvdecode PRIVATE VELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
target_link_libraries(bench_dvdecode PRIVATE velmora_dvdecode velmora_test_support PkgConfig::VELMORA_BENCH_LIBAV benchmark::benchmark)
