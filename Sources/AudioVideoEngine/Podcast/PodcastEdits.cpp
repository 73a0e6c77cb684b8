/*
 * Works out from timed caption words, 20 ms level frames and loudness levels which parts of a
 * recording to cut and where clips should begin; it returns times and text and touches no audio.
 * For cuts, hiddenFillerCuts() finds held sounds inside overlong words, and its ranges have the
 * form plan() takes as its last argument. plan() marks words for removal, turns them into merged
 * cuts, then repairs and re-times the remaining words through Shift. The clip functions are
 * independent of that path: two slide a window over words or levels, and bestMoments() scores
 * sentence-aligned windows and keeps the best that stay apart.
 */
#include "AudioVideoEngine/Podcast/PodcastEdits.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "AudioVideoEngine/Speech/SpeechText.h"

namespace tessary {

namespace {

using speechtext::endsSentence;
using speechtext::endsWithAnyOf;

// Filler removal
constexpr double kStutterPause = 0.6;      // a repeat closer than this is a stutter
constexpr double kSwallowedPause = 0.35;   // a shorter pause after a filler goes with it
constexpr double kMergeGap = 0.02;         // cuts this close become one
constexpr double kMinimumWordSeconds = 0.02;
// A written "filler" this long is a misrecognised stretch of real speech.
constexpr double kLongestFiller = 1.0;
// Hidden fillers
constexpr std::size_t kMinimumFrames = 51;
// Frames at or below this level are left out when the speaker's usual loudness is estimated, so
// long silences do not drag it down.
constexpr float kVoicedFloorDB = -60;
constexpr float kReferenceBelowDB = 20;
// A word must last this much longer than its letters suggest before it is searched for a held
// sound.
constexpr double kExtraSeconds = 0.2;
constexpr std::int64_t kMinimumSpanFrames = 12;
// Voiced runs under 3 frames (0.06 s) are dropped as blips and count neither as held sound nor as
// speech.
constexpr std::size_t kMinimumRunFrames = 3;
// A held "um" lasts a quarter second or more; shorter steady runs are
// consonants held in slow speech (the "m" of "semblance", the "n" of "resonant").
constexpr double kCandidateMinimum = 0.25;
constexpr double kCandidateMaximum = 1.0;
// Share of neighbouring frame pairs that must be steady, as returned by steadiness().
constexpr double kSteadyEnough = 0.8;
constexpr double kSpokenRun = 0.08;
constexpr double kMinimumHiddenCut = 0.12;
constexpr float kSteadyStepDB = 3;
// Limits the drift over a whole run, which the step limit alone would miss: ten steps of 2 dB each
// pass as steady but add up to 20 dB.
constexpr float kBrightnessSpreadDB = 9;
// A held filler sits below the word around it; a steady run as loud as the
// word's own voiced runs is part of the word (a long vowel, a merged name).
constexpr float kHeldBelowSpokenDB = 3;
// Clips
constexpr std::size_t kLivelyMinimumWords = 9;
constexpr double kClipLead = 0.25;
constexpr double kClipTail = 0.35;
constexpr double kMomentPause = 0.6;
constexpr double kClearance = 1.0;

bool isTrimmedForNormalizing(char32_t c) { return speechtext::isPunctuation(c) || speechtext::isSpaceSeparatorOrTab(c); }

// Compiled once on first use and then shared; each isFiller() call makes its own matcher, since
// the matcher holds the state of a match.
const icu::RegexPattern& fillerPattern() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8("^(u+h*m+|u+h+|a+h+|e+r+m*|h+m+|m{2,}|h+u+h+)$"), 0, parseError, status));
        if (U_FAILURE(status) || !compiled) throw std::logic_error("filler pattern does not compile");
        return compiled;
    }();
    return *pattern;
}

