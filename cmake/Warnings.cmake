# Warning and sanitizer flags for the project's own targets.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(DESKCAM_WERROR)
  add_compile_options(-Werror)
  # GCC 12 reports -Wrestrict inside libstdc++'s std::string at -O3 (GCC bug
  # 105329); keep it a warning rather than a false error.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options(-Wno-error=restrict)
  endif()
endif()

# Sanitizer instrumentation makes GCC's flow analysis report uninitialised
# values inside libstdc++ (std::regex, std::function) that are not there.
if(DESKCAM_WERROR AND NOT DESKCAM_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-error=maybe-uninitialized)
endif()

if(DESKCAM_SANITIZE STREQUAL "address-undefined")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(DESKCAM_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT DESKCAM_SANITIZE STREQUAL "")
  message(FATAL_ERROR "unknown DESKCAM_SANITIZE value '${DESKCAM_SANITIZE}'")
endif()
