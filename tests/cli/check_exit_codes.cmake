# Each exit code of lm-updater-cli, as a shell sees it (under Wine: EMULATOR runs it).
foreach(case IN ITEMS "0|--virtual|status" "2|--virtual|frobnicate" "2|--virtual|restore"
                      "3|--virtual=none|status" "3|--virtual=none|list" "4|--virtual=10,11|status"
                      "4|--virtual=11,11|--meter|a|status" "3|--virtual=11|--meter|B|status"
                      "2|--virtual|update|--each" "2|--virtual=none|--wait=nan|status"
                      "2|--virtual=11:B1.20:nan|status")
  string(REPLACE "|" ";" args "${case}")
  list(POP_FRONT args expected)
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${args} RESULT_VARIABLE code OUTPUT_QUIET ERROR_QUIET)
  if(NOT code STREQUAL expected)
    message(FATAL_ERROR "lm-updater-cli ${args}: exit ${code}, expected ${expected}")
  endif()
endforeach()
