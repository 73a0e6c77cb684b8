#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace tessary::planner {

// Whether two locations name the same file once "." and ".." are resolved,
// as the processing compares a group's lead with its item.
inline bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    const auto standardized = [&](const std::filesystem::path& p) {
        const auto full = std::filesystem::absolute(p, error);
        return (error ? p : full).lexically_normal();
    };
    return standardized(a) == standardized(b);
}

// "1024x512"
inline std::string sizeText(long long width, long long height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

} // namespace tessary::planner
