# The live loop and its render threads: QtGui through platform_gui, never QtWidgets.
add_library(acquisition STATIC
  ${CMAKE_CURRENT_LIST_DIR}/viewer_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/acquisition.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/histogram_graph.cpp
  ${CMAKE_CURRENT_LIST_DIR}/value_lines.cpp
)
target_include_directories(acquisition PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(acquisition PUBLIC devlink conversions imaging_kit platform_gui Qt6::Gui)
