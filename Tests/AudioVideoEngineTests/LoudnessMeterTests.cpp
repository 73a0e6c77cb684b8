#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "AudioVideoEngine/Audio/LoudnessMeter.h"
#include "AudioVideoEngineTests/LoudnessSignals.h"

using namespace tessary;
using namespace tessary::testing::loudness;

namespace {

struct Reading {
    std::optional<double> integrated;
    float maxPeak;
    std::int64_t frames;
};

// Feeds the audio in buffers of `buffer` frames (0: all at once).
Reading measure(const std::vector<float>& samples, double rate, int channels, std::ptrdiff_t buffer = 0) {
    LoudnessMeter meter(rate, channels);
    const auto frames = static_cast<std::ptrdiff_t>(samples.size()) / std::max(1, channels);
    if (buffer <= 0) buffer = std::max<std::ptrdiff_t>(1, frames);
    for (std::ptrdiff_t done = 0; done < frames; done += buffer) {
        const std::ptrdiff_t n = std::min(buffer, frames - done);
        meter.process(std::span<const float>(samples).subspan(static_cast<std::size_t>(done * channels)), n);
    }
    return {meter.integratedLUFS(), meter.maxPeak(), meter.framesProcessed()};
}

double dB(float linear) {
    return 20.0 * std::log10(static_cast<double>(linear));
}

} // namespace

// MARK: - K-weighting

TEST(KWeightingTest, CoefficientsAt48kHzAreTheStandardTable) {
    const KWeighting k(48000.0);
    EXPECT_NEAR(k.s1.b0, 1.53512485958697, 1e-12);
    EXPECT_NEAR(k.s1.b1, -2.69169618940638, 1e-12);
    EXPECT_NEAR(k.s1.b2, 1.19839281085285, 1e-12);
    EXPECT_NEAR(k.s1.a1, -1.69065929318241, 1e-12);
    EXPECT_NEAR(k.s1.a2, 0.73248077421585, 1e-12);
    EXPECT_EQ(k.s2.b0, 1.0);
    EXPECT_EQ(k.s2.b1, -2.0);
    EXPECT_EQ(k.s2.b2, 1.0);
    EXPECT_NEAR(k.s2.a1, -1.99004745483398, 1e-12);
    EXPECT_NEAR(k.s2.a2, 0.99007225036621, 1e-12);
    EXPECT_EQ(k.s1.z1, 0.0);
    EXPECT_EQ(k.s2.z2, 0.0);
}

TEST(KWeightingTest, BiquadStepIsTransposedDirectFormTwo) {
    Biquad b{0.5, 0.25, -0.125, -0.5, 0.25, 0.0, 0.0};
    // y = b0 x + z1; z1 = b1 x - a1 y + z2; z2 = b2 x - a2 y.
    EXPECT_EQ(b.process(1.0), 0.5);
    EXPECT_EQ(b.z1, 0.25 + 0.25);
    EXPECT_EQ(b.z2, -0.125 - 0.125);
    EXPECT_EQ(b.process(0.0), 0.5);
    EXPECT_EQ(b.z1, 0.25 - 0.25);
    EXPECT_EQ(b.z2, -0.125);
}

// MARK: - Integrated loudness

