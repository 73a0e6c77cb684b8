#include "BatchPresets/Support/SameFile.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace tessary {

namespace fs = std::filesystem;

namespace {

std::optional<std::pair<dev_t, ino_t>> fileID(const fs::path& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
    return std::pair(info.st_dev, info.st_ino);
}

// Relative paths are taken from the working folder; when that cannot be read
// the path stays as given, so two different relative paths never become one.
fs::path normalised(const fs::path& path) {
    std::error_code error;
    fs::path full = fs::absolute(path, error);
    return (error ? path : full).lexically_normal();
}

} // namespace

bool sameFile(const fs::path& a, const fs::path& b) noexcept {
    try {
        const auto idA = fileID(a);
        const auto idB = fileID(b);
        if (idA && idB) return *idA == *idB;
        return normalised(a) == normalised(b);
    } catch (...) {
        // Only allocation can fail here; no answer is "the same".
        return false;
    }
}

} // namespace tessary
