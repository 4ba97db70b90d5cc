# cmake -DMETAINFO=<file> -DAPPSTREAMCLI=<appstreamcli> -DVERSION=<project version> -P check_metainfo.cmake
# What software centres read: it must validate, name this version, and offer the program for
# exactly the three meters.
execute_process(COMMAND ${APPSTREAMCLI} validate --no-net --explain "${METAINFO}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "metainfo does not validate:\n${out}${err}")
endif()
file(READ "${METAINFO}" xml)
if(NOT xml MATCHES "<release version=\"${VERSION}\"")
  message(FATAL_ERROR "no release ${VERSION} in the metainfo")
endif()
string(REGEX MATCHALL "<modalias>[^<]*</modalias>" aliases "${xml}")
list(SORT aliases)
set(expected "<modalias>usb:v104Dp2543d*</modalias>;<modalias>usb:vFF4DpF543d*</modalias>;<modalias>usb:vFF4DpF544d*</modalias>")
if(NOT aliases STREQUAL expected)
  message(FATAL_ERROR "modaliases are '${aliases}', expected '${expected}'")
endif()
message(STATUS "metainfo ok:\n${out}")
