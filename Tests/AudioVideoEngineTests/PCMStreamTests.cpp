/*
 * Checks PCMStream's format and read against files whose content is known because each test writes
 * them first. Most content tests follow one path: writeMediaFile encodes a generated signal,
 * readAll gathers what the callback receives into a Decoded, and the result is compared by frame
 * count, by exact sample or by tone strength. The error tests instead cut, overwrite or hand-build
 * files and look at the kind, file and text of the StreamError thrown. The fixtures throw if
 * FFmpeg lacks an encoder they name, so the MP3, Vorbis and Opus libraries must be built in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <unistd.h>

#include "AudioVideoEngine/Audio/PCMStream.h"
#include "MediaFixtures.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::AudioTrackSpec;
using tessary::testing::TemporaryDirectory;
using tessary::testing::VideoTrackSpec;
using tessary::testing::writeMediaFile;
namespace fs = std::filesystem;
namespace fx = tessary::testing;

namespace {

// Everything one read delivered, joined in order. The samples are interleaved, and `calls` lets a
// test tell delivery in pieces from a single large block.
struct Decoded {
    PCMStream::Format format;
    std::vector<float> samples;
    std::int64_t frames = 0;
    int calls = 0;
    bool viewsMatchFrames = true; // every view held frames × channels values

    // Stereo frame 3, channel 1 is value 7. There is no bounds check, so a test must establish the
    // frame count before it looks up samples.
    float at(std::int64_t frame, int channel) const {
        return samples[static_cast<std::size_t>(frame * format.channels + channel)];
    }
};

// The channel count is known only once read returns, so the callback just notes each view's size
// and frame count, and the two are compared afterwards. A StreamError passes through to the
// caller.
Decoded readAll(const fs::path& file, std::optional<double> rate = std::nullopt, std::optional<int> channels = std::nullopt,
                std::optional<double> maxDuration = std::nullopt) {
    Decoded d;
    std::vector<std::pair<std::size_t, std::int64_t>> views;
    d.format = PCMStream::read(file, rate, channels, maxDuration, [&](std::span<const float> samples, std::int64_t frames) {
        // The values are copied during the call, so nothing here depends on the span staying valid
        // after it.
        d.samples.insert(d.samples.end(), samples.begin(), samples.end());
        d.frames += frames;
        ++d.calls;
        views.emplace_back(samples.size(), frames);
    });
    for (const auto& [size, frames] : views)
        if (size != static_cast<std::size_t>(frames * d.format.channels)) d.viewsMatchFrames = false;
    return d;
}

// The phase follows from the absolute frame number, so the wave is continuous however the encoder
// splits it. With the default phase step all channels carry the same wave.
fx::SampleFunction sine(double frequency, double rate, double amplitude, double phasePerChannel = 0) {
    return [=](std::int64_t frame, int channel) {
        return static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(frame) / rate +
                                                       phasePerChannel * channel));
    };
}

// Needs one value for each channel of the track, since the lookup is unchecked.
fx::SampleFunction constantPerChannel(std::vector<float> values) {
    return [values = std::move(values)](std::int64_t, int channel) { return values[static_cast<std::size_t>(channel)]; };
}

// Amplitude of the component at `frequency` in one channel, over [first, first + count).
double toneAmplitude(const Decoded& d, int channel, double frequency, std::int64_t first, std::int64_t count) {
    // Correlates the channel with a cosine and a sine of the wanted frequency. A sine of amplitude
    // 0.5 sums to about 0.25 × count, and the factor 2 / count turns that back into 0.5. Taking
    // the hypotenuse makes the result independent of phase, so a codec's delay does not disturb
    // it. The result is cleanest when the window holds whole periods; `count` must not be 0.
    double re = 0, im = 0;
    for (std::int64_t j = 0; j < count; ++j) {
        const double w = 2 * std::numbers::pi * frequency * static_cast<double>(first + j) / d.format.sampleRate;
        re += d.at(first + j, channel) * std::cos(w);
        im += d.at(first + j, channel) * std::sin(w);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(count);
}

// For amplitude ratios, hence the factor 20. A tolerance of 0.5 dB allows about 6 % and 0.1 dB
// about 1.2 %.
double dB(double ratio) { return 20 * std::log10(ratio); }

// Quantised the way a 16-bit file stores it.
float as16Bit(float v) { return static_cast<float>(std::lrint(v * 32768.0f)) / 32768.0f; }

// The current directory belongs to the whole process, so it is put back on every way out of the
// scope, including a failed ASSERT or an exception.
class ScopedCurrentPath {
public:
    explicit ScopedCurrentPath(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
    ~ScopedCurrentPath() { fs::current_path(old_); }

private:
    fs::path old_;
};

} // namespace

// ---------------------------------------------------------------------------
// format(of:)

struct FormatCase {
    const char* file;
    const char* encoder;
    int rate;
    int channels;
    double seconds;
    // Differs from `channels` for the six-channel file, which format() reports as stereo, the
    // layout a read delivers by default.
    int expectedChannels;
    double durationTolerance; // lossy containers state their length less exactly
};

class PCMStreamFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PCMStreamFormatTest, ReportsRateChannelsAndDuration) {
    const FormatCase& c = GetParam();
    TemporaryDirectory dir;
    const auto file = dir / c.file;
    // Rounds instead of truncating, so that 12345.0 / 44100 seconds times 44100 gives 12345 again
    // even if the product lands just below it.
    const auto frames = static_cast<std::int64_t>(std::llround(c.seconds * c.rate));
    writeMediaFile(file, AudioTrackSpec{c.encoder, c.rate, c.channels, frames, sine(440, c.rate, 0.3)});

    const PCMStream::Format f = PCMStream::format(file);
    EXPECT_EQ(f.sampleRate, c.rate);
    EXPECT_EQ(f.channels, c.expectedChannels);
    EXPECT_NEAR(f.durationSeconds, c.seconds, c.durationTolerance);
}

// The mono WAV has an odd length of 12345 samples, so a duration rounded to a coarse grid would
// miss its 1e-12 tolerance. The MP3 may be off by 0.06 s, a little over two MP3 frames of 1152
// samples at 44100 Hz.
INSTANTIATE_TEST_SUITE_P(
    Containers, PCMStreamFormatTest,
    ::testing::Values(FormatCase{"mono.wav", "pcm_s16le", 44100, 1, 12345.0 / 44100, 1, 1e-12},
                      FormatCase{"stereo.flac", "flac", 48000, 2, 1.5, 2, 1e-9},
                      FormatCase{"stereo.mp3", "libmp3lame", 44100, 2, 1.0, 2, 0.06},
                      FormatCase{"mono.m4a", "aac", 48000, 1, 1.0, 1, 0.03},
                      FormatCase{"stereo.ogg", "libvorbis", 32000, 2, 1.0, 2, 0.03},
                      FormatCase{"surround.wav", "pcm_s16le", 48000, 6, 0.5, 2, 1e-12}),
    [](const auto& paramInfo) {
        // GoogleTest does not accept a dot in a parameter name. The names must also be unique, so
        // no two cases may share a file name.
        std::string name = paramInfo.param.file;
        for (char& ch : name)
            if (ch == '.') ch = '_';
        return name;
    });

// Headers that say too little: format() still answers by its fallbacks, and
// reading fails with a clear error instead of guessing.
TEST(PCMStreamFormat, UnusableHeadersFallBackAndFailToDecodeCleanly) {
    struct Case {
        const char* file;
        int channels;
        std::uint16_t formatTag;
        PCMStream::Format expected;
    };
    // Both headers state 48000 Hz. With an unknown format tag nothing in the description is used,
    // so the answer is 44100 Hz and two channels although the header says 48000 and one.
    for (const Case& c : {Case{"nochannels.wav", 0, 1, {48000, 1, 0.1}},          // no channel count: mono
                          Case{"unknowncodec.wav", 1, 0x1234, {44100, 2, 0.1}}}) { // no usable description
        SCOPED_TRACE(c.file);
        TemporaryDirectory dir;
        const auto file = dir / c.file;
        fx::writeRawWAV(file, c.channels, 48000, std::vector<std::int16_t>(4800, 1000), c.formatTag);

        const PCMStream::Format f = PCMStream::format(file);
        EXPECT_EQ(f.sampleRate, c.expected.sampleRate);
        EXPECT_EQ(f.channels, c.expected.channels);

        int calls = 0;
        try {
            PCMStream::read(file, std::nullopt, std::nullopt, std::nullopt, [&](std::span<const float>, std::int64_t) { ++calls; });
            ADD_FAILURE() << "an unusable stream decoded";
        } catch (const PCMStream::StreamError& e) {
            EXPECT_EQ(e.kind(), PCMStream::StreamError::Kind::readFailed);
            // Searching backwards from position 0 can only match at the start, so this tests for a
            // prefix.
            EXPECT_EQ(std::string(e.what()).rfind(std::string("Could not read audio from ") + c.file + ": ", 0), 0u) << e.what();
            EXPECT_FALSE(e.reason().empty());
        }
        // The failure must come before any samples are handed over, or a caller would have
        // processed part of an unusable file.
        EXPECT_EQ(calls, 0);
    }
}

// ---------------------------------------------------------------------------
// read: content

TEST(PCMStreamRead, LosslessFilesRoundTripSampleExact) {
    for (const char* name : {"tone.wav", "tone.flac"}) {
        SCOPED_TRACE(name);
        TemporaryDirectory dir;
        const auto file = dir / name;
        const std::int64_t frames = 30000; // several decoder buffers
        // Each side gets its own tone, so swapped or duplicated channels would show up as
        // mismatches.
        const auto left = sine(440, 48000, 0.5);
        const auto right = sine(1000, 48000, 0.25);
        const fx::SampleFunction signal = [&](std::int64_t j, int c) { return c == 0 ? left(j, 0) : right(j, 0); };
        writeMediaFile(file, AudioTrackSpec{std::string(name).ends_with(".wav") ? "pcm_s16le" : "flac", 48000, 2, frames, signal});

        const Decoded d = readAll(file);
        EXPECT_EQ(d.format, (PCMStream::Format{48000, 2, static_cast<double>(frames) / 48000}));
        ASSERT_EQ(d.frames, frames);
        ASSERT_EQ(d.samples.size(), static_cast<std::size_t>(frames * 2));
        EXPECT_TRUE(d.viewsMatchFrames);
        // More than one call shows that the audio arrives in pieces and not as one block.
        EXPECT_GT(d.calls, 1);
        // Counted, so that a broken decoder yields one failure and not up to 60000. Exact
        // comparison works because a 16-bit value divided by 32768 is represented exactly in a
        // float.
        int mismatches = 0;
        for (std::int64_t j = 0; j < frames; ++j)
            for (int c = 0; c < 2; ++c)
                if (d.at(j, c) != as16Bit(signal(j, c))) ++mismatches;
        EXPECT_EQ(mismatches, 0);
    }
}

// Lossy codecs do not return the same samples, so the test measures how strongly the 1000 Hz tone
// comes back on each channel. The two clips with a picture track also require read to find the
// sound among several streams.
TEST(PCMStreamRead, LossyFilesAndVideoSoundtracksDecodeTheirTone) {
    struct Case {
        const char* file;
        const char* encoder;
        int rate;
        bool withVideo;
    };
    for (const Case& c : {Case{"tone.mp3", "libmp3lame", 44100, false}, Case{"tone.m4a", "aac", 48000, false},
                          Case{"clip.mov", "aac", 48000, true}, Case{"clip.mp4", "aac", 44100, true}}) {
        SCOPED_TRACE(c.file);
        TemporaryDirectory dir;
        const auto file = dir / c.file;
        const std::int64_t frames = c.rate; // one second
        writeMediaFile(file, AudioTrackSpec{c.encoder, c.rate, 2, frames, sine(1000, c.rate, 0.5)},
                       c.withVideo ? std::optional(VideoTrackSpec{10, 10}) : std::nullopt);

        const Decoded d = readAll(file);
        EXPECT_EQ(d.format.sampleRate, c.rate);
        EXPECT_EQ(d.format.channels, 2);
        EXPECT_TRUE(d.viewsMatchFrames);
        // Encoder delay and padding are the codec's business; the length stays close.
        EXPECT_NEAR(static_cast<double>(d.frames), static_cast<double>(frames), 2048.0);
        // The window below lies inside the decoded audio only if there is some, and a failed
        // ASSERT stops here before at() is called.
        ASSERT_GT(d.frames, frames / 2);
        // The middle half leaves out the codec's start and its padded end: of 48000 frames, 12000
        // up to 36000 are measured.
        const std::int64_t first = d.frames / 4;
        const std::int64_t count = d.frames / 2;
        for (int ch = 0; ch < 2; ++ch) EXPECT_NEAR(dB(toneAmplitude(d, ch, 1000, first, count) / 0.5), 0.0, 0.5);
    }
}

// Covers resampling down and up, with the channel count asked for or left to the file. The
// returned format states the output rate and channels, and its duration stays that of the source.
TEST(PCMStreamRead, ResamplesToTheRequestedRateWithoutLosingTheTail) {
    struct Case {
        int sourceRate;
        std::optional<int> outChannels;
        double outRate;
        int expectedChannels;
    };
    for (const Case& c : {Case{48000, 1, 16000, 1}, Case{44100, std::nullopt, 48000, 2}, Case{16000, 2, 44100, 2}}) {
        SCOPED_TRACE(c.sourceRate);
        TemporaryDirectory dir;
        const auto file = dir / "source.wav";
        const double seconds = 1.25;
        const auto frames = static_cast<std::int64_t>(seconds * c.sourceRate);
        writeMediaFile(file, AudioTrackSpec{"pcm_s16le", c.sourceRate, 2, frames, sine(1000, c.sourceRate, 0.5)});

        const Decoded d = readAll(file, c.outRate, c.outChannels);
        EXPECT_EQ(d.format, (PCMStream::Format{c.outRate, c.expectedChannels, seconds}));
        EXPECT_TRUE(d.viewsMatchFrames);
        // 1.25 s at 16000 Hz must give 20000 frames, give or take one.
        EXPECT_NEAR(static_cast<double>(d.frames), seconds * c.outRate, 1.0);
        // One second of output. The window starts an eighth of a second in and lasts exactly one
        // second, so it holds 1000 whole periods and ends at 1.125 s, before the source does.
        const auto out = static_cast<std::int64_t>(c.outRate);
        for (int ch = 0; ch < c.expectedChannels; ++ch)
            EXPECT_NEAR(dB(toneAmplitude(d, ch, 1000, out / 8, out) / 0.5), 0.0, 0.1);
        // The last tenth of a second still carries the tone: the resampler's tail was flushed.
        EXPECT_NEAR(dB(toneAmplitude(d, 0, 1000, d.frames - out / 10 - 200, out / 10) / 0.5), 0.0, 0.5);
    }
}

// ---------------------------------------------------------------------------
// read: channel mixing

struct MixCase {
    const char* name;
    std::vector<float> source;  // one constant level per source channel
    std::optional<int> request; // output channels asked for
    // Its length is also the channel count the read must report.
    std::vector<float> expected;
};

class PCMStreamMixingTest : public ::testing::TestWithParam<MixCase> {};

// A constant level per channel makes the mixing weights readable from any single frame, so the
// first, middle and last are enough. Levels should be multiples of 1/32768, as all of these are:
// 16-bit storage then adds no rounding, and the 1e-5 tolerance is finer than one 16-bit step.
TEST_P(PCMStreamMixingTest, MixesChannelsByTheRules) {
    const MixCase& c = GetParam();
    TemporaryDirectory dir;
    const auto file = dir / "levels.wav";
    const int channels = static_cast<int>(c.source.size());
    writeMediaFile(file, AudioTrackSpec{"pcm_s16le", 48000, channels, 4800, constantPerChannel(c.source)});

    const Decoded d = readAll(file, std::nullopt, c.request);
    ASSERT_EQ(d.format.channels, static_cast<int>(c.expected.size()));
    ASSERT_EQ(d.frames, 4800);
    for (const std::int64_t j : {std::int64_t{0}, std::int64_t{2400}, std::int64_t{4799}})
        for (int ch = 0; ch < d.format.channels; ++ch)
            EXPECT_NEAR(d.at(j, ch), c.expected[static_cast<std::size_t>(ch)], 1e-5) << "frame " << j << " channel " << ch;
}

namespace {
// About 0.7071, or -3 dB: the weight of the centre and surround channels in the stereo downmix.
constexpr float kHalfPower = static_cast<float>(1.0 / std::numbers::sqrt2);
// 5.1 levels: FL, FR, FC, LFE, surround left, surround right.
const std::vector<float> kSurround{0.125f, 0.25f, 0.375f, 0.5f, 0.0625f, 0.03125f};
// 0.125 + 0.2652 + 0.0442 gives about 0.4344. The LFE level of 0.5 has no part in it, and the sum
// is not scaled down to make room for the added channels.
const float kSurroundLeft = 0.125f + kHalfPower * 0.375f + kHalfPower * 0.0625f;
// 0.25 + 0.2652 + 0.0221 gives about 0.5373, so the mono case expects the average of both sides,
// about 0.4858.
const float kSurroundRight = 0.25f + kHalfPower * 0.375f + kHalfPower * 0.03125f;
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Rules, PCMStreamMixingTest,
    ::testing::Values(MixCase{"MonoStaysMono", {0.25f}, std::nullopt, {0.25f}},
                      MixCase{"MonoGoesUnchangedToBothSides", {0.25f}, 2, {0.25f, 0.25f}},
                      MixCase{"StereoStaysStereo", {0.25f, -0.5f}, std::nullopt, {0.25f, -0.5f}},
                      MixCase{"StereoToMonoAverages", {0.25f, -0.5f}, 1, {-0.125f}},
                      MixCase{"SixChannelsDownmixToStereoByDefault", kSurround, std::nullopt, {kSurroundLeft, kSurroundRight}},
                      MixCase{"SixChannelsToMonoAverageTheStereoDownmix", kSurround, 1, {(kSurroundLeft + kSurroundRight) / 2}},
                      MixCase{"SixChannelsKeptWhenAsked", kSurround, 6, kSurround},
                      // 2.1: the low-frequency channel is left out of the mix
                      MixCase{"ThreeChannelsToMonoLeaveOutTheLowFrequencyChannel", {0.25f, -0.5f, 0.75f}, 1, {-0.125f}}),
    tessary::testing::CaseName());

// ---------------------------------------------------------------------------
// read: maxDuration

TEST(PCMStreamRead, MaxDurationStopsTheFramesButNotTheReportedDuration) {
    TemporaryDirectory dir;
    const auto file = dir / "two-seconds.wav";
    writeMediaFile(file, AudioTrackSpec{"pcm_s16le", 48000, 2, 96000, sine(300, 48000, 0.5)});
    // The uncut reading is the reference that the shortened ones are compared with below.
    const Decoded whole = readAll(file);
    ASSERT_EQ(whole.frames, 96000);

    struct Case {
        std::optional<double> maxDuration;
        std::optional<double> rate;
        std::int64_t expectedFrames;
    };
    // A limit at or past the end changes nothing, and no silence is added to reach it. A limit of
    // zero or less is a valid request for no frames, not an error. The limit is a time, so 0.25 s
    // at an output rate of 16000 Hz means 4000 frames.
    for (const Case& c : {Case{std::nullopt, std::nullopt, 96000}, Case{2.0, std::nullopt, 96000}, Case{30.0, std::nullopt, 96000},
                          Case{0.5, std::nullopt, 24000},
                          Case{0.1234, std::nullopt, 5920}, // 74/600 s: the time grid is 1/600 s
                          Case{0.25, 16000.0, 4000}, Case{0.0, std::nullopt, 0}, Case{-1.0, std::nullopt, 0}}) {
        // The -99 only labels the case without a limit in failure messages.
        SCOPED_TRACE(c.maxDuration.value_or(-99));
        const Decoded d = readAll(file, c.rate, std::nullopt, c.maxDuration);
        EXPECT_EQ(d.frames, c.expectedFrames);
        EXPECT_EQ(d.format.durationSeconds, 2.0);
        EXPECT_EQ(d.format.sampleRate, c.rate.value_or(48000));
        // Resampled output has no counterpart in the 48000 Hz reference, so only its frame count
        // is checked.
        if (!c.rate) {
            // A cut reading is the start of the whole one.
            ASSERT_EQ(d.samples.size(), static_cast<std::size_t>(c.expectedFrames * 2));
            // std::equal takes its length from the shortened reading, so the size must be asserted
            // first to keep it within the reference.
            EXPECT_TRUE(std::equal(d.samples.begin(), d.samples.end(), whole.samples.begin()));
        }
    }
}

// ---------------------------------------------------------------------------
// read: the callback

TEST(PCMStreamRead, CallbackFailureEndsReadingWithThatError) {
    // A type of the test's own: catching it shows that read passes the callback's exception on
    // unchanged and does not wrap it in a StreamError.
    struct StopHere : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    TemporaryDirectory dir;
    const auto file = dir / "long.wav";
    writeMediaFile(file, AudioTrackSpec{"pcm_s16le", 48000, 2, 48000, sine(300, 48000, 0.5)});

    int calls = 0;
    try {
        PCMStream::read(file, std::nullopt, std::nullopt, std::nullopt, [&](std::span<const float>, std::int64_t) {
            if (++calls == 3) throw StopHere("disk full");
        });
        FAIL() << "read ignored the callback's failure";
    } catch (const StopHere& e) {
        EXPECT_STREQ(e.what(), "disk full");
    }
    // Exactly three: the callback must not be called again once it has thrown.
    EXPECT_EQ(calls, 3);
}

// ---------------------------------------------------------------------------
// Errors

TEST(PCMStreamErrors, NameTheFileAndTheReason) {
    TemporaryDirectory dir;
    writeMediaFile(dir / "silent.mp4", std::nullopt, VideoTrackSpec{10, 10});
    dir.write("notes.wav", "These are show notes, not audio.\n");
    // The repeated byte is not 0xFF, so the file holds no MP3 frame sync for a decoder to find.
    dir.write("junk.mp3", std::string(4096, '\x5a'));
    dir.write("empty.m4a", "");

    using Kind = PCMStream::StreamError::Kind;
    // "missing.wav" is deliberately not written above. For junk.mp3 only the start of the message
    // is fixed, because `exact` is false.
    struct Case {
        const char* file;
        Kind kind;
        const char* message; // the reason after the colon is the decoder library's own text
        bool exact;
    };
    for (const Case& c : {Case{"silent.mp4", Kind::noAudioTrack, "silent.mp4 has no audio track.", true},
                          Case{"notes.wav", Kind::readFailed,
                               "Could not read audio from notes.wav: Invalid data found when processing input", true},
                          Case{"empty.m4a", Kind::readFailed,
                               "Could not read audio from empty.m4a: Invalid data found when processing input", true},
                          Case{"missing.wav", Kind::readFailed, "Could not read audio from missing.wav: No such file or directory", true},
                          Case{"junk.mp3", Kind::readFailed, "Could not read audio from junk.mp3: ", false}}) {
        SCOPED_TRACE(c.file);
        const auto file = dir / c.file;
        // Used for both format() and read(), which must report the same failure alike. The text
        // shows only the file's name, while file() returns the full path.
        auto expectError = [&](const PCMStream::StreamError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.file(), file);
            if (c.exact) {
                EXPECT_STREQ(e.what(), c.message);
            } else {
                EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
                EXPECT_FALSE(e.reason().empty());
            }
        };
        try {
            PCMStream::format(file);
            ADD_FAILURE() << "format() accepted it";
        } catch (const PCMStream::StreamError& e) {
            expectError(e);
        }
        int calls = 0;
        try {
            PCMStream::read(file, 16000.0, 1, std::nullopt, [&](std::span<const float>, std::int64_t) { ++calls; });
            ADD_FAILURE() << "read() accepted it";
        } catch (const PCMStream::StreamError& e) {
            expectError(e);
        }
        EXPECT_EQ(calls, 0);
    }
}

// A header stating a rate no recorder uses is refused at once rather than
// handed to the resampler, which would build its filters for minutes.
TEST(PCMStreamErrors, AnImpossibleSampleRateIsRefused) {
    TemporaryDirectory dir;
    // The explicit length is needed because the literal contains zero bytes, where a plain C
    // string would end. These 24 bytes run up to and including the channel count of 1.
    std::string wav("RIFF\x34\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00", 24);
    const std::uint32_t rate = 654'319'424;
    for (const std::uint32_t value : {rate, rate * 2, 2u}) // rate, bytes per second, block align and bits
        for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    // The value 2 was written as four bytes: block align 2, then a bit depth of 0. The last two
    // bytes are replaced so that the depth reads 16.
    wav.resize(wav.size() - 2);
    wav.push_back('\x10');
    wav.push_back('\x00');
    wav += std::string("data\x10\x00\x00\x00", 8) + std::string(16, '\x01');
    const fs::path file = dir.write("fast.wav", wav);
    try {
        // Asking for 8000 Hz makes a conversion from the stated rate necessary, so the refusal has
        // to come before the resampler is set up.
        PCMStream::read(file, 8000.0, 1, std::nullopt, [](std::span<const float>, std::int64_t) {});
        ADD_FAILURE() << "read() accepted it";
    } catch (const PCMStream::StreamError& e) {
        EXPECT_NE(std::string(e.what()).find("unsupported audio format"), std::string::npos) << e.what();
    }
}

// The demuxer sets aside what a chunk before the audio states, before
// reading it: a LIST chunk of a few bytes stating two gigabytes is refused
// here instead. A data chunk that runs short still plays.
TEST(PCMStreamErrors, AChunkBeforeTheAudioStatingMoreThanTheFileHoldsIsRefused) {
    TemporaryDirectory dir;
    // A complete format chunk for mono, 8000 Hz, 16-bit audio. The explicit lengths here and below
    // keep the embedded zero bytes.
    const std::string format("RIFF\x72\x01\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00"
                             "\x80\x3e\x00\x00\x02\x00\x10\x00",
                             36);
    const std::string samples = std::string("data\x40\x00\x00\x00", 8) + std::string(64, '\x01');
    // The size field reads 0x80000005, or 2147483653, while only "INFOa" and a padding byte
    // follow. Without the top bit it would be a well-formed chunk of 5 bytes.
    const std::string list = std::string("LIST\x05\x00\x00\x80INFOa\x00", 14);
    const fs::path overclaiming = dir.write("overclaiming.wav", format + list + samples);
    try {
        PCMStream::format(overclaiming);
        ADD_FAILURE() << "format() accepted it";
    } catch (const PCMStream::StreamError& e) {
        EXPECT_EQ(e.kind(), PCMStream::StreamError::Kind::readFailed);
        EXPECT_NE(std::string(e.what()).find("its \"LIST\" chunk states 2147483653 bytes"), std::string::npos) << e.what();
    }
    // The same file cut inside its audio plays what is there.
    const fs::path cut = dir.write("cut.wav", format + std::string("data\x00\x10\x00\x00", 8) + std::string(64, '\x01'));
    // This data chunk states 4096 bytes and 64 follow. Being the audio itself, it is not held to
    // the rule that refuses the LIST chunk.
    EXPECT_NO_THROW(PCMStream::format(cut));
}

namespace {

// The first `share` of a file's bytes, as a download or copy that stopped.
fs::path cutCopy(const fs::path& file, double share, const fs::path& out) {
    // `share` must lie between 0 and 1; a larger value would lengthen the copy with zero bytes
    // instead of cutting it.
    std::string bytes = tessary::testing::readFile(file);
    bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * share));
    std::ofstream(out, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out;
}

// Turns the outcome into a value: empty when the read ran to its end, otherwise a copy of the
// error. Exceptions of other types are not caught and fail the test.
std::optional<PCMStream::StreamError> readError(const fs::path& file, std::optional<double> maxDuration = std::nullopt) {
    try {
        PCMStream::read(file, std::nullopt, std::nullopt, maxDuration, [](std::span<const float>, std::int64_t) {});
    } catch (const PCMStream::StreamError& e) {
        return e;
    }
    return std::nullopt;
}

} // namespace

TEST(PCMStreamErrors, CutOffFilesFailWholeFilesRead) {
    // Twenty seconds of a tone over noise, cut at 70 %: where the container
    // states the length (WAV data chunk, MP4 sample tables, the MP3's Xing
    // frame count, FLAC's sample count) the missing part is reported.
    struct Case {
        const char* file;
        const char* encoder;
        int rate;
        const char* muxerOptions;
    };
    const Case cases[] = {
        {"episode.mp3", "libmp3lame", 44100, ""},
        {"episode.m4a", "aac", 48000, "movflags=+faststart"}, // sample tables first, as players stream them
        {"episode-tail.m4a", "aac", 48000, ""},                // sample tables last: lost with the tail
        {"episode.wav", "pcm_s16le", 48000, ""},
        {"episode.flac", "flac", 44100, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TemporaryDirectory dir;
        const fs::path whole = dir / c.file;
        const std::int64_t frames = 20 * static_cast<std::int64_t>(c.rate);
        const auto tone = sine(440, c.rate, 0.3);
        // The noise is a fixed function of the frame number, so each run encodes the same signal.
        // The square needs 64 bits, as j reaches 960000, and the sum peaks near 0.35, well below
        // clipping.
        const fx::SampleFunction signal = [&](std::int64_t j, int ch) {
            return tone(j, ch) + 0.05f * static_cast<float>(std::sin(static_cast<double>(j * j % 7919)));
        };
        writeMediaFile(whole, AudioTrackSpec{c.encoder, c.rate, 2, frames, signal}, std::nullopt, c.muxerOptions);

        // The whole file has to read first; otherwise the error below could come from the encoding
        // and not from the cut.
        const Decoded d = readAll(whole);
        EXPECT_NEAR(static_cast<double>(d.frames), static_cast<double>(frames), 2048.0);

        const fs::path cut = cutCopy(whole, 0.7, dir / (std::string("cut-") + c.file));
        const std::optional<PCMStream::StreamError> error = readError(cut);
        ASSERT_TRUE(error.has_value()) << "a file cut at 70 % read as complete";
        EXPECT_EQ(error->kind(), PCMStream::StreamError::Kind::readFailed);
        EXPECT_EQ(error->file(), cut);
        const std::string prefix = std::string("Could not read audio from cut-") + c.file + ": ";
        EXPECT_EQ(std::string(error->what()).rfind(prefix, 0), 0u) << error->what();
        // With its sample tables lost, this file no longer states a length to compare with, so
        // only the start of its message is checked.
        if (std::string_view(c.file) != "episode-tail.m4a") {
            // A cut at 70 % leaves roughly 14 of the 20 seconds, so the figure starts with 1. The
            // rest is left open, since a share of the bytes is not exactly the same share of the
            // time.
            EXPECT_EQ(error->reason().rfind("the file is cut off or damaged: 1", 0), 0u) << error->reason();
            EXPECT_NE(error->reason().find(" of its 20.0 seconds could be decoded"), std::string::npos) << error->reason();
        }
    }
}

TEST(PCMStreamErrors, ExcerptsAndUnfinishedHeadersStillRead) {
    TemporaryDirectory dir;
    const fs::path whole = dir / "long.wav";
    writeMediaFile(whole, AudioTrackSpec{"pcm_s16le", 16000, 1, 16000 * 10, sine(300, 16000, 0.5)});
    // Half of a ten-second PCM file leaves just under five seconds, so an excerpt of two seconds
    // lies well inside it.
    const fs::path cut = cutCopy(whole, 0.5, dir / "cut.wav");
    // An excerpt that ends before the cut has everything it asked for.
    EXPECT_FALSE(readError(cut, 2.0).has_value());
    // The same file without a limit must fail, which shows that the limit alone made the read
    // above succeed.
    ASSERT_TRUE(readError(cut).has_value());

    // A WAV whose writer never filled in the data size states no length:
    // whatever is there is the audio.
    for (const std::uint32_t unstated : {0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(unstated);
        const fs::path open = dir / "unfinished.wav";
        fx::writeRawWAV(open, 1, 16000, std::vector<std::int16_t>(16000, 1000));
        std::fstream patch(open, std::ios::binary | std::ios::in | std::ios::out);
        // Offset 40 is the data chunk's size field in the 44-byte header that writeRawWAV
        // produces. The size is stored low byte first.
        patch.seekp(40);
        const char bytes[4] = {static_cast<char>(unstated & 0xFF), static_cast<char>((unstated >> 8) & 0xFF),
                               static_cast<char>((unstated >> 16) & 0xFF), static_cast<char>(unstated >> 24)};
        patch.write(bytes, 4);
        // Closing writes out the buffered bytes, so the reads below see the patched header.
        patch.close();
        EXPECT_FALSE(readError(open).has_value());
        EXPECT_EQ(readAll(open).frames, 16000);
    }
}

TEST(PCMStreamErrors, APartialLastFrameIsLeftOutAndTheRestReads) {
    // A writer stopped mid-frame: the data chunk holds whole frames plus a
    // piece of one more, and states that length.
    TemporaryDirectory dir;
    struct Case {
        const char* name;
        int channels;
        std::size_t samples; // 16-bit samples written
        std::int64_t frames; // whole frames among them
    };
    // 32001 samples are 16000 stereo frames and one sample more; 48005 are 8000 six-channel frames
    // and five more.
    const Case cases[] = {
        {"stereo, half a frame over", 2, 2 * 16000 + 1, 16000},
        {"six channels, five samples over", 6, 6 * 8000 + 5, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "partial.wav";
        std::vector<std::int16_t> samples(c.samples);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(1000 * std::sin(0.01 * static_cast<double>(i)));
        // writeRawWAV takes the data size from the number of samples, not from whole frames, so
        // the header states the odd piece as well.
        fx::writeRawWAV(file, c.channels, 16000, samples);
        // The streamed message is evaluated only when the expectation fails, so the empty optional
        // is not dereferenced on success.
        EXPECT_FALSE(readError(file).has_value()) << readError(file)->what();
        const Decoded d = readAll(file);
        EXPECT_EQ(d.frames, c.frames);
    }
}

TEST(PCMStreamErrors, DamagedFilesSayTheDataIsDamagedNotALibraryErrno) {
    // The first tenth of a file with its length stated at the start: the
    // libraries answer "End of file" and the like.
    struct Case {
        const char* file;
        const char* encoder;
    };
    const Case cases[] = {{"head.flac", "flac"}, {"head.ogg", "libvorbis"}, {"head.opus", "libopus"}};
    TemporaryDirectory dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The prefix keeps the source and its cut copy apart, as both lie in the same directory.
        const fs::path whole = dir / (std::string("whole-") + c.file);
        writeMediaFile(whole, AudioTrackSpec{c.encoder, 48000, 2, 48000 * 4, sine(440, 48000, 0.3)});
        const fs::path cut = cutCopy(whole, 0.09, dir / c.file);
        const std::optional<PCMStream::StreamError> error = readError(cut);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->file(), cut);
        // Stops before any further detail: what is fixed is that the message blames the data,
        // whichever library error lies behind it.
        const std::string prefix = std::string("Could not read audio from ") + c.file + ": the audio data is damaged";
        EXPECT_EQ(std::string(error->what()).rfind(prefix, 0), 0u) << error->what();
    }
}

TEST(PCMStreamErrors, DamageInTheMiddleFails) {
    TemporaryDirectory dir;
    const fs::path whole = dir / "talk.mp3";
    writeMediaFile(whole, AudioTrackSpec{"libmp3lame", 44100, 1, 44100 * 10, sine(500, 44100, 0.4)});
    std::string bytes = tessary::testing::readFile(whole);
    // Overwrites 6000 bytes from the midpoint, around 0.4 s at 128 kbit/s, and leaves the file's
    // length unchanged. The pattern is the same on each run and stays between 0 and 250, so it
    // cannot contain the 0xFF that begins an MP3 frame.
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 6000; ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
    const fs::path damaged = dir / "damaged.mp3";
    std::ofstream(damaged, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::optional<PCMStream::StreamError> error = readError(damaged);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(std::string(error->what()).rfind("Could not read audio from damaged.mp3: ", 0), 0u) << error->what();
}

TEST(PCMStreamErrors, ImpossibleOutputFormatIsRefused) {
    TemporaryDirectory dir;
    const auto file = dir / "tone.wav";
    // A valid file, so the refusals below can only come from the requested output format.
    writeMediaFile(file, AudioTrackSpec{"pcm_s16le", 48000, 1, 4800, sine(300, 48000, 0.5)});
    struct Case {
        std::optional<double> rate;
        std::optional<int> channels;
    };
    // Each case sets one impossible value and leaves the other to the file. NaN needs its own case
    // because it compares false with everything, so a plain test for "zero or less" would let it
    // through.
    for (const Case& c : {Case{0.0, std::nullopt}, Case{-16000.0, std::nullopt}, Case{std::nan(""), std::nullopt},
                          Case{std::nullopt, 0}, Case{std::nullopt, -2}}) {
        try {
            PCMStream::read(file, c.rate, c.channels, std::nullopt, [](std::span<const float>, std::int64_t) {});
            ADD_FAILURE() << "accepted rate " << c.rate.value_or(-1) << " channels " << c.channels.value_or(-1);
        } catch (const PCMStream::StreamError& e) {
            EXPECT_STREQ(e.what(), "Could not read audio from tone.wav: unsupported audio format");
        }
    }
}

TEST(PCMStreamSafety, NamesThatLookLikeProtocolsOpenAsLocalFiles) {
    TemporaryDirectory dir;
    for (const char* name : {"http:tone.wav", "concat:tone.wav"}) {
        SCOPED_TRACE(name);
        writeMediaFile(dir / "plain.wav", AudioTrackSpec{"pcm_s16le", 22050, 1, 2205, sine(300, 22050, 0.5)});
        // Renamed afterwards, so the fixture writer is not given the unusual name itself.
        fs::rename(dir / "plain.wav", dir / name);
        // The name has to be passed without a directory, since a path starting with a slash would
        // not look like a protocol. Being declared after `dir`, this object restores the old
        // directory before `dir` is destroyed.
        const ScopedCurrentPath inside(dir.path());
        const PCMStream::Format f = PCMStream::format(name);
        EXPECT_EQ(f, (PCMStream::Format{22050, 1, 0.1}));
        EXPECT_EQ(readAll(name).frames, 2205);
    }
}
