// The yardstick of the desktop start-up benchmark: a Qt Widgets program that
// shows one empty window of the main window's default size; with "--line",
// the same window showing one line of text, which is what loading the fonts
// costs any window with words in it.
#include <QApplication>
#include <QLabel>

#include <cstring>

int main(int argc, char** argv) {
    const bool line = argc > 1 && std::strcmp(argv[1], "--line") == 0;
    QApplication application(argc, argv);
    QLabel window(line ? QStringLiteral("Tessary") : QString());
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(1340, 860);
    window.show();
    return QApplication::exec();
}