TEST(LoudnessMeterTest, CalibrationToneReadsMinus3Point01PerChannel) {
    // A 0 dBFS 997 Hz sine: -3.01 LUFS in one channel, 3.01 dB more in two.
    // (The filters are designed per rate; other rates are checked against
    // the reference meter below.)
    const struct {
        double rate;
        int channels;
        double expected;
    } cases[] = {{48000, 1, -3.01}, {48000, 2, 0.0}, {44100, 1, -3.01}, {44100, 2, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        const Reading r = measure(sine(c.rate, c.channels, static_cast<std::ptrdiff_t>(c.rate * 5), 997.0, 1.0), c.rate, c.channels);
        ASSERT_TRUE(r.integrated.has_value());
        EXPECT_NEAR(*r.integrated, c.expected, 0.005);
    }
}

TEST(LoudnessMeterTest, EbuTech3341IntegratedCases) {
    // The stereo 1 kHz sequences of EBU Tech 3341; each reads -23.0 +/- 0.1
    // LUFS except the second, and the quiet parts must fall to the gates.
    const struct {
        const char* name;
        double rate;
        std::vector<float> audio;
        double expected;
    } cases[] = {
        {"-23 dBFS, 20 s", 48000, toneSequence(48000, 2, {{-23, 20}}), -23.0},
        {"-33 dBFS, 20 s", 48000, toneSequence(48000, 2, {{-33, 20}}), -33.0},
        {"-36/-23/-36 dBFS", 48000, toneSequence(48000, 2, {{-36, 10}, {-23, 60}, {-36, 10}}), -23.0},
        {"-72/-36/-23/-36/-72 dBFS", 48000,
         toneSequence(48000, 2, {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}), -23.0},
        {"-26/-20/-26 dBFS", 48000, toneSequence(48000, 2, {{-26, 20}, {-20, 20.1}, {-26, 20}}), -23.0},
        {"-23 dBFS at 44.1 kHz", 44100, toneSequence(44100, 2, {{-23, 20}}), -23.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reading r = measure(c.audio, c.rate, 2);
        ASSERT_TRUE(r.integrated.has_value());
        EXPECT_NEAR(*r.integrated, c.expected, 0.1);
    }
}

TEST(LoudnessMeterTest, DigitalSilenceHasNoLoudnessAndReadsMinus180DBTP) {
    for (const int channels : {1, 2, 3}) {
        SCOPED_TRACE(channels);
        LoudnessMeter meter(48000, channels);
        const std::vector<float> silence(static_cast<std::size_t>(48000 * 3 * channels), 0.0f);
        meter.process(silence, 48000 * 3);
        EXPECT_FALSE(meter.integratedLUFS().has_value());
        EXPECT_DOUBLE_EQ(meter.truePeakDBTP(), -180.0);
        EXPECT_EQ(meter.framesProcessed(), 48000 * 3);
    }
}

TEST(LoudnessMeterTest, AbsoluteGateIsMinus70LUFS) {
    // 997 Hz in one channel reads 3.0102 dB below its peak level; place the
    // tone just above and just below the gate.
    auto toneAt = [](double lufs) {
        return sine(48000, 1, 48000 * 2, 997.0, std::pow(10.0, (lufs + 3.0102) / 20.0));
    };
    const Reading above = measure(toneAt(-69.9), 48000, 1);
    ASSERT_TRUE(above.integrated.has_value());
    EXPECT_NEAR(*above.integrated, -69.9, 0.01);
    EXPECT_FALSE(measure(toneAt(-70.1), 48000, 1).integrated.has_value());
}

TEST(LoudnessMeterTest, SubBlocksAreOneTenthOfASecondAndFourAreNeeded) {
    const struct {
        double rate;
        std::ptrdiff_t subBlock;
    } cases[] = {{48000, 4800}, {44100, 4410}, {44105, 4411}, {8000, 800}, {5, 1}, {4, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        LoudnessMeter meter(c.rate, 1);
        EXPECT_EQ(meter.subBlockFrames(), c.subBlock);
    }

    // One frame short of four sub-blocks gives nothing; four give one gating
    // block with the tone's loudness.
    const std::vector<float> tone = sine(48000, 1, 4 * 4800, 997.0, 0.5);
    LoudnessMeter meter(48000, 1);
    meter.process(tone, 4 * 4800 - 1);
    EXPECT_FALSE(meter.integratedLUFS().has_value());
    meter.process(std::span<const float>(tone).last(1), 1);
    ASSERT_TRUE(meter.integratedLUFS().has_value());
    EXPECT_NEAR(*meter.integratedLUFS(), -3.0102 - 6.0206, 0.02);
    EXPECT_EQ(meter.framesProcessed(), 4 * 4800);
}

TEST(LoudnessMeterTest, ZeroChannelsCountFramesAsSilence) {
    LoudnessMeter meter(48000, 0);
    meter.process({}, 48000);
    meter.process({}, 0);
    EXPECT_EQ(meter.framesProcessed(), 48000);
    EXPECT_FALSE(meter.integratedLUFS().has_value());
    EXPECT_EQ(meter.maxPeak(), 0.0f);
}

TEST(LoudnessMeterTest, BufferSizesNeverChangeAnyResult) {
    for (const int channels : {1, 2, 3}) {
        SCOPED_TRACE(channels);
        const std::vector<float> audio = speechLike(48000, channels, 2.7);
        const Reading whole = measure(audio, 48000, channels);
        ASSERT_TRUE(whole.integrated.has_value());
        for (const std::ptrdiff_t buffer : {1, 5, 11, 12, 13, 1000, 4095, 4096, 4801}) {
            SCOPED_TRACE(buffer);
            const Reading split = measure(audio, 48000, channels, buffer);
            EXPECT_EQ(split.integrated, whole.integrated);
            EXPECT_EQ(split.maxPeak, whole.maxPeak);
            EXPECT_EQ(split.frames, whole.frames);
        }
    }
}

TEST(LoudnessMeterTest, AgreesWithLibebur128) {
    // Loudness within 0.05 LU, true peak within 0.2 dB. libebur128 oversamples
    // with a flatter filter of its own (only twice at 96 kHz); the standard's
    // filter reads up to about 0.22 dB high at the crests of its ripple, which
    // a sweep finds.
    const struct {
        const char* name;
        double rate;
        int channels;
        std::vector<float> audio;
        double peakTolerance;
    } cases[] = {
        {"speech-like stereo, 48 kHz", 48000, 2, speechLike(48000, 2, 30.0), 0.2},
        {"speech-like mono, 44.1 kHz", 44100, 1, speechLike(44100, 1, 20.0, 99), 0.2},
        {"tone sweep 20 Hz - 20 kHz, stereo", 48000, 2, sweep(48000, 2, 20.0, 20.0, 20000.0, 0.5), 0.2},
        {"tone sweep 50 Hz - 15 kHz, mono, 44.1 kHz", 44100, 1, sweep(44100, 1, 12.0, 50.0, 15000.0, 0.8), 0.2},
        {"tone sweep 20 Hz - 20 kHz, 96 kHz", 96000, 1, sweep(96000, 1, 10.0, 20.0, 20000.0, 0.7), 0.25},
        {"calibration tone, 32 kHz", 32000, 2, sine(32000, 2, 32000 * 5, 997.0, 1.0), 0.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reading ours = measure(c.audio, c.rate, c.channels, 4096);
        const ReferenceMeasurement reference = referenceMeasurement(c.audio, c.channels, static_cast<unsigned long>(c.rate));
        ASSERT_TRUE(ours.integrated.has_value());
        EXPECT_NEAR(*ours.integrated, reference.integratedLUFS, 0.05);
        EXPECT_NEAR(dB(ours.maxPeak), reference.truePeakDBTP, c.peakTolerance);
    }
}

TEST(LoudnessMeterTest, RejectsBuffersShorterThanTheFrameCountAndBadSetups) {
    LoudnessMeter meter(48000, 2);
    const std::vector<float> samples(10, 0.1f);
    EXPECT_THROW(meter.process(samples, 6), std::out_of_range);
    EXPECT_THROW(meter.process(samples, -1), std::out_of_range);
    EXPECT_EQ(meter.framesProcessed(), 0);
    EXPECT_THROW(LoudnessMeter(48000, -1), std::invalid_argument);
    EXPECT_THROW(LoudnessMeter(0, 2), std::invalid_argument);
    EXPECT_THROW(LoudnessMeter(std::nan(""), 2), std::invalid_argument);
}

// MARK: - True peak

TEST(TruePeakDetectorTest, QuarterRateToneAt45DegreesReadsMinus6Point02DBTP) {
    // Every sample sits at 0.354 (-9.03 dBFS) while the waveform between them
    // peaks at 0.5.
    for (const double rate : {48000.0, 44100.0}) {
        SCOPED_TRACE(rate);
        const std::vector<float> tone = sine(rate, 2, static_cast<std::ptrdiff_t>(rate), rate / 4.0, 0.5, std::numbers::pi / 4.0);
        EXPECT_NEAR(std::abs(tone[2]), 0.35355, 1e-4);
        const Reading r = measure(tone, rate, 2);
        EXPECT_NEAR(dB(r.maxPeak), -6.02, 0.2);
    }
}

TEST(TruePeakDetectorTest, SteadyTonesReadCloseToTheirAmplitudeAcrossTheBand) {
    // The interpolation filter's ripple stays within about a quarter of a dB
    // (a sample-peak meter misses by up to 3 dB). The onset is left out: a
    // tone that starts on a non-zero sample is a step, and rings.
    for (const double frequency : {100.0, 997.0, 3000.0, 4000.0, 7000.0, 11025.0, 12000.0, 15000.0, 18000.0}) {
        for (const double phase : {0.0, 0.3, std::numbers::pi / 4.0, 1.1}) {
            SCOPED_TRACE(::testing::Message() << frequency << " Hz, phase " << phase);
            const std::vector<float> tone = sine(48000, 1, 24000, frequency, 0.5, phase);
            std::vector<float> peaks(tone.size());
            TruePeakDetector detector(1);
            detector.processFrames(tone, static_cast<std::ptrdiff_t>(tone.size()), peaks);
            const float steady = *std::max_element(peaks.begin() + 100, peaks.end());
            EXPECT_GT(dB(steady), -6.02 - 0.25);
            EXPECT_LT(dB(steady), -6.02 + 0.25);
        }
    }
}

TEST(TruePeakDetectorTest, ClickShowsTheSampleThenTheInterpolationFilter) {
    // A lone full-scale sample counts at once; the frames after it read the
    // largest coefficient of each tap over the four phases, arriving over the
    // next eleven frames. The filter alone would read the click 0.25 dB low.
    const std::array<float, 12> expected = {
        1.0f,           0.0330810546875f, 0.0582275390625f, 0.1015625f, 0.2003173828125f, 0.97216796875f,
        0.97216796875f, 0.2003173828125f, 0.1015625f,       0.0582275390625f, 0.0330810546875f, 0.0291748046875f,
    };
    std::vector<float> samples(20, 0.0f);
    samples[3] = -1.0f;
    TruePeakDetector detector(1);
    for (std::ptrdiff_t frame = 0; frame < 20; ++frame) {
        const float peak = detector.process(samples, frame);
        if (frame >= 3 && frame < 15) {
            EXPECT_EQ(peak, expected[static_cast<std::size_t>(frame - 3)]) << frame;
        } else {
            EXPECT_EQ(peak, 0.0f) << frame;
        }
    }
    EXPECT_EQ(detector.maxPeak(), 1.0f);
}

TEST(TruePeakDetectorTest, NeverReadsBelowTheSamplePeak) {
    // Lone samples, a sample in quiet noise, and alternating full-scale
    // samples (whose points between the samples cancel): the true peak is at
    // least the sample peak, and exactly it where the waveform peaks on a sample.
    const struct {
        const char* name;
        std::vector<float> samples;
        double expectedDB;
    } cases[] = {
        {"isolated 0.5", {0, 0, 0, 0.5f, 0, 0, 0, 0}, -6.0206},
        {"isolated -0.5 at the start", {-0.5f, 0, 0, 0}, -6.0206},
        {"isolated full scale at the end", {0, 0, 0, 1.0f}, 0.0},
        {"0.25 in -60 dB noise", [] {
             std::vector<float> v(200);
             NoiseSource noise(3);
             for (float& x : v) x = 0.001f * noise.next();
             v[100] = 0.25f;
             return v;
         }(), -12.04},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TruePeakDetector detector(1);
        detector.processFrames(c.samples, static_cast<std::ptrdiff_t>(c.samples.size()));
        const float samplePeak = std::abs(*std::max_element(c.samples.begin(), c.samples.end(),
                                                            [](float a, float b) { return std::abs(a) < std::abs(b); }));
        EXPECT_GE(detector.maxPeak(), samplePeak);
        LoudnessMeter meter(48000, 1);
        meter.process(c.samples, static_cast<std::ptrdiff_t>(c.samples.size()));
        EXPECT_GE(meter.maxPeak(), samplePeak);
        EXPECT_NEAR(meter.truePeakDBTP(), c.expectedDB, 0.01);
    }
    // In every channel of a stereo stream, on the frame the sample arrives.
    const std::vector<float> stereo = {0, 0, 0, 0, 0, -0.7f, 0, 0};
    TruePeakDetector detector(2);
    EXPECT_EQ(detector.process(stereo, 0), 0.0f);
    EXPECT_EQ(detector.process(stereo, 1), 0.0f);
    EXPECT_EQ(detector.process(stereo, 2), 0.7f);
}

TEST(TruePeakDetectorTest, TwoFullScaleSamplesPeakBetweenThemSixFramesLater) {
    // 0, 1, 1, 0: the samples count as they arrive; the points between them
    // read 1.2449 (+1.90 dBTP) when the eighth frame arrives.
    const std::array<float, 15> expected = {
        0.0f,           1.0f,           1.0f,            0.025146484375f, 0.0433349609375f,
        0.0987548828125f, 0.869873046875f, 1.244873046875f, 0.869873046875f, 0.0987548828125f,
        0.0433349609375f, 0.025146484375f, 0.01416015625f,  0.0291748046875f, 0.0f,
    };
    std::vector<float> samples(15, 0.0f);
    samples[1] = 1.0f;
    samples[2] = 1.0f;
    TruePeakDetector detector(1);
    for (std::ptrdiff_t frame = 0; frame < 15; ++frame) {
        EXPECT_EQ(detector.process(samples, frame), expected[static_cast<std::size_t>(frame)]) << frame;
    }
    EXPECT_EQ(detector.maxPeak(), 1.244873046875f);
    EXPECT_NEAR(dB(detector.maxPeak()), 1.90, 0.005);
}

TEST(TruePeakDetectorTest, StreamEndIsStillInterpolated) {
    // Fed only 0, 1, 1, 0 the detector has seen the samples but not yet
    // produced the points between them; the stream's true peak includes them.
    const std::vector<float> samples = {0.0f, 1.0f, 1.0f, 0.0f};
    TruePeakDetector detector(1);
    detector.processFrames(samples, 4);
    EXPECT_EQ(detector.maxPeak(), 1.0f);
    EXPECT_EQ(detector.tailPeak(), 1.244873046875f);
    EXPECT_EQ(detector.maxPeak(), 1.0f) << "tailPeak must not change the detector";

    LoudnessMeter meter(48000, 1);
    meter.process(samples, 4);
    EXPECT_EQ(meter.maxPeak(), 1.244873046875f);
    EXPECT_NEAR(meter.truePeakDBTP(), 1.90, 0.005);
}

TEST(TruePeakDetectorTest, FrameByFrameAndBlockFeedingAgreeExactly) {
    for (const int channels : {1, 2, 3, 6}) {
        SCOPED_TRACE(channels);
        std::vector<float> audio = speechLike(48000, channels, 0.25, static_cast<std::uint32_t>(channels));
        audio[static_cast<std::size_t>(100 * channels)] = 1.5f; // an over, in the first channel
        const auto frames = static_cast<std::ptrdiff_t>(audio.size()) / channels;

        TruePeakDetector single(channels);
        std::vector<float> expected(static_cast<std::size_t>(frames));
        for (std::ptrdiff_t f = 0; f < frames; ++f) expected[static_cast<std::size_t>(f)] = single.process(audio, f);

        TruePeakDetector blocks(channels);
        TruePeakDetector maxOnly(channels);
        std::vector<float> peaks(static_cast<std::size_t>(frames), -1.0f);
        std::ptrdiff_t done = 0;
        for (std::ptrdiff_t size = 1; done < frames; size = size * 3 + 1) {
            const std::ptrdiff_t n = std::min(size, frames - done);
            const auto view = std::span<const float>(audio).subspan(static_cast<std::size_t>(done * channels));
            blocks.processFrames(view, n, std::span<float>(peaks).subspan(static_cast<std::size_t>(done)));
            maxOnly.processFrames(view, n);
            done += n;
        }
        EXPECT_EQ(peaks, expected);
        EXPECT_EQ(blocks.maxPeak(), single.maxPeak());
        EXPECT_EQ(maxOnly.maxPeak(), single.maxPeak());
        EXPECT_EQ(maxOnly.tailPeak(), single.tailPeak());
        EXPECT_GT(single.maxPeak(), 1.0f);
    }
}

TEST(TruePeakDetectorTest, ZeroChannelsAndOutOfRangeFrames) {
    TruePeakDetector none(0);
    EXPECT_EQ(none.process({}, 0), 0.0f);
    std::vector<float> peaks(3, 1.0f);
    none.processFrames({}, 3, peaks);
    EXPECT_EQ(peaks, std::vector<float>(3, 0.0f));
    EXPECT_EQ(none.maxPeak(), 0.0f);

    TruePeakDetector stereo(2);
    const std::vector<float> samples(6, 0.5f);
    EXPECT_THROW(stereo.process(samples, 3), std::out_of_range);
    EXPECT_THROW(stereo.process(samples, -1), std::out_of_range);
    EXPECT_THROW(stereo.processFrames(samples, 4), std::out_of_range);
    EXPECT_THROW(stereo.processFrames(samples, 3, std::span<float>(peaks).first(2)), std::out_of_range);
    EXPECT_EQ(stereo.maxPeak(), 0.0f);
    EXPECT_THROW(TruePeakDetector(-2), std::invalid_argument);
}
