# Runs the built program; links the image engine only to make its photos.
set(bench_libs BatchCore ImageEngine)
add_dependencies(${bench_target} tessary)
target_compile_definitions(${bench_target} PRIVATE TESSARY_PROGRAM="$<TARGET_FILE:tessary>")
