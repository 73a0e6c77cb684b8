#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "AudioVideoEngine/Podcast/FFmpegRunnerProcess.h"
#include "AudioVideoEngine/Audio/PCMStream.h"
#include "AudioVideoEngine/Speech/SpeechRecognizerPocketSphinx.h"
#include "AudioVideoEngine/Speech/SpeechRecognizerUtterances.h"
#include "AudioVideoEngine/Speech/Transcriber.h"
#include "AudioVideoEngine/Audio/WAVWriter.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 16000;

// MARK: helpers

std::optional<fs::path> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const std::size_t colon = std::min(dirs.find(':'), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        dirs.remove_prefix(std::min(colon + 1, dirs.size()));
    }
    return std::nullopt;
}

// Runs a program with an argument list (no shell); its exit status, or -1
// when it cannot start.
int runProgram(const fs::path& program, const std::vector<std::string>& arguments) {
    try {
        return detail::runChildProcess(program, arguments).status;
    } catch (const std::system_error&) {
        return -1;
    }
}

std::vector<std::string> lowercaseWords(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'') {
            current += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) words.push_back(current);
    return words;
}

// Share of the reference words recognised in order (longest common subsequence).
double recall(const std::vector<std::string>& reference, const std::vector<std::string>& recognised) {
    std::vector<std::vector<int>> table(reference.size() + 1, std::vector<int>(recognised.size() + 1, 0));
    for (std::size_t i = 1; i <= reference.size(); ++i) {
        for (std::size_t j = 1; j <= recognised.size(); ++j) {
            table[i][j] = reference[i - 1] == recognised[j - 1] ? table[i - 1][j - 1] + 1
                                                                : std::max(table[i - 1][j], table[i][j - 1]);
        }
    }
    return reference.empty() ? 0 : static_cast<double>(table[reference.size()][recognised.size()]) / static_cast<double>(reference.size());
}

void writeWAV(const fs::path& file, const std::vector<float>& samples) {
    WAVWriter writer(file, kRate, 1, 16);
    writer.write(samples, static_cast<std::int64_t>(samples.size()));
    writer.close();
}

// MARK: signals for the segmenter

struct Signal {
    std::vector<float> samples;
    std::vector<std::pair<double, double>> bursts; // seconds
};

// Deterministic hiss with the given RMS (uniform noise: RMS = amplitude / sqrt 3).
class Hiss {
public:
    explicit Hiss(double rms) : amplitude_(static_cast<float>(rms * std::sqrt(3.0))) {}
    float next() {
        state_ = state_ * 1664525u + 1013904223u;
        return amplitude_ * (static_cast<float>(state_ >> 8) / static_cast<float>(1u << 23) * 2.0f - 1.0f);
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
        const double start = static_cast<double>(signal.samples.size()) / kRate;
        signal.bursts.push_back({start, start + burst});
        for (std::int64_t j = 0; j < burstSamples; ++j) {
            signal.samples.push_back(static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 220 * static_cast<double>(j) / kRate)) +
                                     hiss.next());
        }
        for (std::int64_t j = 0; j < pauseSamples; ++j) signal.samples.push_back(hiss.next());
    }
    return signal;
}

std::vector<UtteranceSegmenter::Utterance> segment(std::span<const float> samples, std::size_t chunk) {
    std::vector<UtteranceSegmenter::Utterance> utterances;
    UtteranceSegmenter segmenter([&](UtteranceSegmenter::Utterance&& u) { utterances.push_back(std::move(u)); });
    for (std::size_t at = 0; at < samples.size(); at += chunk) segmenter.append(samples.subspan(at, std::min(chunk, samples.size() - at)));
    segmenter.finish();
    return utterances;
}

std::int16_t expected16(float sample) { return static_cast<std::int16_t>(std::lrint(std::clamp(sample * 32767.0f, -32768.0f, 32767.0f))); }

} // namespace

// MARK: locale and tokens

