/*
 * Checks speech recognition in two layers: the cutting of audio into utterances, using tones and
 * hiss whose timing is known exactly, and the recognition itself, using sentences spoken by
 * espeak-ng. The recognition tests write a WAV file, run it through Transcriber and compare the
 * words with the spoken text, another decoder or a second run. Recordings used by several tests
 * are kept in function statics. Decoders and the thread pool belong to the whole process, so the
 * test that changes the decoder limit restores it, and those that watch threads or memory do one
 * run first to load everything.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>
#include <numbers>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include "AudioVideoEngineTests/WordRecall.h"
#include "TestSupport/FindProgram.h"
#include "AudioVideoEngine/Audio/LoudnessMeter.h"
#include "AudioVideoEngine/Podcast/FFmpegRunnerProcess.h"
#include "AudioVideoEngine/Audio/PCMStream.h"
#include "AudioVideoEngine/Speech/SpeechRecognizerPocketSphinx.h"
#include "AudioVideoEngine/Speech/SpeechRecognizerUtterances.h"
#include "AudioVideoEngine/Speech/Transcriber.h"
#include "AudioVideoEngine/Audio/WAVWriter.h"
#include "Foundation/Support/ThreadPool.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 16000;

// MARK: helpers

using tessary::testing::findProgram;

// Runs a program with an argument list (no shell); its exit status, or -1
// when it cannot start.
int runProgram(const fs::path& program, const std::vector<std::string>& arguments) {
    try {
        return detail::runChildProcess(program, arguments).status;
    } catch (const std::system_error&) {
        return -1;
    }
}

using tessary::testing::lowercaseWords;
using tessary::testing::recall;

void writeWAV(const fs::path& file, const std::vector<float>& samples) {
    WAVWriter writer(file, kRate, 1, 16);
    writer.write(samples, static_cast<std::int64_t>(samples.size()));
    writer.close();
}

// MARK: signals for the segmenter

struct Signal {
    std::vector<float> samples;
    // Start and end of each tone without the pause after it; the tests derive the expected
    // utterance borders from these.
    std::vector<std::pair<double, double>> bursts; // seconds
};

// Deterministic hiss with the given RMS (uniform noise: RMS = amplitude / sqrt 3).
class Hiss {
public:
    // For an RMS of 0.01 the amplitude is about 0.0173. An RMS of 0 gives amplitude 0 and
    // therefore true digital silence, which some cases rely on.
    explicit Hiss(double rms) : amplitude_(static_cast<float>(rms * std::sqrt(3.0))) {}
    float next() {
        // The unsigned arithmetic wraps at 2^32. With the fixed seed every Hiss yields the same
        // sequence, so a failing signal can be reproduced exactly.
        state_ = state_ * 1664525u + 1013904223u;
        return amplitude_ * (static_cast<float>(state_ >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f);
    }

private:
    float amplitude_;
    std::uint32_t state_ = 12345;
};

// `count` tone bursts of `burst` seconds, each followed by `pause` seconds of hiss.
Signal bursts(int count, double burst, double pause, double amplitude, double hissRMS) {
    Signal signal;
    Hiss hiss(hissRMS);
    const auto burstSamples = static_cast<std::int64_t>(burst * kRate);
    const auto pauseSamples = static_cast<std::int64_t>(pause * kRate);
    for (int k = 0; k < count; ++k) {
        // Taken from the samples written so far, not from k * (burst + pause), so the cast to
        // whole samples cannot make the noted times drift away from the signal.
        const double start = static_cast<double>(signal.samples.size()) / kRate;
        signal.bursts.push_back({start, start + burst});
        for (std::int64_t j = 0; j < burstSamples; ++j) {
            // The sine restarts at phase 0 for each burst, and the hiss runs on beneath the tone,
            // so the background level is the same in bursts and pauses.
            signal.samples.push_back(static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 220 * static_cast<double>(j) / kRate)) +
                                     hiss.next());
        }
        for (std::int64_t j = 0; j < pauseSamples; ++j) signal.samples.push_back(hiss.next());
    }
    return signal;
}

// A steady tone stands in for speech in these signals, so the music gate
// (see SpeechAmidMusicTests) is off.
std::vector<UtteranceSegmenter::Utterance> segment(std::span<const float> samples, std::size_t chunk) {
    std::vector<UtteranceSegmenter::Utterance> utterances;
    UtteranceSegmenter::Settings settings;
    settings.musicSeconds = 0;
    UtteranceSegmenter segmenter([&](UtteranceSegmenter::Utterance&& u) { utterances.push_back(std::move(u)); }, settings);
    for (std::size_t at = 0; at < samples.size(); at += chunk) segmenter.append(samples.subspan(at, std::min(chunk, samples.size() - at)));
    // Speech that reaches the end of the samples has no pause to close it, so the input must be
    // ended before the collected utterances are returned.
    segmenter.finish();
    return utterances;
}

// The tests compare samples for equality, so this has to scale, clamp and round just as the
// segmenter does. 0.5 becomes 16383.5 and rounds to the even 16384; anything above 1 stays at
// 32767.
std::int16_t expected16(float sample) { return static_cast<std::int16_t>(std::lrint(std::clamp(sample * 32767.0f, -32768.0f, 32767.0f))); }

} // namespace

// MARK: locale and tokens

TEST(PocketSphinxRecognizer, EnglishAndPOSIXLocalesMapToUSEnglish) {
    const PocketSphinxRecognizer recognizer;
    struct Case {
        const char* identifier;
        std::optional<std::string> locale;
    };
    // The language must be exactly \"en\", in either case, and end there or at a separator:
    // \"eng\" and \"english\" are refused. \"C\" is matched with its case, so \"c\" is refused,
    // and an empty identifier counts as English. Here {} is an empty optional, meaning no
    // supported locale.
    const Case cases[] = {
        {"en_US.UTF-8", "en-US"}, {"en_GB", "en-US"},    {"en-AU", "en-US"},  {"en", "en-US"},
        {"EN_us", "en-US"},       {"en@euro", "en-US"},  {"C", "en-US"},      {"C.UTF-8", "en-US"},
        {"POSIX", "en-US"},       {"", "en-US"},         {"de_DE.UTF-8", {}}, {"fr", {}},
        {"eng", {}},              {"english", {}},       {"c", {}},           {"zh-Hans-CN", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(recognizer.supportedLocale(c.identifier), c.locale);
    }
}

TEST(PocketSphinxRecognizer, DictionaryTokensBecomeWords) {
    struct Case {
        const char* token;
        std::optional<std::string> word;
    };
    // Only a number in parentheses at the very end is dropped, and only when a word stands before
    // it: \"the(2)\" becomes \"the\", while \"(2)\", \"word(x)\" and \"a(2)b\" stay whole. Markers
    // for silence and noise, and the empty token, give no word.
    const Case cases[] = {
        {"hello", "hello"},  {"the(2)", "the"},   {"don't(3)", "don't"}, {"read(12)", "read"},
        {"<s>", {}},         {"</s>", {}},        {"<sil>", {}},         {"[NOISE]", {}},
        {"[SPEECH]", {}},    {"++GARBAGE++", {}}, {"", {}},              {"(2)", "(2)"},
        {"word()", "word()"}, {"word(x)", "word(x)"}, {"a(2)b", "a(2)b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(PocketSphinxRecognizer::displayWord(c.token), c.word);
    }
}

TEST(PocketSphinxRecognizer, MissingModelMeansUnsupported) {
    tessary::testing::TemporaryDirectory folder;
    PocketSphinxRecognizer::Options options;
    options.modelDirectory = folder.path();
    // One recognizer is kept through the whole test. Its answer changes as files come and go,
    // which shows that it looks at the folder on each call and does not remember the state at
    // construction.
    auto recognizer = std::make_shared<PocketSphinxRecognizer>(options);
    EXPECT_FALSE(recognizer->isAvailable());
    // A model missing one file is not available either.
    folder.write("cmudict-en-us.dict", "x");
    folder.write("en-us.lm.bin", "x");
    // Everything but feat.params is now there. The contents are a single letter, so availability
    // depends on the files being present and not on their being a usable model.
    for (const char* name : {"mdef", "means", "variances", "transition_matrices", "noisedict"}) folder.write(fs::path("en-us") / name, "x");
    EXPECT_FALSE(recognizer->isAvailable());
    folder.write("en-us/feat.params", "x");
    EXPECT_TRUE(recognizer->isAvailable());
    // Takes the model away again, so that transcribe must report the system as unsupported before
    // it could try to load the one-letter files.
    fs::remove(folder / "en-us.lm.bin");

    const fs::path audio = folder / "a.wav";
    writeWAV(audio, std::vector<float>(kRate, 0.1f));
    try {
        Transcriber(recognizer).transcribe(audio, "en_US");
        // Reached only when transcribe returns normally. Without it the test would pass although
        // nothing was thrown.
        FAIL() << "no error";
    } catch (const TranscriberError& error) {
        EXPECT_EQ(error.kind(), TranscriberError::Kind::unsupportedSystem);
    }
}

// MARK: utterances

TEST(UtteranceSegmenter, CutsAtEveryPauseAndTrimsTheQuiet) {
    struct Case {
        const char* name;
        double amplitude;
        double hissRMS;
        double pause;
    };
    const Case cases[] = {
        {"loud speech, digital silence, 1 s pauses", 0.5, 0, 1.0},
        {"quiet speech (-40 dBFS), faint hiss, 1 s pauses", 0.014, 0.00003, 1.0},
        {"loud speech, noisy room (-40 dBFS), 1 s pauses", 0.45, 0.01, 1.0},
        {"loud speech, noisy room, 12 s pauses", 0.45, 0.01, 12.0},
        {"speech 15 dB over the room, 0.6 s pauses", 0.045, 0.005, 0.6},
    };
    // Six 4 s bursts, each followed by a pause: every burst is one utterance
    // with 0.2 s of quiet on both sides, and nothing of the pauses beyond
    // that. Each carries the speech of the utterances before it (up to 10 s).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Signal signal = bursts(6, 4, c.pause, c.amplitude, c.hissRMS);
        const auto utterances = segment(signal.samples, 4096);
        ASSERT_EQ(utterances.size(), signal.bursts.size());
        std::vector<std::int16_t> spoken;
        for (std::size_t k = 0; k < utterances.size(); ++k) {
            SCOPED_TRACE(k);
            // With 1 s pauses the second burst runs from 5 to 9 s, so its utterance runs from 4.8
            // to 9.2 s, samples 76800 to 147200. The first burst starts at 0, where the max leaves
            // no room for quiet before it.
            const auto first = static_cast<std::int64_t>(std::llround(std::max(0.0, signal.bursts[k].first - 0.2) * kRate));
            const auto last = static_cast<std::int64_t>(std::llround((signal.bursts[k].second + 0.2) * kRate));
            EXPECT_EQ(utterances[k].firstSample, first);
            ASSERT_EQ(static_cast<std::int64_t>(utterances[k].samples.size()), last - first);
            // Looks at every 997th sample, which is enough to catch a shift. An ASSERT ends the
            // test at the first difference and so avoids thousands of equal messages.
            for (std::size_t j = 0; j < utterances[k].samples.size(); j += 997) {
                ASSERT_EQ(utterances[k].samples[j], expected16(signal.samples[static_cast<std::size_t>(first) + j]));
            }
            // The expected context is the tail of all earlier utterances, 160000 samples at most.
            // With 1 s pauses the first is 67200 samples and the later ones 70400, so the third
            // utterance gets all 137600 before it and the fourth only the last 160000 of 208000.
            const std::size_t context = std::min<std::size_t>(spoken.size(), 10 * kRate);
            EXPECT_TRUE(std::equal(utterances[k].context.begin(), utterances[k].context.end(), spoken.end() - static_cast<std::ptrdiff_t>(context),
                                   spoken.end()) &&
                        utterances[k].context.size() == context);
            // Added after the comparison, because an utterance's own samples are not part of its
            // context.
            spoken.insert(spoken.end(), utterances[k].samples.begin(), utterances[k].samples.end());
        }
    }
}

TEST(UtteranceSegmenter, ShortPausesStayInsideAnUtterance) {
    // Pauses under half a second are part of speech: 3 bursts with 0.3 s
    // between them make one utterance, a 0.7 s pause starts the next.
    Signal first = bursts(3, 1.0, 0.3, 0.4, 0.002);
    const Signal second = bursts(2, 1.0, 0.3, 0.4, 0.002);
    // The signal already ends in 0.3 s of hiss, so 0.4 s of zeros is added to reach 0.7 s. The
    // first part is then 4.3 s long, which is where the second starts.
    first.samples.resize(first.samples.size() + static_cast<std::size_t>(0.4 * kRate), 0.0f); // 0.7 s in all
    const double secondStart = static_cast<double>(first.samples.size()) / kRate;
    first.samples.insert(first.samples.end(), second.samples.begin(), second.samples.end());
    const auto utterances = segment(first.samples, 1000);
    ASSERT_EQ(utterances.size(), 2u);
    EXPECT_EQ(utterances[0].firstSample, 0);
    // Three bursts and their pauses last 3.9 s; without the final 0.3 s pause and with 0.2 s of
    // quiet kept, 3.8 s remain. The tolerance is just over 10 ms, as the edge need not fall on the
    // exact sample.
    EXPECT_NEAR(static_cast<double>(utterances[0].samples.size()) / kRate, 3 * 1.3 - 0.3 + 0.2, 0.011);
    EXPECT_NEAR(static_cast<double>(utterances[1].firstSample) / kRate, secondStart - 0.2, 0.011);
}

TEST(UtteranceSegmenter, SameUtterancesWhateverTheBufferSizes) {
    const Signal signal = bursts(5, 3.3, 0.7, 0.3, 0.001);
    // The reference gets the whole signal in a single append, the opposite extreme of the
    // one-sample buffers below.
    const auto reference = segment(signal.samples, signal.samples.size());
    ASSERT_FALSE(reference.empty());
    for (std::size_t chunk : {std::size_t{1}, std::size_t{159}, std::size_t{4096}, std::size_t{16000}}) {
        SCOPED_TRACE(chunk);
        const auto utterances = segment(signal.samples, chunk);
        ASSERT_EQ(utterances.size(), reference.size());
        for (std::size_t k = 0; k < utterances.size(); ++k) {
            EXPECT_EQ(utterances[k].firstSample, reference[k].firstSample);
            EXPECT_EQ(utterances[k].samples, reference[k].samples);
            // The context is compared as well, since it is built up from earlier utterances and an
            // error there would not show in the samples.
            EXPECT_EQ(utterances[k].context, reference[k].context);
        }
    }
}

TEST(UtteranceSegmenter, SilenceGivesNothing) {
    for (double hiss : {0.0, 0.0003 /* -70 dBFS */}) {
        SCOPED_TRACE(hiss);
        Hiss noise(hiss);
        std::vector<float> samples(30 * kRate);
        // Fills 30 s, long enough for a detector that adapts to the background to settle on the
        // hiss and, if it were wrong, to call it speech.
        for (float& s : samples) s = noise.next();
        EXPECT_TRUE(segment(samples, 4096).empty());
    }
    // With no samples the loop in segment appends nothing, so this checks finish() on a segmenter
    // that has received no input.
    EXPECT_TRUE(segment(std::vector<float>{}, 1).empty());
    EXPECT_TRUE(segment(std::vector<float>(100, 0.5f), 1).empty()); // shorter than one frame
}

