# conversions: camera samples to 24-bit pixels, plain C++ without Qt or any platform library.
add_library(conversions STATIC
  ${CMAKE_CURRENT_LIST_DIR}/conversions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conversions_x86.cpp
)
target_include_directories(conversions PUBLIC ${PROJECT_SOURCE_DIR})
# The per-frame inner loop: optimised in debug builds too, so that they
# still keep up with the camera and the exhaustive tests stay short.
target_compile_options(conversions PRIVATE $<$<CONFIG:Debug>:-O2>)
