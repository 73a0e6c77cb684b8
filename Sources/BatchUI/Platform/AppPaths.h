#pragma once
#include <QString>
#include <optional>

namespace tessary::ui {

// The program's places. Each is an absolute path, or none when it cannot be
// told (no home folder, no resources beside the program). Nothing is created.
class AppPaths {
public:
    virtual ~AppPaths() = default;
    // Where the stored settings live: $XDG_CONFIG_HOME/tessary.
    virtual std::optional<QString> configDirectory() const = 0;
    // "Application Support": $XDG_DATA_HOME/Tessary.
    virtual std::optional<QString> applicationSupportDirectory() const = 0;
    // The user's folders as the desktop names them, else ~/Downloads, ~/Documents.
    virtual std::optional<QString> downloadsDirectory() const = 0;
    virtual std::optional<QString> documentsDirectory() const = 0;
    virtual QString temporaryDirectory() const = 0;
    // <prefix>/share/tessary beside the running program (build tree or install).
    virtual std::optional<QString> resourcesDirectory() const = 0;
};

} // namespace tessary::ui
