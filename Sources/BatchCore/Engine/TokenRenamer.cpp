/*
 * Expands a naming pattern by rewriting one string in fixed passes: plain tokens first, then index
 * and date, then variables, then zero-padded variables, and last the characters not allowed in
 * names. The passes with a parameter find their matches with ICU expressions that report byte
 * ranges, and splice the replacements in from the back. Because the passes share the string, text
 * inserted by one can be expanded by the next. Making the result usable as a path component is a
 * separate step, safeFileNameStem, which callers apply afterwards.
 */
#include "BatchCore/Engine/TokenRenamer.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <vector>

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

namespace tessary {

namespace {

using Variables = std::map<std::string, std::string>;

// Works in one pass from left to right and does not search the inserted text again, so a value
// that contains its own token cannot loop.
void replaceAll(std::string& text, std::string_view token, std::string_view replacement) {
    if (token.empty()) return;
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, from)) {
        out.append(text, from, at - from);
        out.append(replacement);
        from = at + token.size();
    }
    // A match moves this past a token of at least one byte, so zero means there was none and the
    // text stays as it is.
    if (from == 0) return;
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

// One regular-expression match as byte ranges of the UTF-8 text.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};
// A group that took no part in the match is left empty, which is how "{index}" is told from
// "{index:3}".
struct Match {
    Span whole;
    std::optional<Span> groups[2];
};

struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

// Returns null when the expression does not compile; findAll then reports no result and the token
// stays as typed.
std::unique_ptr<const icu::RegexPattern> compile(const char* expression) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<const icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(expression), 0, status));
    if (U_FAILURE(status)) return nullptr;
    return pattern;
}

// Matching runs on the UTF-8 bytes themselves (ICU reports byte offsets), so
// names that are not valid UTF-8 pass through untouched outside the tokens.
std::optional<std::vector<Match>> findAll(const icu::RegexPattern* pattern, const std::string& text) {
    if (pattern == nullptr) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // The UText refers to the bytes of the text without copying them, so the text must not change
    // until the matches are collected. It is declared before the matcher, so it also outlives it.
    std::unique_ptr<UText, UTextCloser> input(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
    if (U_FAILURE(status) || !matcher) return std::nullopt;
    matcher->reset(input.get());
    const int groupCount = std::min(matcher->groupCount(), 2);
    std::vector<Match> matches;
    while (matcher->find(status) && U_SUCCESS(status)) {
        Match m;
        m.whole = {static_cast<std::size_t>(matcher->start64(status)), static_cast<std::size_t>(matcher->end64(status))};
        for (int g = 0; g < groupCount; ++g) {
            const int64_t begin = matcher->start64(g + 1, status);
            const int64_t end = matcher->end64(g + 1, status);
            // ICU reports -1 as the start of a group that did not take part.
            if (U_SUCCESS(status) && begin >= 0) m.groups[g] = Span{static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
        }
        if (U_FAILURE(status)) return std::nullopt;
        matches.push_back(m);
    }
    if (U_FAILURE(status)) return std::nullopt;
    return matches;
}

std::string_view slice(const std::string& text, Span span) {
    return std::string_view(text).substr(span.begin, span.end - span.begin);
}

// Decimal digits only, the whole text, fitting 64 bits.
std::optional<std::int64_t> parseUnsigned(std::string_view digits) {
    // The check of the first character is needed because from_chars would accept a minus sign
    // here.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Both conditions count: "12a" stops early at the "a", and a number beyond 64 bits reports an
    // error.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// An optional "+" or "-" and decimal digits, nothing else, fitting 64 bits.
std::optional<std::int64_t> parseWholeNumber(std::string_view text) {
    // from_chars does not accept a plus sign, so it is cut off first. "+-5" still fails, as the
    // rest has to start with a digit.
    if (!text.empty() && text.front() == '+') return parseUnsigned(text.substr(1));
    if (!text.empty() && text.front() == '-') {
        if (text.size() < 2 || text[1] < '0' || text[1] > '9') return std::nullopt;
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return value;
    }
    return parseUnsigned(text);
}

// Zero-padded to at least `width` characters, a minus sign counting inside
// the width (like printf's "%0Nd").
std::string padded(std::int64_t value, std::int64_t width) {
    // The limit has to come before the cast to int below, which a huge width would not fit.
    // padded(7, 3) gives "007" and padded(-5, 4) gives "-005".
    width = std::min(width, TokenRenamer::kMaximumPaddingWidth);
    if (width <= 1) return fmt::format("{}", value);
    return fmt::format("{:0{}}", value, static_cast<int>(width));
}

// Replaces each match, last to first, so earlier offsets stay valid. The
// replacement function returns none to leave a match as it is.
template <typename Replacement>
void replaceMatches(std::string& text, const std::vector<Match>& matches, Replacement replacement) {
    // With matches at bytes 0-7 and 8-15, replacing the second first leaves the range of the first
    // correct whatever the length of the new text. The callbacks rely on this too, as they slice
    // the text while it is being changed.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        if (std::optional<std::string> with = replacement(*it))
            text.replace(it->whole.begin, it->whole.end - it->whole.begin, *with);
    }
}

// A format ICU rejects gives an empty string, so the date token disappears from the name.
std::string formatDate(std::string_view format, Date now) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat formatter(
        icu::UnicodeString::fromUTF8(icu::StringPiece(format.data(), static_cast<int32_t>(format.size()))),
        icu::Locale::getDefault(), status);
    if (U_FAILURE(status)) return {};
    // ICU counts dates in milliseconds since 1970 as a floating-point number.
    const auto milliseconds = std::chrono::duration<double, std::milli>(now.time_since_epoch()).count();
    icu::UnicodeString formatted;
    formatter.format(static_cast<UDate>(milliseconds), formatted);
    std::string out;
    formatted.toUTF8String(out);
    return out;
}

const icu::RegexPattern* indexPattern() {
    // Compiled on first use and then shared. Initialising a local static is thread-safe, and each
    // search makes its own matcher, so the pattern itself is only read.
    static const auto pattern = compile(R"(\{index(?::(\d+))?\})");
    return pattern.get();
}
const icu::RegexPattern* datePattern() {
    static const auto pattern = compile(R"(\{date(?::([^}]+))?\})");
    return pattern.get();
}
const icu::RegexPattern* paddedVariablePattern() {
    static const auto pattern = compile(R"(\{(\w+):(\d+)\})");
    return pattern.get();
}

constexpr std::string_view kForbiddenCharacters = ":/\\?%*|\"<>#";

} // namespace

