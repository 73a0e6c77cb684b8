/*
 * Tests the path from timed caption words to finished show notes. Words are cut into segments,
 * which feed either an extractive draft made of the transcript's own sentences or written notes
 * assembled from a language model's replies, and the result is rendered as Markdown. A scripted
 * model records the questions it gets, and lookups into that record rely on their order: segments
 * first, then the summary, then titles. The last tests check which model addresses are accepted
 * and run the real transport against a loopback server, steered by an environment variable.
 */
#include "AudioVideoEngine/Speech/LanguageModel.h"
#include "AudioVideoEngine/Speech/ShowNotes.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/LoopbackHTTPServer.h"
#include "TestSupport/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace tessary {
namespace {

// Words of `text` spread evenly from `start`, each `step` seconds long.
std::vector<CaptionWord> timedWords(const std::string& text, double start, double step) {
    std::vector<CaptionWord> words;
    std::size_t i = 0;
    double t = start;
    while (i < text.size()) {
        // After the last space find gives npos, which min turns into the text's length, so the
        // last word is still taken; i then becomes size + 1 and ends the loop.
        const std::size_t end = std::min(text.find(' ', i), text.size());
        // An empty piece, from a leading or doubled space, is skipped without advancing the clock.
        if (end > i) {
            // A word ends exactly where the next begins, so one call leaves no pauses; a test that
            // needs a pause joins two calls with different starts.
            words.push_back({text.substr(i, end - i), t, t + step});
            t += step;
        }
        i = end + 1;
    }
    return words;
}

// Copies are joined by single spaces with none in front, so the word count is exactly the
// sentence's words times `times`.
std::string repeated(const std::string& sentence, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += (i ? " " : "") + sentence;
    return out;
}

using ScopedVariable = testing::ScopedEnvironment;

// --- Segments -----------------------------------------------------------

TEST(ShowNotesSegments, NoWordsGiveNoSegments) { EXPECT_TRUE(ShowNotesWriter::segments({}, 600).empty()); }

// One row of the segment table. The words last sentencesOfFiveWords * 5 * step seconds,
// independent of `duration`, which is passed on separately.
struct SegmentCase {
    const char* name;
    double duration;            // episode length, sets the target
    double step;                // seconds per word
    int sentencesOfFiveWords;   // "w w w w w." repeated
    // A merged leftover shows up as a larger count, not as an entry of its own: 60 + 10 gives
    // {70}.
    std::vector<std::size_t> wordsPerSegment;
};

class ShowNotesSegmentRules : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(ShowNotesSegmentRules, CutsAtSentenceEndsByTheTarget) {
    const auto& c = GetParam();
    // The full stop sits on every fifth word, so a cut at a sentence end gives a count divisible
    // by five.
    const auto words = timedWords(repeated("alpha beta gamma delta epsilon.", c.sentencesOfFiveWords), 0, c.step);
    const auto segments = ShowNotesWriter::segments(words, c.duration);
    std::vector<std::size_t> counts;
    for (const auto& s : segments) counts.push_back(ShowNotesWriter::keywords(s.text).size() +
                                                    0 * s.sentences.size());
    // keywords() keeps all five words (none is a stop word), so it counts words.
    EXPECT_EQ(counts, c.wordsPerSegment);
}

// The last row also meets the leftover rule: 1000 words of 0.05 s last 50 s, under the 60 s
// target. After 520 words the other 480 last 24 s, 0.4 of the target and above the 0.35 limit, so
// they stay a segment of their own.
INSTANTIATE_TEST_SUITE_P(
    Targets, ShowNotesSegmentRules,
    ::testing::Values(
        // 5 minutes -> target 60 s: 1 s words close after 60 words (12 sentences).
        SegmentCase{"ShortEpisodeUsesSixtySeconds", 300, 1.0, 24, {60, 60}},
        // 40 minutes -> target 240 s; 2 s per word closes after 120 words.
        SegmentCase{"LongEpisodeUsesTwoHundredFortySeconds", 2400, 2.0, 48, {120, 120}},
        // Leftover of 10 s (< 35 % of 60 s) merges into the segment before.
        SegmentCase{"ShortLeftoverMergesIntoThePrevious", 300, 1.0, 14, {70}},
        // A leftover that is the only segment stays a segment.
        SegmentCase{"OnlySegmentStaysWhole", 300, 1.0, 2, {10}},
        // 0.05 s words never reach the target: the 520th word closes a segment mid-sentence.
        SegmentCase{"FiveHundredTwentyWordsCloseASegment", 300, 0.05, 200, {520, 480}}),
    tessary::testing::CaseName());

TEST(ShowNotesSegments, APauseAfterASentenceClosesAtSixTenthsOfTheTarget) {
    // 40 words (40 s, 0.67 of a 60 s target), then a 2 s pause, then 40 more.
    auto words = timedWords(repeated("alpha beta gamma delta epsilon.", 8), 0, 1.0);
    // The first part ends at 40, so a start of 42 leaves the 2 s gap. This part lasts 40 s, above
    // the leftover limit of 0.35 * 60 = 21 s, so it is not merged back.
    auto later = timedWords(repeated("alpha beta gamma delta epsilon.", 8), 42, 1.0);
    words.insert(words.end(), later.begin(), later.end());
    const auto segments = ShowNotesWriter::segments(words, 300);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_DOUBLE_EQ(segments[1].start, 42);
    // Without the pause the same words stay together until the target.
    const auto joined = ShowNotesWriter::segments(timedWords(repeated("alpha beta gamma delta epsilon.", 16), 0, 1.0), 300);
    // The 80 words close once at 60 s, and the remaining 20 s are 0.33 of the target, just under
    // 0.35, so they merge. One more sentence would make the leftover 25 s and give two segments.
    EXPECT_EQ(joined.size(), 1u);
}

// Sixty words close a segment at the target, and the tail of six words lasts only 6 s, so it
// merges. The sentence list must then be rebuilt from the joined text, or the tail would be in the
// text but missing from the sentences.
TEST(ShowNotesSegments, MergedLeftoverRecomputesSentences) {
    auto words = timedWords(repeated("alpha beta gamma delta epsilon.", 12), 0, 1.0);
    auto tail = timedWords("one more short tail sentence here.", 60, 1.0);
    words.insert(words.end(), tail.begin(), tail.end());
    const auto segments = ShowNotesWriter::segments(words, 300);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].sentences.back(), "one more short tail sentence here.");
    // The merged segment keeps the earlier start instead of taking the tail's 60.
    EXPECT_DOUBLE_EQ(segments[0].start, 0);
}

