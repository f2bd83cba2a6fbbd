# Debian's hardening flags for the builds without sanitizers, which the
# packages come from: fortified libc calls, the stack protector, format
# checks, and relocations made read-only and bound at start (relro, now).
# The flags are the ones dpkg-buildflags gives with hardening=+all, less what
# is not hardening (-g, -O2, path maps, -Wdate-time: the About box shows the
# build time on purpose); without dpkg-buildflags, the same flags by hand.
# The sanitizer builds keep their own instrumentation and none of these.
option(DESKCAM_HARDENING "Build with Debian's hardening flags (builds without sanitizers)" ON)
if(NOT DESKCAM_HARDENING OR NOT DESKCAM_SANITIZE STREQUAL "")
  return()
endif()

set(hardening_compile -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
set(hardening_link -Wl,-z,relro -Wl,-z,now)
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS)
  set(hardening_compile)
  set(hardening_link)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    foreach(flag IN LISTS flags)
      if(flag MATCHES "^-D_FORTIFY_SOURCE|^-fstack-protector|^-fstack-clash-protection|^-fcf-protection|^-Wformat|^-Werror=format")
        list(APPEND hardening_compile ${flag})
      elseif(flag MATCHES "^-Wl,-z,")
        list(APPEND hardening_link ${flag})
      endif()
    endforeach()
  endforeach()
endif()

# glibc's fortified calls need optimisation; a Debug build without it would
# only warn (an error with -Werror).
foreach(flag IN LISTS hardening_compile)
  if(flag MATCHES "^-D_FORTIFY_SOURCE")
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
  else()
    add_compile_options(${flag})
  endif()
endforeach()
add_link_options(${hardening_link})
message(STATUS "Hardening: ${hardening_compile} ${hardening_link}")
