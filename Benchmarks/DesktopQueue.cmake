# The queue panel over the view model, with the platform fakes of the tests,
# drawn offscreen.
set(bench_libs QuillonAppWidgets)