TEST(UtteranceSegmenter, SpeechWithoutPausesIsCutIntoBoundedPieces) {
    // 50 s of syllables (a tone whose level swings 30 dB four times a
    // second) without a pause of half a second anywhere.
    std::vector<float> samples(static_cast<std::size_t>(50.005 * kRate));
    for (std::size_t j = 0; j < samples.size(); ++j) {
        const double t = static_cast<double>(j) / kRate;
        // The squared sine has a period of a quarter second. The level moves between 0.03 and 1,
        // about 30 dB, and the quiet parts are far too short to count as a pause.
        const double syllable = 0.03 + 0.97 * std::pow(std::sin(std::numbers::pi * 4 * t), 2);
        samples[j] = static_cast<float>(0.3 * syllable * std::sin(2 * std::numbers::pi * 220 * t));
    }
    const auto utterances = segment(samples, 4096);
    ASSERT_GE(utterances.size(), 4u);
    // segment() changes only musicSeconds, so the default window and minimum read here are the
    // ones the utterances were cut with.
    const UtteranceSegmenter::Settings settings;
    std::int64_t next = 0;
    for (const auto& utterance : utterances) {
        EXPECT_EQ(utterance.firstSample, next); // nothing lost, nothing twice
        EXPECT_LE(utterance.samples.size(), static_cast<std::size_t>(settings.windowSeconds * kRate));
        // The last utterance is whatever remains at the end and may be shorter than the minimum.
        // Comparing addresses works because the loop variable is a reference into the vector; a
        // copy would never match.
        if (&utterance != &utterances.back()) {
            EXPECT_GE(utterance.samples.size(), static_cast<std::size_t>(settings.minimumSeconds * kRate));
        }
        next += static_cast<std::int64_t>(utterance.samples.size());
    }
    EXPECT_EQ(next, static_cast<std::int64_t>(samples.size())); // the partial last frame included
}

