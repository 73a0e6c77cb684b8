#pragma once

// Name matching shared by the map and normal-map recognisers.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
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

// endsWithIgnoringCase for a map suffix, whose "_" separators may be written
// "-" as well: artists write "wall-normal" as often as "wall_normal".
inline bool endsWithMapSuffix(std::string_view name, std::string_view asciiSuffix) {
    if (name.size() < asciiSuffix.size()) return false;
    const std::string_view tail = name.substr(name.size() - asciiSuffix.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (asciiSuffix[i] == '_') {
            if (tail[i] != '_' && tail[i] != '-') return false;
        } else if (!endsWithIgnoringCase(tail.substr(i, 1), asciiSuffix.substr(i, 1))) {
            return false;
        }
    }
    return true;
}

// The length of a trailing resolution token with its "_" or "-" separator:
// "_1k", "-2K", "_1024" (a power of two from 64 to 16384) or "_2048x2048";
// 0 when the name has none. A plain number such as "_01" is a variant, not a
// size, and stays part of the name.
inline std::size_t resolutionTokenLength(std::string_view name) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto digitsBefore = [&](std::size_t end) {
        std::size_t start = end;
        while (start > 0 && isDigit(name[start - 1])) --start;
        return start;
    };
    const auto separated = [&](std::size_t start) { return start > 0 && (name[start - 1] == '_' || name[start - 1] == '-'); };
    const auto isSide = [&](std::size_t start, std::size_t end) {
        if (end - start < 2 || end - start > 5 || name[start] == '0') return false;
        unsigned value = 0;
        for (std::size_t i = start; i < end; ++i) value = value * 10 + static_cast<unsigned>(name[i] - '0');
        return value >= 64 && value <= 16384 && (value & (value - 1)) == 0;
    };
    if (name.empty()) return 0;
    const std::size_t end = name.size();
    if (name.back() == 'k' || name.back() == 'K') {
        const std::size_t start = digitsBefore(end - 1);
        const std::size_t digits = end - 1 - start;
        if (digits >= 1 && digits <= 2 && name[start] != '0' && separated(start)) return end - start + 1;
        return 0;
    }
    const std::size_t start = digitsBefore(end);
    if (start == end) return 0;
    if (start > 0 && (name[start - 1] == 'x' || name[start - 1] == 'X')) {
        const std::size_t first = digitsBefore(start - 1);
        if (first < start - 1 && separated(first) && isSide(first, start - 1) && isSide(start, end)) return end - first + 1;
        return 0;
    }
    return separated(start) && isSide(start, end) ? end - start + 1 : 0;
}

// The stem when the name, less any resolution token, ends with the suffix
// (ignoring case, "-" standing for "_") and leaves something before it. The
// token stays at the end of the stem, so the maps of one resolution form one
// set.
inline std::optional<std::string> stemBefore(std::string_view name, std::string_view asciiSuffix) {
    const std::size_t token = resolutionTokenLength(name);
    const std::string_view base = name.substr(0, name.size() - token);
    if (base.size() <= asciiSuffix.size() || !endsWithMapSuffix(base, asciiSuffix)) return std::nullopt;
    std::string stem(base.substr(0, base.size() - asciiSuffix.size()));
    stem += name.substr(base.size());
    return stem;
}

// A bare map name ("normal.jpg", "roughness_2k.png": the suffix without its
// separator) names the map of the material its folder holds, so the stem is
// the folder's name, with the name's resolution token. One-letter suffixes
// ("_N") are too common a file name to count bare.
inline std::optional<std::string> bareMapStem(const std::filesystem::path& url, std::string_view asciiSuffix) {
    if (asciiSuffix.size() < 3 || asciiSuffix.front() != '_') return std::nullopt;
    const std::string name = nameWithoutExtension(url);
    const std::string_view bare = asciiSuffix.substr(1);
    const std::size_t token = resolutionTokenLength(name);
    const std::string_view base = std::string_view(name).substr(0, name.size() - token);
    if (base.size() != bare.size() || !endsWithMapSuffix(base, bare)) return std::nullopt;
    const std::string folder = url.parent_path().filename().string();
    if (folder.empty() || folder == "." || folder == "..") return std::nullopt;
    return folder + name.substr(base.size());
}

// Orders (tag, suffix) candidates longest suffix first; equal lengths keep
// their given order.
template <typename Tag>
std::vector<std::pair<Tag, std::string_view>> longestFirst(std::vector<std::pair<Tag, std::string_view>> candidates) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
    return candidates;
}

// The file's map name among (tag, suffix) candidates: the first suffix that
// ends the name with a stem before it, else the first the name is bare.
template <typename Tag>
std::optional<std::pair<Tag, std::string>> matchMapName(const std::filesystem::path& url,
                                                        const std::vector<std::pair<Tag, std::string_view>>& candidates) {
    const std::string name = nameWithoutExtension(url);
    for (const auto& [tag, suffix] : candidates)
        if (auto stem = stemBefore(name, suffix)) return std::pair<Tag, std::string>(tag, std::move(*stem));
    for (const auto& [tag, suffix] : candidates)
        if (auto stem = bareMapStem(url, suffix)) return std::pair<Tag, std::string>(tag, std::move(*stem));
    return std::nullopt;
}

// Unicode case-insensitive equality (simple case folding).
bool equalIgnoringCase(std::string_view a, std::string_view b);

} // namespace tessary::texture_names
