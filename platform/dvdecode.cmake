# DV decoder used by the previews and the still pictures, on libavcodec and libswscale.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELMORA_LIBAVCODEC REQUIRED IMPORTED_TARGET libavcodec libswscale libavutil)
add_library(velmora_dvdecode STATIC dvdecode.cpp dvdecode.h)
target_link_libraries(velmora_dvdecode PRIVATE PkgConfig::VELMORA_LIBAVCODEC)
velmora_target(velmora_dvdecode)
