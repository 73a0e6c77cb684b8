set(bench_libs BatchCore)
# Its no-op preset is the tests' stand-in preset.
target_include_directories(${bench_target} PRIVATE "${PROJECT_SOURCE_DIR}/Tests")
