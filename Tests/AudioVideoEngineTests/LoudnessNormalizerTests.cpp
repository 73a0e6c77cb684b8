/*
 * Runs short synthetic recordings through the loudness normaliser and checks the files it writes.
 * Most inputs are built in memory, written as a float WAV into a temporary directory and then
 * either normalised in one call or taken step by step: analysis, a plan made from it, and a render
 * that follows the plan. Finished files are decoded again and compared with their sources frame by
 * frame, by power at one frequency, or through a separate reference meter, so the normaliser's own
 * figures are not the sole evidence. The step-by-step tests edit the plan between making and
 * rendering it, which isolates one stage at a time. The last tests call the hum and noise-floor
 * detectors directly on samples or block levels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "AudioVideoEngine/Audio/CleanupRenderer.h"
#include "AudioVideoEngine/Audio/LoudnessAnalysis.h"
#include "AudioVideoEngine/Audio/LoudnessNormalizer.h"
#include "AudioVideoEngine/Audio/WAVWriter.h"
#include "AudioVideoEngineTests/CleanupFixtures.h"
#include "TestSupport/CleanupSwitches.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using namespace tessary::testing::cleanup;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;
namespace loud = tessary::testing::loudness;

namespace {

// Also the margin by which a render must fall short before a test counts it as a miss.
constexpr double kTolerance = 0.3; // dB a finished file may miss its target by

CleanupOptions everything() { return tessary::testing::everyCleanupSwitch(1.0); }

// A 1 kHz tone with a 1 ms burst at 3 kHz every `clickEvery` seconds: the
// bursts make the limiter pull the loudness down.
std::vector<float> toneWithClicks(int rate, double seconds, double amplitude, double clickEvery, float click) {
    std::vector<float> out = loud::sine(rate, 1, static_cast<std::ptrdiff_t>(seconds * rate), 1000.0, amplitude);
    // The spacing must come to at least one frame, since a step of zero would keep the loop below
    // from advancing. At 48 kHz, 0.25 s gives 12000 frames, with the first burst at frame 6000.
    const auto step = static_cast<std::size_t>(clickEvery * rate);
    // At 48 kHz this is 48 frames, exactly three cycles of 3 kHz, so a burst begins at zero and
    // stops as the wave returns to zero.
    const auto burst = static_cast<std::size_t>(0.001 * rate);
    // The bound keeps a whole burst inside the buffer; one that would run past the end is left
    // out.
    for (std::size_t start = step / 2; start + burst < out.size(); start += step)
        for (std::size_t i = 0; i < burst; ++i)
            out[start + i] += click * static_cast<float>(std::sin(2 * std::numbers::pi * 3000.0 * static_cast<double>(i) / rate));
    return out;
}

} // namespace

// A podcast take with hum, rumble, a noise floor, a long pause and silence at
// both ends, through every clean-up switch.
TEST(LoudnessNormalizer, CleansAndNormalisesASpeechRecording) {
    TemporaryDirectory dir;
    const fs::path source = dir / "take1.wav";
    const fs::path destination = dir / "episode.wav";
    const Background bg{60.0, 0.003, 0.003, 1e-4};
    // The sections add up to 28 s, or 280 blocks of 4800 frames. Sound fills blocks 30 to 130 and
    // 160 to 260, and every expected cut below follows from those four edges.
    writeFloatWAV(source, 48000, 2, recording(48000, 2, {{3, 0}, {10, 0.5}, {3, 0}, {10, 0.25}, {2, 0}}, bg));

    // The plan: the hum found, silence cut by the rules (blocks of 4800
    // frames, 3 kept at each end, 5 either side of a pause), a gate between
    // the floor and the speech.
    const AudioAnalysis analysis = analyzeAudio(source, true);
    EXPECT_EQ(analysis.humFrequency, 60.0);
    EXPECT_EQ(analysis.frames, 28 * 48000);
    const CleanupPlan plan = CleanupPlan::make(analysis, everything());
    constexpr std::int64_t b = 4800;
    // Leading silence ends at block 30, less 3 kept, so the cut stops at 27. The pause from 130 to
    // 160 loses 5 at either side and leaves 135 to 155. The tail starts at 260 plus 3. Range ends
    // are exclusive, so the cuts hold 27 + 20 + 17 = 64 blocks.
    EXPECT_EQ(plan.cuts, (std::vector<FrameRange>{{0, 27 * b}, {135 * b, 155 * b}, {263 * b, 280 * b}}));
    ASSERT_TRUE(plan.gateThresholdDB);
    // The threshold needs room on both sides: too near the floor and the room tone would hold the
    // gate open, too high and quiet speech would be turned down.
    EXPECT_GT(*plan.gateThresholdDB, analysis.noiseFloorDB + 3.0);
    EXPECT_LT(*plan.gateThresholdDB, -30.0);
    // One gain for each tenth of a second of the source, counted before the cuts are taken out.
    EXPECT_EQ(plan.levelerGains.size(), 280u);

    // Read before processing so that the comparison afterwards can show the source was left
    // untouched.
    const std::string sourceBytes = tessary::testing::readFile(source);
    dir.write("episode.wav", "an older episode"); // replaced by the finished render
    const LoudnessNormalizer normalizer;
    const LoudnessNormalizer::Result result =
        normalizer.process(source, destination, LoudnessTarget::stereoPodcast, everything());
    EXPECT_EQ(tessary::testing::readFile(source), sourceBytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2); // no staging left
    EXPECT_EQ(result.humRemovedHz, 60.0);
    // The 64 cut blocks of 4800 frames are 307200 frames, which is 6.4 s at 48 kHz and leaves 21.6
    // s of the original 28.
    EXPECT_DOUBLE_EQ(result.secondsRemoved, 6.4);
    ASSERT_TRUE(result.levelerRangeDB); // two sections 6 dB apart
    EXPECT_GT(result.levelerRangeDB->upperBound - result.levelerRangeDB->lowerBound, 2.0);
    EXPECT_FALSE(result.acxReport);
    EXPECT_DOUBLE_EQ(result.input.durationSeconds, 28.0);
    EXPECT_DOUBLE_EQ(result.output.durationSeconds, 21.6);
    EXPECT_EQ(result.input.sampleRate, 48000);
    EXPECT_EQ(result.output.channels, 2);

    // The file: the source's rate and channels, 24 bits, exactly the cut length.
    const Decoded out = readWhole(destination);
    EXPECT_EQ(out.format.sampleRate, 48000);
    EXPECT_EQ(out.format.channels, 2);
    EXPECT_EQ(wavBitDepth(destination), 24);
    // 1344000 source frames less 307200 cut ones leaves 1036800. The count is exact, so neither
    // the filters nor the limiter may add delay or padding to the file.
    EXPECT_EQ(out.frames, 28 * 48000 - 64 * b);
    // Fades at the splices: the first kept frame is at 1/480 of its level.
    EXPECT_LT(std::abs(out.at(0)), 0.002f);

    // Loudness at the target and true peak under the ceiling, by an independent meter.
    const auto reference = referenceOf(destination);
    EXPECT_NEAR(reference.integratedLUFS, -16.0, kTolerance);
    EXPECT_LE(reference.truePeakDBTP, -1.5);
    // The reported output figures have to describe the finished file, not a prediction made from
    // the input loudness and the gain.
    EXPECT_NEAR(result.output.integratedLUFS, reference.integratedLUFS, 0.05);
    EXPECT_LE(result.output.truePeakDBTP, -1.5);
    // The room tone kept at the start is gated and its hum notched: far below the source's.
    const Decoded in = readWhole(source);
    // Both windows start at frame 480, which in the output is just past the fade, and stay inside
    // room tone: the output keeps 3 blocks, 14400 frames, before the speech. The static gain
    // raised the hum along with everything else, so it is subtracted before the two levels are
    // compared.
    EXPECT_LT(powerDB(out, 60.0, 480, 4800) - result.gainDB, powerDB(in, 60.0, 480, 4800) - 30.0);
}

TEST(LoudnessNormalizer, KeepsRateAndChannelsAndReachesEachTarget) {
    // The last case builds its target by hand, so the loudness and ceiling must come from the
    // target passed in and not from a fixed set of presets.
    const struct {
        const char* name;
        int rate;
        int channels;
        LoudnessTarget target;
    } cases[] = {{"stereo 48 kHz podcast", 48000, 2, LoudnessTarget::stereoPodcast},
                 {"mono 44.1 kHz podcast", 44100, 1, LoudnessTarget::monoPodcast},
                 {"mono 22.05 kHz at -23", 22050, 1, {-23.0, -2.0, 7.0, false}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        writeFloatWAV(dir / "in.wav", c.rate, c.channels, recording(c.rate, c.channels, {{8, 0.1}}, {}));
        // normalize takes no clean-up options. The checks below pin down what that means: the same
        // number of frames, nothing removed, no hum frequency and no leveler range.
        const auto result = LoudnessNormalizer().normalize(dir / "in.wav", dir / "out.wav", c.target);
        const Decoded out = readWhole(dir / "out.wav");
        EXPECT_EQ(out.format.sampleRate, c.rate);
        EXPECT_EQ(out.format.channels, c.channels);
        EXPECT_EQ(out.frames, 8 * c.rate);
        const auto reference = referenceOf(dir / "out.wav");
        EXPECT_NEAR(reference.integratedLUFS, c.target.integratedLUFS, kTolerance);
        EXPECT_LE(reference.truePeakDBTP, c.target.truePeakDB);
        EXPECT_EQ(result.secondsRemoved, 0.0);
        EXPECT_FALSE(result.humRemovedHz);
        EXPECT_FALSE(result.levelerRangeDB);
    }
}

TEST(LoudnessNormalizer, AcxTargetNormalisesTheRmsLevelAndReports) {
    TemporaryDirectory dir;
    // A tone at -26 dB RMS: +6 dB brings it to -20 without any limiting.
    const double amplitude = std::pow(10.0, -26.0 / 20.0) * std::numbers::sqrt2;
    writeFloatWAV(dir / "in.wav", 44100, 1, loud::sine(44100, 1, 44100 * 5, 440.0, amplitude));
    const auto result = LoudnessNormalizer().process(dir / "in.wav", dir / "out.wav", LoudnessTarget::audibleACX,
                                                     CleanupOptions::none());
    EXPECT_NEAR(result.input.rmsDB, -26.0, 0.01);
    // This target is steered by RMS and not by LUFS: -20 less the measured -26 gives 6 dB.
    EXPECT_NEAR(result.gainDB, 6.0, 0.01);
    EXPECT_NEAR(result.output.rmsDB, -20.0, 0.05);
    ASSERT_TRUE(result.acxReport);
    const ACXReport& report = *result.acxReport;
    // Compared exactly, because the report has to carry the same numbers as the output measurement
    // and not a second, slightly different one.
    EXPECT_EQ(report.rmsDB, result.output.rmsDB);
    EXPECT_EQ(report.peakDB, result.output.samplePeakDB);
    EXPECT_EQ(report.noiseFloorDB, result.output.noiseFloorDB);
    EXPECT_EQ(report.sampleRate, 44100);
    // The tone peaks 3.01 dB above its RMS, so the input's -22.99 dB plus 6 dB of gain is about
    // -17.
    EXPECT_NEAR(report.peakDB, -17.0, 0.05);
    EXPECT_TRUE(report.rmsOK());
    EXPECT_TRUE(report.peakOK());
    EXPECT_FALSE(report.noiseOK()); // a continuous tone has no quiet half second
}

// The limiter eats loudness around clicks, so the first render lands short;
// the shortfall is added and the file rendered again.
TEST(LoudnessNormalizer, RetriesARenderThatMissesTheTarget) {
    TemporaryDirectory dir;
    const fs::path source = dir / "clicky.wav";
    // The tone alone is near -29 dB RMS, so reaching -16 takes more than 10 dB. That lifts the
    // bursts, which reach about 0.35 together with the tone, beyond full scale, and the limiter
    // has to act.
    writeFloatWAV(source, 48000, 1, toneWithClicks(48000, 20, 0.05, 0.25, 0.3f));
    const LoudnessTarget target = LoudnessTarget::stereoPodcast;

    const auto result = LoudnessNormalizer().normalize(source, dir / "out.wav", target);
    // Recomputes the gain of the first pass, the plain distance from the measured loudness to the
    // target, so that this pass can be repeated on its own below.
    const double firstGain = target.integratedLUFS - result.input.integratedLUFS;
    const AudioAnalysis analysis = analyzeAudio(source, false);
    const RenderResult once = renderCleanup(source, dir / "once.wav", analysis, CleanupPlan::make(analysis, CleanupOptions::none()),
                                            CleanupOptions::none(), firstGain, target);
    ASSERT_TRUE(once.integratedLUFS);
    // Guards the test itself: if a single render already landed within the tolerance, the checks
    // on the retry would prove nothing.
    EXPECT_LT(*once.integratedLUFS, target.integratedLUFS - kTolerance); // made to miss

    // The shortfall of the first pass is more than the tolerance, as shown above, so a gain that
    // includes it must exceed the first gain by more than the tolerance too.
    EXPECT_GT(result.gainDB, firstGain + kTolerance);
    // Reduction is given as a negative number of dB; zero means the limiter never acted.
    EXPECT_LT(result.limiterReductionDB, -3.0);
    const auto reference = referenceOf(dir / "out.wav");
    EXPECT_NEAR(reference.integratedLUFS, target.integratedLUFS, kTolerance);
    EXPECT_LE(reference.truePeakDBTP, target.truePeakDB);
}

TEST(LoudnessNormalizer, StopsWhenACorrectionWouldNeedFortyDecibels) {
    TemporaryDirectory dir;
    const fs::path source = dir / "faint.wav";
    // About -59 LUFS with bursts that the first gain (over 40 dB, which is not
    // limited) drives far over the ceiling.
    writeFloatWAV(source, 48000, 1, toneWithClicks(48000, 10, 0.0008, 0.05, 0.01f));
    // A gain of 40 dB is a factor of 100, which takes bursts of about 0.01 to around 1.0, over the
    // ceiling of -1.5 dBTP (0.84). The limiter then holds the loudness down and the render misses
    // its target.
    const auto result = LoudnessNormalizer().normalize(source, dir / "out.wav", LoudnessTarget::stereoPodcast);
    const double firstGain = -16.0 - result.input.integratedLUFS;
    ASSERT_GT(firstGain, 39.0);
    // Missing the target is not an error here: the call returns normally, the file is written, and
    // the result reports the loudness actually reached. A caller that needs the target met has to
    // compare the two.
    EXPECT_LT(result.output.integratedLUFS, -16.0 - kTolerance);
    // Only the first render happened: no further correction was tried.
    EXPECT_DOUBLE_EQ(result.gainDB, firstGain);
    EXPECT_NEAR(referenceOf(dir / "out.wav").integratedLUFS, result.output.integratedLUFS, 0.05);
}

TEST(LoudnessNormalizer, TrimKeepsRoomToneAfterTenSecondsOfDigitalSilence) {
    TemporaryDirectory dir;
    std::vector<float> samples(44100 * 10, 0.0f);
    const std::vector<float> speech = recording(44100, 1, {{5, 0.3}}, {});
    samples.insert(samples.end(), speech.begin(), speech.end());
    writeFloatWAV(dir / "in.wav", 44100, 1, samples);
    // Trimming is the only switch turned on, so the change in length can come from nothing else.
    CleanupOptions trim = CleanupOptions::none();
    trim.trimSilence = true;
    const auto result = LoudnessNormalizer().process(dir / "in.wav", dir / "out.wav", LoudnessTarget::monoPodcast, trim);
    // Ten seconds of zeros are 100 blocks of 4410 frames. Three are kept before the speech and 97
    // are cut, which is 9.7 s. The speech runs to the end of the file, so there is no tail to cut.
    EXPECT_NEAR(result.secondsRemoved, 9.7, 1e-12);
    EXPECT_EQ(readWhole(dir / "out.wav").frames, 15 * 44100 - 97 * 4410);
}

TEST(LoudnessNormalizer, SilentOrTooShortInputFailsAndWritesNothing) {
    // The short case has 14400 frames, 0.3 s, which is three tenth-second sub-blocks where the
    // loudness meter needs four for its first gating block. The name serves as the file name too,
    // because the error message must quote it.
    const struct {
        const char* name;
        std::vector<float> samples;
    } cases[] = {{"silent.wav", std::vector<float>(48000 * 5, 0.0f)},
                 {"short.wav", loud::sine(48000, 1, 48000 * 3 / 10, 1000.0, 0.5)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        writeFloatWAV(dir / c.name, 48000, 1, c.samples);
        // A destination that already exists has to survive a failed run with its old contents, so
        // nothing may be written to it before the input proves measurable.
        const fs::path existing = dir.write("out.wav", "older file");
        try {
            LoudnessNormalizer().process(dir / c.name, existing, LoudnessTarget::stereoPodcast, everything());
            ADD_FAILURE() << "no error";
        } catch (const NormalizerError& e) {
            EXPECT_EQ(std::string(e.what()), std::string(c.name) + " is silent or too short to measure loudness.");
            EXPECT_EQ(e.kind(), NormalizerError::Kind::silentOrTooShort);
        }
        EXPECT_EQ(tessary::testing::readFile(existing), "older file");
        // The input and the old destination are the only entries, so the failed run left no
        // temporary file behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    }
}

TEST(LoudnessNormalizer, MeasureReportsSilenceWithoutFailing) {
    TemporaryDirectory dir;
    writeFloatWAV(dir / "silent.wav", 48000, 2, std::vector<float>(48000 * 2 * 3, 0.0f));
    const auto m = LoudnessNormalizer().measure(dir / "silent.wav");
    // The meter itself gives no integrated value for silence, but a measurement reports -70. The
    // other levels end at limits of their own: -180 for both peaks, -120 for RMS and -100 for the
    // noise floor. Code that looks for silence must compare with the limit of the field it reads.
    EXPECT_EQ(m.integratedLUFS, -70.0);
    EXPECT_NEAR(m.truePeakDBTP, -180.0, 1e-9);
    EXPECT_NEAR(m.samplePeakDB, -180.0, 1e-9);
    EXPECT_NEAR(m.rmsDB, -120.0, 1e-9);
    EXPECT_EQ(m.noiseFloorDB, -100.0);
    EXPECT_EQ(m.channels, 2);
    EXPECT_DOUBLE_EQ(m.durationSeconds, 3.0);

    // A tone: loudness, peaks and RMS as libebur128 and arithmetic say.
    const auto tone = loud::sine(48000, 1, 48000 * 4, 1000.0, 0.5);
    writeFloatWAV(dir / "tone.wav", 48000, 1, tone);
    const auto t = LoudnessNormalizer().measure(dir / "tone.wav");
    EXPECT_NEAR(t.integratedLUFS, loud::referenceMeasurement(tone, 1, 48000).integratedLUFS, 0.05);
    // Half of full scale is -6.02 dB as a peak, and 3.01 dB lower, -9.03, as RMS.
    EXPECT_NEAR(t.samplePeakDB, 20 * std::log10(0.5), 0.01);
    EXPECT_NEAR(t.rmsDB, 20 * std::log10(0.5 / std::numbers::sqrt2), 0.01);
}

TEST(LoudnessNormalizer, UnwritableDestinationNamesTheDestination) {
    TemporaryDirectory dir;
    writeFloatWAV(dir / "in.wav", 48000, 1, recording(48000, 1, {{2, 0.3}}, {}));
    try {
        // The parent directory does not exist, so the failure comes from the writing side while
        // the source is perfectly readable.
        LoudnessNormalizer().normalize(dir / "in.wav", dir / "missing" / "out.wav", LoudnessTarget::stereoPodcast);
        ADD_FAILURE() << "no error";
    } catch (const WAVWriter::WriteError& e) {
        const std::string message = e.what();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The rest of the message gives the cause and is left unchecked.
        EXPECT_EQ(message.rfind("Could not write audio to out.wav: ", 0), 0u) << message;
    }
    // A source that cannot be opened raises a different type from a destination that cannot be
    // written, which lets a caller tell the two apart.
    EXPECT_THROW(LoudnessNormalizer().normalize(dir / "none.wav", dir / "out.wav", LoudnessTarget::stereoPodcast),
                 PCMStream::StreamError);
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

// The render chain on plain signals: what each stage does to the audio.
TEST(CleanupRender, FiltersRemoveRumbleAndEveryHumHarmonicButKeepTheVoiceBand) {
    TemporaryDirectory dir;
    constexpr int rate = 48000;
    // One tone for the voice band at 1000 Hz, one for rumble at 20 Hz, and six equal harmonics
    // from 50 to 300 Hz. Each can be measured on its own in the output.
    const std::vector<float> samples = loud::sampled(rate, 3, [](double t) {
        double v = 0.1 * std::sin(2 * std::numbers::pi * 1000 * t) + 0.05 * std::sin(2 * std::numbers::pi * 20 * t);
        for (int k = 1; k <= 6; ++k) v += 0.02 * std::sin(2 * std::numbers::pi * 50 * k * t);
        return v;
    });
    writeFloatWAV(dir / "in.wav", rate, 1, samples);
    const AudioAnalysis a = analyzeAudio(dir / "in.wav", false);
    CleanupOptions o = CleanupOptions::none();
    o.rumbleFilter = true;
    o.humRemoval = CleanupOptions::HumMode::hz50;
    const CleanupPlan plan = CleanupPlan::make(a, o);
    // With 0 dB of gain and a ceiling of 0 dB the filters are the only stage that changes the
    // level. The tones add up to at most 0.1 + 0.05 + 6 × 0.02 = 0.27, far below the ceiling, so
    // the limiter has to report exactly zero.
    const RenderResult r = renderCleanup(dir / "in.wav", dir / "out.wav", a, plan, o, 0.0, {-16, 0.0, 11, false});
    EXPECT_EQ(r.frames, rate * 3);
    EXPECT_EQ(r.limiterReductionDB, 0.0);
    const Decoded in = readWhole(dir / "in.wav");
    const Decoded out = readWhole(dir / "out.wav");
    const std::int64_t first = rate; // after the filters have settled
    EXPECT_NEAR(powerDB(out, 1000, first, rate), powerDB(in, 1000, first, rate), 0.05);
    // The window is one second long, so each of these whole-number frequencies completes whole
    // cycles in it.
    EXPECT_LT(powerDB(out, 20, first, rate), powerDB(in, 20, first, rate) - 20);
    for (int k = 1; k <= 6; ++k) {
        SCOPED_TRACE(50 * k);
        EXPECT_LT(powerDB(out, 50 * k, first, rate), powerDB(in, 50 * k, first, rate) - 30);
    }
}

// Notches stop 100 Hz short of the Nyquist frequency: at 800 Hz the sixth
// harmonic of 50 Hz (300 Hz) is left alone, the fifth is removed.
TEST(CleanupRender, HumHarmonicsNearNyquistAreNotNotched) {
    TemporaryDirectory dir;
    // Nyquist is 400 Hz, so the limit falls at 300 Hz. The sixth harmonic sits exactly on it and
    // must pass, which makes the limit exclusive.
    constexpr int rate = 800;
    const std::vector<float> samples = loud::sampled(rate, 4, [](double t) {
        return 0.1 * std::sin(2 * std::numbers::pi * 250 * t) + 0.1 * std::sin(2 * std::numbers::pi * 300 * t);
    });
    writeFloatWAV(dir / "in.wav", rate, 1, samples);
    const AudioAnalysis a = analyzeAudio(dir / "in.wav", false);
    CleanupOptions o = CleanupOptions::none();
    o.humRemoval = CleanupOptions::HumMode::hz50;
    renderCleanup(dir / "in.wav", dir / "out.wav", a, CleanupPlan::make(a, o), o, 0.0, {-16, 0.0, 11, false});
    const Decoded in = readWhole(dir / "in.wav");
    const Decoded out = readWhole(dir / "out.wav");
    // Measuring starts two seconds in, so the start-up ringing of the notches does not count.
    EXPECT_NEAR(powerDB(out, 300, 2 * rate, rate), powerDB(in, 300, 2 * rate, rate), 0.05);
    EXPECT_LT(powerDB(out, 250, 2 * rate, rate), powerDB(in, 250, 2 * rate, rate) - 30);
}

TEST(CleanupRender, LevelerGainIsInterpolatedBetweenBlockCentresTimesTheStaticGain) {
    TemporaryDirectory dir;
    // With a constant input every output sample is simply 0.1 times the gain in force at that
    // frame, so the gain curve can be read off directly.
    writeFloatWAV(dir / "dc.wav", 48000, 1, std::vector<float>(48000, 0.1f));
    AudioAnalysis a = analyzeAudio(dir / "dc.wav", false);
    CleanupPlan plan = CleanupPlan::make(a, CleanupOptions::none());
    plan.levelerGains.assign(10, 0.0);
    // The gains are set by hand and all options stay off: the render follows the plan's gains
    // without asking whether levelling was switched on.
    plan.levelerGains[1] = 6.0;
    renderCleanup(dir / "dc.wav", dir / "out.wav", a, plan, CleanupOptions::none(), 2.0, {-16, 0.0, 11, false});
    const Decoded out = readWhole(dir / "out.wav");
    // Block 1 has its centre at frame 7200 and its neighbours at 2400 and 12000. Frame 4800 is
    // halfway up, so 3 dB; frame 8400 is a quarter of the way down, so 4.5 dB. The line is
    // straight in dB: halfway between the linear factors would be about 3.5 dB. Frame 0 at its
    // full level also shows that a file without cuts gets no fade-in.
    const struct {
        std::int64_t frame;
        double dB;
    } cases[] = {{0, 0.0}, {2400, 0.0}, {4800, 3.0}, {7200, 6.0}, {8400, 4.5}, {12000, 0.0}, {47999, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        // The leveler and static gains add in dB: at frame 4800, 3 + 2 = 5 dB makes 0.1 into about
        // 0.178.
        EXPECT_NEAR(out.at(c.frame), 0.1 * std::pow(10.0, (c.dB + 2.0) / 20.0), 2e-6);
    }
}

TEST(CleanupRender, GateLowersPassagesUnderItsThresholdByTwelveDecibels) {
    TemporaryDirectory dir;
    std::vector<float> samples = loud::sine(48000, 1, 48000, 1000, 0.1);      // -20 dB peak
    const std::vector<float> quiet = loud::sine(48000, 1, 96000, 1000, 0.001); // -60 dB peak
    samples.insert(samples.end(), quiet.begin(), quiet.end());
    writeFloatWAV(dir / "in.wav", 48000, 1, samples);
    AudioAnalysis a = analyzeAudio(dir / "in.wav", false);
    CleanupPlan plan = CleanupPlan::make(a, CleanupOptions::none());
    // Halfway between the two passages, 20 dB from either, so the loud one holds the gate open and
    // the quiet one closes it. As with the leveler gains, the plan alone turns the gate on.
    plan.gateThresholdDB = -40.0;
    renderCleanup(dir / "in.wav", dir / "out.wav", a, plan, CleanupOptions::none(), 0.0, {-16, 0.0, 11, false});
    const Decoded in = readWhole(dir / "in.wav");
    const Decoded out = readWhole(dir / "out.wav");
    EXPECT_NEAR(powerDB(out, 1000, 24000, 24000), powerDB(in, 1000, 24000, 24000), 0.01);
    // A second after the drop the 150 ms release has settled.
    EXPECT_NEAR(powerDB(out, 1000, 96000, 48000) - powerDB(in, 1000, 96000, 48000), 20 * std::log10(0.25), 0.05);
}

TEST(LoudnessAnalysis, HumIsDetectedOnlyWhenItStandsOut) {
    constexpr double rate = 8000;
    // The noise source is created afresh with the same seed on each call, so cases of equal length
    // differ only in their hum. Harmonic k has 1/k of the amplitude: 0.01, 0.005, 0.0033 and
    // 0.0025.
    auto humming = [&](double fundamental, double amplitude, double seconds) {
        loud::NoiseSource noise(5);
        return loud::sampled(rate, seconds, [&](double t) {
            double v = 0.01 * noise.next();
            for (int k = 1; k <= 4; ++k) v += amplitude / k * std::sin(2 * std::numbers::pi * fundamental * k * t);
            return v;
        });
    };
    const struct {
        const char* name;
        std::vector<float> samples;
        std::optional<double> hum;
    } cases[] = {{"60 Hz mains", humming(60, 0.01, 60), 60.0},
                 {"50 Hz mains", humming(50, 0.01, 60), 50.0},
                 {"noise only", humming(60, 0.0, 60), std::nullopt},
                 {"hum too faint", humming(60, 0.00002, 60), std::nullopt},
                 {"exactly one second", humming(60, 0.01, 1), std::nullopt},
                 {"digital silence", std::vector<float>(80000, 0.0f), std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detectHum(c.samples, rate), c.hum);
    }
    // Only eight samples longer than the one-second case above, yet the hum is found: the input
    // has to be longer than one second, and exactly 8000 samples at this rate are not enough.
    const auto justOver = humming(50, 0.01, 1.001);
    EXPECT_EQ(detectHum(justOver, rate), 50.0);
}

TEST(LoudnessAnalysis, HumUnderSpeechAfterAMinuteOfMusicIsFound) {
    // 61 s of pink noise (an intro bed) before 30 s of speech over 60 and 120 Hz hum.
    constexpr int rate = 16000;
    loud::NoiseSource white(11);
    std::vector<float> samples;
    samples.reserve(91 * rate);
    double b0 = 0, b1 = 0, b2 = 0; // pink by three leaky integrators of white noise
    // The hum-free opening lasts longer than a minute, so a detector that looked at just the first
    // 60 s would find nothing.
    for (int n = 0; n < 61 * rate; ++n) {
        const double w = white.next();
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        samples.push_back(static_cast<float>(0.1 * (b0 + b1 + b2 + w * 0.1848)));
    }
    const std::vector<float> speech = loud::speechLike(rate, 1, 30);
    for (std::size_t n = 0; n < speech.size(); ++n) {
        const double t = static_cast<double>(n) / rate;
        samples.push_back(static_cast<float>(speech[n] + 0.01 * std::sin(2 * std::numbers::pi * 60 * t) +
                                             0.005 * std::sin(2 * std::numbers::pi * 120 * t)));
    }
    TemporaryDirectory dir;
    writeFloatWAV(dir / "episode.wav", rate, 1, samples);
    const AudioAnalysis analysis = analyzeAudio(dir / "episode.wav", true);
    EXPECT_EQ(analysis.humFrequency, 60.0);
    CleanupOptions hum = CleanupOptions::none();
    // In this mode the plan takes its frequency from the analysis, so a hum missed there would not
    // be notched in the render.
    hum.humRemoval = CleanupOptions::HumMode::autoDetect;
    EXPECT_EQ(CleanupPlan::make(analysis, hum).humFrequency, 60.0);
}

TEST(LoudnessAnalysis, NoiseFloorIsTheQuietestHalfSecond) {
    const struct {
        const char* name;
        // One level in dB for each tenth-second block, so five in a row make the half second. In
        // the fourth case the quietest run is four at -60 and one at -50: (4 × 1e-6 + 1e-5) / 5 =
        // 2.8e-6, about -55.5 dB. Averaging the dB values would give -58 instead. With fewer than
        // five blocks the smallest level is used, and no result goes below -100.
        std::vector<double> levels;
        double floor;
    } cases[] = {{"no blocks", {}, -100},
                 {"fewer than five: the smallest, floored", {-40, -130, -20}, -100},
                 {"five equal", {-50, -50, -50, -50, -50}, -50},
                 {"energy mean of the quietest run", {-20, -60, -60, -60, -60, -50, -20}, 10 * std::log10((4e-6 + 1e-5) / 5)},
                 {"floored before averaging", {-200, -200, -200, -200, -200, -10}, -100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(noiseFloorDB(c.levels), c.floor, 1e-9);
    }
}
