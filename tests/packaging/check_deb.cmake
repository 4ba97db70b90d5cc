# cmake -DBUILD_DIR=<build> -DOUT=<folder> -DVERSION=<project version> -DDESKTOP_ID=<metainfo id>
#       [-DLINTIAN=<lintian>] -P check_deb.cmake
# Packs the build as `cpack -G DEB` does, into a folder of its own, and checks what a user
# installs: the two packages' files, their control fields, the maintainer scripts, the
# hardening of the programs, and lintian's verdict (no error, no warning, no hardening tag).
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND cpack -G DEB -B "${OUT}" --config "${BUILD_DIR}/CPackConfig.cmake"
                WORKING_DIRECTORY "${BUILD_DIR}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc}):\n${out}\n${err}")
endif()

function(run out_var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}): ${err}")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

function(expect_in text what)
  foreach(expected IN LISTS ARGN)
    string(FIND "${text}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${what} lacks '${expected}':\n${text}")
    endif()
  endforeach()
endfunction()

function(expect_not_in text what)
  foreach(unexpected IN LISTS ARGN)
    string(FIND "${text}" "${unexpected}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${what} has '${unexpected}':\n${text}")
    endif()
  endforeach()
endfunction()

# package|its files|words its Depends must have|words it must not have|its programs
set(cli_files ./usr/bin/lm-updater-cli ./usr/lib/udev/rules.d/60-lm-updater.rules
    ./usr/share/man/man1/lm-updater-cli.1.gz ./usr/share/bash-completion/completions/lm-updater-cli
    ./usr/share/doc/lm-updater-cli/copyright ./usr/share/doc/lm-updater-cli/changelog.Debian.gz)
set(gui_files ./usr/bin/lm-updater ./usr/bin/lm-updater-demo
    ./usr/share/applications/${DESKTOP_ID}.desktop ./usr/share/applications/${DESKTOP_ID}.demo.desktop
    ./usr/share/icons/hicolor/scalable/apps/lm-updater.svg
    ./usr/share/icons/hicolor/16x16/apps/lm-updater.png ./usr/share/icons/hicolor/256x256/apps/lm-updater.png
    ./usr/share/metainfo/${DESKTOP_ID}.metainfo.xml
    ./usr/share/man/man1/lm-updater.1.gz ./usr/share/man/man1/lm-updater-demo.1.gz
    ./usr/share/doc/lm-updater/copyright ./usr/share/doc/lm-updater/changelog.Debian.gz)
list(JOIN cli_files "," cli_files)
list(JOIN gui_files "," gui_files)
set(packages
    "lm-updater-cli|${cli_files}|udev,libhidapi-hidraw0,libudev1|libqt6,fonts-wine,.desktop,metainfo|lm-updater-cli"
    "lm-updater|${gui_files}|lm-updater-cli (= ${VERSION}-,fonts-wine,libqt6widgets6|lm-updater-cli.1,60-lm-updater.rules,bash-completion|lm-updater,lm-updater-demo")

set(debs "")
foreach(entry IN LISTS packages)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 files)
  list(GET entry 2 depends)
  list(GET entry 3 unwanted)
  list(GET entry 4 programs)
  string(REPLACE "," ";" files "${files}")
  string(REPLACE "," ";" depends "${depends}")
  string(REPLACE "," ";" unwanted "${unwanted}")
  string(REPLACE "," ";" programs "${programs}")
  file(GLOB deb "${OUT}/${name}_${VERSION}-*_*.deb")
  list(LENGTH deb count)
  if(NOT count EQUAL 1)
    file(GLOB made "${OUT}/*")
    message(FATAL_ERROR "expected one ${name}_${VERSION}-*.deb, found: ${made}")
  endif()
  list(APPEND debs ${deb})

  run(listing dpkg-deb --contents ${deb})
  foreach(path IN LISTS files)
    expect_in("${listing}" "${name}'s files" " ${path}\n")
  endforeach()
  # Nothing outside /usr, nothing under /usr/local, no build folder leaking in, and no file of
  # the other package.
  expect_not_in("${listing}" "${name}'s files" ${unwanted})
  string(REGEX MATCHALL " \\./[^\n]*" paths "${listing}")
  foreach(path IN LISTS paths)
    if(NOT path MATCHES "^ \\./(usr/)?$" AND NOT path MATCHES "^ \\./usr/(bin|lib|share)/" OR path MATCHES "/usr/local/")
      message(FATAL_ERROR "unexpected path in ${name}:${path}")
    endif()
  endforeach()

  run(fields dpkg-deb --field ${deb} Package Version Depends Description)
  expect_in("${fields}" "${name}'s control fields" "Package: ${name}\n" "Version: ${VERSION}-" ${depends}
            "stand-ins, not firmware")
  run(fields dpkg-deb --field ${deb} Depends)
  expect_not_in("${fields}" "${name}'s Depends" ${unwanted})

  set(tree "${OUT}/tree-${name}")
  run(ignored dpkg-deb --extract ${deb} "${tree}")
  foreach(program IN LISTS programs)
    # The installed programs find their libraries in the system folders only, and carry
    # what dpkg-buildflags gives: PIE, full RELRO, immediate binding, stack protector, fortify.
    run(dynamic readelf -d -h "${tree}/usr/bin/${program}")
    if(dynamic MATCHES "RUNPATH|RPATH")
      message(FATAL_ERROR "${program} carries a search path:\n${dynamic}")
    endif()
    expect_in("${dynamic}" "${program}'s ELF header and dynamic section" "DYN (Position-Independent Executable" "BIND_NOW" "PIE")
    run(segments readelf -l -W "${tree}/usr/bin/${program}")
    expect_in("${segments}" "${program}'s program headers" "GNU_RELRO")
    run(symbols readelf --dyn-syms -W "${tree}/usr/bin/${program}")
    expect_in("${symbols}" "${program}'s symbols" "__stack_chk_fail")
  endforeach()
endforeach()

# Meters already plugged in get their access when the rule comes and when it goes.
set(control "${OUT}/control")
file(GLOB cli_deb "${OUT}/lm-updater-cli_${VERSION}-*_*.deb")
run(ignored dpkg-deb --control ${cli_deb} "${control}")
foreach(script postinst postrm)
  file(READ "${control}/${script}" text)
  expect_in("${text}" "${script}" "udevadm control --reload-rules" "udevadm trigger --subsystem-match=hidraw")
endforeach()

if(LINTIAN)
  execute_process(COMMAND ${LINTIAN} --tag-display-limit 0 --display-info ${debs} OUTPUT_VARIABLE tags ERROR_VARIABLE err)
  message(STATUS "lintian:\n${tags}${err}")
  if(tags MATCHES "(^|\n)[EW]: " OR tags MATCHES "hardening")
    message(FATAL_ERROR "lintian reports errors, warnings or hardening tags:\n${tags}")
  endif()
endif()
message(STATUS "packages ok: ${debs}")
