#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessary {

// No bookmark could be made: the item does not exist or cannot be reached, or
// the settings file cannot be read or written.
class BookmarkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Remembers user-chosen files and folders between launches, keyed by path.
//
// There is no sandbox here, so a bookmark is the item's canonical path with
// its device and inode numbers, stored as {"path", "device", "inode"}. It is
// stale when the item now at that path is another one (different device or
// inode, e.g. a file replaced by an atomic save); resolving then saves a fresh
// bookmark. Access needs no grant: starting and stopping it do nothing.
//
// Entries live in the program's settings file (a JSON object in the XDG
// config folder, shared with other settings) under userDefaultsKey, as an
// object from path to bookmark. Other keys of the file are kept as they are.
//
// Each save reads, changes and writes back the whole file (atomically), so
// callers make their calls from one thread at a time.
class SecurityScopedBookmarkManager {
public:
    using LogHandler = std::function<void(const std::string& line)>;

    static constexpr std::string_view userDefaultsKey = "com.quillon.security_scoped_bookmarks";
    // The settings domain whose file holds the bookmarks.
    static constexpr std::string_view settingsDomain = "com.quillon.tessary";

    // The process-wide store, created on first use.
    static SecurityScopedBookmarkManager& shared();

    // Uses settingsFile(settingsDomain), looked up on every call.
    SecurityScopedBookmarkManager() = default;
    // Uses the given settings file instead.
    explicit SecurityScopedBookmarkManager(std::filesystem::path settingsFile);

    // Where the store's own lines go, on the thread of the call that has
    // them to say; none (the default) drops them.
    void setLogHandler(LogHandler log) { log_ = std::move(log); }

    // Bookmarks the file or folder under its absolute path (no trailing
    // slash), replacing any earlier bookmark of that path. A stored value of
    // the wrong shape under the key is replaced by a fresh one. Raises
    // BookmarkError when the item cannot be reached or the settings file is
    // not a JSON object (it is then left untouched) or cannot be written.
    void saveBookmark(const std::filesystem::path& item);

    // The bookmarked item's current canonical path, or none when the path was
    // never saved or the stored value has the wrong shape (silently), or when
    // the item is gone (one log line, "Failed to resolve security-scoped
    // bookmark: <path>: <reason>"; the entry stays).
    std::optional<std::filesystem::path> resolveBookmark(const std::string& path);

    // Ends access started by resolveBookmark. Nothing to end on this system.
    void stopAccessing(const std::filesystem::path& item);

private:
    std::optional<std::filesystem::path> location() const;

    std::optional<std::filesystem::path> settingsFile_;
    LogHandler log_;
};

} // namespace tessary
