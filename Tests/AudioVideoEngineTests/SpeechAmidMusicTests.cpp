// Speech between music beds: an intro, interludes and an outro of chords,
// drums and a melody must neither be recognised as words nor give filler
// cuts, and speech over a quiet bed is still heard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "AudioVideoEngineTests/WordRecall.h"
#include "TestSupport/FindProgram.h"
#include "AudioVideoEngine/Audio/LoudnessNormalizer.h"
#include "AudioVideoEngine/Audio/PCMStream.h"
#include "AudioVideoEngine/Audio/WAVWriter.h"
#include "AudioVideoEngine/Podcast/FFmpegRunnerProcess.h"
#include "AudioVideoEngine/Podcast/PodcastEdits.h"
#include "AudioVideoEngine/Speech/SpeechRecognizerUtterances.h"
#include "AudioVideoEngine/Speech/Transcriber.h"
#include "TestSupport/PhraseRecording.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 16000;
// musicBed shapes its fades with this value and secondsInMusic leaves out the same margin, so a
// change here moves both the sound and what counts as music.
constexpr double kFade = 0.5; // music fades in and out over this long

using tessary::testing::findProgram;

// Deterministic white noise in [-1, 1].
class Noise {
public:
    float next() {
        state_ = state_ * 1664525u + 1013904223u;
        // The shift keeps the upper 24 bits, which a float holds exactly: 0 gives -1 and the
        // largest value gives just under 1.
        return static_cast<float>(state_ >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
    }

private:
    // The seed is fixed and every musicBed makes its own Noise, so a bed of a given length has the
    // same samples on every run.
    std::uint32_t state_ = 2024;
};

// A music bed as intros and interludes have it: a chord progression held two
// seconds per chord (three notes and a bass, each with falling harmonics), a
// kick drum on every beat and a hi-hat between, and a melody of quarter-second
// notes. RMS about 0.1 (-20 dBFS), faded in and out.
std::vector<float> musicBed(double seconds, double rms = 0.1) {
    const auto n = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> out(n);
    const auto hz = [](int semitone) { return 220.0 * std::pow(2.0, semitone / 12.0); }; // from A3
    // Each row holds three notes and then the bass, in semitones from A3. The bass of the first
    // row, -21, is 220 * 2^(-21/12), about 65 Hz.
    const int chords[4][4] = {{3, 7, 10, -21}, {0, 3, 7, -24}, {-4, 0, 3, -28}, {-2, 2, 5, -26}}; // C, Am, F, G
    const int melody[8] = {15, 12, 10, 7, 10, 12, 15, 19};
    Noise noise;
    float previousNoise = 0;
    double energy = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const double t = static_cast<double>(j) / kRate;
        const int chord = static_cast<int>(t / 2) % 4;
        const double inChord = std::fmod(t, 2.0);
        // The 20 ms rise avoids a click where the notes change abruptly. The level then falls from
        // 1 towards 0.6, so a chord keeps sounding until the next one.
        const double chordEnvelope = std::min(1.0, inChord / 0.02) * (0.6 + 0.4 * std::exp(-inChord * 1.5));
        double v = 0;
        for (int note = 0; note < 4; ++note) {
            const double f = hz(chords[chord][note]);
            // The limit keeps harmonics below 8 kHz, half the sample rate, above which they would
            // fold back as false tones.
            for (int h = 1; h <= 6 && f * h < 7000; ++h) v += 0.12 / h * std::sin(2 * std::numbers::pi * f * h * t + h);
        }
        v *= chordEnvelope;
        const double beat = std::fmod(t, 0.5);
        if (beat < 0.15) { // kick: a falling sine
            // The phase is the integral of a frequency of 50 + 400 * exp(-8 * beat) Hz, so the
            // pitch starts at 450 Hz and is near 170 Hz when the kick ends at 0.15 s.
            const double phase = 2 * std::numbers::pi * (50 * beat + 400 * (1 - std::exp(-beat * 8)) / 8);
            v += 0.5 * std::exp(-beat * 25) * std::sin(phase);
        }
        // Drawn on every sample, not just during a hat, so that previousNoise is the neighbouring
        // sample when a hat begins.
        const float white = noise.next();
        const double hat = std::fmod(t + 0.25, 0.5);
        if (hat < 0.04) v += 0.15 * std::exp(-hat * 80) * (white - previousNoise);
        previousNoise = white;
        const double inNote = std::fmod(t, 0.25);
        const double f = hz(melody[static_cast<int>(t / 0.25) % 8]);
        const double noteEnvelope = std::min(1.0, inNote / 0.01) * std::exp(-inNote * 4);
        for (int h = 1; h <= 4; ++h) v += noteEnvelope * 0.15 / h * std::sin(2 * std::numbers::pi * f * h * t);
        out[j] = static_cast<float>(v);
        energy += v * v;
    }
    // The gain comes from the energy before fading, so rms is the level of the unfaded bed and the
    // result is slightly quieter. With no samples the max avoids dividing by a zero count, and the
    // loop below does not run.
    const double gain = rms / std::sqrt(energy / static_cast<double>(std::max<std::size_t>(1, n)));
    for (std::size_t j = 0; j < n; ++j) {
        const double t = static_cast<double>(j) / kRate;
        // The smallest of the three wins: 0.25 s from either end the factor is 0.5, and from 0.5 s
        // inwards it is 1. A bed shorter than twice kFade never reaches full level.
        const double fade = std::min({1.0, t / kFade, (seconds - t) / kFade});
        out[j] = static_cast<float>(out[j] * gain * fade);
    }
    return out;
}

