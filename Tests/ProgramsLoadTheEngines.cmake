# Fails when a program that should load the engines module on first use
# (-DPROGRAMS, "|"-separated) carries the engines linked in instead: it must
# define EngineLoader's engineEntryPoints() and not BatchPresets' linked
# table. Linking the loader as an archive rather than as objects does
# exactly that, silently: the linker reads the archive before anything calls
# engineEntryPoints(), passes it by, and takes BatchPresets' definition and
# with it every engine and their libraries. Symbols read with -DNM.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" programs "${PROGRAMS}")
if(NOT programs)
  message(FATAL_ERROR "PROGRAMS names no program")
endif()
set(failures "")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${NM}" -C --defined-only "${program}"
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR symbols STREQUAL "")
    message(FATAL_ERROR "${NM} cannot read the symbols of ${program}")
  endif()
  if(NOT symbols MATCHES "[0-9a-f]+ [Tt] tessary::engineEntryPoints\\(\\)\n")
    string(APPEND failures "\n${program} defines no engineEntryPoints()")
  endif()
  if(symbols MATCHES "tessary::linkedEngineEntryPoints\\(\\)")
    string(APPEND failures "\n${program} holds the linked engines (linkedEngineEntryPoints) instead of loading the module")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "A program does not load the engines through EngineLoader:${failures}")
endif()