// Cuts must arrive in ascending order of start, because only the last one is compared. {1.0, 1.5}
// followed by {1.51, 1.8} becomes {1.0, 1.8}; taking the larger end keeps a short cut nested in a
// longer one from shrinking it.
void appendMerged(std::vector<TimeRange>& cuts, TimeRange cut) {
    if (!cuts.empty() && cut.start <= cuts.back().end + kMergeGap) {
        cuts.back().end = std::max(cuts.back().end, cut.end);
    } else {
        cuts.push_back(cut);
    }
}

// How much of the audio before `t` the cuts remove.
class Shift {
public:
    explicit Shift(std::span<const TimeRange> cuts) : cuts_(cuts) {
        // A reversed range counts nothing in the sum but would subtract its
        // length from the running sums, so it takes the plain path too.
        sortedAndDisjoint_ = true;
        for (std::size_t k = 0; k < cuts.size(); ++k) {
            // The comparisons are negated so that a NaN time also fails them and sends the object
            // down the plain path.
            if (!(cuts[k].end >= cuts[k].start) || (k > 0 && !(cuts[k].start >= cuts[k - 1].end))) sortedAndDisjoint_ = false;
        }
        if (sortedAndDisjoint_) {
            lengths_.reserve(cuts.size());
            double sum = 0;
            for (const TimeRange& cut : cuts) lengths_.push_back(sum += cut.end - cut.start);
        }
    }

    // The sum over all cuts of max(0, min(t, end) - start). With sorted,
    // disjoint cuts only the last one starting before t can be partial, so a
    // binary search finds the same sum in the same order of additions.
    double operator()(double t) const {
        if (!sortedAndDisjoint_) {
            double sum = 0;
            for (const TimeRange& cut : cuts_) sum += std::max(0.0, std::min(t, cut.end) - cut.start);
            return sum;
        }
        // Needs the ascending order checked in the constructor. With cuts [1, 2) and [4, 5) and t
        // = 4.5, k is 2: the first cut counts whole (1.0) and the second for 0.5, giving 1.5.
        const auto after = std::partition_point(cuts_.begin(), cuts_.end(), [&](const TimeRange& c) { return c.start < t; });
        const auto k = static_cast<std::size_t>(after - cuts_.begin());
        if (k == 0) return 0;
        const double before = k >= 2 ? lengths_[k - 2] : 0.0;
        return before + std::max(0.0, std::min(t, cuts_[k - 1].end) - cuts_[k - 1].start);
    }

private:
    // Not a copy: the cuts must outlive this object and stay unchanged, or the running sums no
    // longer match them.
    std::span<const TimeRange> cuts_;
    std::vector<double> lengths_; // running sums of whole cut lengths
    bool sortedAndDisjoint_ = false;
};

struct FrameRun {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::int64_t length() const { return end - begin; }
    double seconds() const { return static_cast<double>(length()) * FillerRemover::frameSeconds; }
};

// Share of adjacent frame pairs whose level and brightness both change by less than kSteadyStepDB.
// The first and last frame are ignored, since the sound is still rising or fading there. A run of
// 13 frames has 11 inner frames and 10 pairs, so 8 steady pairs give 0.8. Runs under 4 frames have
// no inner pair and score 0.
double steadiness(std::span<const FillerRemover::SpeechFrame> frames, FrameRun run) {
    if (run.length() < 4) return 0;
    const auto at = [&](std::int64_t j) -> const FillerRemover::SpeechFrame& { return frames[static_cast<std::size_t>(j)]; };
    int steadyPairs = 0;
    float brightest = at(run.begin + 1).brightnessDB;
    float dullest = brightest;
    for (std::int64_t j = run.begin + 1; j <= run.end - 2; ++j) {
        brightest = std::max(brightest, at(j).brightnessDB);
        dullest = std::min(dullest, at(j).brightnessDB);
        if (j + 1 <= run.end - 2 && std::abs(at(j + 1).levelDB - at(j).levelDB) < kSteadyStepDB &&
            std::abs(at(j + 1).brightnessDB - at(j).brightnessDB) < kSteadyStepDB) {
            ++steadyPairs;
        }
    }
    if (brightest - dullest > kBrightnessSpreadDB) return 0;
    return static_cast<double>(steadyPairs) / static_cast<double>(std::max<std::int64_t>(1, run.length() - 3));
}

