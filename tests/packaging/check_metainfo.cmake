# cmake -DMETAINFO=<file> -DAPPSTREAMCLI=<appstreamcli> -DVERSION=<project version>
#       -DDESKTOP_FILES=<the desktop entries installed> -P check_metainfo.cmake
# What software centres read: it must validate, name this version and the licence, launch the
# desktop entries the package installs, list both programs, and offer them for exactly the
# three meters.
execute_process(COMMAND ${APPSTREAMCLI} validate --no-net --explain "${METAINFO}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "metainfo does not validate:\n${out}${err}")
endif()
file(READ "${METAINFO}" xml)
if(NOT xml MATCHES "<release version=\"${VERSION}\"")
  message(FATAL_ERROR "no release ${VERSION} in the metainfo")
endif()
foreach(expected "<project_license>MIT</project_license>" "<binary>lm-updater</binary>"
                 "<binary>lm-updater-demo</binary>")
  string(FIND "${xml}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the metainfo lacks ${expected}")
  endif()
endforeach()
string(REGEX MATCHALL "<launchable type=\"desktop-id\">[^<]*</launchable>" launchables "${xml}")
set(expected "")
foreach(entry IN LISTS DESKTOP_FILES)
  get_filename_component(id "${entry}" NAME)
  list(APPEND expected "<launchable type=\"desktop-id\">${id}</launchable>")
endforeach()
if(NOT launchables STREQUAL expected)
  message(FATAL_ERROR "launchables are '${launchables}', the desktop entries '${expected}'")
endif()
string(REGEX MATCHALL "<modalias>[^<]*</modalias>" aliases "${xml}")
list(SORT aliases)
set(expected "<modalias>usb:v104Dp2543d*</modalias>;<modalias>usb:vFF4DpF543d*</modalias>;<modalias>usb:vFF4DpF544d*</modalias>")
if(NOT aliases STREQUAL expected)
  message(FATAL_ERROR "modaliases are '${aliases}', expected '${expected}'")
endif()
message(STATUS "metainfo ok:\n${out}")
