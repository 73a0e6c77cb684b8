/*
 * Decodes, encodes and case-folds single code points with ICU. The two decoders treat malformed
 * bytes differently: one returns none, the other returns a value outside Unicode and still
 * advances, so a loop over any text comes to its end.
 */
#include "Foundation/Support/Utf8.h"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tessary::utf8 {

namespace {

// ICU indexes with int32_t: a sequence is at most 4 bytes, so a window of
// the text from i on is enough, whatever its length.
std::int32_t windowLength(std::string_view text, std::size_t i) {
    // Without the cap, a text of 3 GiB would turn negative in the cast.
    return static_cast<std::int32_t>(std::min<std::size_t>(text.size() - i, INT32_MAX));
}

} // namespace

std::optional<Sequence> sequenceAt(std::string_view text, std::size_t i) {
    if (i >= text.size()) return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + i);
    std::int32_t index = 0;
    UChar32 c = 0;
    U8_NEXT(bytes, index, windowLength(text, i), c);
    // U8_NEXT reports malformed input as a negative value; U+0000 is valid and passes.
    if (c < 0) return std::nullopt;
    return Sequence{static_cast<char32_t>(c), static_cast<std::size_t>(index)};
}

void append(std::string& out, char32_t codePoint) {
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    // The macro checks nothing, so the caller must pass a valid code point.
    U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(codePoint));
    out.append(buffer, static_cast<std::size_t>(length));
}

char32_t nextFolded(std::string_view text, std::size_t& i) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + i);
    // Read without a bounds check: i must be less than text.size().
    const std::uint8_t first = bytes[0];
    std::int32_t index = 0;
    UChar32 c = 0;
    U8_NEXT(bytes, index, windowLength(text, i), c);
    i += static_cast<std::size_t>(index);
    // A lone 0xFF gives 0x1100FF.
    if (c < 0) return 0x110000 + char32_t{first};
    return static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT));
}

} // namespace tessary::utf8
