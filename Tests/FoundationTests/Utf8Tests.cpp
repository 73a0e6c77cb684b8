/*
 * Checks decoding, encoding and case folding of UTF-8. Each table row is read as one sequence at
 * index 0 and, if well-formed, written back to the same bytes. The later tests read at other
 * indexes and walk through mixed text.
 */
#include <gtest/gtest.h>

#include <string>

#include "Foundation/Support/Utf8.h"
#include "TestSupport/CaseName.h"

using namespace tessary;

namespace {

struct SequenceCase {
    const char* name;
    // A std::string can hold a zero byte, but one built from a bare literal stops there, so the
    // Nul row gives its length.
    std::string bytes;
    std::optional<char32_t> codePoint; // none: ill-formed at byte 0
};

class Utf8SequenceTest : public ::testing::TestWithParam<SequenceCase> {};

} // namespace

TEST_P(Utf8SequenceTest, AcceptsWellFormedSequencesOnly) {
    const SequenceCase& c = GetParam();
    const auto sequence = utf8::sequenceAt(c.bytes, 0);
    // Fatal on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(sequence.has_value(), c.codePoint.has_value());
    if (!sequence) return;
    EXPECT_EQ(sequence->codePoint, *c.codePoint);
    EXPECT_EQ(sequence->length, c.bytes.size());
    std::string encoded;
    utf8::append(encoded, sequence->codePoint);
    EXPECT_EQ(encoded, c.bytes);
}

// The refused rows sit just beyond the rules: C0 80 would spell U+0000 in two bytes, ED A0 80
// would give the surrogate U+D800, and F4 90 80 80 would give 0x110000, one past the last code
// point.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8SequenceTest,
    ::testing::Values(SequenceCase{"Ascii", "A", U'A'}, SequenceCase{"Nul", std::string(1, '\0'), U'\0'},
                      SequenceCase{"TwoBytes", "\xC3\xA9", U'\u00E9'}, SequenceCase{"ThreeBytes", "\xE2\x82\xAC", U'\u20AC'},
                      SequenceCase{"FourBytes", "\xF0\x9F\x98\x80", U'\U0001F600'},
                      SequenceCase{"LastCodePoint", "\xF4\x8F\xBF\xBF", U'\U0010FFFF'},
                      SequenceCase{"OverlongTwoBytes", "\xC0\x80", std::nullopt},
                      SequenceCase{"OverlongThreeBytes", "\xE0\x80\x80", std::nullopt},
                      SequenceCase{"Surrogate", "\xED\xA0\x80", std::nullopt},
                      SequenceCase{"PastU10FFFF", "\xF4\x90\x80\x80", std::nullopt},
                      SequenceCase{"Truncated", "\xE2\x82", std::nullopt}, SequenceCase{"LoneContinuation", "\x80", std::nullopt},
                      SequenceCase{"InvalidLead", "\xFF", std::nullopt}),
    tessary::testing::CaseName());

TEST(Utf8Test, SequencesAreReadWithinTheTextFromAnyIndex) {
    const std::string text = "a\xC3\xA9\xE2\x82";
    EXPECT_EQ(utf8::sequenceAt(text, 1)->length, 2u);
    EXPECT_FALSE(utf8::sequenceAt(text, 3)); // runs past the end
    EXPECT_FALSE(utf8::sequenceAt(text, text.size()));
}

TEST(Utf8Test, FoldedWalkFoldsCaseAndKeepsIllFormedBytesApart) {
    const std::string text = "\xC3\x89Z\xFF\xE2\x82";
    std::size_t i = 0;
    EXPECT_EQ(utf8::nextFolded(text, i), U'\u00E9');
    EXPECT_EQ(i, 2u);
    EXPECT_EQ(utf8::nextFolded(text, i), U'z');
    // An ill-formed byte becomes 0x110000 plus its value, here 0x1100FF. That lies above U+10FFFF,
    // so it can never equal a real character.
    EXPECT_EQ(utf8::nextFolded(text, i), char32_t{0x110000 + 0xFF});
    EXPECT_EQ(i, 4u);
    // A truncated sequence is one unit, named by its first byte.
    EXPECT_EQ(utf8::nextFolded(text, i), char32_t{0x110000 + 0xE2});
    EXPECT_EQ(i, text.size());
}
