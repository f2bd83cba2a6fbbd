# The recorder application: intake and preview (no Widgets), the main dialog, and cliprec.
add_library(recorder_stream STATIC
  ${CMAKE_CURRENT_LIST_DIR}/frame_intake.cpp
)
target_include_directories(recorder_stream PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(recorder_stream PUBLIC devlink platform platform_gui conversions Qt6::Gui)

add_library(recorder_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/recorder_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/termination_signals.cpp
)
target_include_directories(recorder_ui PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(recorder_ui PUBLIC recorder_stream platform_qt Qt6::Widgets)
if(TARGET recording_engine)
  target_link_libraries(recorder_ui PUBLIC recording_engine)
  target_compile_definitions(recorder_ui PUBLIC CLIPREC_HAVE_ENGINE=1)
endif()
if(TARGET recorder_resources)
  target_link_libraries(recorder_ui PUBLIC recorder_resources)
endif()

add_executable(cliprec ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(cliprec PRIVATE recorder_ui)
install(TARGETS cliprec RUNTIME DESTINATION bin COMPONENT cliprec)
