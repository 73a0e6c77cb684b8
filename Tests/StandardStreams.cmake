# Fails when a product library refers to the standard streams: libraries
# report through the log callbacks their callers give them, and only the
# programs decide what reaches a terminal (standard output may carry JSON).
# Reads the undefined symbols of each static library (-DLIBRARIES, separated
# by "|") with -DNM.
cmake_minimum_required(VERSION 3.25)

# The stream objects themselves, and the calls that print to one without
# being given a stream (fortified builds call the __*_chk forms).
set(forbidden
  "stdout" "stderr" "std::cout" "std::cerr" "std::clog" "std::wcout" "std::wcerr" "std::wclog"
  "printf" "vprintf" "puts" "putchar" "perror" "__printf_chk" "__vprintf_chk")

string(REPLACE "|" ";" libraries "${LIBRARIES}")
set(found "")
foreach(library IN LISTS libraries)
  execute_process(COMMAND "${NM}" -C --undefined-only "${library}"
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} cannot read ${library}")
  endif()
  get_filename_component(name "${library}" NAME)
  set(object "")
  # Brackets would join list elements ("[abi:cxx11]"); no name looked for has any.
  string(REPLACE "[" "<" symbols "${symbols}")
  string(REPLACE "]" ">" symbols "${symbols}")
  string(REPLACE "\n" ";" lines "${symbols}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(.+\\.o):$")
      set(object "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^ *U (.+)$")
      set(symbol "${CMAKE_MATCH_1}")
      # {fmt}'s print without a stream writes to standard output.
      if(symbol IN_LIST forbidden OR symbol MATCHES "^fmt::v[0-9]+::vprint\\(fmt::")
        string(APPEND found "  ${name}(${object}): ${symbol}\n")
      endif()
    endif()
  endforeach()
endforeach()

if(found)
  message(FATAL_ERROR "Library code writes to a standard stream:\n${found}")
endif()
list(LENGTH libraries count)
message(STATUS "${count} libraries checked; none refers to a standard stream")
