# The privilege drop every bus program calls after opening its devices.
add_library(velmora_privilege STATIC privilege.cpp privilege.h)
velmora_target(velmora_privilege)
