# Runs the built program; links nothing of the project itself.
set(bench_libs fmt::fmt)
add_dependencies(${bench_target} tessary)
target_compile_definitions(${bench_target} PRIVATE TESSARY_PROGRAM="$<TARGET_FILE:tessary>")
