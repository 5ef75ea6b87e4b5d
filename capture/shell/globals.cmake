# The capture program's process-wide variables (see globals.cpp): linked by
# the program and by the tests of the libraries that declare them, once.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(velmora_capture_globals OBJECT ${CMAKE_CURRENT_LIST_DIR}/globals.cpp)
target_link_libraries(velmora_capture_globals PRIVATE velmora_riff Qt6::Widgets)
velmora_target(velmora_capture_globals)
