# lm-updater-cli with --images, as a shell runs it: a good set (the stand-in set, which the
# virtual meter takes) through a whole update, named in the log and in --version; a folder that
# holds no set ends the run with exit code 2 before a meter is looked for.
# The backup goes to a home of its own (HOME), never the user's documents.
file(REMOVE_RECURSE ${HOME})
file(MAKE_DIRECTORY ${HOME}/Documents)
set(ENV{HOME} ${HOME})
set(ENV{XDG_CONFIG_HOME} ${HOME}/.config)

function(run expected)
  execute_process(COMMAND ${PROGRAM} ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code STREQUAL expected)
    message(FATAL_ERROR "lm-updater-cli ${ARGN}: exit ${code}, expected ${expected}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

run(0 --images ${SET} --virtual=11 update --yes)
if(NOT err MATCHES "^Образы прошивки: из папки [^\n]*standin \\(демонстрационные")
  message(FATAL_ERROR "the log does not start with the set in use:\n${err}")
endif()
run(0 --images ${SET} --version)
if(NOT out MATCHES "\nОбразы прошивки: из папки ")
  message(FATAL_ERROR "--version does not name the set:\n${out}")
endif()
run(2 --images ${SET}/absent --virtual=11 update --yes)
if(NOT err MATCHES "не приняты: [^\n]*absent: no such folder; nothing sent")
  message(FATAL_ERROR "the refusal does not name the folder and the check:\n${err}")
endif()
run(2 --images ${SET}/absent --version)
