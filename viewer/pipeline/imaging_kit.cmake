# The imaging kit: QtGui and OpenCV only, never QtWidgets.
add_library(imaging_kit STATIC
  ${CMAKE_CURRENT_LIST_DIR}/imaging_kit.h
  ${CMAKE_CURRENT_LIST_DIR}/imaging_kit.cpp
)
target_include_directories(imaging_kit PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(imaging_kit PUBLIC Qt6::Gui PRIVATE opencv::core opencv::imgproc)
