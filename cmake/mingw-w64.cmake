# Cross build of the core for 64-bit Windows with Debian's MinGW-w64, run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
# The -posix variant: the -win32 one has no std::thread, which the tests use.
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime (libstdc++, libgcc, winpthread): the .exe files run with no DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Programs built here (the image tools at build time, the tests under ctest) run through
# a wrapper that pins Wine to a prefix of its own inside the build folder, so the user's
# ~/.wine is never touched, and keeps Wine's own debug chatter out of the output.
get_property(in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT in_try_compile)
  find_program(LM_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine
               DOC "Wine loader that runs the Windows programs of this build")
  if(LM_WINE)
    set(wine_prefix ${CMAKE_BINARY_DIR}/wine-prefix)
    set(wine_run ${CMAKE_BINARY_DIR}/wine-run)
    # Wine links the prefix's documents folder to $HOME: a home of its own in the build folder
    # keeps the backups the tests write out of the user's real documents.
    set(wine_home ${CMAKE_BINARY_DIR}/wine-home)
    file(MAKE_DIRECTORY ${wine_home}/Documents)
    # No Mono or Gecko: nothing here needs them, and their installers would stall a headless run.
    file(WRITE ${wine_run}.tmp
      "#!/bin/sh\n"
      "export WINEPREFIX='${wine_prefix}' HOME='${wine_home}' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='\n"
      "exec '${LM_WINE}' \"$@\"\n")
    file(CHMOD ${wine_run}.tmp PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                          WORLD_READ WORLD_EXECUTE)
    file(RENAME ${wine_run}.tmp ${wine_run})
    # Made once here, where nothing runs in parallel, rather than by the first of several
    # programs the build or ctest starts at the same time.
    if(NOT EXISTS ${wine_prefix}/system.reg)
      message(STATUS "Creating the Wine prefix ${wine_prefix}")
      execute_process(COMMAND ${wine_run} wineboot --init RESULT_VARIABLE wine_result
                      OUTPUT_QUIET ERROR_VARIABLE wine_errors)
      if(NOT wine_result EQUAL 0)
        message(WARNING "wineboot failed (${wine_result}): ${wine_errors}")
      endif()
    endif()
    # Debian's Wine 8 never finds its own fonts (fonts-wine, /usr/share/wine/fonts) and its
    # wineboot leaves the prefix's font folder empty: Tahoma then falls back to the wider
    # DejaVu Sans and the fixed-width boxes clip their captions. The folder gets every face Wine
    # ships, the bitmap ones too, as a real Windows has them: with those and a Western code page,
    # "MS Sans Serif" asked for without a Cyrillic charset is the Western raster face, which
    # draws bars, as on a Western Windows.
    set(LM_WINE_FONT_DIR /usr/share/wine/fonts CACHE PATH "Wine's own fonts, linked into the test prefix")
    file(GLOB wine_fonts ${LM_WINE_FONT_DIR}/*.ttf ${LM_WINE_FONT_DIR}/*.fon)
    if(NOT IS_DIRECTORY ${wine_prefix}/drive_c/windows/Fonts)
      set(wine_fonts "")  # no prefix: wineboot failed, as warned above
    endif()
    foreach(font IN LISTS wine_fonts)
      get_filename_component(font_name ${font} NAME)
      if(NOT EXISTS ${wine_prefix}/drive_c/windows/Fonts/${font_name})
        file(CREATE_LINK ${font} ${wine_prefix}/drive_c/windows/Fonts/${font_name} SYMBOLIC)
      endif()
    endforeach()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_run})
  else()
    message(WARNING "No wine64 found: the image tools cannot run at build time and ctest cannot run the tests")
  endif()
endif()
