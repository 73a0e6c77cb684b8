#pragma once
#include "BatchUI/Platform/AppIdentity.h"

namespace tessary::ui {

// Version and build number come from the build settings (the project version
// and TESSARY_BUILD_NUMBER). A program counts as installed unless a folder
// above it holds a CMakeCache.txt, the mark of a build tree.
class LinuxAppIdentity final : public AppIdentity {
public:
    LinuxAppIdentity();
    // As for the program at `executable` (tests).
    explicit LinuxAppIdentity(const QString& executable);

    QString name() const override { return QStringLiteral("Tessary"); }
    QString version() const override;
    qint64 build() const override;
    bool isInstalled() const override { return installed_; }

private:
    bool installed_ = true;
};

} // namespace tessary::ui
