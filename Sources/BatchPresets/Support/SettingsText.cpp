/*
 * Reads and writes setting values as text, independently of the locale. The trimming works on
 * UTF-8 bytes with two helpers, one looking forward from a position and one looking back from an
 * end. The parsers do not trim, so a caller that wants to allow surrounding spaces must trim
 * first. They return none unless the whole text is a number that fits.
 */
#include "BatchPresets/Support/SettingsText.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tessary::settings_text {

namespace {

// Length of the space separator or tab starting at `text[i]`, or 0.
std::size_t spaceAt(std::string_view text, std::size_t i) {
    // Plain char may be signed, in which case 0xC2 would read as a negative number and never equal
    // the constants below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    if (text[i] == ' ' || text[i] == '\t') return 1;
    // The bytes left are counted first, so a sequence cut off at the end of the text is not read
    // past it. The caller must pass an `i` inside the text.
    const std::size_t left = text.size() - i;
    if (left >= 2 && byte(i) == 0xC2 && byte(i + 1) == 0xA0) return 2; // U+00A0
    if (left >= 3) {
        const unsigned a = byte(i), b = byte(i + 1), c = byte(i + 2);
        if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;                            // U+1680
        if (a == 0xE2 && b == 0x80 && ((c >= 0x80 && c <= 0x8A) || c == 0xAF)) return 3; // U+2000..200A, U+202F
        if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;                            // U+205F
        if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;                            // U+3000
    }
    return 0;
}

// Length of the space separator or tab ending just before `end`, or 0.
std::size_t spaceBefore(std::string_view text, std::size_t end) {
    // Tries a start one, two, then three bytes back and accepts it only if the separator found
    // there ends exactly at `end`. For a no-break space (C2 A0), one byte back sees a lone A0 and
    // fails; two back matches. The `length <= end` test keeps the start from going below zero.
    for (std::size_t length = 1; length <= 3 && length <= end; ++length)
        if (spaceAt(text, end - length) == length) return length;
    return 0;
}

} // namespace

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    // Bytes outside A to Z are left alone, so multi-byte UTF-8 characters survive intact.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t n = spaceAt(text, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t n = spaceBefore(text, end);
        if (n == 0) break;
        end -= n;
    }
    // A view into the caller's text, valid only as long as that text is; input made up of spaces
    // gives an empty view.
    return text.substr(begin, end - begin);
}

std::string fractional(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const double magnitude = std::fabs(value);
    // From 2^53 upwards, and below 0.0001, the exponent form keeps the text short: at most 24
    // characters, well within the buffer. Zero is excepted and stays fixed.
    const bool exponent = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 9007199254740992.0);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    // Keeps a whole value recognisable as fractional: 3 gives "3.0", 0.5 stays "0.5", and 0.00001
    // gives "1e-05" untouched.
    if (!exponent && text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::optional<double> parseDouble(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    bool negative = false;
    // std::from_chars takes no leading plus, so the sign is removed here and applied at the end.
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Without this a second minus would reach std::from_chars, which accepts one, and "--5" would
    // read as 5.
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
    const std::string lower = asciiLowercased(digits);
    if (lower == "inf" || lower == "infinity") return negative ? -std::numeric_limits<double>::infinity()
                                                               : std::numeric_limits<double>::infinity();
    // The sign is dropped here, so "-nan" and "nan" give the same result.
    if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
    // Digits, point and exponent only: no hexadecimal or other spellings.
    for (const char c : digits)
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
    double value = 0;
    // Parsing stops at the first character that does not fit, hence the check on `end`: "1.5.2"
    // stops after "1.5" and is refused.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                              std::chars_format::general);
    // Out of range (1e999, 1e-999) is refused rather than rounded to infinity or zero.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -value : value;
}

std::optional<std::int64_t> parseWholeNumber(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Read with the sign so the most negative value fits.
    const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    // Overflow is refused, not clamped: -9223372036854775808 is accepted, 9223372036854775808 is
    // not.
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
    return value;
}

} // namespace tessary::settings_text