struct Span {
    double start = 0;
    double end = 0;
};

// Music, speech, music, speech, music, and the spans of the music.
struct Episode {
    fs::path file;
    std::vector<Span> music;
    std::string text;
    std::string error;
};

constexpr const char* kFirstPart = "Good morning and welcome to the program. Today we are talking about the weather in the mountains. "
                                   "It was very cold last night and the roads were closed.";
constexpr const char* kSecondPart = "Most people stayed at home with their families. The snow should melt by the end of the week. "
                                    "Thank you for listening and have a nice day.";

// Has espeak-ng write the text to a WAV file, reads it back at kRate in mono and levels it. A
// program that is missing, cannot start or exits with a status other than 0 gives nullopt, which
// makeEpisode turns into an error so that the tests skip rather than fail.
std::optional<std::vector<float>> spoken(const fs::path& folder, const char* name, const char* text) {
    const std::optional<fs::path> espeak = findProgram("espeak-ng");
    if (!espeak) return std::nullopt;
    const fs::path wav = folder / fmt::format("{}.wav", name);
    try {
        if (detail::runChildProcess(*espeak, {"-v", "en-us", "-s", "150", "-w", wav.string(), text}).status != 0) return std::nullopt;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::vector<float> samples;
    PCMStream::read(wav, kRate, 1, std::nullopt,
                    [&](std::span<const float> s, std::int64_t) { samples.insert(samples.end(), s.begin(), s.end()); });
    // Only samples above 0.01 count towards the level; the pauses between words would otherwise
    // lower the average and make the gain too high.
    double energy = 0;
    std::size_t voiced = 0;
    for (float v : samples) {
        if (std::abs(v) > 0.01f) {
            energy += static_cast<double>(v) * v;
            ++voiced;
        }
    }
    const double gain = 0.1 / std::sqrt(energy / static_cast<double>(std::max<std::size_t>(1, voiced))); // -20 dBFS
    for (float& v : samples) v = static_cast<float>(v * gain);
    return samples;
}

void writeWAV(const fs::path& file, const std::vector<float>& samples) {
    WAVWriter writer(file, kRate, 1, 16);
    writer.write(samples, static_cast<std::int64_t>(samples.size()));
    writer.close();
}

// 20 s of intro music, speech, a 7 s interlude, speech, an 8 s outro; or,
// with `bedUnderSpeech`, the same speech over a bed 18 dB below it and no
// music alone.
Episode makeEpisode(const fs::path& folder, bool bedUnderSpeech) {
    Episode episode;
    const auto first = spoken(folder, "first", kFirstPart);
    const auto second = spoken(folder, "second", kSecondPart);
    if (!first || !second) {
        episode.error = "espeak-ng is not installed or failed";
        return episode;
    }
    episode.text = fmt::format("{} {}", kFirstPart, kSecondPart);
    std::vector<float> samples;
    const auto addMusic = [&](double seconds) {
        // The start is read off the samples gathered so far, because the length of the speech is
        // known only once it is synthesised. The intro is {0, 20}; if the first part lasts 9.5 s,
        // the interlude is {29.5, 36.5}.
        const double start = static_cast<double>(samples.size()) / kRate;
        const std::vector<float> music = musicBed(seconds);
        samples.insert(samples.end(), music.begin(), music.end());
        episode.music.push_back({start, start + seconds});
    };
    const auto addSpeech = [&](const std::vector<float>& speech) { samples.insert(samples.end(), speech.begin(), speech.end()); };
    if (bedUnderSpeech) {
        addSpeech(*first);
        samples.resize(samples.size() + kRate / 2, 0.0f);
        addSpeech(*second);
        // The bed spans the whole recording, the gap between the parts included. 18 dB below 0.1
        // is 0.1 * 10^(-0.9), an RMS of about 0.0126.
        const std::vector<float> bed = musicBed(static_cast<double>(samples.size()) / kRate, 0.1 * std::pow(10.0, -18.0 / 20));
        for (std::size_t j = 0; j < samples.size(); ++j) samples[j] += bed[j];
    } else {
        addMusic(20);
        addSpeech(*first);
        addMusic(7);
        addSpeech(*second);
        addMusic(8);
    }
    episode.file = folder / (bedUnderSpeech ? "bed.wav" : "episode.wav");
    writeWAV(episode.file, samples);
    return episode;
}

// Synthesised on the first call and then shared by the tests. The folder is static as well and
// declared first, so it outlives the episode that points into it. A failure is kept too, so
// callers check error before they use the file.
const Episode& musicEpisode() {
    static const tessary::testing::TemporaryDirectory folder;
    static const Episode episode = makeEpisode(folder.path(), false);
    return episode;
}

// Seconds of [start, end) inside the music, its fades left out (speech may
// start where a fade ends, and the segmenter keeps 0.2 s around speech).
double secondsInMusic(const std::vector<Span>& music, double start, double end) {
    double inside = 0;
    for (const Span& span : music) {
        // For music at {0, 20} the counted range is 0.5 to 19.5: an utterance from 19.0 to 22.0
        // counts 0.5 s, and one from 19.7 gives a negative length, which the max turns into 0.
        const double a = std::max(start, span.start + kFade);
        const double b = std::min(end, span.end - kFade);
        inside += std::max(0.0, b - a);
    }
    return inside;
}

using tessary::testing::lowercaseWords;
using tessary::testing::recall;

// Feeds the samples in buffers of `chunk`, the last one shorter if need be: 10000 samples by 4096
// give 4096, 4096 and 1808. `chunk` must be above 0, or the loop does not advance.
std::vector<UtteranceSegmenter::Utterance> segment(std::span<const float> samples, std::size_t chunk,
                                                   UtteranceSegmenter::Settings settings = {}) {
    std::vector<UtteranceSegmenter::Utterance> utterances;
    UtteranceSegmenter segmenter([&](UtteranceSegmenter::Utterance&& u) { utterances.push_back(std::move(u)); }, settings);
    for (std::size_t at = 0; at < samples.size(); at += chunk) segmenter.append(samples.subspan(at, std::min(chunk, samples.size() - at)));
    // Ends the input, so that speech running up to the last sample is handed over too. It has to
    // come before the return, since the callback fills the local vector.
    segmenter.finish();
    return utterances;
}

} // namespace

