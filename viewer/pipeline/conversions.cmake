# conversions: camera samples to 24-bit pixels, plain C++ without Qt or any platform library.
add_library(conversions STATIC
  ${CMAKE_CURRENT_LIST_DIR}/conversions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conversions_x86.cpp
)
target_include_directories(conversions PUBLIC ${PROJECT_SOURCE_DIR})