// Averages the decibel values themselves, not the energy behind them. An empty run gives 0 instead
// of dividing by zero.
float meanLevel(std::span<const FillerRemover::SpeechFrame> frames, FrameRun run) {
    double sum = 0;
    for (std::int64_t j = run.begin; j < run.end; ++j) sum += frames[static_cast<std::size_t>(j)].levelDB;
    return static_cast<float>(sum / static_cast<double>(std::max<std::int64_t>(1, run.length())));
}

// Frame index of a time, clamped so a NaN or huge value cannot overflow.
std::int64_t frameIndex(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<std::int64_t>(std::clamp(value, -1.0e15, 1.0e15));
}

bool endsQuestionOrExclamation(std::string_view text) { return endsWithAnyOf(text, "?!"); }

} // namespace

// MARK: FillerRemover

const std::set<std::string, std::less<>>& FillerRemover::stutterWords() {
    static const std::set<std::string, std::less<>> words{
        "i",  "we", "the", "a",  "an",   "to",  "and", "it", "of",   "in",   "you",  "he", "she",
        "they", "my", "this", "but", "if", "is", "it's", "i'm", "we're", "on", "for", "with"};
    return words;
}

int FillerRemover::Plan::count() const {
    return std::accumulate(removed.begin(), removed.end(), 0, [](int sum, const auto& entry) { return sum + entry.second; });
}

// Adding the lengths is enough because merged cuts do not overlap, so no stretch counts twice.
double FillerRemover::Plan::secondsRemoved() const {
    double sum = 0;
    for (const TimeRange& cut : cuts) sum += cut.end - cut.start;
    return sum;
}

std::string FillerRemover::normalized(std::string_view text) {
    const std::string lower = speechtext::lowercased(text);
    const std::string_view trimmed = speechtext::trim(lower, isTrimmedForNormalizing);
    std::string out;
    out.reserve(trimmed.size());
    constexpr std::string_view rightQuote = "\u2019";
    for (std::size_t i = 0; i < trimmed.size();) {
        // The curly apostrophe is several bytes in UTF-8 and becomes one, so the reserved size
        // always suffices, and a word typed with either apostrophe matches stutterWords().
        if (trimmed.substr(i, rightQuote.size()) == rightQuote) {
            out += '\'';
            i += rightQuote.size();
        } else {
            out += trimmed[i++];
        }
    }
    return out;
}

