#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// Unicode helpers shared by the speech features (captions, filler words,
// chapters, clips). Text is UTF-8; ill-formed bytes count as U+FFFD.
namespace tessary::speechtext {

// Counts user-perceived characters (extended grapheme clusters). Holds one
// break iterator: make one per call site, not per word; not for two threads.
class GraphemeCounter {
public:
    GraphemeCounter();
    ~GraphemeCounter();
    GraphemeCounter(const GraphemeCounter&) = delete;
    GraphemeCounter& operator=(const GraphemeCounter&) = delete;

    std::size_t count(std::string_view text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::size_t graphemeCount(std::string_view text);

// Code-point classes used for trimming.
bool isWhiteSpaceOrLineBreak(char32_t c); // Unicode White_Space
bool isPunctuation(char32_t c);           // general categories P*
bool isSpaceSeparatorOrTab(char32_t c);   // general category Zs, or U+0009

// Removes code points matching `drop` from both ends.
std::string_view trim(std::string_view text, bool (*drop)(char32_t));

// Full Unicode case mapping, locale-independent.
std::string lowercased(std::string_view text);
// The first user-perceived character upper-cased, the rest unchanged.
std::string uppercasingFirstCharacter(std::string_view text);

// The last character is ".", "?" or "!".
inline bool endsSentence(std::string_view text) {
    return !text.empty() && (text.back() == '.' || text.back() == '?' || text.back() == '!');
}
inline bool endsWithAnyOf(std::string_view text, std::string_view characters) {
    return !text.empty() && characters.find(text.back()) != std::string_view::npos;
}

} // namespace tessary::speechtext
