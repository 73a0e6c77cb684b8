# Only the audio engine is needed.
set(bench_libs AudioVideoEngine)
# Shares the tests' clean-up settings.
target_include_directories(${bench_target} PRIVATE "${PROJECT_SOURCE_DIR}/Tests")