// --- Sentences and keywords ---------------------------------------------

struct TextCase {
    const char* name;
    const char* text;
    std::vector<std::string> expected;
};

class ShowNotesSentences : public ::testing::TestWithParam<TextCase> {};
TEST_P(ShowNotesSentences, SplitsAndGlues) { EXPECT_EQ(ShowNotesWriter::sentences(GetParam().text), GetParam().expected); }
// A one-word piece is glued to the sentence before it, or dropped when there is none. In
// "while..." the first dot ends the sentence and the other two are pieces of their own, each glued
// on with a space. A last piece without an end mark is kept at three words and dropped at two.
INSTANTIATE_TEST_SUITE_P(
    Table, ShowNotesSentences,
    ::testing::Values(
        TextCase{"OneWordOpeningIsDropped", "Okay. So today we talk about pricing.", {"So today we talk about pricing."}},
        TextCase{"OnlyShortPiecesGiveNothing", "Yes. No.", {}},
        TextCase{"LaterShortPieceIsGlued", "We raised our prices. Right? Then sales went up!",
                 {"We raised our prices. Right?", "Then sales went up!"}},
        TextCase{"EllipsisDotsAreGluedOneByOne", "We waited for a while... and then it came.",
                 {"We waited for a while. . .", "and then it came."}},
        TextCase{"FinalUnterminatedPieceOfThreeWordsIsKept", "First we start here. and then we end",
                 {"First we start here.", "and then we end"}},
        TextCase{"FinalShortPieceIsDroppedNotGlued", "First we start here. the end", {"First we start here."}},
        TextCase{"SpacesAndTabsAreTrimmed", " \tThis is spaced. ", {"This is spaced."}}),
    tessary::testing::CaseName());

class ShowNotesKeywords : public ::testing::TestWithParam<TextCase> {};
TEST_P(ShowNotesKeywords, KeepsContentWords) { EXPECT_EQ(ShowNotesWriter::keywords(GetParam().text), GetParam().expected); }
// Words are lowercased and a digit ends a word, so "MP3" leaves "mp", which is too short, and
// "99cents" leaves "cents". Apostrophes and combining accents do not end a word. Repeats must
// survive because the draft's scores count how often a keyword occurs.
INSTANTIATE_TEST_SUITE_P(
    Table, ShowNotesKeywords,
    ::testing::Values(
        TextCase{"StopWordsAndShortWordsGo", "It's the pricing of an MP3 app", {"pricing", "app"}},
        TextCase{"DigitsSplitWords", "mp3 files cost 99cents", {"files", "cost", "cents"}},
        TextCase{"RepeatsAreKeptInOrder", "Pricing, customers and PRICING.", {"pricing", "customers", "pricing"}},
        TextCase{"AnyScriptCounts", "Über Straße und Москва", {"über", "straße", "und", "москва"}},
        TextCase{"ApostrophesStayInsideWords", "Don't ignore o'brien's", {"ignore", "o'brien's"}},
        TextCase{"DecomposedAccentsStayInTheWord", "cafe\u0301 noir", {"cafe\u0301", "noir"}}),
    tessary::testing::CaseName());