// MARK: recognition of real speech

namespace {

constexpr const char* kFixtureText =
    "Welcome to the show. Today we are going to talk about coffee and how to make a good cup at home. "
    "First you need fresh beans. Then you grind them just before you brew. The water should be hot but not boiling. "
    "After that we will answer a few questions from our listeners. Thank you for listening and see you next week.";

// Synthetic speech of the text above, about 23 s: long enough for two utterances.
const fs::path& speechFixture(const tessary::testing::TemporaryDirectory& folder) {
    static const fs::path file = [&] {
        const fs::path wav = folder / "speech.wav";
        const std::optional<fs::path> espeak = findProgram("espeak-ng");
        if (!espeak || runProgram(*espeak, {"-s", "140", "-w", wav.string(), kFixtureText}) != 0) return fs::path();
        return wav;
    }();
    return file;
}

} // namespace

TEST(SpeechRecognition, TranscribesSynthesisedSpeechWithTimedWords) {
    if (!Transcriber::isSupported()) GTEST_SKIP() << "the English speech model (pocketsphinx-en-us) is not installed";
    if (!findProgram("espeak-ng")) GTEST_SKIP() << "espeak-ng is not installed";
    static const tessary::testing::TemporaryDirectory folder;
    const fs::path& file = speechFixture(folder);
    ASSERT_FALSE(file.empty()) << "espeak-ng failed";
    const double duration = PCMStream::format(file).durationSeconds;
    // Guards the fixture itself: a shorter file might make a single utterance, and the comparison
    // of several decoders with one would then prove nothing.
    ASSERT_GT(duration, 20.0);

    // The plain C locale is used on purpose, so the mapping to US English is exercised on the way
    // to real recognition; the run further down uses \"en_US\" and must give the same words.
    const std::vector<CaptionWord> words = Transcriber().transcribe(file, "C.UTF-8");
    ASSERT_FALSE(words.empty());
    std::vector<std::string> recognised;
    double previousEnd = 0;
    for (const CaptionWord& word : words) {
        SCOPED_TRACE(word.text);
        EXPECT_FALSE(word.text.empty());
        EXPECT_EQ(word.text.find_first_of("<[+() "), std::string::npos); // no noise tokens or pronunciation markers
        // Times must keep rising across utterances too, which fails if an utterance's offset in
        // the file is not added to the times of its words.
        EXPECT_GE(word.start, previousEnd);                              // in spoken order, never overlapping
        EXPECT_GT(word.end, word.start);
        EXPECT_LT(word.end - word.start, 2.5);
        EXPECT_LE(word.end, duration + 0.01);
        previousEnd = word.end;
        recognised.push_back(word.text);
    }
    // Words near both ends of the file show that neither the first nor the last utterance was
    // lost.
    EXPECT_LT(words.front().start, 2.0);
    EXPECT_GT(words.back().end, duration - 3.0);

    // pocketsphinx hears espeak's voice poorly: 32 % of the words here, in order.
    const double share = recall(lowercaseWords(kFixtureText), recognised);
    EXPECT_GE(share, 0.28) << "recognised: " << Transcriber::plainText(words, 0);

    // Utterances decoded on several cores come back exactly as one decoder gives them.
    PocketSphinxRecognizer::Options one;
    // With one decoder the utterances cannot be decoded side by side, so this is the plain order
    // against which the default setting is compared.
    one.maxDecoders = 1;
    EXPECT_EQ(Transcriber(std::make_shared<PocketSphinxRecognizer>(one)).transcribe(file, "en_US"), words);
}

