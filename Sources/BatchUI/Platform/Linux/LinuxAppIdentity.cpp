/*
 * Reports the version and build number compiled in, and decides once, at construction, whether the
 * program is installed. That check resolves the executable's links and climbs from its folder to
 * the root.
 */
#include "BatchUI/Platform/Linux/LinuxAppIdentity.h"

#include <QFile>
#include <filesystem>

#ifndef TESSARY_VERSION
#define TESSARY_VERSION "0"
#endif
#ifndef TESSARY_BUILD_NUMBER
#define TESSARY_BUILD_NUMBER 0
#endif

namespace tessary::ui {
namespace fs = std::filesystem;

namespace {
bool insideBuildTree(const fs::path& executable) {
    std::error_code error;
    const fs::path program = fs::canonical(executable, error);
    // A program that cannot be resolved counts as installed.
    if (error) return false;
    for (fs::path folder = program.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (fs::is_regular_file(folder / "CMakeCache.txt", error)) return true;
        // The parent of "/" is "/" again, so the loop would not end without this.
        if (folder == folder.root_path()) break;
    }
    return false;
}
} // namespace

LinuxAppIdentity::LinuxAppIdentity() : installed_(!insideBuildTree("/proc/self/exe")) {}

LinuxAppIdentity::LinuxAppIdentity(const QString& executable)
    : installed_(!insideBuildTree(QFile::encodeName(executable).toStdString())) {}

QString LinuxAppIdentity::version() const { return QStringLiteral(TESSARY_VERSION); }

qint64 LinuxAppIdentity::build() const { return TESSARY_BUILD_NUMBER; }

} // namespace tessary::ui
