/*
 * Pins the static functions of ChapterBuilder, from input to file. seconds and parse read typed
 * lists, automatic proposes chapters from timed words and title names them, tidy fits a list to
 * the episode's length, and json, text and ffmetadata write the results. The tests share no state
 * and call each function directly. Fractions follow two policies: JSON rounds to milliseconds,
 * while the clock and the FFmpeg metadata cut.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AudioVideoEngine/Speech/Chapters.h"

using namespace tessary;

namespace {

CaptionWord w(std::string text, double start, double end) { return {std::move(text), start, end}; }

} // namespace

TEST(ChapterBuilderSeconds, ReadsOneToThreeParts) {
    struct Case {
        const char* text;
        // Empty means the text is not a time, which is different from a time of 0.
        std::optional<double> seconds;
    };
    // Each further part multiplies the sum so far by 60, and a sign belongs to its own part: -1:30
    // is -60 + 30 = -30, and 1:-30 is 60 - 30 = 30. Empty parts are skipped, so 1::30 is 90 and
    // not 3630, but at least one part must remain. Spaces are not trimmed here, and 1e400 fails
    // because it overflows a double.
    const Case cases[] = {
        {"45", 45},         {"5:30", 330},      {"1:02:03", 3723},   {"1:30.5", 90.5},   {"1::30", 90},
        {":45", 45},        {"05:07", 307},     {"+5", 5},           {"-1:30", -30},     {"1:-30", 30},
        {"1e1", 10},        {".5", 0.5},        {"", {}},            {":", {}},          {"::", {}},
        {"1:2:3:4", {}},    {"a:10", {}},       {"5:3x", {}},        {" 5", {}},         {"5 ", {}},
        {"+-5", {}},        {"++5", {}},        {"+", {}},           {"nan", {}},        {"inf", {}},
        {"0x10", {}},       {"1,5", {}},        {"1e400", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ChapterBuilder::seconds(c.text), c.seconds);
    }
}

TEST(ChapterBuilderClock, MinutesBelowAnHourHoursFromIt) {
    struct Case {
        double seconds;
        bool alwaysHours;
        const char* text;
    };
    // Minutes have two digits, and hours appear unpadded from 3600 s on, or earlier when asked
    // for: 65 gives 0:01:05. Fractions are cut, so 3599.9 stays at 59:59; negative and NaN input
    // show zero.
    const Case cases[] = {
        {330, false, "05:30"},
        {3599.9, false, "59:59"},
        {3600, false, "1:00:00"},
        {-4, false, "00:00"},
        {65, true, "0:01:05"},
        {59.9, false, "00:59"},
        {36000 + 61, false, "10:01:01"},
        {std::numeric_limits<double>::quiet_NaN(), false, "00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(ChapterBuilder::clock(c.seconds, c.alwaysHours), c.text);
    }
}

TEST(ChapterBuilderParse, ReadsTypedLists) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<Chapter> chapters;
    };
    // A piece ends at a semicolon or line break, its first word must be a time, and the rest,
    // trimmed of spaces and dashes at its ends, is the title. A piece with no readable time or no
    // title left is dropped without touching its neighbours. The sort has to be stable, or the two
    // chapters at 1:00 could swap.
    const Case cases[] = {
        {"semicolons", "0:00 Intro; 5:30 Interview", {{0, "Intro"}, {330, "Interview"}}},
        {"dashes after the time", "0:00 - Intro\n5:30 \u2013 Interview \u2014", {{0, "Intro"}, {330, "Interview"}}},
        {"tabs and surrounding space", "\t 1:00\tTab title  \n", {{60, "Tab title"}}},
        {"out of order comes back sorted", "10:00 C\n0:00 A\n5:00 B", {{0, "A"}, {300, "B"}, {600, "C"}}},
        {"equal times keep text order", "1:00 First\n0:30 Early\n1:00 Second", {{30, "Early"}, {60, "First"}, {60, "Second"}}},
        {"Windows line ends", "0:00 Intro\r\n5:30 Interview\r\n", {{0, "Intro"}, {330, "Interview"}}},
        {"a negative time is kept for tidy to drop", "-1:00 Before\n0:00 Start", {{-60, "Before"}, {0, "Start"}}},
        {"inner dashes stay", "2:00 Q-and-A - live", {{120, "Q-and-A - live"}}},
        {"non-breaking space trims", "\u00A01:00 Title\u00A0", {{60, "Title"}}},
        {"empty", "", {}},
        {"only separators", ";\n;;\n", {}},
        {"a bare time", "5:30", {}},
        {"a time and a dash", "5:30 -", {}},
        {"first word not a time", "Intro 0:00", {}},
        {"four-part time", "1:2:3:4 Too many", {}},
        {"good pieces survive bad ones", "junk\n0:10 Kept; 1:2:3:4 x", {{10, "Kept"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChapterBuilder::parse(c.text), c.chapters);
    }
}

TEST(ChapterBuilderTidy, KeepsChaptersInsideAndStartsAtZero) {
    struct Case {
        const char* name;
        std::vector<Chapter> input;
        double duration;
        std::vector<Chapter> output;
    };
    // Sorting and dropping come before the look at the first chapter: with -5 gone, 10 is first,
    // lies past 1 s and gets a Start at 0. A chapter must begin more than 1 s before the end, so
    // 98.9 of 100 stays and 99 goes. If none survives, no Start is added.
    const Case cases[] = {
        {"first at 0.8 s moves to 0", {{0.8, "Intro"}, {30, "Next"}}, 100, {{0, "Intro"}, {30, "Next"}}},
        {"first at exactly 1 s moves to 0", {{1.0, "Intro"}}, 100, {{0, "Intro"}}},
        {"first at 1.2 s gets a Start before it", {{1.2, "Intro"}}, 100, {{0, "Start"}, {1.2, "Intro"}}},
        {"less than 1 s before the end is dropped", {{0, "A"}, {99.5, "B"}, {98.9, "C"}}, 100, {{0, "A"}, {98.9, "C"}}},
        {"exactly 1 s before the end is dropped", {{0, "A"}, {99, "B"}}, 100, {{0, "A"}}},
        {"negative starts are dropped", {{-5, "Before"}, {10, "A"}}, 100, {{0, "Start"}, {10, "A"}}},
        {"sorted, duplicates stay", {{20, "B"}, {0, "A"}, {20, "C"}}, 100, {{0, "A"}, {20, "B"}, {20, "C"}}},
        {"empty stays empty", {}, 100, {}},
        {"nothing inside stays empty", {{200, "Late"}}, 100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChapterBuilder::tidy(c.input, c.duration), c.output);
    }
}

TEST(ChapterBuilderTitle, UpToSevenWordsOrASentence) {
    const std::vector<CaptionWord> words{w("So,", 0, 1),     w("let's", 1, 2), w("talk", 2, 3),  w("about", 3, 4),
                                         w("pricing.", 4, 5), w("Next", 5, 6),  w("one", 6, 7),   w("two", 7, 8),
                                         w("three", 8, 9),   w("four", 9, 10), w("five", 10, 11), w("six", 11, 12),
                                         w("seven", 12, 13), w("Why?", 13, 14), w("...", 14, 15)};
    struct Case {
        std::size_t index;
        const char* title;
    };
    // Words are collected until one ends a sentence or seven are taken; the ellipsis marks a title
    // cut at seven without a sentence end. Index 0 stops after five words at "pricing.", whose
    // full stop is trimmed.
    const Case cases[] = {
        {0, "So, let's talk about pricing"},
        {5, "Next one two three four five six\u2026"},
        {7, "two three four five six seven Why?"}, // seven words, the last ends a sentence: no ellipsis
        {12, "seven Why?"},                        // a question mark stays
        {14, "Chapter"},                           // only full stops: trimmed to nothing
        {15, "Chapter"},                           // past the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(ChapterBuilder::title(words, c.index), c.title);
    }
    EXPECT_EQ(ChapterBuilder::title(std::vector<CaptionWord>{w("!Wow!;", 0, 1)}, 0), "Wow");
}

TEST(ChapterBuilderAutomatic, BreaksAtLongPausesSpacedByTheMinimumLength) {
    // Words every 10 s unless a pause is given; the minimum length is 60 s
    // (duration / 12 is less than 60 for a 600 s episode).
    struct Case {
        const char* name;
        std::vector<CaptionWord> words;
        double duration;
        // Without a value the minimum is the larger of 60 s and a twelfth of the duration: 3600 s
        // gives 300 s.
        std::optional<double> minimum;
        std::vector<double> starts;
    };
    // A break lies 0.3 s before the word that follows the pause, so a word at 70 gives 69.7.
    // Distance counts from the first word or the last break, not from 0: 69 - 10 = 59 is too
    // short, 70 - 10 is enough. At least half the minimum must remain to the end: 600 - 570 = 30
    // passes, 600 - 571 = 29 does not. The first chapter starts at 0 even when speech begins
    // later.
    const Case cases[] = {
        {"a single word", {w("Hello", 3, 4)}, 600, {}, {0}},
        {"a 2 s pause after the minimum length breaks", {w("a", 0, 1), w("b", 70, 71)}, 600, {}, {0, 69.7}},
        {"a 1.5 s pause after a sentence end breaks",
         {w("a", 0, 59), w("done.", 59, 61.5), w("b", 63, 64)}, 600, {}, {0, 62.7}},
        {"a 1.5 s pause without a sentence end does not", {w("a", 0, 59), w("done", 59, 61.5), w("b", 63, 64)}, 600, {}, {0}},
        {"a 1.2 s pause after a question breaks", {w("a", 0, 59), w("why?", 59, 61), w("b", 62.2, 63)}, 600, {}, {0, 61.9}},
        {"too soon after the last break", {w("a", 10, 11), w("b", 69, 70)}, 600, {}, {0}}, // 69 - 10 < 60
        {"exactly the minimum after the reference", {w("a", 10, 11), w("b", 70, 71)}, 600, {}, {0, 69.7}},
        {"not in the last half minimum length", {w("a", 0, 1), w("b", 571, 572)}, 600, {}, {0}},
        {"exactly half the minimum before the end", {w("a", 0, 1), w("b", 570, 571)}, 600, {}, {0, 569.7}},
        {"a long episode raises the minimum to duration / 12", {w("a", 0, 1), w("b", 200, 201), w("c", 400, 401)}, 3600, {}, {0, 399.7}},
        {"a given minimum applies", {w("a", 0, 1), w("b", 10, 11), w("c", 20, 21)}, 100, 10.0, {0, 9.7, 19.7}},
        {"the lead never goes below 0", {w("a", -3, -2.1), w("b", 0.1, 1)}, 100, 0.0, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> starts;
        for (const Chapter& chapter : ChapterBuilder::automatic(c.words, c.duration, c.minimum)) starts.push_back(chapter.start);
        // Has to stop the test on a mismatch, because the loop below indexes both lists by the
        // same position.
        ASSERT_EQ(starts.size(), c.starts.size());
        for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(starts[i], c.starts[i], 1e-9);
    }
    EXPECT_TRUE(ChapterBuilder::automatic({}, 600).empty());

    // Titles come from the words after each break.
    const std::vector<CaptionWord> words{w("Welcome", 1, 2), w("everyone.", 2, 3), w("Now", 80, 81), w("pricing.", 81, 82)};
    // "Now" starts 79 s after "Welcome" and follows a long pause, so the second chapter begins at
    // 80 - 0.3 = 79.7.
    EXPECT_EQ(ChapterBuilder::automatic(words, 600),
              (std::vector<Chapter>{{0, "Welcome everyone"}, {79.7, "Now pricing"}}));
}

TEST(ChapterBuilderFiles, JSONFile) {
    // 90.5004 rounds down to 90.5. 330.0625 is exact in binary, so it is a true tie at 330062.5 ms
    // and shows which way halves go.
    const std::vector<Chapter> chapters{{0, "Intro"}, {90.5004, "Q&A \"live\" / \u00E9t\u00E9"}, {330.0625, "End"}};
    const std::string bytes = ChapterBuilder::json(chapters);
    // Parsing back checks the values apart from the layout; key order and indentation can only be
    // seen in the raw bytes, which are searched further down.
    const nlohmann::json parsed = nlohmann::json::parse(bytes);
    EXPECT_EQ(parsed["version"], "1.2.0");
    ASSERT_EQ(parsed["chapters"].size(), 3u);
    EXPECT_EQ(parsed["chapters"][1]["startTime"].get<double>(), 90.5);
    EXPECT_EQ(parsed["chapters"][1]["title"], "Q&A \"live\" / \u00E9t\u00E9");
    EXPECT_EQ(parsed["chapters"][2]["startTime"].get<double>(), 330.063); // halves away from zero
    // Sorted keys, one member per line.
    EXPECT_LT(bytes.find("\"chapters\""), bytes.find("\"version\""));
    EXPECT_LT(bytes.find("\"startTime\""), bytes.find("\"title\""));
    EXPECT_NE(bytes.find("\n    {\n"), std::string::npos) << bytes;

    EXPECT_EQ(nlohmann::json::parse(ChapterBuilder::json({})), (nlohmann::json{{"chapters", nlohmann::json::array()}, {"version", "1.2.0"}}));
    // A title that is not UTF-8 is the JSON writer's error, passed on.
    EXPECT_THROW(ChapterBuilder::json(std::vector<Chapter>{{0, "bad \xFF byte"}}), nlohmann::json::exception);
}

TEST(ChapterBuilderFiles, TimestampList) {
    EXPECT_EQ(ChapterBuilder::text(std::vector<Chapter>{{0, "Start"}, {330, "Interview"}}), "00:00 Start\n05:30 Interview\n");
    // One chapter past the hour switches the whole list to the form with hours, so the lines keep
    // one format; 3725 is 1:02:05.
    EXPECT_EQ(ChapterBuilder::text(std::vector<Chapter>{{0, "Start"}, {330, "Interview"}, {3725, "Late"}}),
              "0:00:00 Start\n0:05:30 Interview\n1:02:05 Late\n");
    EXPECT_EQ(ChapterBuilder::text(std::vector<Chapter>{{3599.9, "Just under"}}), "59:59 Just under\n");
    EXPECT_EQ(ChapterBuilder::text({}), "\n");
}

TEST(ChapterBuilderFiles, FFmpegMetadata) {
    // Each chapter needs an end: it is the next chapter's start, and for the last one the
    // duration. At a time base of 1/1000, 90.5 s becomes 90500.
    EXPECT_EQ(ChapterBuilder::ffmetadata(std::vector<Chapter>{{0, "Intro"}, {90.5, "Questions"}}, 600),
              ";FFMETADATA1\n"
              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=90500\ntitle=Intro\n"
              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=90500\nEND=600000\ntitle=Questions\n");
    EXPECT_EQ(ChapterBuilder::ffmetadata({}, 600), ";FFMETADATA1\n");
    // Milliseconds are cut, not rounded.
    EXPECT_EQ(ChapterBuilder::ffmetadata(std::vector<Chapter>{{0.9996, "A"}}, 1.9999),
              ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=999\nEND=1999\ntitle=A\n");

    struct Case {
        const char* title;
        const char* escaped;
    };
    // These characters have a meaning in the metadata format, so each gets a backslash of its own:
    // a backslash followed by = becomes four characters. A line break would end the title early,
    // so it turns into a space.
    const Case cases[] = {
        {"a=b;c#d", "a\\=b\\;c\\#d"},
        {"back\\slash", "back\\\\slash"},
        {"\\=", "\\\\\\="},
        {"two\nlines", "two lines"},
        {"windows\r\nline", "windows line"}, // CR LF is one line break
        {"old mac\rline", "old mac line"},   // a lone CR must not end the line either
        {"trailing\r", "trailing "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Start 1 and duration 2 fix the time lines, leaving the title as the one thing that
        // varies.
        EXPECT_EQ(ChapterBuilder::ffmetadata(std::vector<Chapter>{{1, c.title}}, 2),
                  std::string(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=") + c.escaped + "\n");
    }
}