TEST(UtteranceSegmenterMusic, MusicBedsAreNeitherSpeechNorPartOfIt) {
    const Episode& episode = musicEpisode();
    if (!episode.error.empty()) GTEST_SKIP() << episode.error;
    std::vector<float> samples;
    PCMStream::read(episode.file, kRate, 1, std::nullopt,
                    [&](std::span<const float> s, std::int64_t) { samples.insert(samples.end(), s.begin(), s.end()); });

    const std::vector<UtteranceSegmenter::Utterance> utterances = segment(samples, 4096);
    double music = 0;
    double speech = 0;
    for (const auto& utterance : utterances) {
        const double start = static_cast<double>(utterance.firstSample) / kRate;
        const double end = start + static_cast<double>(utterance.samples.size()) / kRate;
        music += secondsInMusic(episode.music, start, end);
        speech += end - start - secondsInMusic(episode.music, start, end);
    }
    std::cout << fmt::format("utterances: {}, {:.1f} s of music handed to the decoder, {:.1f} s of the rest\n", utterances.size(),
                             music, speech);
    // An exact zero can be demanded because secondsInMusic clamps every miss to 0.0, so no
    // rounding error adds up.
    EXPECT_EQ(music, 0.0);
    // Both spoken parts (about 9.5 s each, their pauses left out) are handed over.
    EXPECT_GT(speech, 15.0);

    // The gate decides late, but the same whatever the buffer sizes.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{159}, std::size_t{16000}}) {
        SCOPED_TRACE(chunk);
        const auto again = segment(samples, chunk);
        // Stops the test here when the counts differ, as the loop below reads both lists with the
        // same index.
        ASSERT_EQ(again.size(), utterances.size());
        for (std::size_t k = 0; k < again.size(); ++k) {
            EXPECT_EQ(again[k].firstSample, utterances[k].firstSample);
            EXPECT_EQ(again[k].samples, utterances[k].samples);
        }
    }
}