TEST(SpeechRecognition, UnreadableAndSilentFiles) {
    if (!Transcriber::isSupported()) GTEST_SKIP() << "the English speech model (pocketsphinx-en-us) is not installed";
    tessary::testing::TemporaryDirectory folder;
    const fs::path text = folder.write("notes.wav", "this is not audio");
    // A file that cannot be read as audio surfaces as the stream's own error, not as a
    // TranscriberError.
    EXPECT_THROW(Transcriber().transcribe(text, "en_US"), PCMStream::StreamError);

    const fs::path silent = folder / "silent.wav";
    writeWAV(silent, std::vector<float>(3 * kRate, 0.0f));
    try {
        Transcriber().transcribe(silent, "en_US");
        FAIL() << "no error";
    } catch (const TranscriberError& error) {
        // A readable file without speech is reported as an error of its own kind, so callers do
        // not get an empty list of words.
        EXPECT_EQ(error.kind(), TranscriberError::Kind::nothingRecognised);
    }
}

// MARK: speech with long pauses in a noisy room

namespace {

constexpr const char* kPausedSentences[] = {
    "Good morning and welcome to the program.",
    "Today we are talking about the weather in the mountains.",
    "It was very cold last night and the roads were closed.",
    "Most people stayed at home with their families.",
    "The snow should melt by the end of the week.",
    "Thank you for calling and have a nice day.",
    "We will be back after a short break.",
    "Please call again tomorrow morning.",
};
// Seconds of room noise before each sentence: long, uneven pauses.
constexpr double kPausesBefore[] = {1.5, 6.0, 3.5, 9.0, 2.5, 7.0, 4.0, 11.0};

// Word error rate: word-level edit distance over the reference's length.
double wordErrorRate(const std::vector<std::string>& reference, const std::vector<std::string>& recognised) {
    std::vector<std::size_t> previous(recognised.size() + 1), current(recognised.size() + 1);
    for (std::size_t j = 0; j <= recognised.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= reference.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= recognised.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (reference[i - 1] == recognised[j - 1] ? 0 : 1);
            // The three choices are a match or substitution, a reference word that was not
            // recognised, and a recognised word that is not in the reference.
            current[j] = std::min({substitution, previous[j] + 1, current[j - 1] + 1});
        }
        std::swap(previous, current);
    }
    // The swap leaves the last finished row in `previous`. For an empty reference that is still
    // the first row, so the result is the number of recognised words, divided by 1.
    return static_cast<double>(previous[recognised.size()]) / static_cast<double>(std::max<std::size_t>(1, reference.size()));
}

