/*
 * Hands the directories found by the shared helpers to Qt code as strings. A place that is not
 * known stays an empty optional, except the temporary folder, which has a fallback.
 */
#include "BatchUI/Platform/Linux/LinuxAppPaths.h"

#include "Foundation/Support/ResourceLocation.h"
#include "Foundation/Support/UserDirectories.h"

#include <QFile>

namespace tessary::ui {
namespace fs = std::filesystem;

namespace {
std::optional<QString> text(const std::optional<fs::path>& path) {
    if (!path) return std::nullopt;
    return QFile::decodeName(QByteArray::fromStdString(path->string()));
}
} // namespace

std::optional<QString> LinuxAppPaths::configDirectory() const {
    const auto config = configHome();
    // "tessary" is appended only to a known folder; alone it would be a path relative to the
    // working folder.
    return text(config ? std::optional(*config / "tessary") : std::nullopt);
}

std::optional<QString> LinuxAppPaths::applicationSupportDirectory() const {
    return text(tessary::applicationSupportDirectory());
}

std::optional<QString> LinuxAppPaths::downloadsDirectory() const { return text(tessary::downloadsDirectory()); }

std::optional<QString> LinuxAppPaths::documentsDirectory() const { return text(tessary::documentsDirectory()); }

QString LinuxAppPaths::temporaryDirectory() const {
    std::error_code error;
    const fs::path folder = fs::temp_directory_path(error);
    // text() is empty only for an empty optional, so a real path can be dereferenced here.
    return *text(error ? fs::path("/tmp") : folder);
}

std::optional<QString> LinuxAppPaths::resourcesDirectory() const { return text(resourceDirectory()); }

} // namespace tessary::ui
