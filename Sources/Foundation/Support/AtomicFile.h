#pragma once

#include <chrono>
#include <filesystem>
#include <shared_mutex>
#include <span>
#include <string_view>

namespace tessary {

// A temporary path beside a destination. Writers (our own, or a library that
// only takes a path) write to `path()`, then `commit()` renames it over the
// destination in one step, so readers see the old file or the new one, never
// a partial one. Without a commit the temporary file is removed.
class AtomicOutputFile {
public:
    explicit AtomicOutputFile(std::filesystem::path destination);
    ~AtomicOutputFile();
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

    const std::filesystem::path& path() const { return temporary_; }
    const std::filesystem::path& destination() const { return destination_; }
    // Flushes the temporary file to disk and renames it into place. Throws
    // std::filesystem::filesystem_error on failure.
    void commit();

private:
    std::shared_lock<std::shared_timed_mutex> writing_; // see stopTemporaryFiles
    std::filesystem::path destination_;
    std::filesystem::path temporary_;
    bool committed_ = false;
};

// The temporary files of AtomicOutputFile in `folder` and up to two levels of
// subfolders, where outputs go (links not followed), that no running process writes any more: those of a
// process that has ended (a run killed half-way), and this process's own
// when `includeOwn` (a run stopping at once). Other running processes' are
// kept. Returns how many were removed; unreadable folders are passed over.
std::size_t removeLeftoverTemporaryFiles(const std::filesystem::path& folder, bool includeOwn);

// For a process about to end at once: no new temporary file may be made
// (making one throws), the ones being written get up to `wait` to be
// committed or dropped, and then every temporary file of this process left
// in `folder` (as removeLeftoverTemporaryFiles) is removed. Files begun
// afterwards cannot appear: the writers stay shut out for good.
void stopTemporaryFiles(const std::filesystem::path& folder, std::chrono::milliseconds wait);

// Writes the bytes to a temporary file in the destination's folder, then
// renames it into place. Throws std::filesystem::filesystem_error.
void writeFileAtomically(const std::filesystem::path& destination, std::span<const std::byte> bytes);
void writeFileAtomically(const std::filesystem::path& destination, std::string_view text);

} // namespace tessary
