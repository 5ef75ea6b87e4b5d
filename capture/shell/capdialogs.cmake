# The capture settings dialogs: video settings and audio format, edited
# through the capture controller.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(velmora_capdialogs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/t_cap_vid_other_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/t_cap_vid_other_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/t_cap_au_fmt_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/t_cap_au_fmt_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/dialogrows.h
  ${CMAKE_CURRENT_LIST_DIR}/prefsicon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prefsicon.h)
set_target_properties(velmora_capdialogs PROPERTIES AUTOMOC ON)
target_link_libraries(velmora_capdialogs PUBLIC Qt6::Widgets PRIVATE velmora_helplauncher velmora_capshell)
velmora_target(velmora_capdialogs)
