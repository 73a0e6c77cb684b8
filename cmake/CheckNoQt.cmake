# Fails when a binary in BINARIES ("|"-separated) loads a Qt library: the
# command-line program and its engines module run on machines without Qt.
string(REPLACE "|" ";" binaries "${BINARIES}")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND ldd "${binary}" OUTPUT_VARIABLE listed RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ldd could not read ${binary}")
  endif()
  string(REGEX MATCHALL "libQt[^ \t\n]*" qt "${listed}")
  if(qt)
    message(FATAL_ERROR "${binary} loads ${qt}")
  endif()
  message(STATUS "${binary}: no Qt library")
endforeach()
