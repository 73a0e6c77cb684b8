// The yardsticks of the desktop start-up benchmark, each a window of the main
// window's default size: by default one empty widget; with "--line" the same
// showing one line of text (what loading the fonts costs any window with words
// in it); with "--main-window" a minimal QMainWindow with a menu bar, a
// toolbar and a line of text, the shape of the program's own window.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QToolBar>

#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    const bool line = argc > 1 && std::strcmp(argv[1], "--line") == 0;
    const bool mainWindow = argc > 1 && std::strcmp(argv[1], "--main-window") == 0;
    QApplication application(argc, argv);
    std::unique_ptr<QWidget> window;
    if (mainWindow) {
        auto main = std::make_unique<QMainWindow>();
        main->menuBar()->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("Quit"));
        main->addToolBar(QStringLiteral("Toolbar"))->addAction(QStringLiteral("Sidebar"));
        main->setCentralWidget(new QLabel(QStringLiteral("Tessary"))); // owned by the window
        window = std::move(main);
    } else {
        window = std::make_unique<QLabel>(line ? QStringLiteral("Tessary") : QString());
    }
    window->setWindowTitle(QStringLiteral("Minimal"));
    window->resize(1340, 860);
    window->show();
    return QApplication::exec();
}