// Phone-quality speech (300 Hz - 3.4 kHz) with long pauses over steady room
// noise 25 dB below the speech, at 16 kHz mono; the reference text beside it.
struct PausedRecording {
    fs::path file;
    std::string text;
    std::string error;
};

// The first `sentences` of the text, made once per count.
PausedRecording makePausedRecording(const tessary::testing::TemporaryDirectory& folder, std::size_t sentences) {
    {
        PausedRecording r;
        const std::optional<fs::path> espeak = findProgram("espeak-ng");
        if (!espeak) {
            r.error = "espeak-ng is not installed";
            return r;
        }
        std::vector<float> speech;
        for (std::size_t k = 0; k < std::min(sentences, std::size(kPausedSentences)); ++k) {
            const fs::path wav = folder / fmt::format("sentence{}.wav", k);
            if (runProgram(*espeak, {"-v", "en-us", "-s", "150", "-w", wav.string(), kPausedSentences[k]}) != 0) {
                r.error = "espeak-ng failed";
                return r;
            }
            // The pause goes in as zeros for now; the noise added at the end covers the whole
            // recording, so it runs on evenly under pauses and speech.
            speech.resize(speech.size() + static_cast<std::size_t>(kPausesBefore[k] * kRate), 0.0f);
            PCMStream::read(wav, kRate, 1, std::nullopt, [&](std::span<const float> samples, std::int64_t) {
                speech.insert(speech.end(), samples.begin(), samples.end());
            });
            r.text += kPausedSentences[k];
            r.text += ' ';
        }
        speech.resize(speech.size() + 3 * kRate, 0.0f);

        // Telephone band: second-order high pass at 300 Hz, low pass at 3.4 kHz.
        const auto section = [](double frequency, bool highPass) {
            const double w = 2 * std::numbers::pi * frequency / kRate;
            const double alpha = std::sin(w) / std::sqrt(2.0);
            const double c = std::cos(w);
            const double a0 = 1 + alpha;
            Biquad b;
            b.b0 = (highPass ? (1 + c) / 2 : (1 - c) / 2) / a0;
            b.b1 = (highPass ? -(1 + c) : (1 - c)) / a0;
            b.b2 = b.b0;
            b.a1 = -2 * c / a0;
            b.a2 = (1 - alpha) / a0;
            return b;
        };
        // Each filter carries state from sample to sample, so one pair runs over the whole
        // recording in order and leaves no jump where sentences meet pauses.
        Biquad highPass = section(300, true), lowPass = section(3400, false);
        double speechEnergy = 0;
        std::size_t voiced = 0;
        for (float& v : speech) {
            v = static_cast<float>(lowPass.process(highPass.process(v)));
            // The level is measured after filtering, since the filters remove energy, and without
            // the quiet samples, since the long pauses would pull the average far down.
            if (std::abs(v) > 0.01f) {
                speechEnergy += static_cast<double>(v) * v;
                ++voiced;
            }
        }
        const double speechRMS = std::sqrt(speechEnergy / static_cast<double>(std::max<std::size_t>(1, voiced)));
        const double gain = 0.1 / speechRMS; // speech at -20 dBFS RMS
        // Room noise: brown-ish rumble plus hiss, 25 dB under the speech.
        Hiss hiss(1.0);
        double rumble = 0;
        std::vector<float> noise(speech.size());
        double noiseEnergy = 0;
        for (float& n : noise) {
            // A weak low pass over the hiss: each step keeps 98 % of the old value, which leaves
            // mostly slow movement, the rumble of a room.
            rumble = 0.98 * rumble + 0.02 * hiss.next();
            n = static_cast<float>(4.0 * rumble + 0.3 * hiss.next());
            noiseEnergy += static_cast<double>(n) * n;
        }
        // 25 dB below 0.1 is an RMS of about 0.0056. Dividing by the measured RMS makes the level
        // independent of how rumble and hiss were mixed.
        const double noiseGain = 0.1 * std::pow(10.0, -25.0 / 20.0) / std::sqrt(noiseEnergy / static_cast<double>(noise.size()));
        for (std::size_t i = 0; i < speech.size(); ++i) speech[i] = static_cast<float>(gain * speech[i] + noiseGain * noise[i]);
        r.file = folder / fmt::format("paused{}.wav", sentences);
        writeWAV(r.file, speech);
        return r;
    }
}

