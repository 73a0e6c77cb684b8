# Starts the shell harness for one vertical with a demonstration file and a
# snapshot request, offscreen and with settings in a folder of its own, and
# checks that it ended by itself with the window's picture written.
#   -DPROGRAM=<harness> -DVERTICAL=<word> -DSAMPLE=<extension> -DOUT_DIR=<folder>
file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}/home" "${OUT_DIR}/inputs")
set(input "${OUT_DIR}/inputs/sample.${SAMPLE}")
file(WRITE "${input}" "not really a ${SAMPLE} file")
set(ENV{HOME} "${OUT_DIR}/home")
set(ENV{XDG_CONFIG_HOME} "${OUT_DIR}/config")
set(ENV{XDG_DATA_HOME} "${OUT_DIR}/data")
set(ENV{QT_QPA_PLATFORM} offscreen)
execute_process(
  COMMAND "${PROGRAM}" --vertical "${VERTICAL}" --demo-files "${input}" --demo-output "${OUT_DIR}/output"
          --snapshot "${OUT_DIR}/window.png" --snapshot-delay 0.5 --snapshot-size 860x600
  RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tessary-shell-harness --vertical ${VERTICAL} ended with ${status}")
endif()
foreach(picture IN ITEMS window.png window-options.png)
  if(NOT EXISTS "${OUT_DIR}/${picture}")
    message(FATAL_ERROR "tessary-shell-harness --vertical ${VERTICAL} wrote no ${picture}")
  endif()
endforeach()
# Demonstration mode saves nothing.
if(EXISTS "${OUT_DIR}/config/tessary/shell-harness-${VERTICAL}.json")
  file(READ "${OUT_DIR}/config/tessary/shell-harness-${VERTICAL}.json" saved)
  if(saved MATCHES "namingPattern|outputDirectory")
    message(FATAL_ERROR "a demonstration run saved its settings: ${saved}")
  endif()
endif()