TEST(PocketSphinxRecognizer, EnglishAndPOSIXLocalesMapToUSEnglish) {
    const PocketSphinxRecognizer recognizer;
    struct Case {
        const char* identifier;
        std::optional<std::string> locale;
    };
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
    auto recognizer = std::make_shared<PocketSphinxRecognizer>(options);
    EXPECT_FALSE(recognizer->isAvailable());
    // A model missing one file is not available either.
    folder.write("cmudict-en-us.dict", "x");
    folder.write("en-us.lm.bin", "x");
    for (const char* name : {"mdef", "means", "variances", "transition_matrices", "noisedict"}) folder.write(fs::path("en-us") / name, "x");
    EXPECT_FALSE(recognizer->isAvailable());
    folder.write("en-us/feat.params", "x");
    EXPECT_TRUE(recognizer->isAvailable());
    fs::remove(folder / "en-us.lm.bin");

    const fs::path audio = folder / "a.wav";
    writeWAV(audio, std::vector<float>(kRate, 0.1f));
    try {
        Transcriber(recognizer).transcribe(audio, "en_US");
        FAIL() << "no error";
    } catch (const TranscriberError& error) {
        EXPECT_EQ(error.kind(), TranscriberError::Kind::unsupportedSystem);
    }
}

// MARK: utterances

