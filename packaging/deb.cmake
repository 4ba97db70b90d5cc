# The .deb: `cpack -G DEB` in the build folder (or `cpack --preset deb`) packs everything
# the project installs, under /usr.
set(CPACK_PACKAGE_NAME lm-updater)
set(CPACK_PACKAGE_VENDOR "the lm-updater authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for Divoda tweezers meters")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)

set(LM_DEB_MAINTAINER "lm-updater maintainers <maintainers@lmupdater.org>" CACHE STRING
    "Maintainer field of the .deb")
set(LM_LICENSE "not yet chosen; all rights reserved by the authors" CACHE STRING
    "License named in the package's copyright file")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LM_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
set(LM_DEB_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${LM_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Updates the firmware of Divoda LM-10 and LM-11 tweezers meters over USB HID,
shows the meter's state, switches three options stored in the meter, and saves
the meter's whole settings memory to a hex text file before every update.
.
The package holds the program, a demo of it on a virtual meter, the udev rule
that gives the user at the seat access to the meters, and the menu entry.")
# The libraries come from dpkg-shlibdeps. The fonts are loaded from their files at run time,
# which no tool can see; udev applies the rule.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(LM_DEB_EXTRA_DEPENDS "fonts-wine, udev" CACHE STRING
    "Run-time needs of the .deb that dpkg-shlibdeps cannot see (the window's fonts, udev)")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${LM_DEB_EXTRA_DEPENDS}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/deb/postinst ${CMAKE_CURRENT_SOURCE_DIR}/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Debian wants a copyright file and a compressed changelog in the package's doc folder.
execute_process(COMMAND date -u -R -d "${LM_RELEASE_DATE}" OUTPUT_VARIABLE LM_CHANGELOG_DATE
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(doc ${CMAKE_CURRENT_BINARY_DIR}/deb-doc)
configure_file(deb/copyright ${doc}/copyright @ONLY)
configure_file(deb/changelog ${doc}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${doc}/changelog.Debian.gz
  COMMAND ${LM_GZIP} -9nf -k ${doc}/changelog.Debian
  DEPENDS ${doc}/changelog.Debian VERBATIM)
add_custom_target(lm_deb_doc ALL DEPENDS ${doc}/changelog.Debian.gz)
install(FILES ${doc}/copyright ${doc}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT lm_desktop)

include(CPack)
