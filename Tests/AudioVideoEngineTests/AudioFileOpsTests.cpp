/*
 * Checks the file operations of LoudnessNormalizer: measuring levels, cutting, joining and
 * excerpting. The tests write small synthetic WAV files into a temporary directory, run an
 * operation on them, and compare the result with numbers worked out by hand. Most inputs that are
 * edited hold a constant value, so an output sample divided by that constant is the fade's gain at
 * that frame. Exact frame counts pin down the rounding and the edge cases, and the last test
 * covers which error each kind of failure raises.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

#include "AudioVideoEngine/Audio/LoudnessNormalizer.h"
#include "AudioVideoEngine/Audio/PCMStream.h"
#include "AudioVideoEngine/Audio/WAVWriter.h"
#include "AudioVideoEngineTests/CleanupFixtures.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using namespace tessary::testing::cleanup;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;
namespace loud = tessary::testing::loudness;

namespace {

// Stereo where left holds `left` and right holds `right` in every frame.
std::vector<float> constantStereo(std::int64_t frames, float left, float right) {
    // Samples are interleaved, left then right, so the vector holds two per frame.
    std::vector<float> out(static_cast<std::size_t>(frames * 2));
    for (std::int64_t j = 0; j < frames; ++j) {
        out[static_cast<std::size_t>(2 * j)] = left;
        out[static_cast<std::size_t>(2 * j + 1)] = right;
    }
    return out;
}

// 24-bit output holds a value to within half a step.
constexpr double kStep = 1.0 / 8388608.0;

} // namespace

TEST(SpeechFrames, LevelAndBrightnessOfEveryTwentyMilliseconds) {
    TemporaryDirectory dir;
    const LoudnessNormalizer normalizer;

    // A frame of 20 ms is 320 samples at 16 kHz, so 16160 samples are 50.5 frames; the expected 50
    // shows that an incomplete last frame is dropped.
    writeFloatWAV(dir / "silence.wav", 16000, 1, std::vector<float>(16160, 0.0f)); // 1.01 s
    const auto silent = normalizer.speechFrames(dir / "silence.wav");
    ASSERT_EQ(silent.size(), 50u);
    // Silence has no finite level in dB and no ratio to take a brightness from, so fixed values
    // are expected: -100 and 0.
    for (const auto& f : silent) {
        EXPECT_FLOAT_EQ(f.levelDB, -100.0f);
        EXPECT_FLOAT_EQ(f.brightnessDB, 0.0f);
    }

    // A 1 kHz sine at half scale: level 10 log10(0.125); brightness is the
    // first difference's gain, 2 - 2 cos(2π · 1000 / 16000), in dB.
    writeFloatWAV(dir / "tone.wav", 16000, 1, loud::sine(16000, 1, 16000, 1000.0, 0.5));
    const auto tone = normalizer.speechFrames(dir / "tone.wav");
    ASSERT_EQ(tone.size(), 50u);
    // 2 - 2 cos(π/8) is about 0.152, or about -8.2 dB.
    const double brightness = 10 * std::log10(2 - 2 * std::cos(2 * std::numbers::pi / 16));
    // Starts at 1 because the first sample of the file has no earlier one to form a difference
    // with. Each frame spans 20 whole periods of the tone, so the remaining ones have equal
    // values.
    for (std::size_t k = 1; k < tone.size(); ++k) {
        EXPECT_NEAR(tone[k].levelDB, 10 * std::log10(0.125), 0.01) << k;
        EXPECT_NEAR(tone[k].brightnessDB, brightness, 0.01) << k;
    }

    // Other rates and channel counts are mixed to 16 kHz mono first: 0.5 s of stereo 48 kHz.
    writeFloatWAV(dir / "stereo.wav", 48000, 2, constantStereo(24000, 0.25f, 0.25f));
    // 0.5 s divided into 20 ms gives 25 frames, whatever the rate of the source.
    EXPECT_EQ(normalizer.speechFrames(dir / "stereo.wav").size(), 25u);
    EXPECT_THROW(normalizer.speechFrames(dir / "missing.wav"), PCMStream::StreamError);
}

TEST(Levels, RmsOfEveryStepAtEightKilohertzMono) {
    TemporaryDirectory dir;
    const LoudnessNormalizer normalizer;
    writeFloatWAV(dir / "sine.wav", 8000, 1, loud::sine(8000, 1, 80000, 500.0, 1.0));
    // The file lasts 80000 / 8000 = 10 s. Steps of 3 s fit three times and the last second is left
    // out; a step of 20 s does not fit once. 0.0001 s is 0.8 of a sample, too short to measure,
    // and gives an empty result like zero and negative steps.
    const struct {
        double step;
        std::size_t count;
    } cases[] = {{0.5, 20}, {1.0, 10}, {3.0, 3}, {20.0, 0}, {0.0001, 0}, {0.0, 0}, {-1.0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const auto values = normalizer.levels(dir / "sine.wav", c.step);
        ASSERT_EQ(values.size(), c.count);
        // The RMS of a full-scale sine is √2/2, and each step tested holds whole periods of the
        // 500 Hz tone.
        for (const float v : values) EXPECT_NEAR(v, std::numbers::sqrt2 / 2, 1e-3);
    }
    // A step that yields no values must not hide that the file is missing.
    EXPECT_THROW(normalizer.levels(dir / "missing.wav", 0.0001), PCMStream::StreamError);
}

TEST(Cut, DropsExactlyTheRangesWithSixMillisecondFades) {
    TemporaryDirectory dir;
    const LoudnessNormalizer normalizer;
    // Different values and signs on the two sides would reveal swapped or mixed channels.
    writeFloatWAV(dir / "in.wav", 48000, 2, constantStereo(48000 * 3, 0.5f, -0.25f));
    const TimeRange second[] = {{1.0, 2.0}};
    normalizer.cut(dir / "in.wav", dir / "out.wav", second);
    const Decoded out = readWhole(dir / "out.wav");
    ASSERT_EQ(out.frames, 48000 * 2);
    EXPECT_EQ(out.format.channels, 2);
    EXPECT_EQ(wavBitDepth(dir / "out.wav"), 24);
    // Fade 288 frames: 287/288 down to 1/288 before the splice, 1/288 up to 287/288 after.
    const struct {
        std::int64_t frame;
        double gain;
    } cases[] = {{0, 1.0}, {47712, 1.0}, {47713, 287.0 / 288}, {47999, 1.0 / 288}, {48000, 1.0 / 288},
                 {48286, 287.0 / 288}, {48287, 1.0}, {95999, 1.0}};
    // 6 ms at 48 kHz are 288 frames, and the splice lies at output frame 48000. Before it the gain
    // is (48000 - frame) / 288, so 47713 gives 287/288; after it (frame - 47999) / 288, so 48287
    // is the first at full gain. Frames 0 and 95999 stay at 1.0: the file's own start and end are
    // not faded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_NEAR(out.at(c.frame, 0), 0.5 * c.gain, kStep);
        EXPECT_NEAR(out.at(c.frame, 1), -0.25 * c.gain, kStep);
    }
}

TEST(Cut, RangesInAnyOrderAndBeyondTheEnd) {
    TemporaryDirectory dir;
    const LoudnessNormalizer normalizer;
    writeFloatWAV(dir / "in.wav", 8000, 1, std::vector<float>(8000 * 4, 0.5f));
    const struct {
        const char* name;
        std::vector<TimeRange> ranges;
        std::int64_t frames;
    } cases[] = {{"none", {}, 32000},
                 {"two, given last first", {{2.0, 2.5}, {0.5, 1.0}}, 32000 - 8000},
                 {"overlapping", {{1.0, 2.0}, {1.5, 2.5}}, 32000 - 12000},
                 {"past the end", {{3.5, 9.0}}, 28000},
                 {"empty and reversed ranges cut nothing", {{1.0, 1.0}, {2.0, 1.0}}, 32000},
                 {"everything", {{0.0, 4.0}}, 0}};
    // The source has 32000 frames. The overlapping ranges count once, as 1.0 to 2.5 s or 12000
    // frames, not 16000. The range past the end removes just the 4000 frames that exist, and
    // cutting everything still leaves a readable file with no frames.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes to the same path, so the operation also has to replace an existing
        // output.
        normalizer.cut(dir / "in.wav", dir / "out.wav", c.ranges);
        EXPECT_EQ(readWhole(dir / "out.wav").frames, c.frames);
    }
}

TEST(Concatenate, JoinsFilesWithFifteenMillisecondFadesFromSilence) {
    TemporaryDirectory dir;
    const LoudnessNormalizer normalizer;
    // The intro already has the output rate, so its samples can be checked against exact values;
    // the other two parts need their rate converted.
    writeFloatWAV(dir / "intro.wav", 44100, 1, std::vector<float>(44100, 0.5f));
    writeFloatWAV(dir / "episode.wav", 48000, 2, constantStereo(96000, 0.25f, -0.25f));
    writeFloatWAV(dir / "outro.wav", 22050, 1, std::vector<float>(11025, 0.5f));
    const std::vector<fs::path> parts{dir / "intro.wav", dir / "episode.wav", dir / "outro.wav"};
    normalizer.concatenate(parts, dir / "final.wav", 44100, 2);

    // The length is the sum of what each part decodes to at 44.1 kHz stereo.
    std::int64_t expected = 0;
    // Measured through the decoder rather than computed, as a rate converter may not give exactly
    // duration times rate.
    for (const fs::path& p : parts)
        PCMStream::read(p, 44100.0, 2, std::nullopt, [&](std::span<const float>, std::int64_t n) { expected += n; });
    const Decoded out = readWhole(dir / "final.wav");
    EXPECT_EQ(out.format.sampleRate, 44100);
    EXPECT_EQ(out.format.channels, 2);
    EXPECT_EQ(out.frames, expected);

    // The intro (mono to both sides) ramps over 661 frames from 0, and back to 1/661 on its last frame.
    const struct {
        std::int64_t frame;
        double value;
    } cases[] = {{0, 0.0}, {1, 0.5 / 661}, {330, 0.5 * 330 / 661}, {661, 0.5}, {30000, 0.5}, {44099, 0.5 / 661}};
    // 15 ms at 44.1 kHz are 661.5 frames, cut down to 661. The gain on the way in is frame / 661,
    // so frame 330 has just under half; on the way out it is (44100 - frame) / 661, so frame 44099
    // has 1/661. Unlike the fades of cut(), this one starts at exactly 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_NEAR(out.at(c.frame, 0), c.value, kStep);
        EXPECT_NEAR(out.at(c.frame, 1), c.value, kStep);
    }
    EXPECT_NEAR(out.at(44100, 0), 0.0, kStep); // the episode starts from silence too

    // An empty list writes a valid file with no audio.
    normalizer.concatenate({}, dir / "empty.wav", 48000, 1);
    EXPECT_EQ(readWhole(dir / "empty.wav").frames, 0);
}

TEST(Concatenate, AFailingPartLeavesNoFile) {
    TemporaryDirectory dir;
    // The first part is readable, so the failure comes from the second one.
    writeFloatWAV(dir / "a.wav", 8000, 1, std::vector<float>(8000, 0.5f));
    const std::vector<fs::path> parts{dir / "a.wav", dir / "missing.wav"};
    EXPECT_THROW(LoudnessNormalizer().concatenate(parts, dir / "final.wav", 8000, 1), PCMStream::StreamError);
    EXPECT_FALSE(fs::exists(dir / "final.wav"));
    // The one entry left is a.wav, so no temporary file remains beside it either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Excerpt, WritesTheRangeWithTwentyMillisecondFades) {
    TemporaryDirectory dir;
    const LoudnessNormalizer normalizer;
    constexpr int rate = 8000; // fade 160 frames
    writeFloatWAV(dir / "thirty.wav", rate, 1, std::vector<float>(rate * 30, 0.5f));
    writeFloatWAV(dir / "sixty.wav", rate, 1, std::vector<float>(rate * 60, 0.5f));

    // 20 ms at 8 kHz are 160 frames, and the first frame has gain 1/160. The end is faded where
    // the excerpt stops before its source does. Asking for 45 s of a 30 s file gives 30 s whose
    // last frame keeps full gain. A start past the end, or no length, gives a valid file without
    // frames.
    const struct {
        const char* name;
        const char* source;
        double start, length;
        std::int64_t frames;
        double firstGain, lastGain;
    } cases[] = {
        {"preview of a long file", "sixty.wav", 0, 45, 45 * rate, 1.0 / 160, 1.0 / 160},
        {"preview of a short file: the end is not faded", "thirty.wav", 0, 45, 30 * rate, 1.0 / 160, 1.0},
        {"from the middle", "sixty.wav", 1.5, 2.0, 2 * rate, 1.0 / 160, 1.0 / 160},
        {"start past the end", "thirty.wav", 40, 5, 0, 0, 0},
        {"no length", "thirty.wav", 5, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        normalizer.excerpt(dir / c.source, dir / "clip.wav", c.start, c.length);
        const Decoded out = readWhole(dir / "clip.wav");
        ASSERT_EQ(out.frames, c.frames);
        // An empty clip has no first or last frame to look at.
        if (c.frames == 0) continue;
        EXPECT_NEAR(out.at(0), 0.5 * c.firstGain, kStep);
        EXPECT_NEAR(out.at(out.frames - 1), 0.5 * c.lastGain, kStep);
        // Frame 160 lies just past the ramp and has full gain.
        EXPECT_NEAR(out.at(160), 0.5, kStep);
    }
}

TEST(FileOperations, UnreadableSourceOrUnwritableDestinationFailWithTheirErrors) {
    TemporaryDirectory dir;
    const LoudnessNormalizer normalizer;
    writeFloatWAV(dir / "in.wav", 8000, 1, std::vector<float>(8000, 0.5f));
    // A valid range within the 1 s source, so that the path is the sole reason for each failure.
    const TimeRange range[] = {{0.1, 0.2}};
    EXPECT_THROW(normalizer.cut(dir / "missing.wav", dir / "out.wav", range), PCMStream::StreamError);
    EXPECT_THROW(normalizer.excerpt(dir / "missing.wav", dir / "out.wav", 0, 1), PCMStream::StreamError);
    // The folder "no" does not exist and is not created by the operation, so opening the output
    // fails while the source is fine.
    EXPECT_THROW(normalizer.cut(dir / "in.wav", dir / "no" / "out.wav", range), WAVWriter::WriteError);
    EXPECT_THROW(normalizer.excerpt(dir / "in.wav", dir / "no" / "out.wav", 0, 1), WAVWriter::WriteError);
    const std::vector<fs::path> parts{dir / "in.wav"};
    EXPECT_THROW(normalizer.concatenate(parts, dir / "no" / "out.wav", 8000, 1), WAVWriter::WriteError);
    // The calls with a missing source named out.wav as their destination, and must not have left a
    // file there.
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
}