std::string TokenRenamer::resolve(std::string_view pattern, const BatchItem& item, std::int64_t index,
                                  std::int64_t total, const Variables& contextVariables) const {
    return resolve(pattern, item, index, total, contextVariables, std::chrono::system_clock::now());
}

std::string TokenRenamer::resolve(std::string_view pattern, const BatchItem& item, std::int64_t index,
                                  std::int64_t total, const Variables& contextVariables, Date now) const {
    std::string text(pattern);

    const auto name = contextVariables.find("name");
    replaceAll(text, "{name}", name != contextVariables.end() ? name->second : item.originalFileName);
    const auto ext = contextVariables.find("ext");
    replaceAll(text, "{ext}", ext != contextVariables.end() ? ext->second : item.fileExtension);
    replaceAll(text, "{total}", fmt::format("{}", total));

    if (const auto matches = findAll(indexPattern(), text)) {
        replaceMatches(text, *matches, [&](const Match& m) -> std::optional<std::string> {
            std::int64_t width = 1;
            // A width that does not fit 64 bits falls back to 1, which means no padding.
            // "{index:02}" reads as 2, so index 7 becomes "07".
            if (m.groups[0]) width = parseUnsigned(slice(text, *m.groups[0])).value_or(1);
            return padded(index, width);
        });
    }

    if (const auto matches = findAll(datePattern(), text)) {
        replaceMatches(text, *matches, [&](const Match& m) -> std::optional<std::string> {
            return formatDate(m.groups[0] ? slice(text, *m.groups[0]) : std::string_view("yyyyMMdd"), now);
        });
    }

    Variables merged = item.metadata;
    for (const auto& [key, value] : contextVariables) merged.insert_or_assign(key, value);
    // Keys are handled in sorted order, so with a = "{b}" and b = "x" the token "{a}" ends as "x",
    // while a "{a}" inserted by b stays. The closing brace is part of the token, so "{a:3}" is
    // left for the next pass.
    for (const auto& [key, value] : merged) replaceAll(text, "{" + key + "}", value);

    if (const auto matches = findAll(paddedVariablePattern(), text)) {
        replaceMatches(text, *matches, [&](const Match& m) -> std::optional<std::string> {
            if (!m.groups[0] || !m.groups[1]) return std::nullopt;
            const auto variable = merged.find(std::string(slice(text, *m.groups[0])));
            if (variable == merged.end()) return std::nullopt;
            const auto value = parseWholeNumber(variable->second);
            const auto width = parseUnsigned(slice(text, *m.groups[1]));
            // A value such as "12b" is not a whole number, so the token is kept.
            if (!value || !width) return std::nullopt;
            return padded(*value, *width);
        });
    }

    // This has to be the last pass, since the tokens need their colons until then. It also covers
    // inserted text: "{date:HH:mm}" can end as "14_30", and an unknown "{foo:3}" as "{foo_3}".
    // Replacing single bytes is fine in UTF-8, where these ASCII values do not occur inside longer
    // characters.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return kForbiddenCharacters.find(c) != std::string_view::npos; }, '_');
    return text;
}

std::string TokenRenamer::safeFileNameStem(std::string_view stem) {
    // These whole-stem cases come first because the general rule at the end changes only the first
    // character and would turn ".." into "_.".
    if (stem.empty() || stem == ".") return "_";
    if (stem == "..") return "__";
    std::string out;
    out.reserve(stem.size());
    for (std::size_t i = 0; i < stem.size(); ++i) {
        const auto byte = static_cast<unsigned char>(stem[i]);
        if (byte < 0x20 || byte == 0x7F || byte == '/') {
            // Bytes of other multi-byte characters are 0x80 or higher and fall through to the
            // plain copy.
            out.push_back('_');
        } else if (byte == 0xC2 && i + 1 < stem.size() && static_cast<unsigned char>(stem[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(stem[i + 1]) <= 0x9F) {
            out.push_back('_'); // a C1 control, two bytes in UTF-8
            ++i;
        } else {
            out.push_back(stem[i]);
        }
    }
    // A leading "-" reads as a tool's option, a leading "." hides the file.
    if (out.front() == '-' || out.front() == '.') out.front() = '_';
    return out;
}

} // namespace tessary
