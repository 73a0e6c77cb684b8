#pragma once

// Shell scripts that stand in for ffmpeg in the runner and tagger tests.

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport/TemporaryDirectory.h"

namespace tessary::testing {

// An executable shell script with `body` after the #! line.
inline std::filesystem::path writeScript(const TemporaryDirectory& dir, const std::string& name, const std::string& body) {
    const std::filesystem::path path = dir.write(name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    return path;
}

// The NUL-terminated pieces of a recording (printf '%s\0' per argument).
inline std::vector<std::string> splitNul(const std::string& bytes) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
        parts.push_back(bytes.substr(start, end - start));
    return parts;
}

} // namespace tessary::testing
