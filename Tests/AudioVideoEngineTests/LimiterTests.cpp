/*
 * Checks the lookahead limiter's timing, gain curve and ceiling on made-up signals. Most tests
 * push a whole signal through limit(), flush the delayed tail so that output frame k lines up with
 * input frame k, and then measure the result. Peaks are read with the project's own detector and,
 * in one test, with a second meter and the plain sample peak as well. Two tests compare against
 * another way of computing the same output: frame by frame instead of in blocks, and a slow model
 * that scans each window in full.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "AudioVideoEngine/Audio/LookaheadLimiter.h"
#include "AudioVideoEngine/Audio/LoudnessMeter.h"
#include "AudioVideoEngineTests/LoudnessSignals.h"

using namespace tessary;
using namespace tessary::testing::loudness;

namespace {

// Zero channels would divide by zero, so that case counts as no frames.
std::ptrdiff_t frameCount(const std::vector<float>& samples, int channels) {
    return channels == 0 ? 0 : static_cast<std::ptrdiff_t>(samples.size()) / channels;
}

// Runs the whole input through the limiter in buffers of `buffer` frames.
std::vector<float> limit(LookaheadLimiter& limiter, const std::vector<float>& input, std::ptrdiff_t buffer = 1000,
                         bool flush = true) {
    const int channels = limiter.channels();
    const std::ptrdiff_t frames = frameCount(input, channels);
    std::vector<float> out;
    for (std::ptrdiff_t done = 0; done < frames; done += buffer) {
        // The last buffer takes what is left: 5000 frames in buffers of 700 make seven full ones
        // and one of 100.
        const std::ptrdiff_t n = std::min(buffer, frames - done);
        // The span runs to the end of the input; n alone tells the limiter how many of its frames
        // to take.
        limiter.process(std::span<const float>(input).subspan(static_cast<std::size_t>(done * channels)), n, out);
    }
    // Without the flush the last delayFrames() frames stay inside the limiter, which some tests
    // want to see.
    if (flush) limiter.flush(out);
    return out;
}

// The true peak of a finished stream, by the same detector the limiter uses.
float truePeak(const std::vector<float>& samples, int channels) {
    // The rate stays at 48000 even for the 44.1 kHz case. Only the peak is read here, and the
    // detector behind it is set up from the channel count alone.
    LoudnessMeter meter(48000, channels);
    meter.process(samples, frameCount(samples, channels));
    return meter.maxPeak();
}

// Gives one peak per frame, shared by all channels. The silent frames at the end let the detector
// run on past the input, as it does in a flush.
std::vector<float> detectorPeaks(const std::vector<float>& samples, int channels, std::ptrdiff_t extraSilentFrames) {
    std::vector<float> padded = samples;
    padded.resize(samples.size() + static_cast<std::size_t>(extraSilentFrames * channels), 0.0f);
    const std::ptrdiff_t frames = frameCount(padded, channels);
    std::vector<float> peaks(static_cast<std::size_t>(frames));
    TruePeakDetector detector(channels);
    detector.processFrames(padded, frames, peaks);
    return peaks;
}

// Output samples are input times a gain, each rounded to float, so a
// measured peak may land a few units in the last place above the ceiling.
constexpr double kRounding = 1e-5; // dB

} // namespace

TEST(LookaheadLimiterTest, TimingFollowsTheSampleRate) {
    // 5 ms of smoothing (at least 2 frames); the delay adds the frames the
    // detector needs before it has seen around a frame.
    const struct {
        // Five milliseconds at 48000 are 240 frames; at 100 they would be half a frame, so the
        // minimum of 2 applies.
        double rate;
        std::ptrdiff_t smoothing;
    } cases[] = {{48000, 240}, {44100, 220}, {96000, 480}, {8000, 40}, {400, 2}, {100, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const LookaheadLimiter limiter(2, c.rate, -1.0);
        EXPECT_EQ(limiter.smoothingFrames(), c.smoothing);
        // At 48 kHz this makes 240 + 11 = 251 frames of delay.
        EXPECT_EQ(limiter.delayFrames(), c.smoothing + 11);
        // The release is the factor kept per frame with a time constant of 80 ms: at 48 kHz
        // exp(-1/3840), about 0.99974.
        EXPECT_FLOAT_EQ(limiter.release(), static_cast<float>(std::exp(-1.0 / (80.0 * c.rate / 1000.0))));
    }
    // The ceiling is kept as a linear level: 10 to the power of -1.7/20 is about 0.822, and 0 dB
    // is exactly 1.
    EXPECT_FLOAT_EQ(LookaheadLimiter(1, 48000, -1.7).ceiling(), 0.82224265f);
    EXPECT_FLOAT_EQ(LookaheadLimiter(1, 48000, 0.0).ceiling(), 1.0f);
}

TEST(LookaheadLimiterTest, OutputHasAsManyFramesAsInputAfterFlush) {
    for (const int channels : {0, 1, 2, 3}) {
        const LookaheadLimiter probe(channels, 48000, -1.0);
        const std::ptrdiff_t delay = probe.delayFrames();
        // The lengths sit on both sides of the delay, where the limiter goes from holding
        // everything back to giving out its first frame.
        for (const std::ptrdiff_t frames : std::vector<std::ptrdiff_t>{0, 1, delay - 1, delay, delay + 1, 5000}) {
            SCOPED_TRACE(::testing::Message() << channels << " channels, " << frames << " frames");
            const std::vector<float> input = sine(48000, channels, frames, 440.0, 1.5);

            LookaheadLimiter unflushed(channels, 48000, -1.0);
            // Of 5000 frames 4749 come out before the flush; an input no longer than the delay
            // gives none.
            EXPECT_EQ(frameCount(limit(unflushed, input, 700, false), channels),
                      std::max<std::ptrdiff_t>(0, frameCount(input, channels) - delay));

            LookaheadLimiter flushed(channels, 48000, -1.0);
            const std::vector<float> out = limit(flushed, input, 700);
            EXPECT_EQ(out.size(), input.size());
        }
    }
}

TEST(LookaheadLimiterTest, EachStepAppendsNothingUntilTheDelayIsFullThenOneFrame) {
    LookaheadLimiter limiter(2, 48000, -1.0);
    const std::vector<float> input = sine(48000, 2, 600, 1000.0, 0.9);
    std::vector<float> out;
    for (std::ptrdiff_t f = 0; f < 600; ++f) {
        const std::size_t before = out.size();
        limiter.step(input, f, out);
        // With a delay of 251, frames 0 to 250 append nothing and frame 251 brings out the first
        // stereo frame, two samples.
        EXPECT_EQ(out.size() - before, f < limiter.delayFrames() ? 0u : 2u) << f;
    }
}

TEST(LookaheadLimiterTest, AudioBelowTheCeilingComesOutUnchangedAndDelayed) {
    const std::vector<float> input = speechLike(48000, 2, 3.0);
    // The test proves something only if the input really is below the ceiling, so this is checked
    // first.
    ASSERT_LT(truePeak(input, 2), std::pow(10.0f, -1.0f / 20.0f));
    LookaheadLimiter limiter(2, 48000, -1.0);
    std::vector<float> out = limit(limiter, input, 777, false);
    ASSERT_EQ(frameCount(out, 2), frameCount(input, 2) - limiter.delayFrames());
    // Exact equality is right here: the gain stays at exactly 1, and multiplying by 1 changes no
    // bit. The output is still shorter than the input, so only the input's beginning is compared.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), input.begin()));
    limiter.flush(out);
    EXPECT_EQ(out, input);
    EXPECT_EQ(limiter.maxReductionDB(), 0.0f);
}

TEST(LookaheadLimiterTest, FullScaleClickInSilenceStaysAtTheCeiling) {
    for (const int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        std::vector<float> input(static_cast<std::size_t>(48000 * channels), 0.0f);
        // The click goes to the first channel only; with two channels the other stays silent.
        input[static_cast<std::size_t>(10000 * channels)] = 1.0f;
        ASSERT_GT(20.0 * std::log10(truePeak(input, channels)), -1.7);

        LookaheadLimiter limiter(channels, 48000, -1.7);
        const std::vector<float> out = limit(limiter, input);
        const float peak = truePeak(out, channels);
        EXPECT_LE(20.0 * std::log10(peak), -1.7 + kRounding);
        // The click's own sample is the stream's peak.
        EXPECT_NEAR(limiter.maxReductionDB(), 20.0 * std::log10(limiter.ceiling()), 1e-3);
    }
}

TEST(LookaheadLimiterTest, GainFallsAheadOfAPeakAndReleasesAtTheReleaseRate) {
    // A quiet constant level makes the gain visible as output / input; one
    // full-scale click sits at frame 10000.
    constexpr std::ptrdiff_t frames = 40000;
    constexpr std::ptrdiff_t click = 10000;
    // The level of 0.01 lies far below the ceiling of about 0.82, so only the click can move the
    // gain.
    std::vector<float> input(frames, 0.01f);
    input[click] = 1.0f;
    LookaheadLimiter limiter(1, 48000, -1.7);
    const std::vector<float> out = limit(limiter, input);
    ASSERT_EQ(out.size(), input.size());
    std::vector<float> gain(frames);
    // The flush has lined up both streams, so dividing them frame by frame gives the gain that was
    // applied.
    for (std::ptrdiff_t k = 0; k < frames; ++k) gain[static_cast<std::size_t>(k)] = out[static_cast<std::size_t>(k)] / input[static_cast<std::size_t>(k)];

    // The detector reports the click over frames t0..t1; frame k feeds the
    // detector outputs of frames k..k+11.
    const std::vector<float> peaks = detectorPeaks(input, 1, 0);
    std::ptrdiff_t t0 = -1, t1 = -1;
    for (std::ptrdiff_t t = 0; t < frames; ++t) {
        if (peaks[static_cast<std::size_t>(t)] > limiter.ceiling()) {
            if (t0 < 0) t0 = t;
            t1 = t;
        }
    }
    // If nothing was over the ceiling, t0 is still -1 and the test ends here, before it is used to
    // work out indices.
    ASSERT_GE(t0, click);
    ASSERT_LE(t1, click + 11);
    // When the detector reports t0, the limiter is just giving out the frame delayFrames()
    // earlier, so that is the first frame whose gain can change.
    const std::ptrdiff_t start = t0 - limiter.delayFrames();
    // The average needs smoothingFrames() entries to fill with the reduced gain. With 240 and a
    // delay of 251, the fall runs from t0 - 251 to t0 - 12.
    const std::ptrdiff_t full = start + limiter.smoothingFrames() - 1;

    // Before that point the gain has to be exactly 1, since nothing over the ceiling has been
    // seen.
    for (std::ptrdiff_t k = 0; k < start; ++k) ASSERT_EQ(gain[static_cast<std::size_t>(k)], 1.0f) << k;
    EXPECT_LT(gain[static_cast<std::size_t>(start)], 1.0f);
    for (std::ptrdiff_t k = start + 1; k <= full; ++k) {
        // The small factor allows for rounding, as the gain is worked out from two float samples.
        ASSERT_LE(gain[static_cast<std::size_t>(k)], gain[static_cast<std::size_t>(k - 1)] * (1.0f + 1e-6f)) << k;
    }
    // Fully down before the first frame that feeds the first over.
    EXPECT_LE(full, t0 - 11);
    EXPECT_LE(gain[static_cast<std::size_t>(full)], limiter.ceiling() / peaks[static_cast<std::size_t>(t0)] * (1.0f + 1e-6f));
    // A peak at t is built from frames t - 11 to t, so every one of them has to be turned down far
    // enough for that peak, not just the frame at t.
    for (std::ptrdiff_t t = t0; t <= t1; ++t) {
        for (std::ptrdiff_t k = t - 11; k <= t; ++k) {
            EXPECT_LE(gain[static_cast<std::size_t>(k)], limiter.ceiling() / peaks[static_cast<std::size_t>(t)] * (1.0f + 1e-6f));
        }
    }

    // Once the last over has left the minimum window and the box average,
    // the distance to unity shrinks by `release` per frame.
    const std::ptrdiff_t recovering = t1 + 2 * limiter.smoothingFrames();
    // The gain must still be clearly below 1 here; otherwise the ratios in the loop would divide
    // one rounding error by another.
    EXPECT_LT(gain[static_cast<std::size_t>(recovering)], 0.99f);
    for (std::ptrdiff_t k = recovering; k < recovering + 3000; ++k) {
        // Recovery is exponential, so the test compares the distances to 1 of neighbouring frames
        // and not the gains themselves.
        const double before = 1.0 - gain[static_cast<std::size_t>(k)];
        const double after = 1.0 - gain[static_cast<std::size_t>(k + 1)];
        ASSERT_NEAR(after / before, limiter.release(), 2e-3) << k;
    }
    // By now more than seven time constants of 3840 frames have passed since the click, which
    // leaves less than a thousandth of the reduction's distance.
    EXPECT_GT(gain[frames - 1], 0.999f);
}

TEST(LookaheadLimiterTest, ToneAboveTheCeilingSettlesAtCeilingOverPeak) {
    LookaheadLimiter limiter(2, 48000, -1.7);
    // An amplitude of twice the ceiling needs a gain of one half, which is the -6.02 dB expected
    // below.
    const std::vector<float> input = sine(48000, 2, 48000, 997.0, 2.0 * limiter.ceiling());
    const std::vector<float> out = limit(limiter, input);
    const std::vector<float> peaks = detectorPeaks(input, 2, 0);
    // The first 2000 frames are left out, as the tone's sudden start may read differently from its
    // steady part.
    const float loudest = *std::max_element(peaks.begin() + 2000, peaks.end());
    // Looks at the first channel from frame 10000 on, when the gain has settled, at every 97th
    // frame.
    for (std::size_t i = 2 * 10000; i < out.size(); i += 2 * 97) {
        // Near a zero crossing the samples are too small for their quotient to show the gain
        // precisely.
        if (std::abs(input[i]) > 0.1f) {
            EXPECT_NEAR(out[i] / input[i], limiter.ceiling() / loudest, 1e-6) << i;
        }
    }
    EXPECT_NEAR(limiter.maxReductionDB(), -6.02, 0.05);
    EXPECT_LE(20.0 * std::log10(truePeak(out, 2)), -1.7 + kRounding);
}

TEST(LookaheadLimiterTest, HardSignalsStayAtTheCeiling) {
    // The gain may still be moving while the interpolation filter spans a
    // frame, which can leave a few thousandths of a dB; nothing more.
    const double rate = 48000;
    NoiseSource noise(3);
    // A tone between frames 10000 and 20000 with silence on both sides; its hard edges make the
    // limiter act and recover suddenly.
    auto burst = [&](double frequency, double amplitude, double phase) {
        std::vector<float> s(48000, 0.0f);
        for (std::size_t n = 10000; n < 20000; ++n) {
            s[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(n) / rate + phase));
        }
        return s;
    };
    std::vector<float> square(48000), nyquist(48000), noiseBursts(48000), stereo(2 * 24000);
    for (std::size_t n = 0; n < 48000; ++n) {
        // Changes sign every 240 frames, which makes a 100 Hz square wave.
        square[n] = (n / 240) % 2 ? 1.0f : -1.0f;
        nyquist[n] = n % 2 ? 0.9f : -0.9f;
        // Loud and quiet noise take turns every 3000 frames, so the gain is still recovering when
        // the next loud stretch arrives.
        noiseBursts[n] = ((n / 3000) % 2 ? 1.6f : 0.1f) * noise.next();
    }
    for (std::size_t n = 0; n < 24000; ++n) {
        stereo[2 * n] = static_cast<float>(1.4 * std::sin(2.0 * std::numbers::pi * 11000.0 * static_cast<double>(n) / rate));
        // The second channel has its own rhythm, so the two channels ask for different gains at
        // the same moment.
        stereo[2 * n + 1] = (n / 500) % 2 ? 0.3f * noise.next() : 2.0f * noise.next();
    }
    // The dB figures in the names are relative to the ceiling: 1.64 is about twice 0.822, so +6
    // dB. At a quarter of the sample rate and 45 degrees each sample is only about 1.16 high,
    // while the wave reaches 1.64 between them, so a limiter that looked at samples alone would
    // miss the peak.
    const struct {
        const char* name;
        int channels;
        std::vector<float> audio;
    } cases[] = {
        {"fs/4 at 45 degrees, +6 dB", 1, burst(12000.0, 1.64, std::numbers::pi / 4.0)},
        {"1 kHz burst, +6 dB", 1, burst(1000.0, 1.64, 0.0)},
        {"11 kHz burst, +10 dB", 1, burst(11000.0, 2.6, 0.3)},
        {"19 kHz burst, +3 dB", 1, burst(19000.0, 1.15, 1.0)},
        {"square wave", 1, square},
        {"alternating full scale", 1, nyquist},
        {"noise bursts", 1, noiseBursts},
        {"stereo tone and noise", 2, stereo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LookaheadLimiter limiter(c.channels, rate, -1.7);
        // A signal that never went over would pass without the limiter doing anything.
        ASSERT_GT(truePeak(c.audio, c.channels), limiter.ceiling());
        const std::vector<float> out = limit(limiter, c.audio, 4096);
        EXPECT_LE(20.0 * std::log10(truePeak(out, c.channels)), -1.7 + 0.002);
        EXPECT_LT(limiter.maxReductionDB(), 0.0f);
    }
}

TEST(LookaheadLimiterTest, HoldsItsCeilingOnTheSamplePeakAndAnotherMeter) {
    // Another meter (libebur128, whose interpolator passes the samples and
    // reads other points between them) and a plain sample-peak reading both
    // stay at or under a -1 dBTP ceiling on clicks and on a voice.
    const auto loud = [](double rate, int channels, double gainDB, std::uint32_t seed) {
        std::vector<float> audio = voiceLike(rate, channels, 12.0, seed);
        // Turns dB into a factor: 9 dB is about 2.8 times the level.
        const auto gain = static_cast<float>(std::pow(10.0, gainDB / 20.0));
        for (float& v : audio) v *= gain;
        return audio;
    };
    const auto click = [](int channels) {
        std::vector<float> audio(static_cast<std::size_t>(48000 * channels), 0.0f);
        // One positive click on the first channel and, 10000 frames later, a negative one on the
        // last. In mono both fall on the same channel, in stereo on different ones.
        audio[static_cast<std::size_t>(20000 * channels)] = 1.0f;
        audio[static_cast<std::size_t>(30000 * channels + channels - 1)] = -1.0f;
        return audio;
    };
    const struct {
        const char* name;
        double rate;
        int channels;
        std::vector<float> audio;
    } cases[] = {
        {"full-scale clicks, mono", 48000, 1, click(1)},
        {"full-scale clicks, stereo", 48000, 2, click(2)},
        {"loud speech-like, stereo, 48 kHz", 48000, 2, loud(48000, 2, 9.0, 21)},
        {"loud speech-like, mono, 44.1 kHz", 44100, 1, loud(44100, 1, 12.0, 22)},
    };
    constexpr double ceilingDB = -1.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The input has to be over by the other meter's reading too, or its verdict on the output
        // would mean little.
        ASSERT_GT(referenceMeasurement(c.audio, c.channels, static_cast<unsigned long>(c.rate)).truePeakDBTP, ceilingDB);
        LookaheadLimiter limiter(c.channels, c.rate, ceilingDB);
        const std::vector<float> out = limit(limiter, c.audio, 4096);
        const double reference = referenceMeasurement(out, c.channels, static_cast<unsigned long>(c.rate)).truePeakDBTP;
        float samplePeak = 0.0f;
        for (const float v : out) samplePeak = std::max(samplePeak, std::abs(v));
        // No rounding allowance here or for the sample peak: both must be at or under the ceiling
        // itself.
        EXPECT_LE(reference, ceilingDB);
        EXPECT_LE(20.0 * std::log10(samplePeak), ceilingDB);
        EXPECT_LE(samplePeak, limiter.ceiling());
        EXPECT_LE(20.0 * std::log10(truePeak(out, c.channels)), ceilingDB + kRounding);
    }
}

TEST(LookaheadLimiterTest, StepAndBlockFeedingGiveIdenticalOutput) {
    for (const int channels : {1, 2, 3}) {
        SCOPED_TRACE(channels);
        std::vector<float> input = speechLike(48000, channels, 1.5, 11);
        // Four times the level drives the signal over the ceiling, so the comparison covers a
        // moving gain and not just a plain delay.
        for (float& v : input) v *= 4.0f;
        const std::ptrdiff_t frames = frameCount(input, channels);

        LookaheadLimiter byFrame(channels, 48000, -2.0);
        std::vector<float> expected;
        // Feeding one frame at a time is the reference that the block sizes below are held to.
        for (std::ptrdiff_t f = 0; f < frames; ++f) byFrame.step(input, f, expected);
        byFrame.flush(expected);

        for (const std::ptrdiff_t buffer : {1, 13, 1024, 5000}) {
            SCOPED_TRACE(buffer);
            LookaheadLimiter byBlock(channels, 48000, -2.0);
            // The samples must be identical, not merely close: where a buffer ends must leave no
            // trace in the limiter's state. The sizes run from a single frame to far more than the
            // delay.
            EXPECT_EQ(limit(byBlock, input, buffer), expected);
            EXPECT_EQ(byBlock.maxReductionDB(), byFrame.maxReductionDB());
        }
    }
}

TEST(LookaheadLimiterTest, MatchesAStraightforwardModelOverALongStream) {
    // The model scans every window instead of keeping a monotonic queue and
    // running sums. A long decay keeps the queue full of rising gains, so
    // expired entries pile up and get compacted many times.
    const double rate = 48000;
    constexpr std::ptrdiff_t frames = 60000;
    std::vector<float> input(2 * frames);
    NoiseSource noise(5);
    for (std::ptrdiff_t n = 0; n < frames; ++n) {
        // Starts at 2 and falls to about 37 percent every 15000 frames, so the gain needed keeps
        // rising slowly.
        const double decay = 2.0 * std::exp(-static_cast<double>(n) / 15000.0);
        // A 3 kHz tone joins in for one block of 4000 frames out of three, first from frame 8000
        // to 11999, which breaks up the steady rise.
        const double burst = (n / 4000) % 3 == 2 ? 1.2 * std::sin(2.0 * std::numbers::pi * 3000.0 * static_cast<double>(n) / rate) : 0.0;
        input[static_cast<std::size_t>(2 * n)] = static_cast<float>(decay + burst);
        input[static_cast<std::size_t>(2 * n + 1)] = static_cast<float>(0.5 * decay) + 0.2f * noise.next();
    }

    LookaheadLimiter limiter(2, rate, -3.0);
    const std::vector<float> out = limit(limiter, input, 3333);

    const std::ptrdiff_t L = limiter.smoothingFrames();
    const std::ptrdiff_t D = limiter.delayFrames();
    // The minimum is held over two smoothing lengths plus the detector's latency, so a reduction
    // lasts until the frames that caused it have left the delay.
    const std::ptrdiff_t W = 2 * L + TruePeakDetector::latencyFrames;
    // The D silent frames stand for the flush: the model skips its first D frames, so 60000 frames
    // go in and 60000 come out.
    const std::vector<float> peaks = detectorPeaks(input, 2, D);
    const auto total = static_cast<std::ptrdiff_t>(peaks.size());
    std::vector<float> required(peaks.size()), minimum(peaks.size());
    for (std::ptrdiff_t t = 0; t < total; ++t) {
        const float p = peaks[static_cast<std::size_t>(t)];
        // The gain that would bring this peak down to the ceiling: a peak of 2 under a ceiling of
        // about 0.708 needs 0.354. Peaks at or under the ceiling ask for no change.
        required[static_cast<std::size_t>(t)] = p > limiter.ceiling() ? limiter.ceiling() / p : 1.0f;
        float m = 1.0f;
        for (std::ptrdiff_t s = std::max<std::ptrdiff_t>(0, t - W + 1); s <= t; ++s) m = std::min(m, required[static_cast<std::size_t>(s)]);
        minimum[static_cast<std::size_t>(t)] = m;
    }
    float env = 1.0f;
    float lowest = 1.0f;
    std::vector<float> expected;
    for (std::ptrdiff_t t = 0; t < total; ++t) {
        double sum = 0.0;
        // Frames before the start count as gain 1, so the average begins at unity and not at zero.
        for (std::ptrdiff_t s = t - L + 1; s <= t; ++s) sum += s < 0 ? 1.0 : minimum[static_cast<std::size_t>(s)];
        const auto average = static_cast<float>(sum / static_cast<double>(L));
        // Downwards the gain follows the average at once; upwards it keeps `release` of the
        // remaining distance each frame.
        env = env > average ? average : average + (env - average) * limiter.release();
        lowest = std::min(lowest, env);
        if (t >= D) {
            // The gain worked out at t goes to the frame D earlier, which is how the reduction
            // comes ahead of its peak.
            for (int c = 0; c < 2; ++c) expected.push_back(input[static_cast<std::size_t>(2 * (t - D) + c)] * env);
        }
    }

    ASSERT_EQ(out.size(), expected.size());
    // Close but not identical, since running sums round differently from sums taken afresh for
    // each window.
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], expected[i], 2e-6) << i;
    EXPECT_NEAR(limiter.maxReductionDB(), 20.0 * std::log10(lowest), 1e-4);
    EXPECT_LE(20.0 * std::log10(truePeak(out, 2)), -3.0 + 0.002);
}

TEST(LookaheadLimiterTest, RejectsBadSetupsAndShortBuffers) {
    EXPECT_THROW(LookaheadLimiter(-1, 48000, -1.0), std::invalid_argument);
    EXPECT_THROW(LookaheadLimiter(2, 0, -1.0), std::invalid_argument);
    // NaN compares false with everything, so a check that only asks whether the rate is zero or
    // less would let it through.
    EXPECT_THROW(LookaheadLimiter(2, std::nan(""), -1.0), std::invalid_argument);

    LookaheadLimiter limiter(2, 48000, -1.0);
    // Six samples are three stereo frames, so asking for 4 frames, or for the frame with index 3,
    // goes just one past the end.
    const std::vector<float> samples(6, 0.5f);
    std::vector<float> out;
    EXPECT_THROW(limiter.process(samples, 4, out), std::out_of_range);
    EXPECT_THROW(limiter.step(samples, 3, out), std::out_of_range);
    EXPECT_TRUE(out.empty());
    // The three frames that were there must not have been taken in either; if they had been, this
    // flush would bring them out.
    limiter.flush(out);
    EXPECT_TRUE(out.empty()) << "a rejected call must not have fed anything";
}
