set(bench_libs BatchCore)
