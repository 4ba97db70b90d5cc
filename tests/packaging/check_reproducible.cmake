# cmake -DSOURCE_DIR=<sources> -DOUT=<folder> -DVERSION=<project version> -DJOBS=<n> -DGUI=ON|OFF
#       -P check_reproducible.cmake
# Two builds of the same sources in two folders of different names, each packed with cpack:
# every package must be the same bytes in both. With GUI=OFF (no Qt on the machine) only the
# command-line package is built and compared.
file(REMOVE_RECURSE "${OUT}")
# The commit's time, read once: a commit made while the test runs must not split the two.
execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct OUTPUT_VARIABLE epoch
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT epoch)
  set(epoch 0)
endif()
if(GUI)
  set(packages lm-updater-cli lm-updater)
else()
  set(packages lm-updater-cli)
  set(GUI OFF)
endif()
set(builds "${OUT}/a" "${OUT}/second-build-folder")
foreach(build IN LISTS builds)
  file(MAKE_DIRECTORY "${build}")
  foreach(step
      "${CMAKE_COMMAND};-S;${SOURCE_DIR};-B;${build};-DCMAKE_BUILD_TYPE=RelWithDebInfo;-DLM_BUILD_GUI=${GUI};-DLM_BUILD_TESTS=OFF;-DLM_SOURCE_DATE_EPOCH=${epoch}"
      "${CMAKE_COMMAND};--build;${build};-j;${JOBS}"
      "cpack;-G;DEB;-B;${build}/package;--config;${build}/CPackConfig.cmake")
    execute_process(COMMAND ${step} WORKING_DIRECTORY "${build}" RESULT_VARIABLE rc
                    OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${step} failed (${rc}):\n${out}\n${err}")
    endif()
  endforeach()
endforeach()

# The one .deb of `package` a build made.
function(package_of build package result)
  file(GLOB deb "${build}/package/${package}_${VERSION}-*_*.deb")
  list(LENGTH deb count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one ${package} package in ${build}/package, found '${deb}'")
  endif()
  set(${result} "${deb}" PARENT_SCOPE)
endfunction()

set(failures "")
foreach(package IN LISTS packages)
  list(GET builds 0 build)
  package_of("${build}" ${package} first)
  list(GET builds 1 build)
  package_of("${build}" ${package} second)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${first}" "${second}" RESULT_VARIABLE differs)
  if(NOT differs)
    message(STATUS "the same bytes: ${first} and ${second}")
    continue()
  endif()
  # Name what differs: the members of the archives, then the files inside.
  foreach(deb IN ITEMS "${first}" "${second}")
    execute_process(COMMAND ar tv "${deb}" OUTPUT_VARIABLE members)
    execute_process(COMMAND dpkg-deb --contents "${deb}" OUTPUT_VARIABLE contents)
    execute_process(COMMAND dpkg-deb --extract "${deb}" "${deb}.tree")
    message("${deb}:\n${members}${contents}")
  endforeach()
  execute_process(COMMAND diff -r --brief "${first}.tree" "${second}.tree" OUTPUT_VARIABLE files)
  string(APPEND failures "${package}: the two builds' packages differ:\n${files}\n")
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
