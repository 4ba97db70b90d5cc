# cmake -DMAN=<man> -DPAGE=<page.1> -P check_man_page.cmake
# A page that renders without a single warning of man (groff) and has the sections a reader
# looks for.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80
                        ${MAN} --warnings -E UTF-8 -l "${PAGE}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "man --warnings on ${PAGE} (${rc}):\n${warnings}")
endif()
foreach(section NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" "SEE ALSO")
  if(NOT text MATCHES "\n${section}\n")
    message(FATAL_ERROR "${PAGE} has no ${section} section")
  endif()
endforeach()

# The version is the project's, and the pages of the programs point to each other.
string(REGEX REPLACE "\n[ ]*$" "" text "${text}")
string(REGEX MATCH "[^\n]*$" footer "${text}")
if(NOT footer MATCHES "lm-updater ${VERSION}")
  message(FATAL_ERROR "${PAGE}'s footer '${footer}' does not name lm-updater ${VERSION}")
endif()
get_filename_component(name "${PAGE}" NAME_WE)
string(REGEX MATCH "\nSEE ALSO\n.*" see_also "${text}")
set(others lm-updater lm-updater-cli lm-updater-demo)
# The pages of the programs that take an owner's image set name the tools that make one.
if(NOT name STREQUAL "lm-updater-demo")
  list(APPEND others lm-make-image-set lm-pack-image)
endif()
foreach(other IN LISTS others)
  if(NOT other STREQUAL name AND NOT see_also MATCHES "(^|[^-a-z])${other}\\(1\\)")
    message(FATAL_ERROR "${PAGE}'s SEE ALSO does not name ${other}(1):${see_also}")
  endif()
endforeach()
