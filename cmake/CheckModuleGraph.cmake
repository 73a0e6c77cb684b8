# Compares the module graph the build links (GRAPH, one "A -> B" per line:
# every library and program defined under Sources/, written at configure
# time) with the one drawn in ARCHITECTURE.md (DOC), between its graph
# markers. Tests/ModuleGraphCheck.cmake shows it refusing each kind of
# difference.
file(STRINGS "${GRAPH}" built)
if(NOT built)
  message(FATAL_ERROR "${GRAPH} holds no links: the build's graph was not written")
endif()
file(READ "${DOC}" doc)
string(REGEX MATCH "<!-- module graph -->(.*)<!-- end of module graph -->" block "${doc}")
if(NOT block)
  message(FATAL_ERROR "${DOC} has no module graph between its markers")
endif()
string(REGEX MATCHALL "[A-Za-z-]+ -> [A-Za-z-]+" drawn "${CMAKE_MATCH_1}")
list(SORT built)
list(REMOVE_DUPLICATES built)
list(SORT drawn)
list(REMOVE_DUPLICATES drawn)
if(NOT built STREQUAL drawn)
  set(missing ${built})
  list(REMOVE_ITEM missing ${drawn})
  set(extra ${drawn})
  list(REMOVE_ITEM extra ${built})
  list(JOIN missing ", " missing)
  list(JOIN extra ", " extra)
  message(FATAL_ERROR "ARCHITECTURE.md's module graph differs from the build.\n"
                      "Linked but not drawn: ${missing}\nDrawn but not linked: ${extra}")
endif()
