# The 3D view's frame renderer under Qt Core, beside the turntable's engine.
set(bench_libs BatchUI)
