/*
 * Checks how filler words are taken out of a podcast's captions and audio, from single words up to
 * sound hidden inside them. Recognition works on normalised text; the plan built on it drops
 * fillers and stutters, repairs punctuation and capitals, and returns the time ranges to cut with
 * the remaining words moved earlier. A separate search over speech frames finds held sounds that
 * the captions don't show, and ranges of that kind are what the plan takes as its third argument.
 * The tests are tables of small inputs made by the builders below, with all times in seconds.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "AudioVideoEngine/Podcast/PodcastEdits.h"

using namespace tessary;

namespace {

// Start and end are absolute times in the recording, not a start and a length.
CaptionWord w(std::string text, double start, double end) { return {std::move(text), start, end}; }

// Words 0.3 s long, one every 0.4 s, so every pause is 0.1 s.
std::vector<CaptionWord> spoken(std::initializer_list<const char*> texts) {
    // This spacing keeps timing out of the text cases: 0.3 s is short enough for a filler, and a
    // 0.1 s pause is short enough for two equal words to count as a stutter.
    std::vector<CaptionWord> words;
    double t = 0;
    for (const char* text : texts) {
        words.push_back(w(text, t, t + 0.3));
        t += 0.4;
    }
    return words;
}

std::vector<std::string> texts(const std::vector<CaptionWord>& words) {
    std::vector<std::string> out;
    for (const CaptionWord& word : words) out.push_back(word.text);
    return out;
}

using Frame = FillerRemover::SpeechFrame;

// Speech frames: quiet (-80 dB) except where set.
struct Frames {
    // One entry per 0.02 s, so frame 10 begins at 0.2 s. The first value is the loudness in dB,
    // the second the brightness.
    std::vector<Frame> frames;
    explicit Frames(std::size_t count) : frames(count, Frame{-80, 0}) {}
    // Fills [begin, end) with one unchanging frame, the mark of a held sound. It returns the
    // object so that calls can be chained, with later calls overwriting earlier ones; `end` must
    // not exceed the count given at construction.
    Frames& steady(std::size_t begin, std::size_t end, float level = -30) {
        for (std::size_t f = begin; f < end; ++f) frames[f] = {level, -10};
        return *this;
    }
    // Voiced but never steady: the brightness swings by 15 dB.
    Frames& spoken(std::size_t begin, std::size_t end, float level = -20) {
        // Neighbouring frames always differ: odd ones have the given level and brightness 0, even
        // ones lie 6 dB lower with brightness -15. A level of -12 therefore alternates between -12
        // and -18.
        for (std::size_t f = begin; f < end; ++f) frames[f] = {f % 2 ? level : level - 6, f % 2 ? 0.0f : -15.0f};
        return *this;
    }
};

} // namespace

TEST(FillerRemover, NormalisesAndRecognisesFillers) {
    struct Case {
        const char* text;
        const char* normalized;
        bool filler;
    };
    // Normalising lowers the case, straightens curly apostrophes and strips punctuation and blanks
    // from the ends only, so "um-hm" keeps its hyphen and is no filler. Longer spellings such as
    // "errm" count, but a single "m" doesn't.
    const Case cases[] = {
        {"Um,", "um", true},     {"UHM", "uhm", true},   {"uh...", "uh", true},   {"Ahh!", "ahh", true},
        {"er", "er", true},      {"errm", "errm", true}, {"hmm", "hmm", true},    {"mm", "mm", true},
        {"Mmm", "mmm", true},    {"huh", "huh", true},   {"m", "m", false},       {"um-hm", "um-hm", false},
        {"hum", "hum", false},   {"umbrella", "umbrella", false}, {"\"uh\"", "uh", true}, {" \tuh ", "uh", true},
        {"It\u2019s", "it's", false}, {"\u00ABUm\u00BB", "um", true}, {"", "", false}, {"...", "", false},
        {"$um", "$um", false},   // symbols are not punctuation
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FillerRemover::normalized(c.text), c.normalized);
        // isFiller is given normalised text here, as the plan's comparisons also depend on that
        // form.
        EXPECT_EQ(FillerRemover::isFiller(FillerRemover::normalized(c.text)), c.filler);
    }
    EXPECT_EQ(FillerRemover::stutterWords().size(), 25u);
    // The entries use the straight apostrophe, so a word spelt with a curly one is found only
    // after normalising.
    EXPECT_TRUE(FillerRemover::stutterWords().contains("we're"));
}

TEST(FillerRemoverPlan, RemovesFillersAndStuttersAndRepairsTheText) {
    struct Case {
        const char* name;
        std::vector<CaptionWord> words;
        bool removeRepeats;
        std::vector<std::string> kept;
        std::map<std::string, int> removed;
    };
    // In "so um. next" the filler goes, its full stop moves to "so", and "next" now opens a
    // sentence and becomes "Next". A stutter loses its earlier copies and keeps the last; if the
    // lost copy opened the list, the survivor takes a capital, as in "It's fine". Variants are
    // counted under one label, so "umm" and "uhm" give two for "um". The last rows fix the longest
    // filler: 0.9 s is removed, while 1.0 s is taken for misheard speech and stays.
    const Case cases[] = {
        {"a filler's full stop moves back", spoken({"so", "um.", "next"}), true, {"so.", "Next"}, {{"um", 1}}},
        {"a comma gives way to it", spoken({"well,", "um.", "next"}), true, {"well.", "Next"}, {{"um", 1}}},
        {"a question mark already there stays", spoken({"really?", "um.", "next"}), true, {"really?", "Next"}, {{"um", 1}}},
        {"a filler first capitalises the next word", spoken({"um", "hello", "there"}), true, {"Hello", "there"}, {{"um", 1}}},
        {"a filler after a sentence end", spoken({"Done.", "uh", "\u00E9lan"}), true, {"Done.", "\u00C9lan"}, {{"uh", 1}}},
        {"an empty word keeps the capital for later", spoken({"um", "", "next"}), true, {"", "Next"}, {{"um", 1}}},
        {"labels", spoken({"ahh", "umm", "uhm", "hmm", "er", "erm", "mm", "huh", "ok"}), true, {"Ok"},
         {{"uh", 1}, {"um", 2}, {"hmm", 1}, {"er", 1}, {"erm", 1}, {"mm", 1}, {"huh", 1}}},
        {"a questioning huh stays", spoken({"Huh?", "really"}), true, {"Huh?", "really"}, {}},
        {"a stutter loses its first word", spoken({"I", "I", "think"}), true, {"I", "think"}, {{"repeated words", 1}}},
        {"a triple stutter loses two", spoken({"I", "I", "I", "think"}), true, {"I", "think"}, {{"repeated words", 2}}},
        {"punctuation between repeats keeps both", spoken({"I.", "I", "think"}), true, {"I.", "I", "think"}, {}},
        {"a comma too", spoken({"the,", "the"}), true, {"the,", "the"}, {}},
        {"curly apostrophes compare equal", spoken({"it\u2019s", "it's", "fine"}), true, {"It's", "fine"}, {{"repeated words", 1}}},
        {"only short function words stutter", spoken({"very", "very", "good"}), true, {"very", "very", "good"}, {}},
        {"repeats kept when not asked", spoken({"I", "I", "think", "um"}), false, {"I", "I", "think"}, {{"um", 1}}},
        {"a 0.6 s pause is no stutter", {w("the", 0, 0.3), w("the", 0.9, 1.2)}, true, {"the", "the"}, {}},
        {"a 0.59 s pause is", {w("the", 0, 0.3), w("the", 0.89, 1.2)}, true, {"The"}, {{"repeated words", 1}}},
        {"nothing to remove", spoken({"Hello", "world."}), true, {"Hello", "world."}, {}},
        // A read sentence the recogniser heard as one long "hm".
        {"a filler longer than a filler can be stays", {w("so", 0, 0.3), w("hm", 0.32, 2.55), w("next", 2.6, 2.9)}, true,
         {"so", "hm", "next"}, {}},
        {"a 1.0 s um stays too", {w("um", 0, 1.0), w("next", 1.1, 1.4)}, true, {"um", "next"}, {}},
        {"a held 0.9 s umm goes", {w("umm", 0, 0.9), w("next", 1.1, 1.4)}, true, {"Next"}, {{"um", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No hidden ranges are passed, so the removed counts come from the words alone.
        const FillerRemover::Plan plan = FillerRemover::plan(c.words, c.removeRepeats, {});
        EXPECT_EQ(texts(plan.words), c.kept);
        EXPECT_EQ(plan.removed, c.removed);
        // The plan's count has to equal the sum over all labels, repeated words included.
        int total = 0;
        for (const auto& entry : c.removed) total += entry.second;
        EXPECT_EQ(plan.count(), total);
    }
}

TEST(FillerRemoverPlan, CutsAndRetiming) {
    struct Case {
        const char* name;
        std::vector<CaptionWord> words;
        std::vector<TimeRange> hidden;
        std::vector<TimeRange> cuts;
    };
    // A removed filler takes a short pause after it along: from 1.3 to 1.5 is 0.2 s and is cut,
    // from 1.3 to 1.8 is 0.5 s and stays. That is also why "um" and "uh" 0.3 s apart become the
    // single cut 1 to 1.7. Hidden ranges may arrive in any order; they come out sorted among the
    // word cuts, and one that starts 0.01 s after a cut joins it.
    const Case cases[] = {
        {"fillers 0.3 s apart make one cut", {w("um", 1, 1.2), w("uh", 1.5, 1.7), w("next", 3, 3.5)}, {}, {{1, 1.7}}},
        {"fillers 0.5 s apart make two", {w("um", 1, 1.2), w("uh", 1.7, 1.9), w("next", 3, 3.5)}, {}, {{1, 1.2}, {1.7, 1.9}}},
        {"a short pause goes with the filler", {w("um", 1, 1.3), w("next", 1.5, 2)}, {}, {{1, 1.5}}},
        {"a long pause stays", {w("um", 1, 1.3), w("next", 1.8, 2)}, {}, {{1, 1.3}}},
        {"a filler of no length cuts nothing", {w("um", 1, 1), w("next", 2, 3)}, {}, {}},
        {"a hidden range within 0.02 s merges", {w("um", 1, 1.3), w("next", 2, 3)}, {{1.31, 1.5}}, {{1, 1.5}}},
        {"hidden ranges are sorted in", {w("a", 0, 1), w("um", 5, 5.5), w("b", 7, 8)}, {{7.2, 7.6}, {0.2, 0.5}},
         {{0.2, 0.5}, {5, 5.5}, {7.2, 7.6}}},
        {"an empty word list keeps the hidden ranges", {}, {{1, 2}}, {{1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FillerRemover::Plan plan = FillerRemover::plan(c.words, true, c.hidden);
        // Must stop the test on a mismatch, because the loop indexes both lists.
        ASSERT_EQ(plan.cuts.size(), c.cuts.size());
        for (std::size_t i = 0; i < c.cuts.size(); ++i) {
            // Allows a difference of a few units in the last place, enough for the rounding of
            // decimal times.
            EXPECT_DOUBLE_EQ(plan.cuts[i].start, c.cuts[i].start);
            EXPECT_DOUBLE_EQ(plan.cuts[i].end, c.cuts[i].end);
        }
        if (!c.hidden.empty()) {
            // Counts the ranges handed in, not the cuts that result, so a range that merged into a
            // filler's cut is still counted.
            EXPECT_EQ(plan.removed.at("unspoken um/uh"), static_cast<int>(c.hidden.size()));
        }
    }

    // A word after a 1.5 s cut moves 1.5 s earlier.
    const std::vector<TimeRange> held{{1, 2.5}};
    // The cut starts exactly where "a" ends, so "a" keeps its times, while "b" goes from 2.9 to
    // 1.4 and from 3.4 to 1.9.
    const auto moved = FillerRemover::plan(std::vector<CaptionWord>{w("a", 0, 1), w("b", 2.9, 3.4)}, true, held);
    ASSERT_EQ(moved.words.size(), 2u);
    EXPECT_EQ(moved.words[0], w("a", 0, 1));
    EXPECT_DOUBLE_EQ(moved.words[1].start, 1.4);
    EXPECT_DOUBLE_EQ(moved.words[1].end, 1.9);
    EXPECT_DOUBLE_EQ(moved.secondsRemoved(), 1.5);

    // A word swallowed by a cut keeps 0.02 s.
    const std::vector<TimeRange> hidden{{0.5, 2.5}};
    // The cut runs from 0.5 to 2.5. The end of "a" at 1 falls inside it and moves back to 0.5;
    // both ends of "b" fall inside and land on 0.5 as well, and its end is then pushed out to 0.52
    // so that the word keeps some length.
    const auto squeezed = FillerRemover::plan(std::vector<CaptionWord>{w("a", 0, 1), w("b", 1, 2)}, true, hidden);
    ASSERT_EQ(squeezed.words.size(), 2u);
    EXPECT_DOUBLE_EQ(squeezed.words[0].end, 0.5);
    EXPECT_DOUBLE_EQ(squeezed.words[1].start, 0.5);
    EXPECT_DOUBLE_EQ(squeezed.words[1].end, 0.52);
    EXPECT_EQ(squeezed.count(), 1);
    EXPECT_DOUBLE_EQ(squeezed.secondsRemoved(), 2.0);

    // A reversed range removes no time before a word: only the two real cuts
    // before b (1 s each) move it.
    const std::vector<TimeRange> reversed{{2, 3}, {5, 4}, {6, 7}};
    // The range from 5 to 4 has to count as zero. Counted as -1 s it would cancel one of the real
    // cuts and leave "b" at 9 instead of 8.
    const auto skewed = FillerRemover::plan(std::vector<CaptionWord>{w("a", 0, 1), w("b", 10, 11)}, true, reversed);
    ASSERT_EQ(skewed.words.size(), 2u);
    EXPECT_DOUBLE_EQ(skewed.words[1].start, 8);
    EXPECT_DOUBLE_EQ(skewed.words[1].end, 9);

    const auto empty = FillerRemover::plan({}, true, {});
    // Empty input gives the default plan, with no words, cuts or labels.
    EXPECT_EQ(empty, FillerRemover::Plan{});
    EXPECT_EQ(empty.count(), 0);
    EXPECT_EQ(empty.secondsRemoved(), 0);
}

TEST(FillerRemoverPlan, CutsNeverReachIntoAKeptWord) {
    // Recognisers' times can make a filler abut or overlap the words beside
    // it: the cut keeps to the filler's own span minus the overlap.
    struct Case {
        const char* name;
        std::vector<CaptionWord> words;
        std::vector<TimeRange> cuts;
    };
    // Kept words win over the cut on both sides. With "reso" ending at 1.1, the cut for "uh"
    // starts there instead of at 1.0, and it ends at 1.3 because the short pause goes too. With
    // "next" starting at 1.25, the cut for "um" ends there and not at 1.4. A filler wholly inside
    // a kept word leaves nothing to cut. Removed words don't limit each other, so the overlap of
    // "um" and "uh" in the last row does not split their cut.
    const Case cases[] = {
        {"abutting on both sides", {w("sem", 0.5, 1.0), w("uh", 1.0, 1.2), w("blance", 1.2, 1.7)}, {{1.0, 1.2}}},
        {"overlapping the word before", {w("reso", 0.5, 1.1), w("uh", 1.0, 1.2), w("nant", 1.3, 1.7)}, {{1.1, 1.3}}},
        {"overlapping the word after", {w("so", 0.5, 0.9), w("um", 1.0, 1.4), w("next", 1.25, 1.7)}, {{1.0, 1.25}}},
        {"inside a longer word", {w("resonant", 0.5, 1.5), w("uh", 0.9, 1.1), w("next", 1.6, 2.0)}, {}},
        {"a stutter's first word", {w("the", 0.5, 0.8), w("the", 0.7, 1.0), w("end", 1.1, 1.3)}, {{0.5, 0.7}}},
        {"removed words side by side stay one cut", {w("so", 0.5, 0.9), w("um", 0.85, 1.1), w("uh", 1.05, 1.3), w("next", 1.25, 1.7)},
         {{0.9, 1.25}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FillerRemover::Plan plan = FillerRemover::plan(c.words, true, {});
        // For the filler inside "resonant" both lists are empty, so this size check is the whole
        // test of that row.
        ASSERT_EQ(plan.cuts.size(), c.cuts.size());
        for (std::size_t i = 0; i < c.cuts.size(); ++i) {
            EXPECT_DOUBLE_EQ(plan.cuts[i].start, c.cuts[i].start);
            EXPECT_DOUBLE_EQ(plan.cuts[i].end, c.cuts[i].end);
        }
    }
}

// A range comes back only when everything agrees: the word lasts much longer than its letters
// suggest, exactly one steady run stands out in it, and enough other voiced sound remains to be
// the word itself. Most rows break a single condition and expect nothing.
TEST(FillerRemoverHidden, FindsOneSteadyHeldSoundInALongWord) {
    // The word "word" (expected 0.41 s) spans 0.2 to 1.4 s, frames 10 to 70.
    // Spoken part: frames 10-19; held sound: frames 25-44 (0.4 s).
    const CaptionWord word = w("word", 0.2, 1.4);
    struct Case {
        const char* name;
        Frames frames;
        std::vector<CaptionWord> words;
        std::vector<TimeRange> ranges;
    };
    // Frames turn into seconds at 0.02 s each, so frames 22 and 57 give 0.44 and 1.14. A word
    // ending at 1.2 has frames up to 60, and 45 + 15 / 2 = 52 gives 1.04. If speech follows the
    // held sound, the cut stops halfway to that speech: in "fairchild" the gaps 18 to 21 and 40 to
    // 43 give frames 19 and 41, so 0.38 to 0.82. The expected length grows with the letters, so
    // 1.0 s is long for nine letters but not for ten.
    const Case cases[] = {
        // Cut from halfway between the spoken part and the held sound (frame 22)
        // to halfway to the end of the word's frames (45 + 25 / 2 = frame 57).
        {"one held sound", Frames(100).spoken(10, 20).steady(25, 45), {word}, {{0.44, 1.14}}},
        {"the word's own times bound the cut", Frames(100).spoken(10, 20).steady(25, 45), {w("word", 0.2, 0.89)}, {{0.44, 0.89}}},
        {"two steady candidates: none", Frames(100).steady(10, 20).steady(25, 45), {word}, {}},
        {"the other run too short to be the word: none", Frames(100).spoken(10, 13).steady(25, 45), {word}, {}},
        {"a steady run over 1 s is speech: none", Frames(150).spoken(10, 20).steady(25, 85), {w("word", 0.2, 2.2)}, {}},
        {"long enough for four letters", Frames(100).spoken(10, 20).steady(25, 45), {w("word", 0.2, 1.2)}, {{0.44, 1.04}}},
        {"not long for ten letters: none", Frames(100).spoken(10, 20).steady(25, 45), {w("longerword", 0.2, 1.2)}, {}},
        {"a written filler is plan's job: none", Frames(100).spoken(10, 20).steady(25, 45), {w("umm", 0.2, 1.4)}, {}},
        {"fewer than 51 frames: none", Frames(50).spoken(10, 20).steady(25, 45), {word}, {}},
        {"no frame above -60 dB: none", Frames(100), {word}, {}},
        // A merged name whose long vowel is as loud as the rest of it.
        {"a held run as loud as the word's voiced runs: none",
         Frames(100).spoken(10, 18, -12).steady(21, 40, -12).spoken(43, 58, -12), {w("fairchild", 0.2, 1.2)}, {}},
        {"the same run well below them is cut",
         Frames(100).spoken(10, 18, -12).steady(21, 40, -24).spoken(43, 58, -12), {w("fairchild", 0.2, 1.2)}, {{0.38, 0.82}}},
        // A nasal held for a consonant's length, quieter than the vowels
        // round it, inside a slowly spoken word: part of the word.
        {"a short nasal inside a real word: none",
         Frames(100).spoken(10, 18, -12).steady(19, 28, -18).spoken(29, 59, -12), {w("semblance", 0.2, 1.2)}, {}},
        {"one range per word, in word order", Frames(200).spoken(10, 20).steady(25, 45).spoken(110, 120).steady(125, 145),
         {word, w("other", 1.5, 2.0), w("again", 2.2, 3.4)}, {{0.44, 1.14}, {2.44, 3.14}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The builder only wraps the list; the search takes the plain vector, whose index 0 is the
        // start of the recording.
        const auto ranges = FillerRemover::hiddenFillerCuts(c.words, c.frames.frames);
        ASSERT_EQ(ranges.size(), c.ranges.size());
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            // These times come from frame numbers multiplied by the frame length, so they are
            // compared with a fixed tolerance far below one frame.
            EXPECT_NEAR(ranges[i].start, c.ranges[i].start, 1e-9);
            EXPECT_NEAR(ranges[i].end, c.ranges[i].end, 1e-9);
        }
    }
}
