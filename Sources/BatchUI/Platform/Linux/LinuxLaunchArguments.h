#pragma once
#include "BatchUI/Platform/LaunchArguments.h"

namespace tessary::ui {

// The arguments main() was given. Capture them before making the
// QApplication, which removes the options it takes for itself from argv.
class LinuxLaunchArguments final : public LaunchArguments {
public:
    static LinuxLaunchArguments capture(int argc, const char* const* argv);
    // A command line read already (the program's own reading of it).
    static LinuxLaunchArguments of(QStringList arguments) { return LinuxLaunchArguments(std::move(arguments)); }
    QStringList arguments() const override { return arguments_; }

private:
    explicit LinuxLaunchArguments(QStringList arguments) : arguments_(std::move(arguments)) {}
    QStringList arguments_;
};

} // namespace tessary::ui
