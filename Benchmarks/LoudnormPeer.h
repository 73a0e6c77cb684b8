#pragma once

// ffmpeg's loudnorm as the peer of the loudness benchmarks: running ffmpeg
// with its log kept, reading the measurement block it prints, and the
// second pass built from it.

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

// Runs loudnorm's measuring pass `command` and reads its report; none, the
// benchmark marked as skipped, when ffmpeg fails or logs no report.
inline std::optional<nlohmann::json> measureWithLoudnorm(benchmark::State& state, const std::vector<std::string>& command,
                                                         const std::filesystem::path& log) {
    if (!runFFmpeg(command, log)) {
        state.SkipWithError("ffmpeg measuring pass failed");
        return std::nullopt;
    }
    auto measured = loudnormReport(log);
    if (!measured || measured->is_discarded()) {
        state.SkipWithError("no loudnorm report");
        return std::nullopt;
    }
    return measured;
}

// The filter of loudnorm's second, linear pass to `target` ("i=...:lra=...:
// tp=..."), given what the measuring pass reported.
inline std::string linearLoudnorm(const nlohmann::json& measured, const std::string& target) {
    const auto field = [&](const char* key) { return measured[key].get<std::string>(); };
    return "loudnorm=" + target + ":offset=" + field("target_offset") + ":measured_i=" + field("input_i") +
           ":measured_lra=" + field("input_lra") + ":measured_tp=" + field("input_tp") +
           ":measured_thresh=" + field("input_thresh") + ":linear=true";
}

} // namespace tessary::bench
