// tessary-desktop: the desktop program. Files to open follow "--", or are
// named plainly; `tessary-desktop --help` tells the rest.
#include "QuillonApp/Program/DesktopApp.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <optional>

int main(int argc, char** argv) {
    using tessary::ui::DesktopCommandLine;
    // Read before QApplication takes out the options it knows, and before
    // anything opens a window or speaks to the running program.
    const DesktopCommandLine commandLine =
        DesktopCommandLine::parse(tessary::ui::LinuxLaunchArguments::capture(argc, argv).arguments());
    switch (commandLine.action) {
    case DesktopCommandLine::Action::help: return tessary::ui::DesktopApp::printHelp();
    case DesktopCommandLine::Action::version: return tessary::ui::DesktopApp::printVersion();
    case DesktopCommandLine::Action::refuse: return tessary::ui::DesktopApp::refuse(commandLine.problem);
    case DesktopCommandLine::Action::start: break;
    }
    auto arguments = tessary::ui::LinuxLaunchArguments::of(commandLine.arguments);
    // One running program: a later launch hands its files over and ends,
    // without so much as a connection to the display.
    if (const std::optional<int> status = tessary::ui::DesktopApp::handOverToRunningProgram(arguments)) return *status;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessary"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tessary"));
    QApplication::setDesktopFileName(QStringLiteral("tessary-desktop"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("tessary-desktop")));
    tessary::ui::DesktopApp app(std::move(arguments));
    app.start();
    return app.finish(QApplication::exec());
}
