# The download for Windows users: `cpack` in the build folder makes
# package/lm-updater-<version>-windows-x64.zip, one folder holding the programs, the image-set
# tools, README.txt (in Russian), LICENSE.txt and SHA256SUMS of those files.
set(LM_PACKAGE_COMPONENT lm_windows)

if(TARGET lm-updater-cli)
  install(TARGETS lm-updater-cli RUNTIME DESTINATION . COMPONENT ${LM_PACKAGE_COMPONENT})
  set(LM_CLI_NOTE "")
else()
  set(LM_CLI_NOTE "\nВ этот архив lm-updater-cli.exe ещё не входит: восстановите копию программой\nlm-updater-cli на Linux или из архива, в котором она есть.\n")
endif()

# The tools an owner of the real images makes a set with ("Свои образы прошивки" in README.txt).
install(TARGETS lm-make-image-set lm-pack-image RUNTIME DESTINATION . COMPONENT ${LM_PACKAGE_COMPONENT})

# The whole-update benchmark, for a user without a meter to time an update on that system.
if(TARGET update_wall_win32)
  install(TARGETS update_wall_win32 RUNTIME DESTINATION . COMPONENT ${LM_PACKAGE_COMPONENT})
  set(LM_BENCH_NOTE [=[
Скорость обновления
-------------------
lm-updater-bench.exe проводит полные обновления через то же окно на виртуальном приборе
(настоящий прибор не нужен и не затрагивается) и показывает, сколько они заняли. Запустите
его из командной строки в папке программы:

    lm-updater-bench.exe --repeat 2 > timing.txt

Он работает минут восемь; окно программы при этом открывается само. В timing.txt по
каждой модели: "wall s" — сколько заняло обновление, "floor s" — сколько оно заняло бы,
если бы каждый таймер и каждая пауза кончались точно в срок, "wall/floor" — их отношение
(на Linux около 1,03). Резервные копии этих обновлений пишутся во временную папку и
удаляются. Пришлите timing.txt разработчикам вместе с версией Windows.
]=])
else()
  set(LM_BENCH_NOTE "")
endif()

file(STRINGS ${LM_IMAGE_DIR}/images.txt stand_in_rows REGEX "^stand-in")
if(stand_in_rows)
  set(LM_IMAGES_NOTE "\nВнимание: встроенные в эту сборку образы прошивки — заменители, а не прошивка, и в\nнастоящий прибор они не записываются (в журнале: \"Обновление отменено: ...\").\nНастоящий прибор обновляется из своего набора образов (см. \"Свои образы прошивки\"); всё\nостальное — состояние, настройки, резервная копия и восстановление — работает с настоящим\nприбором.\n")
else()
  set(LM_IMAGES_NOTE "")
endif()

# UTF-8 with a byte order mark, with CRLF: the Notepad of Windows 7 and 8 reads it as such.
configure_file(${CMAKE_CURRENT_LIST_DIR}/README.txt.in ${CMAKE_CURRENT_BINARY_DIR}/README.txt.lf @ONLY)
file(READ ${CMAKE_CURRENT_BINARY_DIR}/README.txt.lf readme)
string(REPLACE "\n" "\r\n" readme "${readme}")
string(ASCII 239 187 191 bom)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/README.txt "${bom}${readme}")
# The licence is the project's LICENSE, with CRLF like README.txt (plain ASCII: no mark).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REPLACE "\r\n" "\n" license "${license}")
string(REPLACE "\n" "\r\n" license "${license}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt "${license}")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
        DESTINATION . COMPONENT ${LM_PACKAGE_COMPONENT})

# The sums of what was installed beside them, last; in sha256sum's format (`sha256sum -c`).
install(CODE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(GLOB files RELATIVE "${root}" "${root}/*.exe" "${root}/*.txt")
  list(SORT files)
  set(sums "")
  foreach(name IN LISTS files)
    file(SHA256 "${root}/${name}" sum)
    string(APPEND sums "${sum}  ${name}\n")
  endforeach()
  file(WRITE "${root}/SHA256SUMS" "${sums}")
]] COMPONENT ${LM_PACKAGE_COMPONENT})

set(CPACK_PACKAGE_NAME lm-updater)
set(CPACK_PACKAGE_VENDOR "lm-updater developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME lm-updater-${PROJECT_VERSION}-windows-x64)
set(LM_WINDOWS_PACKAGE ${PROJECT_BINARY_DIR}/package/${CPACK_PACKAGE_FILE_NAME}.zip CACHE INTERNAL "")
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${LM_PACKAGE_COMPONENT})
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
