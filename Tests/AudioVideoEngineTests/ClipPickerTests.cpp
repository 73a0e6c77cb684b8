#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AudioVideoEngine/Podcast/PodcastEdits.h"

using namespace tessary;

namespace {

// `count` words, one every `spacing` seconds, each `length` long, named wK;
// words whose index is in `marks` get that punctuation.
std::vector<CaptionWord> transcript(int count, double spacing, double length, std::vector<std::pair<int, char>> marks = {}) {
    std::vector<CaptionWord> words;
    for (int k = 0; k < count; ++k) {
        std::string text = "w" + std::to_string(k);
        for (const auto& [index, mark] : marks) {
            if (index == k) text += mark;
        }
        words.push_back({text, k * spacing, k * spacing + length});
    }
    return words;
}

std::string joinedNames(int first, int last) {
    std::string out;
    for (int k = first; k <= last; ++k) out += (k > first ? " w" : "w") + std::to_string(k);
    return out;
}

} // namespace

TEST(ClipPickerLiveliest, PicksTheSentenceWindowWithMostWordsAndQuestions) {
    // Twenty words, one a second, each 0.5 s; sentences of five words start at 0, 5, 10 and 15 s.
    const std::vector<std::pair<int, char>> sentences{{4, '.'}, {9, '.'}, {14, '.'}, {19, '.'}};
    auto with = [&](std::vector<std::pair<int, char>> extra) {
        auto marks = sentences;
        for (const auto& [index, mark] : extra) {
            std::erase_if(marks, [&](const auto& m) { return m.first == index; });
            marks.push_back({index, mark});
        }
        return transcript(20, 1, 0.5, marks);
    };
    struct Case {
        const char* name;
        std::vector<CaptionWord> words;
        double duration;
        double length;
        double start;
    };
    const Case cases[] = {
        {"equal windows keep the first, the lead clamped at 0", with({}), 30, 5, 0},
        {"a question mark adds two", with({{7, '?'}}), 30, 5, 4.75},
        {"so does an exclamation mark", with({{12, '!'}}), 30, 5, 9.75},
        {"a window past the end of the audio is never chosen", with({{17, '!'}}), 19.5, 5, 0},
        {"one that ends exactly at the end is", with({{17, '!'}}), 20, 5, 14.75},
        {"a word ending after the window does not count", with({{9, '?'}}), 30, 4.3, 0},
        {"a word ending exactly at its end does", with({{9, '?'}}), 30, 4.5, 4.75},
        {"eight words are too few", transcript(8, 1, 0.5, {{1, '?'}, {5, '?'}}), 30, 2, 0},
        {"audio at most 1 s longer than the clip", with({{7, '?'}}), 6, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(ClipPicker::liveliestStart(c.words, c.duration, c.length), c.start);
    }
}

TEST(ClipPickerLoudest, SlidesAWindowOverTheLevels) {
    struct Case {
        const char* name;
        std::vector<float> levels;
        double step;
        double length;
        double start;
    };
    const Case cases[] = {
        {"the loudest window", {0, 0, 1, 5, 5, 0, 0}, 0.5, 1.0, 1.5},
        {"the window length is cut to whole steps", {0, 0, 1, 5, 5, 0, 0}, 0.5, 1.25, 1.5},
        {"equal windows keep the first", {5, 5, 0, 5, 5}, 1, 2, 0},
        {"exactly as many levels as the window", {1, 2, 3, 9}, 0.5, 2, 0},
        {"fewer levels than the window", {1, 9}, 0.5, 2, 0},
        {"a window shorter than one step", {1, 9, 9}, 0.5, 0.4, 0},
        {"a gain under 0.000001 does not count", {1.0f, 1.0000005f}, 0.5, 0.5, 0},
        {"a gain over it does", {1.0f, 1.000002f}, 0.5, 0.5, 0.5},
        {"negative levels (dB) work the same", {-60, -20, -18, -50}, 2, 4, 2},
        {"a zero step", {1, 2, 3}, 0, 1, 0},
        {"a negative step", {1, 2, 3}, -1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(ClipPicker::loudestStart(c.levels, c.step, c.length), c.start);
    }
}

TEST(ClipPickerBestMoments, ChoosesClearWindowsBestFirstReturnsThemInTimeOrder) {
    // Forty words every 0.5 s, each 0.375 s (times exact in binary); sentences
    // of five words; the third sentence is a question. Every window of two
    // sentences spans 4.875 s, the one nearest 5 s; the question window scores
    // highest, the one before it next, then the rest equally.
    std::vector<std::pair<int, char>> marks;
    for (int k = 4; k < 40; k += 5) marks.push_back({k, k == 14 ? '?' : '.'});
    const std::vector<CaptionWord> words = transcript(40, 0.5, 0.375, marks);
    const auto moment = [&](int first, int last, double duration) {
        return ClipPicker::Moment{std::max(words[static_cast<std::size_t>(first)].start - 0.25, 0.0),
                                  std::min(words[static_cast<std::size_t>(last)].end + 0.35, duration), [&] {
                                      std::string text;
                                      for (int k = first; k <= last; ++k) text += (k > first ? " " : "") + words[static_cast<std::size_t>(k)].text;
                                      return text;
                                  }()};
    };
    struct Case {
        const char* name;
        int count;
        double duration;
        std::vector<ClipPicker::Moment> moments;
    };
    const Case cases[] = {
        // The window before the question overlaps it; the three equal ones
        // next to it are within 1 s; the first clear one fills the place.
        {"two", 2, 30, {moment(10, 19, 30), moment(25, 34, 30)}},
        {"one", 1, 30, {moment(10, 19, 30)}},
        {"no more than fit", 5, 30, {moment(10, 19, 30), moment(25, 34, 30)}},
        {"the end stops at the audio's end", 2, 17.5, {moment(10, 19, 17.5), moment(25, 34, 17.5)}},
        {"none asked", 0, 30, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClipPicker::bestMoments(words, c.duration, c.count, 5), c.moments);
    }
    EXPECT_EQ(moment(25, 34, 17.5).end, 17.5);
    EXPECT_TRUE(ClipPicker::bestMoments(std::vector<CaptionWord>(words.begin(), words.begin() + 12), 30, 3, 5).empty());
}

TEST(ClipPickerBestMoments, LongPausesCostAWindow) {
    // Two groups of ten words with the same span (4.875 s); the first has a
    // 2.125 s gap inside, so the later, evenly spoken group wins.
    std::vector<CaptionWord> words;
    for (double start : {0.0, 0.25, 0.5, 0.75, 1.0, 3.5, 3.75, 4.0, 4.25, 4.5}) words.push_back({"a", start, start + 0.375});
    for (int k = 0; k < 10; ++k) words.push_back({"b", 20 + 0.5 * k, 20 + 0.5 * k + 0.375});
    words[4].text = "a.";
    words[9].text = "a.";
    words[14].text = "b.";
    words[19].text = "b.";
    const auto best = ClipPicker::bestMoments(words, 40, 1, 5);
    ASSERT_EQ(best.size(), 1u);
    EXPECT_EQ(best[0].start, 19.75);
    const auto both = ClipPicker::bestMoments(words, 40, 2, 5);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].start, 0); // time order
    EXPECT_EQ(both[1].start, 19.75);
}

TEST(ClipPickerBestMoments, WithoutPunctuationOnlyTheWholeTranscript) {
    // Twenty words over 19.5 s: the only window is all of it, when it spans
    // between half and 1.2 times the clip length.
    const std::vector<CaptionWord> words = transcript(20, 1, 0.5);
    const ClipPicker::Moment whole{0, 19.5 + 0.35, joinedNames(0, 19)};
    EXPECT_EQ(ClipPicker::bestMoments(words, 60, 3, 20), std::vector<ClipPicker::Moment>{whole});
    EXPECT_EQ(ClipPicker::bestMoments(words, 60, 3, 39), std::vector<ClipPicker::Moment>{whole}); // 19.5 >= 19.5
    EXPECT_TRUE(ClipPicker::bestMoments(words, 60, 3, 40).empty());                              // shorter than half
    EXPECT_TRUE(ClipPicker::bestMoments(words, 60, 3, 16).empty());                              // longer than 1.2 times
}
