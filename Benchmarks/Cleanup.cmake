# Only the audio engine is needed.
set(bench_libs AudioVideoEngine)
