// The yardstick of the desktop start-up benchmark: a Qt Widgets program that
// shows one empty window of the main window's default size.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(1340, 860);
    window.show();
    return QApplication::exec();
}