TEST(ShowNotesKeywords, StopWordListIsComplete) {
    // The exact size catches a word added or lost by accident, so a deliberate change to the list
    // has to update this number.
    EXPECT_EQ(ShowNotesWriter::stopWords().size(), 112u);
    EXPECT_TRUE(ShowNotesWriter::stopWords().contains("you've"));
}

// --- Extractive draft ---------------------------------------------------

ShowNotesWriter::Segment segment(double start, const std::string& text) {
    // The sentence list comes from the writer's own splitter, so text and sentences agree.
    return {start, text, ShowNotesWriter::sentences(text)};
}

TEST(ShowNotesDraft, ZeroScoresPickTheFirstSentences) {
    // Every sentence has fewer than three keywords, so every score is 0.
    const std::vector<ShowNotesWriter::Segment> segments{
        segment(0, "We go to pricing now. They like the app. I think it is fine. We are done here.")};
    // Three of the four sentences are picked, and equal scores go to the earlier ones, so the
    // fourth is left out. The summary takes all three picks, and the key points reuse the second
    // and third.
    const auto notes = ShowNotesWriter::extractive(segments, 0);
    EXPECT_EQ(notes.summary, "We go to pricing now. They like the app. I think it is fine.");
    EXPECT_EQ(notes.keyPoints, (std::vector<std::string>{"They like the app.", "I think it is fine."}));
    ASSERT_EQ(notes.timestamps.size(), 1u);
    // No sentence outscores the first, so it becomes the label, without its full stop.
    EXPECT_EQ(notes.timestamps[0].title, "We go to pricing now");
    EXPECT_FALSE(notes.written);
}

TEST(ShowNotesDraft, OneSegmentOfTenSentencesPicksThreeByScore) {
    // Nine sentences with two keywords each score 0; the pricing sentence scores (2+1+2+1)/2.
    std::string text;
    for (int i = 0; i < 9; ++i) text += "We did it again now. ";
    text += "Pricing customers pricing matters.";
    const std::vector<ShowNotesWriter::Segment> segments{segment(12, text)};
    // A score is the sum of the keyword counts divided by the square root of the number of
    // keywords. For the pricing sentence that is 6 / sqrt(4) = 3.
    const auto notes = ShowNotesWriter::extractive(segments, 30);
    // Picked: the pricing sentence and the first two others, back in transcript order.
    EXPECT_EQ(notes.summary, "We did it again now. We did it again now. Pricing customers pricing matters.");
    EXPECT_EQ(notes.keyPoints,
              (std::vector<std::string>{"We did it again now.", "Pricing customers pricing matters."}));
    ASSERT_EQ(notes.timestamps.size(), 1u);
    // The segment starts at 12, and the second argument of extractive() shifts it by 30.
    EXPECT_DOUBLE_EQ(notes.timestamps[0].start, 42);
    EXPECT_EQ(notes.timestamps[0].title, "Pricing customers pricing matters");
    // The first title joins the two most frequent keywords, with nine uses each against two for
    // "pricing". The second comes from the sentence that opens the summary, not from the one with
    // the best score.
    EXPECT_EQ(notes.titles, (std::vector<std::string>{"Again and Now", "We did it again now"}));
}

// With five picks the first three form the summary and the other two become the key points, so
// nothing is repeated, unlike the cases with three picks.
TEST(ShowNotesDraft, FiveSegmentsPickFiveAndSplitSummaryAndPoints) {
    std::vector<ShowNotesWriter::Segment> segments;
    const char* texts[] = {"Pricing tiers confuse new customers badly.", "Onboarding emails reduce churn quickly.",
                           "Annual plans improve cash flow steadily.", "Support tickets reveal product gaps often.",
                           "Referral programs grow audiences cheaply.", "Podcasts build trust with listeners slowly."};
    for (int i = 0; i < 6; ++i) segments.push_back(segment(60.0 * i, texts[i]));
    const auto notes = ShowNotesWriter::extractive(segments, 0);
    EXPECT_EQ(notes.timestamps.size(), 6u);
    // Every keyword appears once: six-keyword sentences score sqrt(6), five-keyword ones sqrt(5).
    // K = 5 drops the last five-keyword sentence; the rest return to transcript order.
    EXPECT_EQ(notes.summary, std::string(texts[0]) + " " + texts[1] + " " + texts[2]);
    EXPECT_EQ(notes.keyPoints, (std::vector<std::string>{texts[3], texts[4]}));
}

