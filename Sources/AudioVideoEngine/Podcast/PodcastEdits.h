#pragma once

#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "AudioVideoEngine/Speech/Chapters.h"
#include "AudioVideoEngine/Speech/Transcriber.h"

namespace tessary {

// A half-open stretch of audio, [start, end) in seconds.
struct TimeRange {
    double start = 0;
    double end = 0;

    friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

// What to cut so an episode sounds as if the speaker never hesitated: written
// fillers (um, uh, er, hmm…), stutter repeats of short function words, and
// held sounds hidden inside a longer word. Pure functions.
class FillerRemover {
public:
    FillerRemover() = delete;

    static constexpr double frameSeconds = 0.02; // frame k covers [k, k + 1) × 0.02 s

    // The 25 normalised words that may be stutter-repeated ("i", "we", "the"…).
    static const std::set<std::string, std::less<>>& stutterWords();

    // One 20 ms frame of the episode.
    struct SpeechFrame {
        float levelDB = 0;
        float brightnessDB = 0; // energy of sample-to-sample differences relative to the frame's own

        friend bool operator==(const SpeechFrame&, const SpeechFrame&) = default;
    };

    struct Plan {
        std::vector<TimeRange> cuts;          // ascending, none closer than 0.02 s
        std::vector<CaptionWord> words;       // survivors, text repaired, re-timed to the cut audio
        std::map<std::string, int> removed;   // label → count

        int count() const;             // all removals
        double secondsRemoved() const; // total length of the cuts

        friend bool operator==(const Plan&, const Plan&) = default;
    };

    // Lower-cased, punctuation and spaces/tabs trimmed at both ends, "’" as "'".
    static std::string normalized(std::string_view text);
    // The normalised text is a filler (um, uhm, uh, ah, er, erm, hmm, mm, huh…).
    static bool isFiller(std::string_view normalizedText);

    // At most one range per word, in word order: a steady held sound that the
    // recogniser folded into a word far too long for its letters.
    static std::vector<TimeRange> hiddenFillerCuts(std::span<const CaptionWord> words, std::span<const SpeechFrame> frames);

    static Plan plan(std::span<const CaptionWord> words, bool removeRepeats, std::span<const TimeRange> hiddenFillers);
};

// Where a short clip of an episode starts. Pure functions.
class ClipPicker {
public:
    ClipPicker() = delete;

    struct Moment {
        double start = 0;
        double end = 0;
        std::string text; // the clip's words joined by single spaces

        friend bool operator==(const Moment&, const Moment&) = default;
    };

    // The sentence-aligned window of `length` seconds with the most words
    // (questions and exclamations count three), minus a 0.25 s lead; 0 when
    // nothing fits or there are fewer than 9 words.
    static double liveliestStart(std::span<const CaptionWord> words, double duration, double length);

    // The start (a multiple of `step`) of the window of `length` seconds with
    // the largest sum of `levels` (one per `step` seconds); 0 when the levels
    // do not cover more than one window or `step` is not positive.
    static double loudestStart(std::span<const float> levels, double step, double length);

    // bestMoments() needs at least this many words.
    static constexpr std::size_t minimumMomentWords = 13;

    // Up to `count` non-overlapping sentence-aligned windows of about `length`
    // seconds, best scored first (pace, questions, a short opening sentence,
    // few long pauses), returned in time order.
    static std::vector<Moment> bestMoments(std::span<const CaptionWord> words, double duration, int count, double length);
};

} // namespace tessary
