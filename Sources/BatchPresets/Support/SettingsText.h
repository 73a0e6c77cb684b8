#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Text forms of option values, independent of the user's locale. Lower-casing
// here is ASCII-only: option keys, words and numbers are all ASCII.
namespace tessary::settings_text {

std::string asciiLowercased(std::string_view text);

// Removes spaces and tabs (every Unicode space separator and U+0009) from both
// ends; line breaks stay.
std::string_view trimmedSpacesAndTabs(std::string_view text);

// The shortest text that reads back as the same double, with ".0" on whole
// values (2.0, -16.0, 0.85) and exponent form below 1e-4 and from 2^53 on
// (1e-05, 1e+16).
std::string fractional(double value);

// The whole text as a double in the C format: optional sign, digits with an
// optional point and exponent; "inf" and "nan" read as themselves.
std::optional<double> parseDouble(std::string_view text);
// An optional "+" or "-" and decimal digits only, within int64.
std::optional<std::int64_t> parseWholeNumber(std::string_view text);

} // namespace tessary::settings_text
