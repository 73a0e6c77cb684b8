#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessary {

// File-manager ordering: the user's locale's collation (ICU), ignoring case
// but not accents, with digit runs compared by numeric value. Returns <0, 0
// or >0. Falls back to code points with simple case folding when ICU cannot
// open a collator.
int naturalCompare(std::string_view a, std::string_view b);
// A byte string whose plain (<) order is naturalCompare's order: for sorting
// many texts, each key made once.
std::string naturalSortKey(std::string_view text);
// The same with case kept: code-point order, digit runs by value (version
// texts).
int numericCompare(std::string_view a, std::string_view b);
// Strict weak order for sorting: natural order, then byte order so that names
// differing only in case or leading zeros still sort deterministically.
bool naturalLess(std::string_view a, std::string_view b);

// "%.Nf" with a full stop whatever the process locale.
std::string formatFixed(double value, int decimals);

// Byte counts in the file style: decimal units (1 KB = 1,000 bytes).
// "Zero KB", "1 byte", "999 bytes", "2 KB", "1.5 MB", "1.23 GB".
std::string formattedByteCount(std::int64_t bytes);

// ASCII lower-casing (file extensions).
std::string asciiLowercase(std::string_view text);

} // namespace tessary
