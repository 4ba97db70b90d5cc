# cmake -DSOURCE_DIR=<sources> -DBUILD_DIR=<the built tree> -DFIRST=<its packages> -DOUT=<folder>
#       -DVERSION=<project version> -DJOBS=<n> -DGUI=ON|OFF -P check_reproducible.cmake
# The built tree's packages (FIRST, packed by packaging.deb) against those of a second build of
# the same sources in a folder of another name and length, configured as the built tree was:
# every package must be the same bytes in both. With GUI=OFF (no Qt on the machine) only the
# command-line package is compared. Building once more, not twice, keeps the suite's time.
file(REMOVE_RECURSE "${OUT}")
# The built tree's own settings and file time, so the two differ only in their folder.
load_cache("${BUILD_DIR}" READ_WITH_PREFIX tree_ CMAKE_BUILD_TYPE CMAKE_CXX_COMPILER LM_IMAGE_DIR)
file(STRINGS "${BUILD_DIR}/packaging/cpack-project.cmake" epoch_line REGEX "SOURCE_DATE_EPOCH} \"[0-9]+\"")
string(REGEX MATCH "[0-9]+" epoch "${epoch_line}")
if(NOT epoch)
  message(FATAL_ERROR "no file time in ${BUILD_DIR}/packaging/cpack-project.cmake")
endif()
if(GUI)
  set(packages lm-updater-cli lm-updater)
else()
  set(packages lm-updater-cli)
  set(GUI OFF)
endif()
set(second "${OUT}/second-build-folder")
file(MAKE_DIRECTORY "${second}")
foreach(step
    "${CMAKE_COMMAND};-S;${SOURCE_DIR};-B;${second};-DCMAKE_BUILD_TYPE=${tree_CMAKE_BUILD_TYPE};-DCMAKE_CXX_COMPILER=${tree_CMAKE_CXX_COMPILER};-DLM_IMAGE_DIR=${tree_LM_IMAGE_DIR};-DLM_BUILD_GUI=${GUI};-DLM_BUILD_TESTS=OFF;-DLM_SOURCE_DATE_EPOCH=${epoch}"
    "${CMAKE_COMMAND};--build;${second};-j;${JOBS}"
    "cpack;-G;DEB;-B;${second}/package;--config;${second}/CPackConfig.cmake")
  execute_process(COMMAND ${step} WORKING_DIRECTORY "${second}" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${step} failed (${rc}):\n${out}\n${err}")
  endif()
endforeach()
set(builds "${FIRST}" "${second}/package")

# The one .deb of `package` a build made.
function(package_of folder package result)
  file(GLOB deb "${folder}/${package}_${VERSION}-*_*.deb")
  list(LENGTH deb count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one ${package} package in ${folder}, found '${deb}'")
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
