#pragma once

#include <filesystem>
#include <optional>

namespace tessary {

// XDG places. Each reads the environment on every call, so tests can point
// HOME and the XDG variables elsewhere.
std::optional<std::filesystem::path> homeDirectory();
// $XDG_CONFIG_HOME, else ~/.config
std::optional<std::filesystem::path> configHome();
// $XDG_DATA_HOME, else ~/.local/share
std::optional<std::filesystem::path> dataHome();
// XDG_DOWNLOAD_DIR from user-dirs.dirs, else ~/Downloads
std::optional<std::filesystem::path> downloadsDirectory();
// XDG_DOCUMENTS_DIR from user-dirs.dirs, else ~/Documents
std::optional<std::filesystem::path> documentsDirectory();
// Settings of one domain live in <configHome>/tessary/<domain>.json.
std::optional<std::filesystem::path> settingsFile(const std::string& domain);
// <dataHome>/Tessary
std::optional<std::filesystem::path> applicationSupportDirectory();

} // namespace tessary