TEST(ShowNotesDraft, TidyKeepsTheLimitAndMarksCuts) {
    // Nine words exactly: no ellipsis, full stop trimmed; ten words: nine and "…".
    const std::vector<ShowNotesWriter::Segment> segments{
        segment(0, "one two three four five six seven eight nine."),
        segment(60, "one two three four five six seven eight nine ten.")};
    const auto notes = ShowNotesWriter::extractive(segments, 0);
    EXPECT_EQ(notes.timestamps[0].title, "one two three four five six seven eight nine");
    // The ellipsis is attached to the ninth word without a space and does not count as a word.
    EXPECT_EQ(notes.timestamps[1].title, "one two three four five six seven eight nine\u2026");
}

// --- Markdown -----------------------------------------------------------

TEST(ShowNotesMarkdown, DraftLayoutByteForByte) {
    // `written` stays at its default, which selects the closing note for drafts. The whole string
    // is compared because the blank lines between blocks are part of the layout.
    ShowNotes notes;
    notes.summary = "We talk pricing.";
    notes.titles = {"Pricing and Customers", "We talk pricing"};
    // 95 s is 1 * 60 + 35, printed as 01:35.
    notes.timestamps = {{0, "Intro"}, {95, "Pricing"}};
    notes.keyPoints = {"Point one.", "Point two."};
    EXPECT_EQ(notes.markdown("The Show", "Episode 7"),
              "# Episode 7\n\n"
              "*The Show*\n\n"
              "## Title ideas\n\n- Pricing and Customers\n- We talk pricing\n\n"
              "## Summary\n\nWe talk pricing.\n\n"
              "## Key points\n\n- Point one.\n- Point two.\n\n"
              "## Timestamps\n\n00:00 Intro\n01:35 Pricing\n\n"
              "_Draft assembled from the transcript's own sentences. Turn on a local language model (Settings, or "
              "TESSARY_LANGUAGE_MODEL_URL for the command line) for written summaries and titles._\n");
}

TEST(ShowNotesMarkdown, WrittenNotesWithEmptyPartsKeepOnlyTheSummaryHeading) {
    ShowNotes notes;
    // The flag switches the closing note. Empty titles, key points and timestamps lose their
    // headings and an empty show name loses its line, but the summary heading is printed even over
    // empty text, hence the run of blank lines.
    notes.written = true;
    EXPECT_EQ(notes.markdown("", "Ep"),
              "# Ep\n\n## Summary\n\n\n\n_Drafted on this computer. Read it through before publishing._\n");
}

// --- Written notes ------------------------------------------------------

struct CleanCase {
    const char* name;
    const char* line;
    const char* expected;
};
class ShowNotesClean : public ::testing::TestWithParam<CleanCase> {};
TEST_P(ShowNotesClean, RemovesMarkersAndQuotes) { EXPECT_EQ(ShowNotesWriter::clean(GetParam().line), GetParam().expected); }
// A number is a marker only when a full stop or closing parenthesis follows, so "2024 was a year"
// keeps it. One numbered marker is removed, not a chain: "1.2.3" loses just "1.".
INSTANTIATE_TEST_SUITE_P(Table, ShowNotesClean,
                         ::testing::Values(CleanCase{"NumberAndQuotes", "1. \"Pricing tiers\"", "Pricing tiers"},
                                           CleanCase{"NumberWithParenthesis", "  12) Title", "Title"},
                                           CleanCase{"Dash", "- dash item", "dash item"},
                                           CleanCase{"Bullet", "\u2022 bullet", "bullet"},
                                           CleanCase{"StarsAroundBold", "* **bold**", "bold"},
                                           CleanCase{"CurlyQuotes", "\u201CCurly\u201D", "Curly"},
                                           CleanCase{"Heading", "## Heading", "Heading"},
                                           CleanCase{"NoBreakSpaceAndTab", "\u00A0\t2024 was a year", "2024 was a year"},
                                           CleanCase{"OnlyTheFirstMarker", "1.2.3 only the first marker", "2.3 only the first marker"}),
                         tessary::testing::CaseName());

// A language model stand-in answering by instruction kind, recording every question.
struct ScriptedModel {
    // Replies go by position, the first entry answering the first segment question. An empty
    // entry, or a question past the end of the list, means the model gave no answer.
    std::vector<std::optional<std::string>> segmentReplies;
    // Long enough to pass the summary's length check, so tests about segments and titles get notes
    // back without setting it.
    std::optional<std::string> summary = "This episode covers pricing tiers and what they teach.";
    std::vector<std::optional<std::string>> titleReplies;
    // Pairs of instructions and prompt, in the order asked.
    std::vector<std::pair<std::string, std::string>> questions;

