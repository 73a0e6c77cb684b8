# Only the audio and video engine is needed.
set(bench_libs AudioVideoEngine)
