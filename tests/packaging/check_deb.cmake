# cmake -DBUILD_DIR=<build> -DOUT=<folder> -DVERSION=<project version> [-DLINTIAN=<lintian>]
#       -P check_deb.cmake
# Packs the build as `cpack -G DEB` does, into a folder of its own, and checks what a user
# installs: the files, the control fields, the maintainer script, and lintian's verdict.
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND cpack -G DEB -B "${OUT}" --config "${BUILD_DIR}/CPackConfig.cmake"
                WORKING_DIRECTORY "${BUILD_DIR}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc}):\n${out}\n${err}")
endif()
file(GLOB debs "${OUT}/lm-updater_${VERSION}-*_*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  file(GLOB made "${OUT}/*")
  message(FATAL_ERROR "expected one lm-updater_${VERSION}-*.deb, found: ${made}")
endif()

function(run out_var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}): ${err}")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

run(listing dpkg-deb --contents ${debs})
foreach(path
    ./usr/bin/lm-updater ./usr/bin/lm-updater-demo
    ./usr/lib/udev/rules.d/60-lm-updater.rules
    ./usr/share/applications/lm-updater.desktop
    ./usr/share/icons/hicolor/scalable/apps/lm-updater.svg
    ./usr/share/icons/hicolor/48x48/apps/lm-updater.png
    ./usr/share/icons/hicolor/256x256/apps/lm-updater.png
    ./usr/share/metainfo/
    ./usr/share/man/man1/lm-updater.1.gz ./usr/share/man/man1/lm-updater-demo.1.gz
    ./usr/share/doc/lm-updater/copyright)
  string(FIND "${listing}" " ${path}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${path} is not in the package:\n${listing}")
  endif()
endforeach()
# Nothing outside /usr, nothing under /usr/local, no build folder leaking in.
string(REGEX MATCHALL " \\./[^\n]*" paths "${listing}")
foreach(path IN LISTS paths)
  if(NOT path MATCHES "^ \\./(usr/)?$" AND NOT path MATCHES "^ \\./usr/(bin|lib|share)/" OR path MATCHES "/usr/local/")
    message(FATAL_ERROR "unexpected path in the package:${path}")
  endif()
endforeach()

run(fields dpkg-deb --field ${debs} Package Version Depends)
foreach(expected "Package: lm-updater" "Version: ${VERSION}-" "fonts-wine" "udev" "libhidapi-hidraw0"
                 "libqt6widgets6" "libudev1")
  string(FIND "${fields}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "control fields lack '${expected}':\n${fields}")
  endif()
endforeach()

# A meter already plugged in must get its access at install time.
set(control "${OUT}/control")
file(MAKE_DIRECTORY "${control}")
run(ignored dpkg-deb --control ${debs} "${control}")
file(READ "${control}/postinst" postinst)
foreach(expected "udevadm control --reload-rules" "udevadm trigger --subsystem-match=hidraw")
  string(FIND "${postinst}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "postinst does not run '${expected}':\n${postinst}")
  endif()
endforeach()

# The installed program finds its libraries in the system folders only.
set(tree "${OUT}/tree")
run(ignored dpkg-deb --extract ${debs} "${tree}")
foreach(program lm-updater lm-updater-demo)
  run(dynamic readelf -d "${tree}/usr/bin/${program}")
  if(dynamic MATCHES "RUNPATH|RPATH")
    message(FATAL_ERROR "${program} carries a search path:\n${dynamic}")
  endif()
endforeach()

if(LINTIAN)
  execute_process(COMMAND ${LINTIAN} --tag-display-limit 0 ${debs} OUTPUT_VARIABLE tags ERROR_VARIABLE err)
  if(tags MATCHES "(^|\n)E: ")
    message(FATAL_ERROR "lintian reports errors:\n${tags}")
  endif()
  message(STATUS "lintian:\n${tags}")
endif()
message(STATUS "package ok: ${debs}")
