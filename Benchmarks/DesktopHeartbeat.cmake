# The view model with the platform fakes of the tests, under Qt Core.
set(bench_libs QuillonApp)
