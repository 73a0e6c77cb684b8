#pragma once

// Name matching shared by the map and normal-map recognisers.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::texture_names {

// The last path component without its extension.
inline std::string nameWithoutExtension(const std::filesystem::path& url) { return url.stem().string(); }

// Suffixes are ASCII, so a case-insensitive byte match is a character match
// and the stem is the name minus suffix.size() bytes.
inline bool endsWithIgnoringCase(std::string_view name, std::string_view asciiSuffix) {
    if (name.size() < asciiSuffix.size()) return false;
    const std::string_view tail = name.substr(name.size() - asciiSuffix.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char a = tail[i];
        char b = asciiSuffix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Orders (tag, suffix) candidates longest suffix first; equal lengths keep
// their given order.
template <typename Tag>
std::vector<std::pair<Tag, std::string_view>> longestFirst(std::vector<std::pair<Tag, std::string_view>> candidates) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
    return candidates;
}

// Unicode case-insensitive equality (simple case folding).
bool equalIgnoringCase(std::string_view a, std::string_view b);

} // namespace tessary::texture_names
