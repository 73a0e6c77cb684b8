/*
 * Pins how recognised words become captions and transcripts. Timed words go through
 * Transcriber::cues, which groups them, and the cues through srt or vtt, which write subtitle
 * text; plainText and splitMultiWordRuns work on words directly. Two helpers build words and
 * reduce cues to word counts, and the tables of named rows each feed one static call. No state is
 * shared between tests. Subtitle output is compared as whole strings, so a changed space or line
 * break fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AudioVideoEngine/Speech/Transcriber.h"

using namespace tessary;

namespace {

CaptionWord w(std::string text, double start, double end) { return {std::move(text), start, end}; }

// Words of `text`-length 'x' runs, back to back, each 0.2 s.
std::vector<CaptionWord> wordsOfLengths(std::initializer_list<int> lengths) {
    // Each start equals the previous end and a run of 'x' ends no sentence, so neither a pause nor
    // punctuation can close a cue. Only the character and duration limits remain.
    std::vector<CaptionWord> words;
    double t = 0;
    for (int n : lengths) {
        words.push_back(w(std::string(static_cast<std::size_t>(n), 'x'), t, t + 0.2));
        t += 0.2;
    }
    return words;
}

std::vector<std::size_t> cueSizes(const std::vector<CaptionCue>& cues) {
    std::vector<std::size_t> sizes;
    for (const CaptionCue& cue : cues) sizes.push_back(cue.words.size());
    return sizes;
}

} // namespace

TEST(CaptionCue, DerivedValuesAndEquality) {
    // A cue without words must answer 0 and an empty text instead of reaching for a first or last
    // word.
    const CaptionCue empty;
    EXPECT_EQ(empty.start(), 0);
    EXPECT_EQ(empty.end(), 0);
    EXPECT_EQ(empty.text(), "");

    const CaptionCue cue{{w("Hello", 1.5, 2.0), w("there.", 2.1, 2.75)}};
    EXPECT_EQ(cue.start(), 1.5);
    EXPECT_EQ(cue.end(), 2.75);
    EXPECT_EQ(cue.text(), "Hello there.");

    CaptionCue other = cue;
    EXPECT_EQ(other, cue);
    other.words[1].end = 2.76;
    EXPECT_NE(other, cue);
    EXPECT_NE(w("a", 0, 1), w("b", 0, 1));
}

// Each rule that closes a cue, at its exact boundary: one side keeps the
// words together, the other splits them.
TEST(TranscriberCues, ClosingRulesAtTheirBoundaries) {
    struct Case {
        const char* name;
        std::vector<CaptionWord> words;
        // Rows about another rule set this or the duration limit too high to matter, so that only
        // the rule under test can close a cue.
        int maxCharacters;
        double maxDuration;
        std::vector<std::size_t> sizes;
    };
    // The joining space counts: 10 + 1 + 10 + 1 + 10 is 32, and a fourth ten makes 43, while a
    // nine makes exactly 42. Duration runs from the first start to the last end, so c ending at
    // 4.25 exceeds 4.0. The first word of a cue is taken whatever its length, or 50 characters
    // could never fit a limit of 10.
    const Case cases[] = {
        {"three 10-character words fill 32; a fourth would make 43", wordsOfLengths({10, 10, 10, 10}), 42, 100, {3, 1}},
        {"projected length exactly at the limit stays", wordsOfLengths({10, 10, 10, 9}), 42, 100, {4}},
        {"a word longer than the limit forms its own cue", wordsOfLengths({3, 50, 3}), 10, 100, {1, 1, 1}},
        {"duration exactly at the limit stays", {w("a", 0, 1), w("b", 1, 2), w("c", 2, 4)}, 42, 4.0, {3}},
        {"duration over the limit closes", {w("a", 0, 1), w("b", 1, 2), w("c", 2, 4.25)}, 42, 4.0, {2, 1}},
        {"a pause of exactly 0.8 s stays", {w("a", 0, 1), w("b", 1.8, 2)}, 42, 100, {2}},
        {"a pause of 0.81 s closes", {w("a", 0, 1), w("b", 1.81, 2)}, 42, 100, {1, 1}},
        {"a sentence end closes a cue of two words", {w("So", 0, 0.2), w("yes.", 0.2, 0.4), w("Next", 0.4, 0.6)}, 42, 100, {2, 1}},
        {"a one-word sentence stays with the next word", {w("Yes.", 0, 0.2), w("Next", 0.2, 0.4), w("one", 0.4, 0.6)}, 42, 100, {3}},
        {"question and exclamation marks end sentences too",
         {w("a", 0, 0.1), w("b?", 0.1, 0.2), w("c", 0.2, 0.3), w("d!", 0.3, 0.4), w("e", 0.4, 0.5)}, 42, 100, {2, 2, 1}},
        {"a full stop inside a word ends nothing", {w("a", 0, 0.1), w("e.g", 0.1, 0.2), w("c", 0.2, 0.3)}, 42, 100, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cueSizes(Transcriber::cues(c.words, c.maxCharacters, c.maxDuration)), c.sizes);
    }
    EXPECT_TRUE(Transcriber::cues({}, 42, 4.0).empty());
}

TEST(TranscriberCues, CountsUserPerceivedCharactersNotBytes) {
    // "café" written with a combining accent is 4 characters but 6 bytes;
    // a family emoji is one character of 25 bytes.
    const std::string combining = "cafe\u0301";
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
    const std::vector<CaptionWord> words{w(combining, 0, 0.2), w(combining, 0.2, 0.4), w(family, 0.4, 0.6)};
    // 4 + 1 + 4 = 9 characters, then + 1 + 1 = 11.
    EXPECT_EQ(cueSizes(Transcriber::cues(words, 11, 100)), (std::vector<std::size_t>{3}));
    // At 10 the family would make 11 characters, so it moves to a second cue.
    EXPECT_EQ(cueSizes(Transcriber::cues(words, 10, 100)), (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(cueSizes(Transcriber::cues(words, 9, 100)), (std::vector<std::size_t>{2, 1}));
    // At 8 even the second café (4 + 1 + 4 = 9) does not fit; it opens a new cue, where the family
    // joins it at 4 + 1 + 1 = 6.
    EXPECT_EQ(cueSizes(Transcriber::cues(words, 8, 100)), (std::vector<std::size_t>{1, 2}));
}

TEST(TranscriberTimestamp, RoundsClampsAndWidens) {
    struct Case {
        double seconds;
        const char* separator;
        const char* text;
    };
    // The value is rounded to whole milliseconds before it is split into fields, so 59.9996
    // carries into the minute instead of printing 60 seconds. Negative times become 0, and hours
    // are padded to two digits but may grow to three.
    const Case cases[] = {
        {3600 + 120 + 5.4567, ",", "01:02:05,457"},
        {-2, ",", "00:00:00,000"},
        {0, ".", "00:00:00.000"},
        {0.0005, ",", "00:00:00,001"}, // halves away from zero
        {0.0004, ",", "00:00:00,000"},
        {59.9996, ".", "00:01:00.000"},
        {100 * 3600 + 1.5, ",", "100:00:01,500"},
        {3599.999, " sep ", "00:59:59 sep 999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(Transcriber::timestamp(c.seconds, c.separator), c.text);
    }
}

TEST(TranscriberSubtitles, SubRipAndWebVTTByteForByte) {
    const std::vector<CaptionCue> cues{
        {{w("Hello", 5.0, 5.05)}},                       // shorter than 0.3 s: shown for 0.3 s
        {{w("and", 6.0, 6.4), w("welcome.", 6.5, 7.25)}},
    };
    EXPECT_EQ(Transcriber::srt(cues, 0),
              "1\n00:00:05,000 --> 00:00:05,300\nHello\n"
              "\n"
              "2\n00:00:06,000 --> 00:00:07,250\nand welcome.\n");
    // The offset moves both ends: 5.0 + 12.5 = 17.5, and the widened end 5.3 becomes 17.8.
    EXPECT_EQ(Transcriber::vtt(cues, 12.5),
              "WEBVTT\n\n"
              "00:00:17.500 --> 00:00:17.800\nHello\n"
              "\n"
              "00:00:18.500 --> 00:00:19.750\nand welcome.\n");
    // A one-word cue from 5.0 to 5.1 s.
    EXPECT_EQ(Transcriber::srt(std::vector<CaptionCue>{{{w("Hi", 5.0, 5.1)}}}, 0), "1\n00:00:05,000 --> 00:00:05,300\nHi\n");
    // A cue without words runs from 0 to 0.3 s.
    EXPECT_EQ(Transcriber::srt(std::vector<CaptionCue>{CaptionCue{}}, 1), "1\n00:00:01,000 --> 00:00:01,300\n\n");
}

TEST(TranscriberSubtitles, WebVTTEscapesCueText) {
    struct Case {
        const char* name;
        std::vector<CaptionWord> words;
        const char* text; // the cue's line in the WebVTT file
    };
    // If '&' were replaced after '<', the ampersand of the new reference would be escaped a second
    // time. One that already starts a reference in the words is still escaped, so a player shows
    // the text as recognised. The arrow matters because WebVTT does not allow it in cue text.
    const Case cases[] = {
        {"ampersand", {w("R&D", 1, 2)}, "R&amp;D"},
        {"tag-like", {w("<b>bold</b>", 1, 2)}, "&lt;b&gt;bold&lt;/b&gt;"},
        {"arrow", {w("a", 1, 1.5), w("-->", 1.5, 1.7), w("b", 1.7, 2)}, "a --&gt; b"},
        {"arrow inside a word", {w("x-->y", 1, 2)}, "x--&gt;y"},
        {"existing reference", {w("&amp;", 1, 2)}, "&amp;amp;"},
        {"less-than alone", {w("3<4", 1, 2)}, "3&lt;4"},
        {"plain text and UTF-8 untouched", {w("café", 1, 1.5), w("--", 1.5, 2)}, "café --"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The words in each row span 1 to 2 s, so the timing line stays the same and only the text
        // varies.
        const std::vector<CaptionCue> cues{{c.words}};
        EXPECT_EQ(Transcriber::vtt(cues, 0), std::string("WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n") + c.text + "\n");
        // SubRip has no escapes: its text stays as recognised.
        EXPECT_EQ(Transcriber::srt(cues, 0), std::string("1\n00:00:01,000 --> 00:00:02,000\n") + cues[0].text() + "\n");
    }
}

TEST(TranscriberSubtitles, EmptyInputs) {
    EXPECT_EQ(Transcriber::srt({}, 3), "");
    EXPECT_EQ(Transcriber::vtt({}, 3), "WEBVTT\n\n");
    EXPECT_EQ(Transcriber::plainText({}, 3), "\n");
}

TEST(TranscriberPlainText, ParagraphsAtLongPausesAndLongSentences) {
    struct Case {
        const char* name;
        std::vector<CaptionWord> words;
        double offset;
        const char* text;
    };
    std::vector<CaptionWord> eightyOne;
    // Words start 0.1 s apart and last 0.05 s, so no pause comes near 1.5 s and only the sentence
    // rule can split. The 81st word, "end.", starts at 18.0 and "Next" at 18.2.
    for (int i = 0; i < 81; ++i) eightyOne.push_back(w(i == 80 ? "end." : "w", 10 + i * 0.1, 10 + i * 0.1 + 0.05));
    eightyOne.push_back(w("Next", 18.2, 18.3));
    // Dropping the first word makes "end." the 80th, one short of the rule.
    std::vector<CaptionWord> eighty(eightyOne.begin() + 1, eightyOne.end());

    // A pause is the next start minus the previous end: 2.5 - 1 = 1.5 stays, 2.51 splits. A marker
    // adds the offset, clamps at 0 and cuts to whole seconds, so 10 + 12.5 shows 22 and -5 + 1
    // shows 0; 4503.7 is 75 minutes and 3 seconds.
    const Case cases[] = {
        {"one paragraph", {w("Hello", 0.5, 0.9), w("there.", 1.0, 1.4)}, 0, "[00:00] Hello there.\n"},
        {"a pause of exactly 1.5 s stays", {w("a", 0, 1), w("b", 2.5, 3)}, 0, "[00:00] a b\n"},
        {"a longer pause starts a paragraph at its word", {w("a", 0, 1), w("b", 2.51, 3)}, 0, "[00:00] a\n\n[00:02] b\n"},
        {"markers cut fractions and add the offset", {w("a", 59.9, 60)}, 0, "[00:59] a\n"},
        {"minutes run past 59", {w("a", 4503.7, 4504)}, 0, "[75:03] a\n"},
        {"negative times clamp", {w("a", -5, 0)}, 1, "[00:00] a\n"},
        {"offset shifts markers", {w("a", 10, 11)}, 12.5, "[00:22] a\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Transcriber::plainText(c.words, c.offset), c.text);
    }

    // A sentence end closes a paragraph only once it holds 81 words.
    const std::string long81 = Transcriber::plainText(eightyOne, 0);
    EXPECT_NE(long81.find("end.\n\n[00:18] Next\n"), std::string::npos) << long81;
    const std::string long80 = Transcriber::plainText(eighty, 0);
    EXPECT_EQ(long80.find("\n\n"), std::string::npos) << long80;
}

TEST(TranscriberSplitMultiWordRuns, SharesTheSpanAmongThePieces) {
    struct Case {
        const char* name;
        std::vector<CaptionWord> input;
        std::vector<CaptionWord> output;
    };
    // Shares are equal whatever the length of a piece: "a b c" from 1 to 2.5 gives three times 0.5
    // s. Empty pieces are dropped before the span is divided, so the 2 s around a and b are
    // halved.
    const Case cases[] = {
        {"two words", {w("good morning", 10, 11)}, {w("good", 10, 10.5), w("morning", 10.5, 11)}},
        {"single words stay", {w("hello", 1, 2), w("", 2, 3)}, {w("hello", 1, 2), w("", 2, 3)}},
        {"empty pieces are dropped", {w("  a   b ", 0, 2)}, {w("a", 0, 1), w("b", 1, 2)}},
        {"one piece after dropping stays whole, spaces and all", {w(" a ", 0, 2)}, {w(" a ", 0, 2)}},
        {"tabs and line breaks do not separate", {w("a\tb\nc", 0, 1)}, {w("a\tb\nc", 0, 1)}},
        {"three pieces keep the order around them",
         {w("x", 0, 1), w("a b c", 1, 2.5), w("y", 3, 4)},
         {w("x", 0, 1), w("a", 1, 1.5), w("b", 1.5, 2), w("c", 2, 2.5), w("y", 3, 4)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Transcriber::splitMultiWordRuns(c.input), c.output);
    }
}
