# The view model with the platform fakes of the tests, under Qt Core.
set(bench_libs QuillonApp)
target_include_directories(${bench_target} PRIVATE "${PROJECT_SOURCE_DIR}/Tests")
