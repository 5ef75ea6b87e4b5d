# The privilege drop every bus program calls after opening its devices.
add_library(velmora_privilege STATIC privilege.cpp privilege.h)
target_include_directories(velmora_privilege PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
velmora_target(velmora_privilege)
