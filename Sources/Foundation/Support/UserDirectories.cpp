/*
 * Finds the user's folders from environment variables, the password database and user-dirs.dirs. A
 * usable variable wins; otherwise the path is built under the home directory, and the result is
 * empty when there is no home either. Nothing is cached, created or checked for existence here.
 */
#include "Foundation/Support/UserDirectories.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace tessary {
namespace fs = std::filesystem;

namespace {

// Unset, empty and relative values all give none, so callers have a single fallback case.
std::optional<fs::path> absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    fs::path p(value);
    if (!p.is_absolute()) return std::nullopt; // the XDG rules ignore relative values
    return p;
}

// Reads NAME="value" from user-dirs.dirs; $HOME at the start of value expands.
std::optional<fs::path> userDir(const char* key, const char* fallbackName) {
    // Home is needed before the file is read, so without one the result is empty even if the file
    // names an absolute path.
    const auto home = homeDirectory();
    if (!home) return std::nullopt;
    if (const auto config = configHome()) {
        std::ifstream in(*config / "user-dirs.dirs");
        std::string line;
        // The "=" belongs to the prefix so that a longer key beginning with the same name does not
        // match.
        const std::string prefix = std::string(key) + "=";
        while (std::getline(in, line)) {
            // Only the first line that starts with the prefix counts: each path below this test
            // leaves the loop.
            if (line.rfind(prefix, 0) != 0) continue;
            std::string value = line.substr(prefix.size());
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            if (value.rfind("$HOME", 0) == 0) {
                // Skips the 5 characters of "$HOME". The slashes after it must go too, since
                // joining an absolute path would discard the home directory: "$HOME/Files/in"
                // becomes "Files/in", then is joined to home.
                std::string rest = value.substr(5);
                while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
                // "$HOME/" alone means the user disabled the folder.
                if (rest.empty()) break;
                return *home / rest;
            }
            if (!value.empty() && value.front() == '/') return fs::path(value);
            // An empty or relative value ends the search and leads to the fallback name under
            // home.
            break;
        }
    }
    return *home / fallbackName;
}

} // namespace

std::optional<fs::path> homeDirectory() {
    if (auto home = absoluteEnv("HOME")) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir)
        return fs::path(pw->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> configHome() {
    if (auto dir = absoluteEnv("XDG_CONFIG_HOME")) return dir;
    if (auto home = homeDirectory()) return *home / ".config";
    return std::nullopt;
}

std::optional<fs::path> dataHome() {
    if (auto dir = absoluteEnv("XDG_DATA_HOME")) return dir;
    if (auto home = homeDirectory()) return *home / ".local" / "share";
    return std::nullopt;
}

std::optional<fs::path> downloadsDirectory() { return userDir("XDG_DOWNLOAD_DIR", "Downloads"); }

std::optional<fs::path> documentsDirectory() { return userDir("XDG_DOCUMENTS_DIR", "Documents"); }

std::optional<fs::path> settingsFile(const std::string& domain) {
    if (auto config = configHome()) return *config / "tessary" / (domain + ".json");
    return std::nullopt;
}

std::optional<fs::path> applicationSupportDirectory() {
    if (auto data = dataHome()) return *data / "Tessary";
    return std::nullopt;
}

} // namespace tessary
