#include "Foundation/Support/RemoveTree.h"

#include <system_error>

namespace tessary {

bool removeTreeQuietly(const std::filesystem::path& path) noexcept {
    try {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        return !std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
    } catch (...) {
        return false; // out of memory: a later start-up sweep or the system's own clean-up takes what stays
    }
}

} // namespace tessary
