# What `cmake --install` puts beside the programs (desktop files, icons, man
# pages, the udev rule and its generator) and the Debian packages of `cpack -G DEB`.
include(GNUInstallDirs)

set(DESKCAM_USB_IDS "" CACHE FILEPATH
  "An ids file (format: packaging/usb-ids.example): installed as /etc/lumocam/usb-ids with the udev rule made from it")
set(DESKCAM_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Folder of the udev rule, below the prefix")
set(DESKCAM_PACKAGE_MAINTAINER "deskcam maintainers <maintainers@deskcam.invalid>" CACHE STRING
  "Maintainer field of the Debian packages")

set(pkg_src ${PROJECT_SOURCE_DIR}/packaging)
set(pkg_out ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${pkg_out})

# The components, one Debian package each: deskcam and cliprec are the two
# programs, camsim the simulator, and "common" what both programs need to
# reach a real camera (devprobe, the ids file, the udev rule and its generator).
set(deskcam_components deskcam cliprec camsim common)
set(deb_name_deskcam deskcam)
set(deb_name_cliprec cliprec)
set(deb_name_camsim camsim)
set(deb_name_common deskcam-common)

# Desktop entries, AppStream metainfo for software centres, and the icon theme.
foreach(program deskcam cliprec)
  install(FILES ${pkg_src}/${program}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
    COMPONENT ${program})
  install(FILES ${pkg_src}/${program}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
    COMPONENT ${program})
  install(DIRECTORY ${pkg_src}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
    COMPONENT ${program} FILES_MATCHING PATTERN "${program}.png")
endforeach()

# Man pages, compressed without a time stamp so that packages are reproducible.
set(man_pages deskcam:deskcam cliprec:cliprec camsim:camsim devprobe:common lumocam-udev-rule:common)
set(man_outputs)
foreach(entry IN LISTS man_pages)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 page)
  list(GET entry 1 component)
  set(out ${pkg_out}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_out}/man
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${pkg_src}/man/${page}.1 ${out}
    DEPENDS ${pkg_src}/man/${page}.1
    VERBATIM)
  list(APPEND man_outputs ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()

# Copyright and changelog of every package.
configure_file(${pkg_src}/debian/changelog.in ${pkg_out}/changelog @ONLY)
add_custom_command(OUTPUT ${pkg_out}/changelog.gz
  COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${pkg_out}/changelog ${pkg_out}/changelog.gz
  DEPENDS ${pkg_out}/changelog
  VERBATIM)
foreach(component IN LISTS deskcam_components)
  install(FILES ${pkg_src}/debian/copyright ${pkg_out}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${deb_name_${component}} COMPONENT ${component})
endforeach()

# The udev side: the generator and the documented example always; the ids
# file and the rule made from it when the build is given the ids.
install(PROGRAMS ${pkg_src}/udev/make-udev-rule.sh DESTINATION ${CMAKE_INSTALL_BINDIR}
  RENAME lumocam-udev-rule COMPONENT common)
install(FILES ${pkg_src}/usb-ids.example DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/deskcam-common
  COMPONENT common)
set(udev_outputs)
if(DESKCAM_USB_IDS)
  set(rule ${pkg_out}/70-lumocam.rules)
  add_custom_command(OUTPUT ${rule}
    COMMAND sh -c "bash \"$1\" \"$2\" > \"$3\"" sh ${pkg_src}/udev/make-udev-rule.sh
            ${DESKCAM_USB_IDS} ${rule}
    DEPENDS ${pkg_src}/udev/make-udev-rule.sh ${DESKCAM_USB_IDS}
    COMMENT "Writing the udev rule for the ids of ${DESKCAM_USB_IDS}"
    VERBATIM)
  list(APPEND udev_outputs ${rule})
  install(FILES ${rule} DESTINATION ${DESKCAM_UDEV_RULES_DIR} COMPONENT common)
  # The programs read this very path, whatever the prefix.
  install(FILES ${DESKCAM_USB_IDS} DESTINATION /etc/lumocam RENAME usb-ids COMPONENT common)
endif()

add_custom_target(packaging_files ALL DEPENDS ${man_outputs} ${pkg_out}/changelog.gz ${udev_outputs})

# Debian packages: cpack -G DEB in a release build.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME deskcam)
set(CPACK_PACKAGE_VENDOR "deskcam")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${DESKCAM_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${deskcam_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DESKCAM_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SOURCE deskcam)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(common_dep "deskcam-common (= ${PROJECT_VERSION}), fonts-nanum, fonts-liberation2")

set(CPACK_DEBIAN_DESKCAM_PACKAGE_NAME deskcam)
set(CPACK_DEBIAN_DESKCAM_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_DESKCAM_PACKAGE_DEPENDS "${common_dep}, libpipewire-0.3-0")
set(CPACK_DEBIAN_DESKCAM_PACKAGE_SUGGESTS "camsim, pipewire-v4l2")
set(CPACK_DEBIAN_DESKCAM_DESCRIPTION "viewer for USB document cameras
deskcam shows the live picture of a LumoPel document camera in four views
and drives the camera's functions (zoom, iris, focus, colour balance, lamp,
freeze, presets) from skinned panels. It applies effects on the PC, saves
stills as JPEG or BMP, prints them, and quick-saves dated pictures.")

set(CPACK_DEBIAN_CLIPREC_PACKAGE_NAME cliprec)
set(CPACK_DEBIAN_CLIPREC_PACKAGE_SECTION video)
set(CPACK_DEBIAN_CLIPREC_PACKAGE_DEPENDS ${common_dep})
set(CPACK_DEBIAN_CLIPREC_PACKAGE_SUGGESTS camsim)
set(CPACK_DEBIAN_CLIPREC_DESCRIPTION "recorder for USB document cameras
cliprec shows the live picture of a LumoOvt document camera and records it
into an AVI file, uncompressed or MPEG-4, at 5 to 20 frames a second,
optionally stamped with the time and a caption, with a time limit, a size
estimate and checks of the free disk space.")

set(CPACK_DEBIAN_CAMSIM_PACKAGE_NAME camsim)
set(CPACK_DEBIAN_CAMSIM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_CAMSIM_DESCRIPTION "simulated USB document cameras for deskcam and cliprec
camsim serves simulated LumoPel and LumoOvt cameras on local sockets, with a
synthetic live scene or a picture of one's own, so that deskcam and cliprec
run without hardware. Faults (unplug, stalled reads, failing requests,
invalid status words, short reads) can be injected while it runs.")

set(CPACK_DEBIAN_COMMON_PACKAGE_NAME deskcam-common)
set(CPACK_DEBIAN_COMMON_PACKAGE_SECTION utils)
set(common_description "USB camera access for deskcam and cliprec
lumocam-udev-rule writes the udev rule that lets the logged-in user open the
document cameras listed in an ids file; devprobe shows the camera the
programs would find. A documented example of the ids file comes with them.")
if(DESKCAM_USB_IDS)
  string(APPEND common_description "
This build also installs the site's ids file as /etc/lumocam/usb-ids and
the udev rule made from it.")
endif()
set(CPACK_DEBIAN_COMMON_DESCRIPTION "${common_description}")

# The package that installs a rule reloads udev when it comes and goes.
set(common_control)
if(DESKCAM_USB_IDS)
  foreach(script postinst postrm)
    configure_file(${pkg_src}/debian/${script} ${pkg_out}/control/${script} COPYONLY
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                       WORLD_READ WORLD_EXECUTE)
    list(APPEND common_control ${pkg_out}/control/${script})
  endforeach()
  file(WRITE ${pkg_out}/control/conffiles "/etc/lumocam/usb-ids\n")
  list(APPEND common_control ${pkg_out}/control/conffiles)
endif()
set(CPACK_DEBIAN_COMMON_PACKAGE_CONTROL_EXTRA "${common_control}")

# Reproducible packages: cpack reads this file when it runs and dates every
# file and archive member at the last commit (SOURCE_DATE_EPOCH, unless the
# caller set it), so that two runs over one tree give identical packages.
# Outside a git checkout the changelog's date stands in.
file(STRINGS ${pkg_src}/debian/changelog.in changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^.*  " "" changelog_date "${changelog_trailer}")
execute_process(COMMAND date -d "${changelog_date}" +%s OUTPUT_VARIABLE changelog_epoch
  OUTPUT_STRIP_TRAILING_WHITESPACE)
file(WRITE ${pkg_out}/cpack_project_config.cmake "\
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C \"${PROJECT_SOURCE_DIR}\" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT epoch MATCHES \"^[0-9]+$\")
    set(epoch ${changelog_epoch})
  endif()
  set(ENV{SOURCE_DATE_EPOCH} \"\${epoch}\")
endif()
")
set(CPACK_PROJECT_CONFIG_FILE ${pkg_out}/cpack_project_config.cmake)

include(CPack)
