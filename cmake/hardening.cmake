# What Debian's dpkg-buildflags gives a package (fortify, stack protector, format checks, full
# RELRO with immediate binding, PIE) for every optimised Linux build, and no build folder in
# its binaries, so that two builds of one commit in two folders are the same bytes.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Fortify needs the optimiser; the Debug builds (sanitizers, fuzzing) go without.
set(optimised $<NOT:$<CONFIG:Debug>>)
add_compile_options(
  "$<${optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
  "$<${optimised}:-fstack-protector-strong;-Wformat;-Werror=format-security;-Wdate-time>")
add_link_options("$<${optimised}:LINKER:-z,relro;LINKER:-z,now>")

# The build folder last: it is the more specific one when it lies inside the sources. Debug
# builds keep the full paths for the debugger and the sanitizers' reports.
add_compile_options("$<${optimised}:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.;-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>")
