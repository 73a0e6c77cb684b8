# The thumbnail cache under Qt Core; the image engine comes with it.
set(bench_libs QuillonApp)
