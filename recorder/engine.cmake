# recording_engine: the consumer of recording streams. The media kit writes the
# file, the conversions turn camera samples into pixels, and QtGui (no Widgets)
# draws the stamps and the preview.
add_library(recording_engine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/recording_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stamp.cpp
)
target_include_directories(recording_engine PUBLIC ${PROJECT_SOURCE_DIR})
# recorder_stream (app.cmake) holds the picture turn and the preview drawing
# that the preview consumer shares with the engine.
target_link_libraries(recording_engine
  PUBLIC platform platform_gui Qt6::Gui
  PRIVATE media_kit conversions recorder_stream)
