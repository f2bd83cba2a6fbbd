# The USB 2.0 still picture thread: QtGui through the acquisition library, never QtWidgets.
add_library(still_grabber STATIC
  ${CMAKE_CURRENT_LIST_DIR}/still_grabber.h
  ${CMAKE_CURRENT_LIST_DIR}/still_grabber.cpp
)
target_include_directories(still_grabber PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(still_grabber PUBLIC acquisition)
