# With --json, standard output holds one JSON object and nothing else, on every path: the
# version, bad usage of each kind, a refused image set, no meter (under Wine: EMULATOR runs it).
foreach(case IN ITEMS "version|--json|--version" "version|--json|--virtual=none|--version"
                      "null|--json|--virtual=12|status" "null|--json|frobnicate"
                      "null|--json|--images|/nonexistent/set|--version"
                      "\"status\"|--json|--virtual|status" "\"status\"|--json|--virtual=none|status"
                      "\"list\"|--json|--virtual=none|list")
  string(REPLACE "|" ";" args "${case}")
  list(POP_FRONT args command)
  if(command STREQUAL "version")
    set(command "\"version\",\"ok\":true,\"version\":\"[^\"]+\",\"images\":")
  endif()
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${args} OUTPUT_VARIABLE out ERROR_QUIET)
  string(REPLACE "\r\n" "\n" out "${out}")
  if(NOT out MATCHES "^\\{\"command\":${command}[^\n]*\\}\n$")
    message(FATAL_ERROR "lm-updater-cli ${args}: standard output is not one JSON object of ${command}:\n${out}")
  endif()
endforeach()