    // The returned function holds a pointer to this object, so the model must outlive it and must
    // not be moved or copied in between.
    ShowNotesWriter::Ask ask() {
        return [this](const std::string& instructions, const std::string& prompt) -> std::optional<std::string> {
            // Recorded before a reply is chosen, so countOf() includes the current question. The
            // first one counts 1, and the subtraction below turns that into index 0.
            questions.emplace_back(instructions, prompt);
            if (instructions.starts_with("You help a podcast editor.")) {
                const std::size_t i = countOf("You help a podcast editor.") - 1;
                return i < segmentReplies.size() ? segmentReplies[i] : std::nullopt;
            }
            if (instructions.starts_with("You write show notes")) return summary;
            // Whatever is neither a segment nor a summary question is taken for a title question.
            const std::size_t i = countOf("You write podcast episode titles.") - 1;
            return i < titleReplies.size() ? titleReplies[i] : std::nullopt;
        };
    }
    // Question kinds are told apart by their opening words, so rewording the writer's instructions
    // means changing the prefixes used here and in the tests.
    std::size_t countOf(const std::string& start) const {
        return static_cast<std::size_t>(std::count_if(questions.begin(), questions.end(),
                                                      [&](const auto& q) { return q.first.starts_with(start); }));
    }
};

std::vector<ShowNotesWriter::Segment> segmentsOf(int n, int wordsEach) {
    std::vector<ShowNotesWriter::Segment> out;
    for (int i = 0; i < n; ++i) {
        std::string text;
        for (int w = 0; w < wordsEach; ++w) text += (w ? " " : "") + std::string("word");
        // The full stop joins the last word and leaves the word count at wordsEach. The sentence
        // list stays empty because the written path is expected to work from the text alone.
        out.push_back({60.0 * i, text + ".", {}});
    }
    return out;
}

TEST(ShowNotesWritten, ReadsTopicAndPointLinesAndFallsBack) {
    const auto segments = segmentsOf(3, 10);
    ShowNotes fallback;
    // Two draft labels for three segments, so the last one has nothing to fall back on.
    fallback.timestamps = {{0, "Draft one"}, {60, "Draft two"}};
    fallback.titles = {"Draft title"};
    ScriptedModel model;
    // Labels match in any letter case, a later POINT replaces an earlier one, and both values lose
    // list markers and quotes. The reply without labels adds no key point, which is why three
    // segments give two points.
    model.segmentReplies = {"topic: pricing tiers\nPOINT: Tiers should be simple.",
                            "TOPIC: 1. \"Quoted label\"\n\nPOINT: first\nPOINT: - second wins",
                            "no labels here"};
    std::vector<std::string> progress;
    const auto notes = ShowNotesWriter::written(segments, 5, "Show", fallback,
                                                [&](const std::string& text) { progress.push_back(text); }, model.ask());
    ASSERT_TRUE(notes);
    EXPECT_TRUE(notes->written);
    ASSERT_EQ(notes->timestamps.size(), 3u);
    EXPECT_EQ(notes->timestamps[0].title, "pricing tiers");
    EXPECT_EQ(notes->timestamps[1].title, "Quoted label");
    EXPECT_EQ(notes->timestamps[2].title, "Part 3"); // no topic and no draft label at that position
    // The third segment starts at 120, and the offset adds 5.
    EXPECT_DOUBLE_EQ(notes->timestamps[2].start, 125);
    EXPECT_EQ(notes->keyPoints, (std::vector<std::string>{"Tiers should be simple.", "second wins"}));
    EXPECT_EQ(notes->titles, fallback.titles); // no title accepted
    EXPECT_EQ(progress, (std::vector<std::string>{"Writing show notes (1 of 3)...", "Writing show notes (2 of 3)...",
                                                  "Writing show notes (3 of 3)...", "Writing the episode summary..."}));
    // Segment prompts carry the segment text; the summary carries the whole transcript.
    EXPECT_EQ(model.questions[0].second, "Transcript part:\n" + segments[0].text);
    // Questions 0 to 2 are about the segments, so 3 is the summary. Thirty words are few enough
    // for the wording that goes with a whole transcript.
    EXPECT_NE(model.questions[3].first.find(" The show is called Show. From the transcript of a short episode,"),
              std::string::npos);
}

