# Declarations of the kernel's video1394 interface (header only).
add_library(velmora_video1394 INTERFACE)
target_sources(velmora_video1394 INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/video1394.h)
