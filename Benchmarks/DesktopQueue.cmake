# The queue panel over the view model, with the platform fakes of the tests,
# drawn offscreen.
set(bench_libs QuillonAppWidgets)
target_include_directories(${bench_target} PRIVATE "${PROJECT_SOURCE_DIR}/Tests")
