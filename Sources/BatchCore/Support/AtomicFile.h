#pragma once

#include <filesystem>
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
    std::filesystem::path destination_;
    std::filesystem::path temporary_;
    bool committed_ = false;
};

// Writes the bytes to a temporary file in the destination's folder, then
// renames it into place. Throws std::filesystem::filesystem_error.
void writeFileAtomically(const std::filesystem::path& destination, std::span<const std::byte> bytes);
void writeFileAtomically(const std::filesystem::path& destination, std::string_view text);

} // namespace tessary
