// tessary-desktop: the desktop program. Files to open follow "--".
#include "QuillonApp/Program/DesktopApp.h"

#include <QApplication>
#include <QIcon>

#include <optional>

int main(int argc, char** argv) {
    // Read before QApplication takes out the options it knows.
    auto arguments = tessary::ui::LinuxLaunchArguments::capture(argc, argv);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessary"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tessary"));
    QApplication::setDesktopFileName(QStringLiteral("tessary-desktop"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("tessary-desktop")));
    // One running program: a later launch hands its files over and ends.
    if (const std::optional<int> status = tessary::ui::DesktopApp::handOverToRunningProgram(arguments)) return *status;
    tessary::ui::DesktopApp app(std::move(arguments));
    app.start();
    const int status = QApplication::exec();
    app.endAtOnceIfARunIsGoing(status);
    return status;
}
