# cmake -DBUILD_DIR=<build> -DSTAGE=<folder> -DRULES_DIR=<as configured> -DSOURCE_DIR=<packaging/>
#       [-DVALIDATE=<desktop-file-validate>] -P check_install.cmake
# Installs the desktop integration as a distribution package would (prefix /usr into DESTDIR)
# and checks where the files land.
file(REMOVE_RECURSE "${STAGE}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}
          ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr --component lm_desktop
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}):\n${out}\n${err}")
endif()

if(IS_ABSOLUTE "${RULES_DIR}")
  set(rules "${STAGE}${RULES_DIR}/60-lm-updater.rules")
else()
  set(rules "${STAGE}/usr/${RULES_DIR}/60-lm-updater.rules")
endif()
set(desktop "${STAGE}/usr/share/applications/lm-updater.desktop")

foreach(pair "${rules}|60-lm-updater.rules" "${desktop}|lm-updater.desktop")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 installed)
  list(GET pair 1 source)
  if(NOT EXISTS "${installed}")
    file(GLOB_RECURSE landed RELATIVE "${STAGE}" "${STAGE}/*")
    message(FATAL_ERROR "${installed} missing; installed: ${landed}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${installed}" "${SOURCE_DIR}/${source}"
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${installed} differs from ${source}")
  endif()
endforeach()

if(VALIDATE)
  execute_process(COMMAND ${VALIDATE} "${desktop}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "desktop entry does not validate:\n${out}${err}")
  endif()
endif()
message(STATUS "installed: ${rules}, ${desktop}")
