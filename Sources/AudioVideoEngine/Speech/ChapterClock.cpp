// Chapter times as typed and shown, apart from the chapter builder so that
// reading settings needs none of the speech code.
#include "AudioVideoEngine/Speech/Chapters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>

namespace tessary {

namespace {

// Times are whole numbers well inside int64; anything else (NaN, infinity,
// absurd values) is clamped so the conversion stays defined.
std::int64_t wholeSeconds(double seconds) {
    if (!(seconds > 0)) return 0;
    return static_cast<std::int64_t>(std::min(std::floor(seconds), 9.0e15));
}

std::optional<double> decimalNumber(std::string_view text) {
    // A sign is allowed; from_chars takes "-" but not "+".
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    }
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace

std::optional<double> ChapterBuilder::seconds(std::string_view text) {
    double value = 0;
    int parts = 0;
    for (std::size_t begin = 0; begin <= text.size();) {
        const std::size_t end = std::min(text.find(':', begin), text.size());
        const std::string_view part = text.substr(begin, end - begin);
        begin = end + 1;
        if (part.empty()) continue;
        const std::optional<double> number = decimalNumber(part);
        if (!number || ++parts > 3) return std::nullopt;
        value = value * 60 + *number;
    }
    if (parts == 0 || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string ChapterBuilder::clock(double seconds, bool alwaysHours) {
    const std::int64_t total = wholeSeconds(seconds);
    if (total < 3600 && !alwaysHours) return fmt::format("{:02}:{:02}", total / 60, total % 60);
    return fmt::format("{}:{:02}:{:02}", total / 3600, (total / 60) % 60, total % 60);
}

} // namespace tessary
