# AVI import layer of the output program, on libavformat.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELMORA_LIBAVFORMAT REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
add_library(velmora_aviimport STATIC aviimport.cpp aviimport.h)
target_link_libraries(velmora_aviimport PRIVATE PkgConfig::VELMORA_LIBAVFORMAT)
velmora_target(velmora_aviimport)
