# cmake -DPROGRAM=<binary> -DNAME=<installed name> -DVERSION=<project version> -DSTAND_IN=ON|OFF
#       -P check_command_line.cmake
# The flags answer without any display: a window would abort here (exit 134) or open.
function(check args expected_rc out_regex err_regex)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                          --unset=QT_QPA_PLATFORM "${PROGRAM}" ${args}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
  if(NOT rc STREQUAL "${expected_rc}" OR NOT out MATCHES "${out_regex}" OR NOT err MATCHES "${err_regex}")
    message(FATAL_ERROR "${NAME} ${args}: exit ${rc} (expected ${expected_rc})\nstdout: ${out}\nstderr: ${err}")
  endif()
endfunction()

check("--help"          0 "^Usage: ${NAME} \\[--help \\| --version\\]\n.*--version" "^$")
if(STAND_IN)
  check("--help" 0 "^Usage: [^\n]*\n[^\n]*\n\nThis build carries stand-in images, not the meters' firmware, and never writes them into\na real meter: a real meter is updated only from an owner's image set" "^$")
endif()
check("-h"              0 "^Usage: ${NAME} "                                      "^$")
check("--version"       0 "^${NAME} ${VERSION}\n$"                                "^$")
check("--version;extra" 0 "^${NAME} ${VERSION}\n$"                                "^$")
check("--frobnicate"    2 "^$" "^${NAME}: unknown option '--frobnicate' \\(try --help\\)\n$")
check("-"               2 "^$" "^${NAME}: unexpected argument '-' \\(try --help\\)\n$")
check("file.hex"        2 "^$" "^${NAME}: unexpected argument 'file.hex' \\(try --help\\)\n$")
