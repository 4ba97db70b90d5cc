# cmake -DBUILD_DIR=<build> -DSTAGE=<folder> -DRULES_DIR=<as configured> -DSOURCE_DIR=<packaging/>
#       -DDESKTOP_ID=<metainfo id> [-DVALIDATE=<desktop-file-validate>] -P check_install.cmake
# Installs the desktop integration as a distribution package would (prefix /usr into DESTDIR)
# and checks where the files land: the rule and the completion with the command line, the
# menu entries with the window.
file(REMOVE_RECURSE "${STAGE}")
foreach(component lm_cli lm_desktop)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}
            ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr --component ${component}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install of ${component} failed (${rc}):\n${out}\n${err}")
  endif()
endforeach()

if(IS_ABSOLUTE "${RULES_DIR}")
  set(rules "${STAGE}${RULES_DIR}/60-lm-updater.rules")
else()
  set(rules "${STAGE}/usr/${RULES_DIR}/60-lm-updater.rules")
endif()
set(desktop "${STAGE}/usr/share/applications/${DESKTOP_ID}.desktop")
set(demo_desktop "${STAGE}/usr/share/applications/${DESKTOP_ID}.demo.desktop")
set(completion "${STAGE}/usr/share/bash-completion/completions/lm-updater-cli")

foreach(pair "${rules}|60-lm-updater.rules" "${desktop}|lm-updater.desktop.in"
             "${demo_desktop}|lm-updater-demo.desktop.in" "${completion}|completion/lm-updater-cli")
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
  foreach(entry "${desktop}" "${demo_desktop}")
    execute_process(COMMAND ${VALIDATE} "${entry}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
      message(FATAL_ERROR "${entry} does not validate:\n${out}${err}")
    endif()
  endforeach()
endif()
message(STATUS "installed: ${rules}, ${desktop}, ${demo_desktop}, ${completion}")
