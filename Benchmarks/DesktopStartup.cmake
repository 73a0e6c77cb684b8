# Starts the built desktop program and a minimal Qt Widgets program under an
# Xvfb of its own; links Xlib to see when a window is painted.
find_package(X11 REQUIRED)
set(bench_libs fmt::fmt X11::X11)
add_executable(bench_minimal_qt_window "${CMAKE_CURRENT_SOURCE_DIR}/DesktopStartup/MinimalWindow.cpp")
target_link_libraries(bench_minimal_qt_window PRIVATE Qt6::Widgets)
tessary_own_target(bench_minimal_qt_window)
add_dependencies(${bench_target} tessary-desktop bench_minimal_qt_window)
target_compile_definitions(${bench_target} PRIVATE "TESSARY_DESKTOP_PROGRAM=\"$<TARGET_FILE:tessary-desktop>\""
                                                   "MINIMAL_QT_PROGRAM=\"$<TARGET_FILE:bench_minimal_qt_window>\"")
