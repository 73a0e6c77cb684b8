# libebur128 is the reference meter the loudness benchmark compares against.
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
target_link_libraries(${bench_target} PRIVATE PkgConfig::EBUR128)
