#include "Foundation/Support/Text.h"

#include "Foundation/Support/Utf8.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <memory>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <vector>

namespace tessary {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Runs of ASCII digits compare by value (leading zeros ignored, no
// conversion, so any length works); everything else by code point, case-folded
// when asked (UTF-8 byte order is code-point order).
int compareWithDigitRuns(std::string_view a, std::string_view b, bool foldCase) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ei = i;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            std::size_t ej = j;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            std::size_t si = i;
            while (si + 1 < ei && a[si] == '0') ++si;
            std::size_t sj = j;
            while (sj + 1 < ej && b[sj] == '0') ++sj;
            const std::size_t li = ei - si;
            const std::size_t lj = ej - sj;
            if (li != lj) return li < lj ? -1 : 1;
            if (const int c = a.substr(si, li).compare(b.substr(sj, lj)); c != 0) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        if (foldCase) {
            // Invalid UTF-8 bytes come through as themselves, so no input is
            // ever treated as equal to a different one silently.
            const char32_t ca = utf8::nextFolded(a, i);
            const char32_t cb = utf8::nextFolded(b, j);
            if (ca != cb) return ca < cb ? -1 : 1;
        } else {
            const auto ca = static_cast<unsigned char>(a[i++]);
            const auto cb = static_cast<unsigned char>(b[j++]);
            if (ca != cb) return ca < cb ? -1 : 1;
        }
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

struct CollatorCloser {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};

// The user's locale's collation, told to ignore case (secondary strength keeps
// accents) and to compare digit runs by value. One per thread: a collator may
// not be used by two threads at once. Null when ICU cannot open one.
UCollator* fileManagerCollator() {
    thread_local const std::unique_ptr<UCollator, CollatorCloser> collator = [] {
        // ICU maps the C/POSIX locale to en_US_POSIX, whose collation is byte
        // order (capitals before small letters); a C locale counts as US English.
        const std::string_view locale = uloc_getDefault();
        const char* name = locale.rfind("en_US_POSIX", 0) == 0 ? "en_US" : nullptr;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UCollator, CollatorCloser> opened(ucol_open(name, &status));
        if (U_FAILURE(status)) return std::unique_ptr<UCollator, CollatorCloser>();
        ucol_setStrength(opened.get(), UCOL_SECONDARY);
        ucol_setAttribute(opened.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
        if (U_FAILURE(status)) return std::unique_ptr<UCollator, CollatorCloser>();
        return opened;
    }();
    return collator.get();
}

std::int32_t clampedLength(std::size_t size) {
    return static_cast<std::int32_t>(std::min<std::size_t>(size, INT32_MAX));
}

} // namespace

int naturalCompare(std::string_view a, std::string_view b) {
    if (UCollator* collator = fileManagerCollator()) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult order =
            ucol_strcollUTF8(collator, a.data(), clampedLength(a.size()), b.data(), clampedLength(b.size()), &status);
        if (U_SUCCESS(status)) return order == UCOL_LESS ? -1 : (order == UCOL_GREATER ? 1 : 0);
    }
    return compareWithDigitRuns(a, b, true);
}

std::string naturalSortKey(std::string_view text) {
    UCollator* collator = fileManagerCollator();
    std::vector<UChar> utf16(text.size() + 1);
    std::int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    if (collator != nullptr) {
        u_strFromUTF8WithSub(utf16.data(), static_cast<std::int32_t>(utf16.size()), &length, text.data(),
                             clampedLength(text.size()), 0xFFFD, nullptr, &status);
    }
    if (collator == nullptr || U_FAILURE(status)) {
        // Without ICU's collation the key is the text itself: byte order.
        return std::string(text);
    }
    std::string key(static_cast<std::size_t>(length) * 4 + 16, '\0');
    for (;;) {
        const std::int32_t needed = ucol_getSortKey(collator, utf16.data(), length,
                                                    reinterpret_cast<std::uint8_t*>(key.data()),
                                                    static_cast<std::int32_t>(key.size()));
        if (needed <= static_cast<std::int32_t>(key.size())) {
            key.resize(needed > 0 ? static_cast<std::size_t>(needed) - 1 : 0); // drop the terminating zero
            return key;
        }
        key.resize(static_cast<std::size_t>(needed));
    }
}

int numericCompare(std::string_view a, std::string_view b) { return compareWithDigitRuns(a, b, false); }

bool naturalLess(std::string_view a, std::string_view b) {
    const int c = naturalCompare(a, b);
    if (c != 0) return c < 0;
    return a < b;
}

std::string formatFixed(double value, int decimals) {
    return fmt::format("{:.{}f}", value, decimals);
}

std::string formattedByteCount(std::int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    const bool negative = bytes < 0;
    const double magnitude = std::fabs(static_cast<double>(bytes));
    const char* sign = negative ? "-" : "";
    if (magnitude < 1000.0) {
        return fmt::format("{}{} {}", sign, static_cast<std::int64_t>(magnitude), magnitude == 1.0 ? "byte" : "bytes");
    }
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static constexpr int decimals[] = {0, 1, 2, 2, 2, 2};
    double value = magnitude / 1000.0;
    std::size_t unit = 0;
    // Step up while the value would round to 1000 or more in this unit.
    while (unit + 1 < std::size(units)) {
        const double scale = std::pow(10.0, decimals[unit]);
        if (std::round(value * scale) / scale < 1000.0) break;
        value /= 1000.0;
        ++unit;
    }
    std::string number = fmt::format("{:.{}f}", value, decimals[unit]);
    // Trailing zeros after the point carry nothing ("2.0 MB" reads "2 MB").
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    return fmt::format("{}{} {}", sign, number, units[unit]);
}

std::string asciiLowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace tessary
