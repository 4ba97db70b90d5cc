# cmake -DSOURCE_DIR=<sources> -DOUT=<folder> -DVERSION=<project version> -DJOBS=<n> -P check_reproducible.cmake
# Two builds of the same sources in two folders of different names, each packed with cpack:
# the packages must be the same bytes. To keep the cost small it builds without Qt, so it
# compares the command-line package (lm-updater-cli), the one whose build is cheap.
file(REMOVE_RECURSE "${OUT}")
# The commit's time, read once: a commit made while the test runs must not split the two.
execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct OUTPUT_VARIABLE epoch
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT epoch)
  set(epoch 0)
endif()
set(builds "${OUT}/a" "${OUT}/second-build-folder")
set(debs "")
foreach(build IN LISTS builds)
  file(MAKE_DIRECTORY "${build}")
  foreach(step
      "${CMAKE_COMMAND};-S;${SOURCE_DIR};-B;${build};-DCMAKE_BUILD_TYPE=RelWithDebInfo;-DLM_BUILD_GUI=OFF;-DLM_BUILD_TESTS=OFF;-DLM_SOURCE_DATE_EPOCH=${epoch}"
      "${CMAKE_COMMAND};--build;${build};-j;${JOBS}"
      "cpack;-G;DEB;-B;${build}/package;--config;${build}/CPackConfig.cmake")
    execute_process(COMMAND ${step} WORKING_DIRECTORY "${build}" RESULT_VARIABLE rc
                    OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${step} failed (${rc}):\n${out}\n${err}")
    endif()
  endforeach()
  file(GLOB deb "${build}/package/lm-updater-cli_${VERSION}-*_*.deb")
  list(LENGTH deb count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one lm-updater-cli package in ${build}/package, found '${deb}'")
  endif()
  list(APPEND debs ${deb})
endforeach()

list(GET debs 0 first)
list(GET debs 1 second)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${first}" "${second}" RESULT_VARIABLE differs)
if(differs)
  # Name what differs: the members of the archives, then the files inside.
  foreach(deb IN LISTS debs)
    execute_process(COMMAND ar tv "${deb}" OUTPUT_VARIABLE members)
    execute_process(COMMAND dpkg-deb --contents "${deb}" OUTPUT_VARIABLE contents)
    execute_process(COMMAND dpkg-deb --extract "${deb}" "${deb}.tree")
    message("${deb}:\n${members}${contents}")
  endforeach()
  execute_process(COMMAND diff -r --brief "${first}.tree" "${second}.tree" OUTPUT_VARIABLE files)
  message(FATAL_ERROR "the two builds' packages differ:\n${files}")
endif()
message(STATUS "the same bytes: ${first} and ${second}")
