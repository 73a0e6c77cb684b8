// tessary-desktop: the desktop program. Files to open follow "--".
#include "QuillonApp/Program/DesktopApp.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    // Read before QApplication takes out the options it knows.
    auto arguments = tessary::ui::LinuxLaunchArguments::capture(argc, argv);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessary"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tessary"));
    QApplication::setDesktopFileName(QStringLiteral("tessary-desktop"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("tessary-desktop")));
    tessary::ui::DesktopApp app(std::move(arguments));
    app.start();
    return QApplication::exec();
}
