# Warnings for our own targets only; third-party headers come in as SYSTEM.
# They fail the build only where CMAKE_COMPILE_WARNING_AS_ERROR is on (CI and
# scripts/test), so a newer compiler's new warning never stops a user's build.
function(tessary_own_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wshadow=local)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 at -O3 reports a false -Wrestrict inside std::string's inlined
    # "text" + std::string (GCC bug 105329, mended in GCC 13).
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-restrict>)
  endif()
  if(TESSARY_SANITIZER)
    # GCC 12's flow analysis reports false "maybe uninitialized" warnings in
    # standard headers once sanitizer instrumentation is on.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# One of our static libraries from the given sources; headers are included
# from Sources/. A library whose first sources are still to come builds empty.
function(tessary_library name)
  set(sources ${ARGN})
  if(NOT sources)
    set(empty "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${empty}" "")
    set(sources "${empty}")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/Sources")
  tessary_own_target(${name})
endfunction()

# One library per module: every .cpp under the module's folder, headers beside them.
function(tessary_module name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  tessary_library(${name} ${sources})
endfunction()

# One test executable per module folder under Tests/.
function(tessary_test_suite name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/Tests")
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${ARGN})
  tessary_own_target(${name})
  # Tests see one locale whatever the developer's is (collation and dates
  # follow it); tests that need another set it themselves.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ENVIRONMENT "LC_ALL=C.UTF-8")
endfunction()

# Ninja runs moc again only when a file it scanned before changed, so a file
# added to a target since the last build would never be scanned: when the list
# of a target's files changes, its moc timestamp goes and moc scans them all.
function(tessary_rescan_for_moc name)
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_moc_sources.txt")
  string(JOIN "\n" files ${ARGN})
  set(previous "")
  if(EXISTS "${list_file}")
    file(READ "${list_file}" previous)
  endif()
  if(NOT previous STREQUAL files)
    file(WRITE "${list_file}" "${files}")
    file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/timestamp")
  endif()
endfunction()

# A desktop library: moc on, and Qt's signal keywords off.
function(tessary_ui_library name)
  tessary_library(${name} ${ARGN})
  if(ARGN)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  tessary_rescan_for_moc(${name} ${ARGN})
  # signals/slots/emit stay plain words: other libraries' headers use them.
  target_compile_definitions(${name} PUBLIC QT_NO_KEYWORDS)
endfunction()