TEST(ShowNotesWritten, LongTranscriptsSendTheOutline) {
    // Both sides of the limit: 650 words are still sent whole, 651 become an outline.
    for (const auto& [words, outline] : {std::pair{650, false}, std::pair{651, true}}) {
        // Two segments; the full stop rides on the last word, so word counts are exact.
        auto segments = segmentsOf(2, words / 2);
        // Integer division gives 325 words per segment for both values, 650 in total, so the odd
        // case needs one word more.
        if (words % 2) segments[1].text = "word " + segments[1].text;
        ScriptedModel model;
        model.segmentReplies = {"TOPIC: A\nPOINT: p1", "TOPIC: B\nPOINT: p2"};
        // The empty progress function shows that reporting is optional, and the empty show name
        // must leave out the sentence that names the show.
        ASSERT_TRUE(ShowNotesWriter::written(segments, 0, "", ShowNotes{}, {}, model.ask()));
        const auto& summary = model.questions[2];
        // Comparing with `outline` checks both directions: the outline must appear at 651 words
        // and must not at 650.
        EXPECT_EQ(summary.second.starts_with("Episode outline:\n- A: p1\n- B: p2"), outline) << words;
        EXPECT_EQ(summary.first.find("The show is called"), std::string::npos);
    }
}

TEST(ShowNotesWritten, SegmentPromptsStopAtFiveHundredTwentyWords) {
    const auto segments = segmentsOf(1, 600);
    ScriptedModel model;
    ASSERT_TRUE(ShowNotesWriter::written(segments, 0, "", ShowNotes{}, {}, model.ask()));
    const std::string& prompt = model.questions[0].second;
    // One space in "Transcript part:" and 519 between 520 words.
    EXPECT_EQ(std::count(prompt.begin(), prompt.end(), ' '), 520);
}

struct TitleCase {
    const char* name;
    std::vector<std::optional<std::string>> replies;
    std::vector<std::string> expected;
    // Title questions expected in total. Asking stops once five titles are accepted, or after the
    // third question.
    std::size_t questions;
};

class ShowNotesTitles : public ::testing::TestWithParam<TitleCase> {};
TEST_P(ShowNotesTitles, AcceptsAndAsksAgain) {
    ScriptedModel model;
    model.titleReplies = GetParam().replies;
    ShowNotes fallback;
    fallback.titles = {"Draft A", "Draft B"};
    const auto notes = ShowNotesWriter::written(segmentsOf(1, 5), 0, "", fallback, {}, model.ask());
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->titles, GetParam().expected);
    EXPECT_EQ(model.countOf("You write podcast episode titles."), GetParam().questions);
}
// In the second row only "Pricing Tiers" survives the first reply; the repeat differs just in
// letter case, and the other lines are introductions, too short, too long or end with a colon. In
// the draft row a missing answer does not stop the asking, but one accepted title is below the
// minimum of two. In the last row four titles are still short of five, so a second question
// follows and its surplus is cut.
INSTANTIATE_TEST_SUITE_P(
    Table, ShowNotesTitles,
    ::testing::Values(
        TitleCase{"FiveAtOnceAskOnce", {"One title\nTwo title\nThree title\nFour title\nFive title"},
                  {"One title", "Two title", "Three title", "Four title", "Five title"}, 1},
        TitleCase{"IntroductionsNumbersAndRepeatsAreFiltered",
                  {"Here are five titles:\n1. Pricing Tiers\n2) pricing tiers\nSure thing\nabc\n" + std::string(81, 'x') +
                       "\nEnds with colon:",
                   "\"Second Round\"", "Third Round"},
                  {"Pricing Tiers", "Second Round", "Third Round"}, 3},
        TitleCase{"FewerThanTwoUseTheDraft", {"Only one", std::nullopt, ""}, {"Draft A", "Draft B"}, 3},
        TitleCase{"MoreThanFiveAreCut", {"T one\nT two\nT three\nT four", "T five\nT six\nT seven"},
                  {"T one", "T two", "T three", "T four", "T five"}, 2}),
    tessary::testing::CaseName());

TEST(ShowNotesTitles, LaterQuestionsAskForThreeAndNameTheAccepted) {
    ScriptedModel model;
    model.titleReplies = {"Alpha title\nBeta title", "Gamma title"};
    ASSERT_TRUE(ShowNotesWriter::written(segmentsOf(1, 5), 0, "", ShowNotes{}, {}, model.ask()));
    std::vector<std::string> titleInstructions;
    for (const auto& q : model.questions)
        if (q.first.starts_with("You write podcast episode titles.")) titleInstructions.push_back(q.first);
    // Two replies bring three titles, still fewer than five, so a third question is asked, which
    // the script leaves unanswered.
    ASSERT_EQ(titleInstructions.size(), 3u);
    EXPECT_NE(titleInstructions[0].find(", write 5 titles"), std::string::npos);
    EXPECT_EQ(titleInstructions[0].find("Do not repeat"), std::string::npos);
    EXPECT_NE(titleInstructions[1].find(", write 3 titles"), std::string::npos);
    EXPECT_NE(titleInstructions[1].find(" Do not repeat these: Alpha title; Beta title. One per line"), std::string::npos);
}