// The folder is declared before the recording and lives as long, so the file stays in place for
// every test that asks for it. The work is done once, on the first call.
const PausedRecording& pausedRecording() {
    static const tessary::testing::TemporaryDirectory folder;
    static const PausedRecording recording = makePausedRecording(folder, std::size(kPausedSentences));
    return recording;
}

// Three sentences, about 16 s: enough for several utterances.
const PausedRecording& shortPausedRecording() {
    static const tessary::testing::TemporaryDirectory folder;
    static const PausedRecording recording = makePausedRecording(folder, 3);
    return recording;
}

} // namespace

TEST(SpeechRecognition, LongPausesInNoiseRecogniseAtLeastAsWellAsTheReferenceDecoder) {
    if (!Transcriber::isSupported()) GTEST_SKIP() << "the English speech model (pocketsphinx-en-us) is not installed";
    const std::optional<fs::path> reference = findProgram("pocketsphinx_continuous");
    if (!reference) GTEST_SKIP() << "pocketsphinx_continuous is not installed";
    const PausedRecording& recording = pausedRecording();
    if (!recording.error.empty()) GTEST_SKIP() << recording.error;

    const std::vector<CaptionWord> words = Transcriber().transcribe(recording.file, "en_US");
    const std::vector<std::string> truth = lowercaseWords(recording.text);
    const double ours = wordErrorRate(truth, lowercaseWords(joinedWords(words)));

    const detail::ChildProcessResult tool =
        detail::runChildProcess(*reference, {"-infile", recording.file.string(), "-logfn", "/dev/null"});
    ASSERT_EQ(tool.status, 0) << tool.output;
    const double theirs = wordErrorRate(truth, lowercaseWords(tool.output));
    std::cout << fmt::format("word error rate: ours {:.1f} %, pocketsphinx_continuous {:.1f} %\nours: {}\ntheirs: {}\n", 100 * ours,
                             100 * theirs, joinedWords(words), tool.output);
    // Both rates come from the same file and the same text, so the limit moves with the installed
    // model and voice. A tie passes.
    EXPECT_LE(ours, theirs);
}

