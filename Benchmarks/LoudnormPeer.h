#pragma once

// ffmpeg's loudnorm as the peer of the loudness benchmarks: running ffmpeg
// with its log kept, and reading the measurement block it prints.

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchmarkSupport.h"

namespace tessary::bench {

// Runs ffmpeg (no shell) with its standard error in `log`; true on success.
inline bool runFFmpeg(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
    return runQuietly(arguments, log).has_value();
}

// The JSON block loudnorm prints at the end of its log.
inline std::optional<nlohmann::json> loudnormReport(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    const auto close = s.rfind('}');
    const auto open = s.rfind('{', close);
    if (close == std::string::npos || open == std::string::npos) return std::nullopt;
    return nlohmann::json::parse(s.substr(open, close - open + 1), nullptr, false);
}

} // namespace tessary::bench