TEST(UtteranceSegmenter, CutsInThePausesAndTrimsTheQuiet) {
    struct Case {
        const char* name;
        double amplitude;
        double hissRMS;
    };
    const Case cases[] = {
        {"loud speech, digital silence", 0.5, 0},
        {"quiet speech (-40 dBFS), faint hiss", 0.014, 0.00003},
        {"loud speech, noisy room (-40 dBFS)", 0.45, 0.01},
    };
    // Six 4 s bursts, each followed by a 1 s pause. Each 15 s window is cut in
    // the middle of its first longest pause at least 3 s in; the last 10.5 s
    // are one utterance. Every utterance keeps 0.3 s of quiet on both sides
    // and carries the 5 s of the stream before it.
    const std::pair<double, double> spans[] = {{0, 4.3}, {4.7, 9.3}, {9.7, 14.3}, {14.7, 19.3}, {19.7, 29.3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Signal signal = bursts(6, 4, 1, c.amplitude, c.hissRMS);
        const auto utterances = segment(signal.samples, 4096);
        ASSERT_EQ(utterances.size(), std::size(spans));
        for (std::size_t k = 0; k < utterances.size(); ++k) {
            SCOPED_TRACE(k);
            const auto first = static_cast<std::int64_t>(std::llround(spans[k].first * kRate));
            const auto last = static_cast<std::int64_t>(std::llround(spans[k].second * kRate));
            EXPECT_EQ(utterances[k].firstSample, first);
            ASSERT_EQ(static_cast<std::int64_t>(utterances[k].samples.size()), last - first);
            for (std::size_t j = 0; j < utterances[k].samples.size(); j += 997) {
                ASSERT_EQ(utterances[k].samples[j], expected16(signal.samples[static_cast<std::size_t>(first) + j]));
            }
            const auto context = static_cast<std::size_t>(std::min<std::int64_t>(first, 5 * kRate));
            ASSERT_EQ(utterances[k].context.size(), context);
            for (std::size_t j = 0; j < context; j += 991) {
                ASSERT_EQ(utterances[k].context[j], expected16(signal.samples[static_cast<std::size_t>(first) - context + j]));
            }
        }
    }
}

TEST(UtteranceSegmenter, SameUtterancesWhateverTheBufferSizes) {
    const Signal signal = bursts(5, 3.3, 0.7, 0.3, 0.001);
    const auto reference = segment(signal.samples, signal.samples.size());
    ASSERT_FALSE(reference.empty());
    for (std::size_t chunk : {std::size_t{1}, std::size_t{159}, std::size_t{4096}, std::size_t{16000}}) {
        SCOPED_TRACE(chunk);
        const auto utterances = segment(signal.samples, chunk);
        ASSERT_EQ(utterances.size(), reference.size());
        for (std::size_t k = 0; k < utterances.size(); ++k) {
            EXPECT_EQ(utterances[k].firstSample, reference[k].firstSample);
            EXPECT_EQ(utterances[k].samples, reference[k].samples);
            EXPECT_EQ(utterances[k].context, reference[k].context);
        }
    }
}

TEST(UtteranceSegmenter, SilenceGivesNothing) {
    for (double hiss : {0.0, 0.0003 /* -70 dBFS */}) {
        SCOPED_TRACE(hiss);
        Hiss noise(hiss);
        std::vector<float> samples(30 * kRate);
        for (float& s : samples) s = noise.next();
        EXPECT_TRUE(segment(samples, 4096).empty());
    }
    EXPECT_TRUE(segment(std::vector<float>{}, 1).empty());
    EXPECT_TRUE(segment(std::vector<float>(100, 0.5f), 1).empty()); // shorter than one frame
}

TEST(UtteranceSegmenter, SpeechWithoutPausesIsCutIntoBoundedPieces) {
    const Signal signal = bursts(1, 50.005, 0, 0.3, 0);
    const auto utterances = segment(signal.samples, 4096);
    ASSERT_GE(utterances.size(), 4u);
    const UtteranceSegmenter::Settings settings;
    std::int64_t next = 0;
    for (const auto& utterance : utterances) {
        EXPECT_EQ(utterance.firstSample, next); // nothing lost, nothing twice
        EXPECT_LE(utterance.samples.size(), static_cast<std::size_t>(settings.windowSeconds * kRate));
        if (&utterance != &utterances.back()) {
            EXPECT_GE(utterance.samples.size(), static_cast<std::size_t>(settings.minimumSeconds * kRate));
        }
        next += static_cast<std::int64_t>(utterance.samples.size());
    }
    EXPECT_EQ(next, static_cast<std::int64_t>(signal.samples.size())); // the partial last frame included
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
    ASSERT_GT(duration, 20.0);

    const std::vector<CaptionWord> words = Transcriber().transcribe(file, "C.UTF-8");
    ASSERT_FALSE(words.empty());
    std::vector<std::string> recognised;
    double previousEnd = 0;
    for (const CaptionWord& word : words) {
        SCOPED_TRACE(word.text);
        EXPECT_FALSE(word.text.empty());
        EXPECT_EQ(word.text.find_first_of("<[+() "), std::string::npos); // no noise tokens or pronunciation markers
        EXPECT_GE(word.start, previousEnd);                              // in spoken order, never overlapping
        EXPECT_GT(word.end, word.start);
        EXPECT_LT(word.end - word.start, 2.5);
        EXPECT_LE(word.end, duration + 0.01);
        previousEnd = word.end;
        recognised.push_back(word.text);
    }
    EXPECT_LT(words.front().start, 2.0);
    EXPECT_GT(words.back().end, duration - 3.0);

    // pocketsphinx hears espeak's voice poorly: 32 % of the words here, in order.
    const double share = recall(lowercaseWords(kFixtureText), recognised);
    EXPECT_GE(share, 0.28) << "recognised: " << Transcriber::plainText(words, 0);

    // Utterances decoded on several cores come back exactly as one decoder gives them.
    PocketSphinxRecognizer::Options one;
    one.maxDecoders = 1;
    EXPECT_EQ(Transcriber(std::make_shared<PocketSphinxRecognizer>(one)).transcribe(file, "en_US"), words);
}

TEST(SpeechRecognition, UnreadableAndSilentFiles) {
    if (!Transcriber::isSupported()) GTEST_SKIP() << "the English speech model (pocketsphinx-en-us) is not installed";
    tessary::testing::TemporaryDirectory folder;
    const fs::path text = folder.write("notes.wav", "this is not audio");
    EXPECT_THROW(Transcriber().transcribe(text, "en_US"), PCMStream::StreamError);

    const fs::path silent = folder / "silent.wav";
    writeWAV(silent, std::vector<float>(3 * kRate, 0.0f));
    try {
        Transcriber().transcribe(silent, "en_US");
        FAIL() << "no error";
    } catch (const TranscriberError& error) {
        EXPECT_EQ(error.kind(), TranscriberError::Kind::nothingRecognised);
    }
}
