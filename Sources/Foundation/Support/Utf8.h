#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 decoding for code that walks text byte by byte, judged by ICU.
namespace tessary::utf8 {

struct Sequence {
    char32_t codePoint;
    std::size_t length; // bytes, 1 to 4
};

// The well-formed sequence that starts at text[i] (no overlong forms, no
// surrogates, nothing past U+10FFFF); none when text[i] starts none, or i is
// past the end.
std::optional<Sequence> sequenceAt(std::string_view text, std::size_t i);

// Appends a code point (U+10FFFF at most, no surrogates) as UTF-8.
void append(std::string& out, char32_t codePoint);

// The code point at text[i], simply case-folded, and i moved past it. Bytes
// that are no well-formed sequence (ICU's maximal subpart) come back as
// 0x110000 plus their first byte: outside Unicode, so they only ever equal
// themselves, and ordered by that byte.
char32_t nextFolded(std::string_view text, std::size_t& i);

} // namespace tessary::utf8