bool FillerRemover::isFiller(std::string_view normalizedText) {
    if (normalizedText.empty()) return false;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string instead of copying it, so it has to be a named variable
    // that lives until matches() has run.
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(normalizedText.data(), static_cast<std::int32_t>(normalizedText.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(fillerPattern().matcher(text, status));
    if (U_FAILURE(status) || !matcher) throw std::runtime_error("filler pattern matcher");
    const bool matched = matcher->matches(status);
    return U_SUCCESS(status) && matched;
}

// Runs in three passes: mark the words to drop, turn the marks into cuts, then rebuild the
// remaining words. The cuts must be final before the third pass, which subtracts them from every
// time.
FillerRemover::Plan FillerRemover::plan(std::span<const CaptionWord> words, bool removeRepeats,
                                        std::span<const TimeRange> hiddenFillers) {
    const std::size_t n = words.size();
    std::vector<std::string> norms;
    norms.reserve(n);
    for (const CaptionWord& word : words) norms.push_back(normalized(word.text));

    Plan plan;
    std::vector<char> isRemoved(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& norm = norms[i];
        // "Huh?" is a real question and stays, while a plain "huh" goes as a filler.
        const bool questioningHuh = !norm.empty() && norm.front() == 'h' && norm.back() == 'h' && words[i].text.ends_with('?');
        const bool fillerLength = words[i].end - words[i].start < kLongestFiller;
        if (isFiller(norm) && !questioningHuh && fillerLength) {
            std::string label = norm;
            // Spelling variants share a label in the counts: "uhm" and "umm" count as "um", "uhh"
            // and "ah" as "uh". Others such as "er" or "hmm" keep their own spelling.
            if (norm.front() == 'u' || norm.front() == 'a') label = norm.find('m') != std::string::npos ? "um" : "uh";
            ++plan.removed[label];
            isRemoved[i] = 1;
        } else if (removeRepeats && i + 1 < n && norms[i + 1] == norm && stutterWords().contains(norm) &&
                   words[i + 1].start - words[i].end < kStutterPause && !endsWithAnyOf(words[i].text, ".?!,;:")) {
            ++plan.removed["repeated words"];
            isRemoved[i] = 1;
        }
    }

    // A cut never reaches into a word that stays, whatever the recogniser's
    // times: it ends where the next kept word starts and starts where the
    // kept word before it ends.
    std::vector<TimeRange> cuts;
    std::optional<std::size_t> keptBefore;
    for (std::size_t i = 0; i < n; ++i) {
        if (!isRemoved[i]) {
            keptBefore = i;
            continue;
        }
        const CaptionWord& word = words[i];
        // With a filler at 1.0 to 1.3 and the next word at 1.5, the gap of 0.2 s goes too and the
        // cut is [1.0, 1.5). If the next word starts at 1.8, the pause stays and the cut ends at
        // 1.3.
        const bool swallowsPause = i + 1 < n && words[i + 1].start - word.end < kSwallowedPause;
        TimeRange cut{word.start, swallowsPause ? words[i + 1].start : word.end};
        if (keptBefore) cut.start = std::max(cut.start, words[*keptBefore].end);
        std::size_t after = i + 1;
        while (after < n && isRemoved[after]) ++after;
        if (after < n) cut.end = std::min(cut.end, words[after].start);
        // Overlapping word times can leave nothing to cut. The word is still dropped from the text
        // and still counted in removed.
        if (!(cut.end > cut.start)) continue;
        appendMerged(cuts, cut);
    }
    if (!hiddenFillers.empty()) {
        // Counts the ranges as given, before any of them merge with a neighbouring cut.
        plan.removed["unspoken um/uh"] += static_cast<int>(hiddenFillers.size());
        std::vector<TimeRange> all = cuts;
        all.insert(all.end(), hiddenFillers.begin(), hiddenFillers.end());
        // appendMerged() looks only at the last cut, so the two lists must be interleaved by start
        // before they are merged again.
        std::stable_sort(all.begin(), all.end(), [](const TimeRange& a, const TimeRange& b) { return a.start < b.start; });
        cuts.clear();
        for (const TimeRange& cut : all) appendMerged(cuts, cut);
    }
    plan.cuts = std::move(cuts);

    // Built only now because it refers to plan.cuts, which must not change from here on.
    const Shift shift(plan.cuts);
    bool capitalizeNext = false;
    for (std::size_t i = 0; i < n; ++i) {
        const CaptionWord& word = words[i];
        if (isRemoved[i]) {
            // The sentence's opening word is going, so the next word that stays takes the capital.
            // The flag survives further removals: in "Um, uh, so" it is set at "Um," and used at
            // "so".
            if (i == 0 || endsSentence(words[i - 1].text)) capitalizeNext = true;
            if (endsSentence(word.text) && !plan.words.empty()) {
                // The removed word closed a sentence: the full stop moves to the word before it.
                std::string& kept = plan.words.back().text;
                // Turns "so, um." into "so." by dropping the comma before the full stop moves
                // over. A word that already ends a sentence keeps its own mark.
                if (endsWithAnyOf(kept, ",;:")) kept.pop_back();
                if (!endsSentence(kept)) kept += word.text.back();
                capitalizeNext = true;
            }
            continue;
        }
        CaptionWord kept = word;
        if (capitalizeNext && !kept.text.empty()) {
            kept.text = speechtext::uppercasingFirstCharacter(kept.text);
            capitalizeNext = false;
        }
        // Start and end are shifted separately, so a cut inside a word shortens it: a word at 2.0
        // to 3.0 with a cut [2.4, 2.8) becomes 2.0 to 2.6.
        kept.start = word.start - shift(word.start);
        // The minimum length keeps a word from ending at or before its start when cuts or odd
        // times leave nothing of it.
        kept.end = std::max(kept.start + kMinimumWordSeconds, word.end - shift(word.end));
        plan.words.push_back(std::move(kept));
    }
    return plan;
}

// Looks in each overlong word for voiced runs and accepts one only if it is the single steady run
// of plausible length and quieter than the rest of the word. Any doubt skips the word, so speech
// is kept rather than cut.
std::vector<TimeRange> FillerRemover::hiddenFillerCuts(std::span<const CaptionWord> words, std::span<const SpeechFrame> frames) {
    std::vector<TimeRange> ranges;
    if (frames.size() < kMinimumFrames) return ranges;

    std::vector<float> voiced;
    for (const SpeechFrame& frame : frames) {
        if (frame.levelDB > kVoicedFloorDB) voiced.push_back(frame.levelDB);
    }
    if (voiced.empty()) return ranges;
    std::sort(voiced.begin(), voiced.end());
    // Takes the level three quarters up the sorted voiced frames and goes 20 dB below it, so the
    // threshold follows the recording's loudness. If that level is -18 dB, frames above -38 dB
    // count as voiced in the search below.
    const float reference = voiced[voiced.size() * 3 / 4] - kReferenceBelowDB;

    const auto frameCount = static_cast<std::int64_t>(frames.size());
    speechtext::GraphemeCounter counter;
    std::vector<FrameRun> runs;
    for (const CaptionWord& word : words) {
        const std::string norm = normalized(word.text);
        if (norm.empty() || isFiller(norm)) continue;

        // Expected length grows with the number of letters up to 0.9 s. Five letters give 0.11 + 5
        // × 0.075 = 0.485 s, so such a word is examined only from 0.685 s on.
        const double expected = std::min(0.11 + 0.075 * static_cast<double>(counter.count(norm)), 0.9);
        if (!(word.end - word.start - expected >= kExtraSeconds)) continue;

        // The start rounds down and the end rounds up to whole frames, and both are held to the
        // frames that exist, so the indexing below stays in range for words outside the audio.
        const std::int64_t first = std::max<std::int64_t>(0, frameIndex(word.start / frameSeconds));
        const std::int64_t last = std::min(frameCount, frameIndex(std::ceil(word.end / frameSeconds)));
        if (last - first < kMinimumSpanFrames) continue;

        runs.clear();
        std::int64_t runBegin = -1;
        // Goes one step past the last frame so that a run reaching the word's end is closed too; f
        // < last is tested first, so that extra frame is never read.
        for (std::int64_t f = first; f <= last; ++f) {
            const bool isVoiced = f < last && frames[static_cast<std::size_t>(f)].levelDB > reference;
            if (isVoiced && runBegin < 0) runBegin = f;
            if (!isVoiced && runBegin >= 0) {
                if (static_cast<std::size_t>(f - runBegin) >= kMinimumRunFrames) runs.push_back({runBegin, f});
                runBegin = -1;
            }
        }
        // One run must be the held sound and another the spoken word; a single run cannot be told
        // apart from a drawn-out word.
        if (runs.size() < 2) continue;

        // runs.size() stands for no candidate and is used as an index only after exactly one has
        // been counted.
        std::size_t candidate = runs.size();
        int candidates = 0;
        for (std::size_t r = 0; r < runs.size(); ++r) {
            const double seconds = runs[r].seconds();
            if (seconds >= kCandidateMinimum && seconds <= kCandidateMaximum && steadiness(frames, runs[r]) >= kSteadyEnough) {
                candidate = r;
                ++candidates;
            }
        }
        if (candidates != 1) continue;
        bool spoken = false;
        float spokenLevel = -std::numeric_limits<float>::infinity();
        for (std::size_t r = 0; r < runs.size(); ++r) {
            if (r == candidate) continue;
            if (runs[r].seconds() >= kSpokenRun) spoken = true;
            // The loudest other run sets the comparison. If it averages -20 dB, the held run must
            // average -23 dB or less.
            spokenLevel = std::max(spokenLevel, meanLevel(frames, runs[r]));
        }
        if (!spoken || meanLevel(frames, runs[candidate]) > spokenLevel - kHeldBelowSpokenDB) continue;

        const FrameRun held = runs[candidate];
        // Each edge of the cut falls midway between the held run and its neighbour, leaving some
        // room around the speech. A previous run ending at frame 100 and a held run beginning at
        // 110 put the cut's start at frame 105, or 2.1 s. Without a neighbour the word's own edge
        // takes its place.
        const std::int64_t previousEnd = candidate > 0 ? runs[candidate - 1].end : first;
        const std::int64_t nextStart = candidate + 1 < runs.size() ? runs[candidate + 1].begin : last;
        const double cutStart =
            std::max(word.start, static_cast<double>(previousEnd + (held.begin - previousEnd) / 2) * frameSeconds);
        const double cutEnd = std::min(word.end, static_cast<double>(held.end + (nextStart - held.end) / 2) * frameSeconds);
        if (cutEnd - cutStart >= kMinimumHiddenCut) ranges.push_back({cutStart, cutEnd});
    }
    return ranges;
}

// MARK: ClipPicker

namespace {

// Word 0 always counts as a start. The loop leaves out the last word, since a sentence ending
// there has no word after it to start the next.
std::vector<std::size_t> sentenceStarts(std::span<const CaptionWord> words) {
    std::vector<std::size_t> starts;
    if (words.empty()) return starts;
    starts.push_back(0);
    for (std::size_t k = 0; k + 1 < words.size(); ++k) {
        if (endsSentence(words[k].text)) starts.push_back(k + 1);
    }
    return starts;
}

} // namespace

// Tries each sentence start as the beginning of the window. Both word indices only move forward,
// which relies on word times being in ascending order.
double ClipPicker::liveliestStart(std::span<const CaptionWord> words, double duration, double length) {
    if (!(duration > length + 1) || words.size() < kLivelyMinimumWords) return 0;
    double bestScore = -1;
    double bestStart = 0;
    std::size_t first = 0; // first word starting at or after the candidate
    std::size_t past = 0;  // first word from there ending after the window
    for (const std::size_t s : sentenceStarts(words)) {
        const double m = words[s].start;
        if (m + length > duration) continue;
        while (first < words.size() && words[first].start < m) ++first;
        past = std::max(past, first);
        while (past < words.size() && !(words[past].end > m + length)) ++past;
        double score = 0;
        for (std::size_t k = first; k < past; ++k) score += endsQuestionOrExclamation(words[k].text) ? 3 : 1;
        // Scores are whole numbers, so half a point asks for a real gain and the earliest window
        // wins a tie. Starting from -1 lets the first window that fits win even with a score of 0.
        if (score > bestScore + 0.5) {
            bestScore = score;
            bestStart = m;
        }
    }
    return std::max(bestStart - kClipLead, 0.0);
}

double ClipPicker::loudestStart(std::span<const float> levels, double step, double length) {
    if (!(step > 0)) return 0;
    const double windows = length / step;
    // The negated test also catches NaN. Levels that fill no more than one window leave no choice
    // of start.
    if (!(windows >= 1) || windows >= static_cast<double>(levels.size())) return 0;
    const auto n = static_cast<std::size_t>(windows); // below levels.size(), so it fits
    float sum = 0;
    for (std::size_t j = 0; j < n; ++j) sum += levels[j];
    float best = sum;
    std::size_t bestStart = 0;
    for (std::size_t j = n; j < levels.size(); ++j) {
        // Slides the window by one level, adding the newest and dropping the oldest, so each step
        // costs the same whatever the length. With n = 10, j = 10 gives the window starting at 1.
        sum += levels[j] - levels[j - n];
        // The small margin keeps float rounding in the running sum from moving the result between
        // equally loud windows; the earlier one stays.
        if (sum - best > 0.000001f) {
            best = sum;
            bestStart = j - n + 1;
        }
    }
    return static_cast<double>(bestStart) * step;
}

// Gives each sentence start its best-fitting end, scores the resulting windows, then picks
// greedily from the top while keeping them apart. Fewer than count moments come back when too few
// windows fit or stay clear of each other.
std::vector<ClipPicker::Moment> ClipPicker::bestMoments(std::span<const CaptionWord> words, double duration, int count,
                                                        double length) {
    std::vector<Moment> moments;
    if (words.size() < ClipPicker::minimumMomentWords || count < 1 || !(length > 0)) return moments;

    struct Window {
        std::size_t first = 0;
        std::size_t last = 0;
        double score = 0;
    };
    std::vector<Window> windows;
    for (const std::size_t m : sentenceStarts(words)) {
        const double t0 = words[m].start;
        std::optional<std::size_t> chosen;
        double chosenDistance = 0;
        for (std::size_t j = m; j < words.size(); ++j) {
            const double span = words[j].end - t0;
            if (span > 1.2 * length) break;
            // The last word may close a window even without end punctuation, so a transcript that
            // breaks off can still give a moment. For a length of 30 s, spans from 15 to 36 s
            // qualify and the one nearest 30 wins.
            const bool canEnd = endsSentence(words[j].text) || j + 1 == words.size();
            if (!canEnd || !(span >= 0.5 * length)) continue;
            const double distance = std::abs(span - length);
            if (!chosen || distance < chosenDistance) {
                chosen = j;
                chosenDistance = distance;
            }
        }
        if (!chosen) continue;
        const std::size_t t = *chosen;

        // Words per ten seconds: 75 words in 30 s score 25. The span is at least half of a
        // positive length here, so the division is never by zero.
        double rate = static_cast<double>(t - m + 1) / (words[t].end - words[m].start) * 10;
        double pauses = 0;
        for (std::size_t k = m + 1; k <= t; ++k) {
            // Only the part of a pause beyond 0.6 s counts: a pause of 1.1 s adds 0.5 and costs
            // one point in the score.
            pauses += std::max(words[k].start - words[k - 1].end - kMomentPause, 0.0);
            if (endsQuestionOrExclamation(words[k].text)) rate += 1.5;
        }
        double score = rate - 2 * pauses;
        // Looks only at the window's first sentence, hence the break: a question there earns 4
        // points, and a length of at most 13 words earns 1.5.
        for (std::size_t v = m; v <= t; ++v) {
            if (!endsSentence(words[v].text)) continue;
            if (words[v].text.back() == '?') score += 4;
            if (v - m < 13) score += 1.5;
            break;
        }
        windows.push_back({m, t, score});
    }

    std::stable_sort(windows.begin(), windows.end(), [](const Window& a, const Window& b) { return a.score > b.score; });
    std::vector<Window> taken;
    for (const Window& window : windows) {
        if (taken.size() >= static_cast<std::size_t>(count)) break;
        // The second of clearance exceeds the lead and tail added below (0.25 + 0.35 s), so the
        // padded moments do not overlap either. With 100 to 130 s taken, another window must end
        // before 99 or start after 131.
        const bool clear = std::all_of(taken.begin(), taken.end(), [&](const Window& other) {
            return words[window.last].end + kClearance < words[other.first].start ||
                   words[window.first].start > words[other.last].end + kClearance;
        });
        if (clear) taken.push_back(window);
    }
    std::sort(taken.begin(), taken.end(), [](const Window& a, const Window& b) { return a.first < b.first; });
    for (const Window& window : taken) {
        moments.push_back({std::max(words[window.first].start - kClipLead, 0.0), std::min(words[window.last].end + kClipTail, duration),
                           joinedWords(words.subspan(window.first, window.last - window.first + 1))});
    }
    return moments;
}

} // namespace tessary
