# cmake -DEMULATOR=<wine-run> -DMAKE_SET=<lm-make-image-set.exe> -DPACK=<lm-pack-image.exe>
#       -DPROGRAM=<lm-updater-cli.exe> -DWORK=<folder> -P check_image_set_tool.cmake
# The owner's way to a set on Windows: three images in sending order in a Cyrillic folder, the
# set written into another, and lm-updater-cli.exe takes it: names it as no stand-in set and
# updates the virtual meter from it. lm-pack-image.exe packs an image as the set holds it, and
# a missing image's message names its Cyrillic path.
file(REMOVE_RECURSE "${WORK}")
set(images "${WORK}/образы владельца")
set(set "${WORK}/набор образов")
file(MAKE_DIRECTORY "${images}")

# Images of 32768 bytes that are no stand-ins, each its own.
foreach(name a10 b10 b11)
  string(REPEAT "${name}: firmware of an owner, not a stand-in.\n" 1000 text)
  string(SUBSTRING "${text}" 0 32768 text)
  file(WRITE "${images}/${name}.bin" "${text}")
endforeach()

function(run expected)
  execute_process(COMMAND ${EMULATOR} ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code STREQUAL expected)
    message(FATAL_ERROR "${ARGN}: exit ${code}, expected ${expected}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

run(0 ${MAKE_SET} "${set}" "${images}/a10.bin" "${images}/b10.bin" "${images}/b11.bin"
    4096 8192 16384 512 20000 32000)
foreach(file images.txt image1.bin image2.bin image3.bin)
  if(NOT EXISTS "${set}/${file}")
    message(FATAL_ERROR "lm-make-image-set.exe wrote no ${file} into ${set}")
  endif()
endforeach()

run(0 ${PROGRAM} --images "${set}" --version)
if(NOT out MATCHES "\nОбразы прошивки: из папки [^\n]*набор образов\n")
  message(FATAL_ERROR "--version does not name the set made:\n${out}")
endif()
if(out MATCHES "демонстрационные")
  message(FATAL_ERROR "the set of images that are no stand-ins is taken for a stand-in set:\n${out}")
endif()
run(0 ${PROGRAM} --images "${set}" --virtual=11 update --yes)
if(NOT err MATCHES "^Образы прошивки: из папки [^\n]*набор образов\n.*Процесс завершен успешно")
  message(FATAL_ERROR "the update does not run from the set made:\n${err}")
endif()

# The stored form of image 3 by itself, as the set holds it.
run(0 ${PACK} "${images}/b11.bin" 512 20000 32000 "${images}/b11 хранимый.bin")
file(SHA256 "${images}/b11 хранимый.bin" packed)
file(SHA256 "${set}/image3.bin" in_set)
if(NOT packed STREQUAL in_set)
  message(FATAL_ERROR "lm-pack-image.exe and lm-make-image-set.exe store image 3 differently")
endif()

run(1 ${MAKE_SET} "${WORK}/никогда" "${images}/a10.bin" "${images}/нет.bin" "${images}/b11.bin"
    4096 8192 16384 512 20000 32000)
if(NOT err MATCHES "cannot open '[^'\n]*образы владельца.нет\\.bin'" OR EXISTS "${WORK}/никогда/images.txt")
  message(FATAL_ERROR "a missing image is not named by its path, or a set was written:\n${err}")
endif()
