# The image processing dialog: a Widgets library of its own, so that acquisition never links QtWidgets.
add_library(image_dialog STATIC
  ${CMAKE_CURRENT_LIST_DIR}/image_dialog_layout.h
  ${CMAKE_CURRENT_LIST_DIR}/image_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/image_dialog.cpp
)
target_include_directories(image_dialog PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(image_dialog PUBLIC acquisition panels viewer_resources Qt6::Widgets)
