# The .debs: `cpack -G DEB` in the build folder makes two packages from the one build:
#   lm-updater-cli  the command line, the udev rule, its man page and bash completion (no Qt);
#   lm-updater      the window and the demo, their menu entries, the icon, the metainfo and
#                   their man pages; it depends on lm-updater-cli for the rule.
set(CPACK_PACKAGE_NAME lm-updater)
set(CPACK_PACKAGE_VENDOR "lm-updater developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description starts with its own summary line (no common one is prepended).
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
if(LM_BUILD_GUI)
  set(CPACK_COMPONENTS_ALL lm_cli lm_programs lm_desktop)
else()
  set(CPACK_COMPONENTS_ALL lm_cli)
endif()

# A packager sets their own name and address (or DEBFULLNAME and DEBEMAIL, as for dch); the
# default names the project's developers and an address that says it is none, since the
# project has no address.
set(maintainer "lm-updater developers <lm-updater@localhost.invalid>")
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
endif()
set(LM_DEB_MAINTAINER "${maintainer}" CACHE STRING "Maintainer field of the .debs (a packager's name and address)")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LM_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
set(LM_DEB_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE lm-updater)
if(LM_HOMEPAGE_URL)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${LM_HOMEPAGE_URL}")
endif()
# The libraries come from dpkg-shlibdeps; udev applies the rule, and the window loads its fonts
# from their files at run time, which no tool can see.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(LM_DEB_STANDIN_NOTE
"The firmware images built into this package are stand-ins, not firmware, and
are never written into a real meter. A real meter is updated only from an
owner's image set (made with lm-make-image-set, put in
~/.local/share/lm-updater/images or named with --images), which is checked
whole before anything is sent. Everything else works on a real meter: the
status, the three options, the backup and the restore.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME lm-updater-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION
"command-line firmware updater for Divoda tweezers meters
Updates the firmware of Divoda LM-10 and LM-11 tweezers meters over USB HID,
shows the meter's state, switches three options stored in the meter, and saves
the meter's whole settings memory to a hex text file before every update.

${LM_DEB_STANDIN_NOTE}

This package holds lm-updater-cli, its bash completion, and the udev rule that
gives the user at the seat access to the meters.")
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "udev")
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/deb/postinst ${CMAKE_CURRENT_SOURCE_DIR}/deb/postrm)

set(CPACK_DEBIAN_GUI_PACKAGE_NAME lm-updater)
set(CPACK_DEBIAN_GUI_DESCRIPTION
"firmware updater for Divoda tweezers meters (window)
Updates the firmware of Divoda LM-10 and LM-11 tweezers meters over USB HID,
shows the meter's state, switches three options stored in the meter, and saves
the meter's whole settings memory to a hex text file before every update.

${LM_DEB_STANDIN_NOTE}

This package holds the window, a demo of it on a virtual meter, and their menu
entries; the udev rule comes with lm-updater-cli.")
set(LM_DEB_EXTRA_DEPENDS "fonts-wine" CACHE STRING
    "Run-time needs of the window's package that dpkg-shlibdeps cannot see (its fonts)")
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "lm-updater-cli (= ${LM_DEB_VERSION}), ${LM_DEB_EXTRA_DEPENDS}")

# Debian wants a copyright file and a compressed changelog in each package's doc folder;
# lintian's override file says what of its advice does not apply here.
execute_process(COMMAND date -u -R -d "${LM_RELEASE_DATE}" OUTPUT_VARIABLE LM_CHANGELOG_DATE
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(doc ${CMAKE_CURRENT_BINARY_DIR}/deb-doc)
configure_file(deb/changelog ${doc}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${doc}/changelog.Debian.gz
  COMMAND ${LM_GZIP} -9nf -k ${doc}/changelog.Debian
  DEPENDS ${doc}/changelog.Debian VERBATIM)
add_custom_target(lm_deb_doc ALL DEPENDS ${doc}/changelog.Debian.gz)
set(doc_packages lm-updater-cli|lm_cli)
if(LM_BUILD_GUI)
  list(APPEND doc_packages lm-updater|lm_desktop)
endif()
foreach(package_component IN LISTS doc_packages)
  string(REPLACE "|" ";" package_component ${package_component})
  list(GET package_component 0 package)
  list(GET package_component 1 component)
  install(FILES deb/copyright ${doc}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component})
  configure_file(deb/lintian-overrides ${doc}/${package}.lintian-overrides @ONLY)
  install(FILES ${doc}/${package}.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME ${package} COMPONENT ${component})
endforeach()

# The same bytes from two builds of one commit: every time in the packages is the commit's
# (SOURCE_DATE_EPOCH, which cpack reads), unless the environment of the packing sets its own.
set(LM_SOURCE_DATE_EPOCH "" CACHE STRING "Time of every file in the packages (default: the commit's time)")
if(NOT LM_SOURCE_DATE_EPOCH)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(LM_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
  else()
    execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE LM_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0 OR NOT LM_SOURCE_DATE_EPOCH)
      # Not a git checkout (a source archive): the release's date.
      execute_process(COMMAND date -u -d "${LM_RELEASE_DATE}" +%s OUTPUT_VARIABLE LM_SOURCE_DATE_EPOCH
                      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endif()
endif()
configure_file(deb/cpack-project.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/cpack-project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack-project.cmake)

include(CPack)
cpack_add_component_group(cli)
cpack_add_component_group(gui)
cpack_add_component(lm_cli GROUP cli)
cpack_add_component(lm_programs GROUP gui)
cpack_add_component(lm_desktop GROUP gui)
