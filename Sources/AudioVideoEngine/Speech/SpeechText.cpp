/*
 * Counts, classifies, trims and re-cases UTF-8 text, mostly through ICU. Trimming walks the bytes
 * in place and returns a view into the caller's text, while case mapping goes through a UTF-16
 * string and back and returns a new one. Character counting and first-letter upper-casing take a
 * byte-level shortcut for plain ASCII and otherwise run a root-locale break iterator over a UText
 * opened on the same bytes. A failed ICU status becomes a runtime_error, and a text too long for
 * ICU's 32-bit lengths a length_error.
 */
#include "AudioVideoEngine/Speech/SpeechText.h"

#include <cstdint>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace tessary::speechtext {

namespace {

struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

std::unique_ptr<icu::BreakIterator> characterIterator() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator) throw std::runtime_error(std::string("ICU character break iterator: ") + u_errorName(status));
    return iterator;
}

// Without the check, the cast could turn a long text into a negative or far too small length.
std::int32_t length32(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("text too long");
    return static_cast<std::int32_t>(text.size());
}

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), length32(text)));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

struct GraphemeCounter::Impl {
    std::unique_ptr<icu::BreakIterator> iterator = characterIterator();
};

GraphemeCounter::GraphemeCounter() : impl_(std::make_unique<Impl>()) {}
GraphemeCounter::~GraphemeCounter() = default;

// After first() each next() that is not DONE has crossed one cluster, so the number of steps is
// the count: "e" followed by U+0301 is three bytes and one step.
std::size_t GraphemeCounter::count(std::string_view text) {
    if (text.empty()) return 0;
    // ASCII without CR needs no iterator: every byte is one character.
    bool simple = true;
    // CR needs the iterator because CR LF is a single cluster: "a\r\nb" has four bytes but three
    // characters.
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') {
            simple = false;
            break;
        }
    }
    if (simple) return text.size();

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextCloser> utext(utext_openUTF8(nullptr, text.data(), length32(text), &status));
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU text: ") + u_errorName(status));
    // The iterator keeps a shallow clone that still reads the caller's bytes, so it must not be
    // moved after this call returns until setText has given it new text.
    impl_->iterator->setText(utext.get(), status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU break iterator: ") + u_errorName(status));
    std::size_t n = 0;
    impl_->iterator->first();
    while (impl_->iterator->next() != icu::BreakIterator::DONE) ++n;
    return n;
}

// Creates a break iterator even for ASCII text; a loop should hold its own GraphemeCounter, as
// Transcriber::cues does.
std::size_t graphemeCount(std::string_view text) {
    GraphemeCounter counter;
    return counter.count(text);
}

bool isWhiteSpaceOrLineBreak(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool isPunctuation(char32_t c) { return u_ispunct(static_cast<UChar32>(c)) != 0; }

bool isSpaceSeparatorOrTab(char32_t c) {
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

// The result points into `text` and lives no longer than its bytes. If everything matches, `begin`
// reaches `length`, the second loop never runs and the view is empty.
std::string_view trim(std::string_view text, bool (*drop)(char32_t)) {
    const char* s = text.data();
    const std::int32_t length = length32(text);
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        // An ill-formed sequence gives a negative `c` and ends trimming on this side, so `drop`
        // sees decoded code points only.
        if (c < 0 || !drop(static_cast<char32_t>(c))) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        // Bounded by `begin`, so the backward walk never re-reads what the first loop removed.
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !drop(static_cast<char32_t>(c))) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString u = unicode(text);
    // The root locale keeps "I" lowering to "i" even on a system set to Turkish.
    u.toLower(icu::Locale::getRoot());
    return utf8(u);
}

std::string uppercasingFirstCharacter(std::string_view text) {
    if (text.empty()) return {};
    std::size_t firstLength = 0;
    // The second byte matters too: "e" before a combining accent is ASCII itself, yet the accent
    // belongs to the same character.
    if (static_cast<unsigned char>(text.front()) < 0x80 && (text.size() == 1 || static_cast<unsigned char>(text[1]) < 0x80) &&
        text.front() != '\r') {
        firstLength = 1; // an ASCII letter followed by ASCII: no combining marks can follow
    } else {
        auto iterator = characterIterator();
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UText, UTextCloser> utext(utext_openUTF8(nullptr, text.data(), length32(text), &status));
        if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU text: ") + u_errorName(status));
        iterator->setText(utext.get(), status);
        if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU break iterator: ") + u_errorName(status));
        iterator->first();
        const std::int32_t boundary = iterator->next(); // a UTF-8 offset, since the UText is UTF-8
        firstLength = boundary == icu::BreakIterator::DONE ? text.size() : static_cast<std::size_t>(boundary);
    }
    icu::UnicodeString first = unicode(text.substr(0, firstLength));
    // The mapping can change the length, as "ß" becomes "SS", so the output is built anew instead
    // of patched in place.
    first.toUpper(icu::Locale::getRoot());
    std::string out = utf8(first);
    out.append(text.substr(firstLength));
    return out;
}

} // namespace tessary::speechtext
