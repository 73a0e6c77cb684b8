#include "BatchCore/Watcher/SecurityScopedBookmarkManager.h"

#include <cerrno>
#include <cstdint>
#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <system_error>

#include "Foundation/Support/AtomicFile.h"
#include "Foundation/Support/LimitedJSON.h"
#include "Foundation/Support/UserDirectories.h"
#include "Foundation/Support/WholeFile.h"

namespace tessary {
namespace fs = std::filesystem;

namespace {

struct Bookmark {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The device and inode of what is at `path` now (links followed).
std::optional<Identity> identityOf(const fs::path& path, std::error_code& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    return Identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

Bookmark makeBookmark(const fs::path& item) {
    std::error_code error;
    const fs::path canonical = fs::canonical(item, error);
    if (error) throw BookmarkError(fmt::format("Cannot bookmark \"{}\": {}", item.string(), error.message()));
    const auto identity = identityOf(canonical, error);
    if (!identity) throw BookmarkError(fmt::format("Cannot bookmark \"{}\": {}", item.string(), error.message()));
    return Bookmark{canonical.string(), identity->device, identity->inode};
}

nlohmann::json toJSON(const Bookmark& bookmark) {
    return nlohmann::json{{"path", bookmark.path}, {"device", bookmark.device}, {"inode", bookmark.inode}};
}

std::optional<Bookmark> bookmarkFromJSON(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto path = value.find("path");
    const auto device = value.find("device");
    const auto inode = value.find("inode");
    if (path == value.end() || device == value.end() || inode == value.end()) return std::nullopt;
    if (!path->is_string() || !device->is_number_unsigned() || !inode->is_number_unsigned()) return std::nullopt;
    return Bookmark{path->get<std::string>(), device->get<std::uint64_t>(), inode->get<std::uint64_t>()};
}

// The stored entries, or none when the value under the key is absent or of
// the wrong shape (not an object, or any entry not a bookmark).
std::optional<nlohmann::json> storedEntries(const nlohmann::json& settings) {
    const auto it = settings.find(SecurityScopedBookmarkManager::userDefaultsKey);
    if (it == settings.end() || !it->is_object()) return std::nullopt;
    for (const auto& [key, value] : it->items())
        if (!bookmarkFromJSON(value)) return std::nullopt;
    return *it;
}

// The whole settings file: an empty object when there is none, none when it
// cannot be read or is not a JSON object.
std::optional<nlohmann::json> readSettings(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(file, error)) {
        if (error) return std::nullopt;
        return nlohmann::json::object();
    }
    // A few lines per watched folder. The limits are those of the user
    // defaults that share the file, so each reads what the other writes.
    constexpr JSONLimits limits{std::size_t{16} << 20, 64};
    std::string text;
    try {
        text = readWholeTextFile(file, limits.maxBytes);
    } catch (const WholeFileError&) {
        return std::nullopt;
    }
    try {
        auto settings = parseLimitedJSON(text, limits);
        if (!settings.is_object()) return std::nullopt;
        return settings;
    } catch (const JSONDecodingError&) {
        return std::nullopt;
    }
}

// A path the way a file URL reports it: absolute, without a trailing slash.
std::string keyFor(const fs::path& item) {
    std::error_code error;
    fs::path absolute = fs::absolute(item, error);
    if (error) absolute = item;
    std::string key = absolute.string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

} // namespace

SecurityScopedBookmarkManager& SecurityScopedBookmarkManager::shared() {
    static SecurityScopedBookmarkManager store;
    return store;
}

SecurityScopedBookmarkManager::SecurityScopedBookmarkManager(fs::path settingsFile) : settingsFile_(std::move(settingsFile)) {}

std::optional<fs::path> SecurityScopedBookmarkManager::location() const {
    if (settingsFile_) return settingsFile_;
    return settingsFile(std::string(settingsDomain));
}

void SecurityScopedBookmarkManager::saveBookmark(const fs::path& item) {
    const Bookmark bookmark = makeBookmark(item);
    const auto file = location();
    if (!file) throw BookmarkError("Cannot save the bookmark: no home folder to keep settings in.");
    auto settings = readSettings(*file);
    // A file we cannot read may still hold other settings: leave it alone.
    if (!settings) throw BookmarkError(fmt::format("Cannot save the bookmark: the settings file \"{}\" cannot be read.", file->string()));

    nlohmann::json entries = storedEntries(*settings).value_or(nlohmann::json::object());
    entries[keyFor(item)] = toJSON(bookmark);
    (*settings)[std::string(userDefaultsKey)] = std::move(entries);

    try {
        fs::create_directories(file->parent_path());
        writeFileAtomically(*file, settings->dump(2) + "\n");
    } catch (const fs::filesystem_error& error) {
        throw BookmarkError(fmt::format("Cannot save the bookmark: {}", error.what()));
    }
}

std::optional<fs::path> SecurityScopedBookmarkManager::resolveBookmark(const std::string& path) {
    const auto file = location();
    if (!file) return std::nullopt;
    const auto settings = readSettings(*file);
    if (!settings) return std::nullopt;
    const auto entries = storedEntries(*settings);
    if (!entries) return std::nullopt;
    const auto entry = entries->find(path);
    if (entry == entries->end()) return std::nullopt;
    const Bookmark bookmark = *bookmarkFromJSON(*entry);

    std::error_code error;
    const auto identity = identityOf(bookmark.path, error);
    if (!identity) {
        if (log_) log_(fmt::format("Failed to resolve security-scoped bookmark: {}: {}", bookmark.path, error.message()));
        return std::nullopt;
    }
    const fs::path resolved(bookmark.path);
    if (identity->device != bookmark.device || identity->inode != bookmark.inode) {
        try {
            saveBookmark(resolved);
        } catch (const BookmarkError&) {
            // The old entry still resolves to the same place.
        }
    }
    return resolved;
}

void SecurityScopedBookmarkManager::stopAccessing(const fs::path&) {}

} // namespace tessary