TEST(SpeechRecognition, DecodersAreSharedBoundedAndNeverChangeTheWords) {
    if (!Transcriber::isSupported()) GTEST_SKIP() << "the English speech model (pocketsphinx-en-us) is not installed";
    const PausedRecording& recording = shortPausedRecording();
    if (!recording.error.empty()) GTEST_SKIP() << recording.error;
    const int originalLimit = PocketSphinxRecognizer::sharedDecoderLimit();
    // The limit applies to the whole process. Restoring it in a destructor also covers the early
    // return of a failed ASSERT, which would otherwise leave later tests with a limit of 2.
    struct RestoreLimit {
        int limit;
        ~RestoreLimit() { PocketSphinxRecognizer::setSharedDecoderLimit(limit); }
    } restore{originalLimit};

    const auto transcriber = [](int decoders) {
        PocketSphinxRecognizer::Options options;
        options.maxDecoders = decoders;
        return Transcriber(std::make_shared<PocketSphinxRecognizer>(options));
    };
    PocketSphinxRecognizer::setSharedDecoderLimit(8);
    // One decoder gives the reference words; the same recording with up to eight must match them
    // exactly.
    const std::vector<CaptionWord> one = transcriber(1).transcribe(recording.file, "en_US");
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(transcriber(8).transcribe(recording.file, "en_US"), one);
    EXPECT_LE(PocketSphinxRecognizer::sharedDecodersLoaded(), 8);

    // Three transcriptions at once share two decoders, kept from the runs
    // before (lowering the limit frees the ones beyond it), and each gets
    // the same words.
    PocketSphinxRecognizer::setSharedDecoderLimit(2);
    EXPECT_LE(PocketSphinxRecognizer::sharedDecodersLoaded(), 2);
    std::vector<std::vector<CaptionWord>> results(3);
    // Counts the transcriptions still under way. Each thread writes its own element of results and
    // lowers the count afterwards, so no lock is needed.
    std::atomic<int> running = 3;
    std::atomic<int> mostLoaded = 0;
    {
        std::vector<std::jthread> items;
        for (std::size_t k = 0; k < results.size(); ++k) {
            items.emplace_back([&, k] {
                results[k] = transcriber(8).transcribe(recording.file, "en_US");
                --running;
            });
        }
        // Samples the number of loaded decoders every 5 ms while the work runs. A shorter peak can
        // slip through, but a third decoder kept for an utterance would be seen.
        while (running > 0) {
            mostLoaded = std::max(mostLoaded.load(), PocketSphinxRecognizer::sharedDecodersLoaded());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_LE(mostLoaded, 2);
    // Shows that the loop did observe loaded decoders; otherwise the upper bound would also hold
    // if it had seen nothing.
    EXPECT_GE(mostLoaded, 1);
    for (const auto& words : results) EXPECT_EQ(words, one);
}

namespace {

// The kernel ids of the process's threads now.
std::set<std::string> processThreads() {
    std::set<std::string> ids;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/task", error)) ids.insert(entry.path().filename().string());
    return ids;
}

} // namespace

TEST(SpeechRecognition, UtterancesAreDecodedOnTheSharedPoolWithoutStartingThreads) {
    if (!Transcriber::isSupported()) GTEST_SKIP() << "the English speech model (pocketsphinx-en-us) is not installed";
    const PausedRecording& recording = shortPausedRecording();
    if (!recording.error.empty()) GTEST_SKIP() << recording.error;
    PocketSphinxRecognizer::Options options;
    options.maxDecoders = 4;
    const Transcriber transcriber(std::make_shared<PocketSphinxRecognizer>(options));
    // Starts the shared pool now, so that its threads already exist when the earlier ones are
    // noted and do not count as new.
    ThreadPool::shared();
    const std::vector<CaptionWord> first = transcriber.transcribe(recording.file, "en_US"); // loads the decoders
    ASSERT_FALSE(first.empty());

    std::atomic<bool> done{false};
    std::set<std::string> seen;
    // Collects every thread id that appears during the second run, also of threads that end before
    // it does. Only the watcher touches `seen` until it has been joined.
    std::jthread watcher([&] {
        while (!done) {
            for (const std::string& id : processThreads()) seen.insert(id);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    // Taken after the watcher has started, so that its own id is among the known ones and is not
    // reported as a new thread.
    const std::set<std::string> before = processThreads();
    EXPECT_EQ(transcriber.transcribe(recording.file, "en_US"), first);
    done = true;
    // The join has to come before `seen` is read below, as the watcher may still be adding to it
    // when `done` is set.
    watcher.join();
    std::vector<std::string> started;
    std::set_difference(seen.begin(), seen.end(), before.begin(), before.end(), std::back_inserter(started));
    EXPECT_TRUE(started.empty()) << started.size() << " threads started during the transcriptions";
}

namespace {

// The process's resident anonymous memory (its heap and the like), in MB.
double residentAnonymousMB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The label is 8 characters long; stod skips the blanks after it and stops at the unit. A
        // line with 123456 kB gives about 120.6 MB. If there is no such line, the function returns
        // 0.
        if (line.rfind("RssAnon:", 0) == 0) return std::stod(line.substr(8)) / 1024.0;
    }
    return 0;
}

} // namespace

// Every utterance's search structures are made and freed on whichever thread
// decodes it; what they leave free on those threads goes back to the system,
// so transcriptions at once hold little more than their decoders.
TEST(SpeechRecognition, DecodingGivesItsWorkingMemoryBack) {
    if (!Transcriber::isSupported()) GTEST_SKIP() << "the English speech model (pocketsphinx-en-us) is not installed";
    const PausedRecording& recording = pausedRecording();
    if (!recording.error.empty()) GTEST_SKIP() << recording.error;
    const Transcriber transcriber;
    const std::vector<CaptionWord> words = transcriber.transcribe(recording.file, "en_US"); // loads the decoders
    ASSERT_FALSE(words.empty());
    ::malloc_trim(0); // what loading left free goes back first
    const double before = residentAnonymousMB();
    {
        std::vector<std::jthread> items;
        for (int k = 0; k < 3; ++k) {
            // Three threads use one Transcriber at once, and each must get the words of the first
            // run, so the memory figure belongs to complete transcriptions.
            items.emplace_back([&] { EXPECT_EQ(transcriber.transcribe(recording.file, "en_US"), words); });
        }
    }
    // The threads were joined at the end of the block above, so all decoding is over. No trim is
    // done here: the memory must have gone back without the test's help.
    const double after = residentAnonymousMB();
    std::cout << fmt::format("resident anonymous memory: {:.1f} MB before, {:.1f} MB after\n", before, after);
    // The bound is for all three runs together. A negative difference passes, as memory may also
    // shrink.
    EXPECT_LT(after - before, 8.0);
}