struct SummaryCase {
    const char* name;
    std::optional<std::string> reply;
    std::optional<std::string> expected; // nothing = no written notes
};
class ShowNotesSummary : public ::testing::TestWithParam<SummaryCase> {};
TEST_P(ShowNotesSummary, JudgesTheReply) {
    ScriptedModel model;
    model.summary = GetParam().reply;
    const auto notes = ShowNotesWriter::written(segmentsOf(1, 5), 0, "", ShowNotes{}, {}, model.ask());
    // A fatal check, so that the dereference below happens only when both sides hold a value.
    ASSERT_EQ(notes.has_value(), GetParam().expected.has_value());
    if (notes) {
        EXPECT_EQ(notes->summary, *GetParam().expected);
    }
    EXPECT_EQ(model.countOf("You write podcast episode titles."), 3u); // titles are asked before judging
}
// Length is judged on the raw reply: 20 characters are refused, while "Summary: twelve chars" has
// 9 + 12 = 21 and passes, although only 12 remain without the label. Labels match in any letter
// case, and a second one behind the first is removed too.
INSTANTIATE_TEST_SUITE_P(
    Table, ShowNotesSummary,
    ::testing::Values(SummaryCase{"NoReply", std::nullopt, std::nullopt},
                      SummaryCase{"TwentyCharacters", std::string(20, 's'), std::nullopt},
                      SummaryCase{"LabelCountsBeforeRemoval", "Summary: twelve chars", "twelve chars"},
                      SummaryCase{"LabelsInOrder", "EPISODE SUMMARY: Summary:  Both labels go here.",
                                  "Both labels go here."},
                      SummaryCase{"DescriptionLabel", "episode description:\tA fine episode about tiers.",
                                  "A fine episode about tiers."}),
    tessary::testing::CaseName());

// --- The model's availability and transport ----------------------------

TEST(LanguageModelAvailability, ReasonsInOrder) {
    // The result is a reason for refusal, and no value means the model may be used. An unset
    // address gets a reason of its own, different from the one for a wrong address.
    EXPECT_EQ(language_model::unavailableReason(""),
              "written show notes need a local language model (set TESSARY_LANGUAGE_MODEL_URL)");
    // The host is judged as a whole, so a name that merely begins with a loopback address is
    // refused, and so is a private network address. Wrong schemes and unreadable addresses share
    // the same reason.
    for (const char* url : {"http://example.com/v1", "http://10.0.0.1:8080/v1", "ftp://127.0.0.1/v1", "not a url",
                            "http://127.0.0.1.evil.example/v1", "http://[::2]:80/v1", "file:///tmp/x"}) {
        EXPECT_EQ(language_model::unavailableReason(url), "the language model address must be on this computer") << url;
    }
    // The whole 127 block counts as loopback, both http and https are accepted, and a trailing
    // slash does no harm.
    for (const char* url : {"http://127.0.0.1:8080/v1", "http://localhost:11434/v1", "https://[::1]:8443/v1",
                            "http://127.1.2.3/v1/"}) {
        EXPECT_FALSE(language_model::unavailableReason(url)) << url;
    }
}

TEST(LanguageModelAvailability, UnsetOrRemoteVariableGivesTheDraftWithoutAQuestion) {
    const auto words = timedWords(repeated("Pricing tiers confuse new customers.", 4), 0, 1.0);
    // The cast gives the braced list one element type, since a bare nullptr beside string literals
    // would not deduce. Null stands for an unset variable, which must act like an empty one.
    for (const char* value : {static_cast<const char*>(nullptr), "", "http://192.168.1.20:8080/v1"}) {
        ScopedVariable variable(language_model::urlVariable, value);
        ScriptedModel model;
        // A working ask function is passed in, yet it must stay unused, because the address
        // decides before any question is put.
        const auto notes = ShowNotesWriter::write(words, 20, 0, "", {}, model.ask());
        ASSERT_TRUE(notes);
        EXPECT_FALSE(notes->written);
        EXPECT_TRUE(model.questions.empty());
        EXPECT_TRUE(ShowNotesWriter::modelUnavailableReason());
    }
    ScopedVariable none(language_model::urlVariable, nullptr);
    // Without words there is nothing to draft from, so the result is no notes at all instead of
    // empty ones.
    EXPECT_FALSE(ShowNotesWriter::write({}, 20, 0, "", {}, {}));
}

