# Installs the command-line tool as a package would (prefix /usr into DESTDIR): the program
# and its man page.
file(REMOVE_RECURSE "${STAGE}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}
          ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr --component lm_cli
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}):\n${out}\n${err}")
endif()
foreach(file usr/bin/lm-updater-cli usr/share/man/man1/lm-updater-cli.1.gz
             usr/bin/lm-pack-image usr/share/man/man1/lm-pack-image.1.gz
             usr/bin/lm-make-image-set usr/share/man/man1/lm-make-image-set.1.gz)
  if(NOT EXISTS "${STAGE}/${file}")
    file(GLOB_RECURSE landed RELATIVE "${STAGE}" "${STAGE}/*")
    message(FATAL_ERROR "${file} missing; installed: ${landed}")
  endif()
endforeach()
