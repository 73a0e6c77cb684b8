# Linked with the image engine alone, so the start-up benchmark measures what
# a program using it pays.
set(bench_libs BatchCore ImageEngine)