// The tests' stand-in for speech (a tone gliding like a voice) is speech to
// the segmenter: the gate takes nothing of it.
TEST(UtteranceSegmenterMusic, ThePhraseRecordingIsSpeech) {
    const tessary::testing::TemporaryDirectory folder;
    const fs::path file = tessary::testing::writePhraseRecording(folder / "phrases.wav", 6);
    std::vector<float> samples;
    PCMStream::read(file, kRate, 1, std::nullopt,
                    [&](std::span<const float> s, std::int64_t) { samples.insert(samples.end(), s.begin(), s.end()); });
    const auto utterances = segment(samples, 4096);
    // Setting musicSeconds to 0 switches the gate off, which gives the utterances that the gated
    // run has to reproduce.
    UtteranceSegmenter::Settings noGate;
    noGate.musicSeconds = 0;
    const auto ungated = segment(samples, 4096, noGate);
    // Without this, two empty lists would pass as equal.
    ASSERT_FALSE(ungated.empty());
    ASSERT_EQ(utterances.size(), ungated.size());
    for (std::size_t k = 0; k < utterances.size(); ++k) {
        EXPECT_EQ(utterances[k].firstSample, ungated[k].firstSample);
        EXPECT_EQ(utterances[k].samples.size(), ungated[k].samples.size());
    }
}

TEST(SpeechAmidMusic, NoWordsAndNoFillerCutsInTheMusic) {
    if (!Transcriber::isSupported()) GTEST_SKIP() << "the English speech model (pocketsphinx-en-us) is not installed";
    const Episode& episode = musicEpisode();
    if (!episode.error.empty()) GTEST_SKIP() << episode.error;

    const std::vector<CaptionWord> words = Transcriber().transcribe(episode.file, "en_US");
    int wordsInMusic = 0;
    for (const CaptionWord& word : words) {
        // Overlap of any length counts, so a word that starts in speech and runs past the fade
        // into the music fails too. ADD_FAILURE lets the loop go on, so one run lists every such
        // word.
        if (secondsInMusic(episode.music, word.start, word.end) > 0) {
            ++wordsInMusic;
            ADD_FAILURE() << fmt::format("\"{}\" at {:.2f}-{:.2f} s lies in the music", word.text, word.start, word.end);
        }
    }
    const double share = recall(lowercaseWords(episode.text), lowercaseWords(joinedWords(words)));

    const std::vector<FillerRemover::SpeechFrame> frames = LoudnessNormalizer().speechFrames(episode.file);
    // Cuts can come from the recognised words or from the loudness frames. The plan is given both,
    // so music mistaken for a filler on either path shows up in the loop below.
    const std::vector<TimeRange> hidden = FillerRemover::hiddenFillerCuts(words, frames);
    const FillerRemover::Plan plan = FillerRemover::plan(words, true, hidden);
    int cutsInMusic = 0;
    for (const TimeRange& cut : plan.cuts) {
        if (secondsInMusic(episode.music, cut.start, cut.end) > 0) {
            ++cutsInMusic;
            ADD_FAILURE() << fmt::format("a filler cut at {:.2f}-{:.2f} s lies in the music", cut.start, cut.end);
        }
    }
    std::cout << fmt::format("{} words, {} in the music; {} filler cuts, {} in the music; recall {:.0f} %\n{}\n", words.size(),
                             wordsInMusic, plan.cuts.size(), cutsInMusic, 100 * share, Transcriber::plainText(words, 0));
    // Music beside speech cost words of the speech too (22 % were heard).
    EXPECT_GE(share, 0.3);
}

TEST(SpeechAmidMusic, SpeechOverAQuietBedIsStillHeard) {
    if (!Transcriber::isSupported()) GTEST_SKIP() << "the English speech model (pocketsphinx-en-us) is not installed";
    static const tessary::testing::TemporaryDirectory folder;
    const Episode episode = makeEpisode(folder.path(), true);
    if (!episode.error.empty()) GTEST_SKIP() << episode.error;
    const std::vector<CaptionWord> words = Transcriber().transcribe(episode.file, "en_US");
    const double share = recall(lowercaseWords(episode.text), lowercaseWords(joinedWords(words)));
    std::cout << fmt::format("recall over the bed {:.0f} %: {}\n", 100 * share, joinedWords(words));
    // This episode has no spans of music alone, so only the recall is checked. The bar is higher
    // than the 0.3 asked of the episode with music between the parts.
    EXPECT_GE(share, 0.5);
}