// A loopback HTTP server speaking chat completions.
class ChatServer {
public:
    // Members are initialised in declaration order, so the reply function, the mutex and the lists
    // exist before server_ gets a handler that reaches them through `this`.
    explicit ChatServer(std::function<std::string(const nlohmann::json&)> reply)
        : reply_(std::move(reply)), server_([this](const std::string& data) { return answer(data); }) {}

    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/v1"; }
    // Returns a copy made under the lock, so a test can read it while the server goes on
    // recording.
    std::vector<nlohmann::json> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> paths() {
        std::lock_guard lock(mutex_);
        return paths_;
    }

private:
    std::string answer(const std::string& data) {
        try {
            // The 4 skips the blank line that ends the headers. If it is missing, npos + 4 wraps
            // round to 3, and the rest of the request line fails to parse as JSON, which leads to
            // the 400 reply.
            const auto request = nlohmann::json::parse(data.substr(data.find("\r\n\r\n") + 4));
            {
                // The lock is released before reply_ runs. Both lists grow together under it, so
                // the same index in each belongs to the same request.
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
                // Searching from index 5 passes the space after "POST", so the cut falls before
                // the HTTP version and leaves method and path.
                paths_.push_back(data.substr(0, data.find(' ', 5)));
            }
            // nlohmann reads a list of pairs that start with a string as an object and other lists
            // as arrays, so the extra brace level makes `choices` an array with one object.
            const std::string body =
                nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", reply_(request)}}}}}}}.dump();
            return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body;
        } catch (const std::exception&) {
            // Exceptions thrown by reply_ also end here, by which time the request is already
            // recorded.
            return "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
    }

    std::function<std::string(const nlohmann::json&)> reply_;
    std::mutex mutex_;
    std::vector<nlohmann::json> requests_;
    std::vector<std::string> paths_;
    tessary::testing::LoopbackHTTPServer server_; // last: stops serving before the rest goes
};

TEST(LanguageModelServer, WritesNotesThroughALoopbackChatServer) {
    ChatServer server([](const nlohmann::json& request) -> std::string {
        const std::string system = request["messages"][0]["content"];
        // The blanks in front and the line break at the end check that outer whitespace does not
        // hide the labels.
        if (system.starts_with("You help a podcast editor.")) return "  TOPIC: Pricing tiers\nPOINT: Keep tiers few.\n";
        if (system.starts_with("You write show notes")) return "Summary: The episode explains pricing tiers clearly.";
        // Five acceptable titles at once keep it to a single title question, which the request
        // count below relies on.
        return "Tiers That Sell\nPricing Without Pain\nThree Tiers Are Enough\nThe Middle Option\nAnchors and Decoys";
    });
    // The temporary string lives until the constructor has returned, so the pointer is valid for
    // that call only.
    ScopedVariable variable(language_model::urlVariable, server.url().c_str());
    // Must not reach a proxy even when one is configured.
    ScopedVariable proxy("http_proxy", "http://192.0.2.1:9");
    const auto words = timedWords(repeated("Pricing tiers confuse new customers.", 4), 0, 1.0);
    // No ask function is passed, so the questions go to the server named by the variable.
    const auto notes = ShowNotesWriter::write(words, 20, 0, "Show", {});
    ASSERT_TRUE(notes);
    EXPECT_TRUE(notes->written);
    EXPECT_EQ(notes->summary, "The episode explains pricing tiers clearly.");
    EXPECT_EQ(notes->titles.size(), 5u);
    ASSERT_EQ(notes->timestamps.size(), 1u);
    EXPECT_EQ(notes->timestamps[0].title, "Pricing tiers");
    EXPECT_EQ(notes->keyPoints, std::vector<std::string>{"Keep tiers few."});

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u); // one segment, the summary, one title question
    for (const auto& request : requests) {
        ASSERT_EQ(request["messages"].size(), 2u);
        EXPECT_EQ(request["messages"][0]["role"], "system");
        EXPECT_EQ(request["messages"][1]["role"], "user");
        EXPECT_FALSE(request.contains("temperature"));
    }
    EXPECT_EQ(server.paths()[0], "POST /v1/chat/completions");
}

TEST(LanguageModelServer, NoAnswerGivesNothing) {
    // A port nobody listens on: the question fails quietly.
    ChatServer probe([](const nlohmann::json&) { return std::string(); });
    const std::string url = probe.url();
    EXPECT_FALSE(language_model::ask("http://127.0.0.1:1/v1", "i", "p"));
    EXPECT_FALSE(language_model::ask("http://example.com/v1", "i", "p")); // refused before any connection
    // An empty reply is still an answer, so it gives an empty string, unlike the failed calls
    // above, which give no value.
    EXPECT_EQ(language_model::ask(url, "i", "p"), std::optional<std::string>(""));
}

} // namespace
} // namespace tessary
