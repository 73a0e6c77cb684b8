#pragma once

// How much of a spoken text a transcript holds: its words lower-cased, and
// the share of the reference's words recognised in order.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::testing {

inline std::vector<std::string> lowercaseWords(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'') {
            current += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) words.push_back(current);
    return words;
}

// Share of the reference words recognised in order (longest common subsequence).
inline double recall(const std::vector<std::string>& reference, const std::vector<std::string>& recognised) {
    std::vector<std::vector<int>> table(reference.size() + 1, std::vector<int>(recognised.size() + 1, 0));
    for (std::size_t i = 1; i <= reference.size(); ++i) {
        for (std::size_t j = 1; j <= recognised.size(); ++j) {
            table[i][j] = reference[i - 1] == recognised[j - 1] ? table[i - 1][j - 1] + 1
                                                                : std::max(table[i - 1][j], table[i][j - 1]);
        }
    }
    return reference.empty() ? 0 : static_cast<double>(table[reference.size()][recognised.size()]) / static_cast<double>(reference.size());
}

} // namespace tessary::testing
