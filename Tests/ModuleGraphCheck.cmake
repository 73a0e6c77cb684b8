# The module-graph check (-DCHECK) refuses a drawing that differs from the
# build: each case changes the real drawing (-DDOC) or the real graph of the
# build (-DGRAPH) in one line, runs the check on the copies in -DWORK and
# expects it to fail naming that line; the real pair must pass.
cmake_minimum_required(VERSION 3.25)

file(READ "${DOC}" real_doc)
file(READ "${GRAPH}" real_graph)
file(MAKE_DIRECTORY "${WORK}")

set(failures "")

# Runs the check on `doc` and `graph`; `expected` is "pass" or a text the
# failure must hold.
function(expect_check name doc graph expected)
  file(WRITE "${WORK}/${name}.md" "${doc}")
  file(WRITE "${WORK}/${name}.txt" "${graph}")
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DGRAPH=${WORK}/${name}.txt" "-DDOC=${WORK}/${name}.md" -P "${CHECK}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
  if(expected STREQUAL "pass")
    if(NOT status EQUAL 0)
      set(failures "${failures}\n${name}: refused a matching pair: ${said}" PARENT_SCOPE)
    endif()
  elseif(status EQUAL 0)
    set(failures "${failures}\n${name}: passed, though ${expected}" PARENT_SCOPE)
  elseif(NOT said MATCHES "${expected}")
    set(failures "${failures}\n${name}: failed without saying \"${expected}\": ${said}" PARENT_SCOPE)
  endif()
endfunction()

# A drawing without `line`; the case is void when the drawing never had it.
function(without_line name line expected)
  string(FIND "${real_doc}" "\n${line}\n" at)
  if(at EQUAL -1)
    set(failures "${failures}\n${name}: ARCHITECTURE.md draws no \"${line}\"" PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "\n${line}\n" "\n" doc "${real_doc}")
  expect_check(${name} "${doc}" "${real_graph}" "${expected}")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

expect_check(TheRealPair "${real_doc}" "${real_graph}" pass)

# The build links what the drawing leaves out.
without_line(DesktopLinksTheLoaderUndrawn "tessary-desktop -> EngineLoader" "Linked but not drawn: tessary-desktop -> EngineLoader")
without_line(ProgramLinksTheLoaderUndrawn "tessary -> EngineLoader" "Linked but not drawn: tessary -> EngineLoader")
without_line(LoaderLinksThePresetsUndrawn "EngineLoader -> BatchPresets" "Linked but not drawn: EngineLoader -> BatchPresets")
without_line(AudioModuleUndrawn "tessary-audio -> BatchUIAudio" "Linked but not drawn: tessary-audio -> BatchUIAudio")
without_line(AudioLibraryUndrawn "BatchUIAudio -> BatchUI" "Linked but not drawn: BatchUIAudio -> BatchUI")

# The drawing shows a link the build does not make: the desktop on the
# command's library, as it was when it compiled the command's loader.
string(REPLACE "tessary-desktop -> EngineLoader\n" "tessary-desktop -> EngineLoader\ntessary-desktop -> TessaryCLI\n"
       doc "${real_doc}")
expect_check(DrawnButNotLinked "${doc}" "${real_graph}" "Drawn but not linked: tessary-desktop -> TessaryCLI")

# The build makes a link nobody drew.
expect_check(BuildLinksMore "${real_doc}" "${real_graph}tessary-desktop -> TessaryCLI\n"
             "Linked but not drawn: tessary-desktop -> TessaryCLI")

# No graph to compare with, on either side.
string(REPLACE "<!-- end of module graph -->" "" doc "${real_doc}")
expect_check(DrawingWithoutItsEndMarker "${doc}" "${real_graph}" "has no module graph between its markers")
expect_check(EmptyBuildGraph "${real_doc}" "" "no links")

if(failures)
  message(FATAL_ERROR "The module-graph check let a difference through:${failures}")
endif()
