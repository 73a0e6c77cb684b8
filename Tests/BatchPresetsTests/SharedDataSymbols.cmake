# Fails when the program and the engines module (-DBINARIES, "|"-separated)
# both define one of our data objects in their dynamic symbol tables (read
# with -DNM). Such an object is defined twice in one process: references are
# bound to one copy, a dynamic initialiser runs on it once per binary, and
# AddressSanitizer reports an ODR violation. Functions may be in both; data
# of ours that both need is made inside a function defined out of line, or
# kept out of the dynamic table (hidden).
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" binaries "${BINARIES}")
list(LENGTH binaries count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "BINARIES names ${count} files, not two")
endif()

set(index 0)
foreach(binary IN LISTS binaries)
  execute_process(COMMAND "${NM}" -D -C --defined-only "${binary}"
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR symbols STREQUAL "")
    message(FATAL_ERROR "${NM} cannot read the dynamic symbols of ${binary}")
  endif()
  # Brackets and semicolons would break list elements ("[abi:cxx11]").
  string(REPLACE "[" "<" symbols "${symbols}")
  string(REPLACE "]" ">" symbols "${symbols}")
  string(REPLACE ";" "," symbols "${symbols}")
  string(REPLACE "\n" ";" lines "${symbols}")
  set(data_${index} "")
  foreach(line IN LISTS lines)
    # Data kinds: bss, initialised, read-only, weak object, GNU unique.
    if(line MATCHES "^[0-9a-f]* ([BDRVu]) (.*tessary::.*)$")
      list(APPEND data_${index} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  list(LENGTH data_${index} found)
  message(STATUS "${binary}: ${found} data symbols of ours")
  math(EXPR index "${index} + 1")
endforeach()

set(both "")
foreach(symbol IN LISTS data_0)
  if(symbol IN_LIST data_1)
    string(APPEND both "  ${symbol}\n")
  endif()
endforeach()
if(both)
  message(FATAL_ERROR "Both binaries define these objects of ours:\n${both}")
endif()
message(STATUS "No object of ours is defined in both")
