/*
 * Checks the decisions of CleanupPlan::make and the parts that carry them out, on made-up numbers
 * and without audio files. analysisOf turns block levels into the AudioAnalysis that make reads
 * together with CleanupOptions; the plan then holds the hum frequency, gate threshold, leveler
 * gains and cuts. Later tests drive CutRenderer and NoiseGate frame by frame, where the gate's
 * result depends on the frames before, and measure the filters by their frequency response. Levels
 * are per 100 ms block, cuts are half-open frame ranges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "AudioVideoEngine/Audio/CleanupPlan.h"

using namespace tessary;
using HumMode = CleanupOptions::HumMode;

namespace {

// An analysis of `blocks` 100 ms blocks at 48 kHz, every block at `level` dB
// unless listed otherwise.
AudioAnalysis analysisOf(std::vector<double> blockDB, double floorDB, double rate = 48000) {
    // Block levels, floor and loudness are set independently: the loudness is a fixed -20, not
    // computed from the blocks, and tests that need another value overwrite it.
    AudioAnalysis a;
    a.sampleRate = rate;
    a.channels = 1;
    const auto b = static_cast<std::int64_t>(std::llround(rate * 0.1));
    a.frames = static_cast<std::int64_t>(blockDB.size()) * b;
    a.weightedEnergy.assign(blockDB.size(), 0.0);
    // Inverse of the window loudness 10 * log10(energy) - 0.691, so a block at -20 dB also
    // measures -20 for the leveler.
    for (std::size_t i = 0; i < blockDB.size(); ++i) a.weightedEnergy[i] = std::pow(10.0, (blockDB[i] + 0.691) / 10.0);
    // The move has to come last, because the sizes and energies above still read blockDB.
    a.blockRMSdB = std::move(blockDB);
    a.noiseFloorDB = floorDB;
    a.integratedLUFS = -20.0;
    return a;
}

// Blocks of speech at `speech` dB with silent runs [start, end) at `silence` dB.
std::vector<double> blocksWithSilences(std::size_t count, double speech, double silence,
                                       std::initializer_list<std::pair<std::size_t, std::size_t>> silent) {
    // Runs are half-open, so {100, 130} silences 30 blocks. An end must not exceed count, since
    // the writes are not bounds-checked.
    std::vector<double> blocks(count, speech);
    for (const auto& [start, end] : silent)
        for (std::size_t i = start; i < end; ++i) blocks[i] = silence;
    return blocks;
}

CleanupOptions trimming(double maxPause = 0.0, bool trim = true) {
    CleanupOptions o;
    o.trimSilence = trim;
    o.maxPauseSeconds = maxPause;
    return o;
}

// Evaluates the transfer function on the unit circle. The local z already stands for a delay of
// one sample, hence the negative angle, and the 1.0 in the denominator is its normalised leading
// coefficient.
double magnitudeAt(const Biquad& f, double frequency, double rate) {
    const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * frequency / rate);
    return std::abs((f.b0 + f.b1 * z + f.b2 * z * z) / (1.0 + f.a1 * z + f.a2 * z * z));
}

} // namespace

TEST(CleanupOptions, HumModesRoundTripThroughTheirRawValuesOnly) {
    const struct {
        const char* text;
        std::optional<HumMode> mode;
    } cases[] = {{"off", HumMode::off}, {"auto", HumMode::autoDetect}, {"50", HumMode::hz50}, {"60", HumMode::hz60},
                 {"Auto", std::nullopt}, {"50 Hz", std::nullopt}, {"", std::nullopt}, {"OFF", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CleanupOptions::humMode(c.text), c.mode);
    }
    std::vector<std::string> names;
    for (const HumMode mode : CleanupOptions::allHumModes) {
        EXPECT_EQ(CleanupOptions::humMode(CleanupOptions::rawValue(mode)), mode);
        names.emplace_back(CleanupOptions::displayName(mode));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Off", "Auto-detect", "50 Hz (Europe, Asia)", "60 Hz (Americas)"}));
}

TEST(CleanupOptions, NoneIsEverySwitchOffWithDefaultRoomTone) {
    const CleanupOptions none = CleanupOptions::none();
    // The six initialisers leave roomToneSeconds at its default, which the next line pins to 0.3.
    EXPECT_EQ(none, (CleanupOptions{false, HumMode::off, false, false, false, 0.0}));
    EXPECT_EQ(none.roomToneSeconds, 0.3);
    CleanupOptions other = none;
    other.roomToneSeconds = 0.5;
    EXPECT_NE(other, none);
    other = none;
    other.humRemoval = HumMode::hz50;
    EXPECT_NE(other, none);
}

TEST(CleanupPlan, PercentileTakesTheTruncatedIndexOfTheSortedValues) {
    // The index is trunc(p * (n - 1)), here p * 4, so 0.7 gives index 2, the third smallest value.
    // A p above 1 is held at the last index, and an empty list gives no result.
    const std::vector<double> values{5, 1, 4, 2, 3};
    EXPECT_EQ(CleanupPlan::percentile(values, 0.75), 4.0); // index trunc(3.0)
    EXPECT_EQ(CleanupPlan::percentile(values, 0.7), 3.0);  // index trunc(2.8)
    EXPECT_EQ(CleanupPlan::percentile(values, 0.0), 1.0);
    EXPECT_EQ(CleanupPlan::percentile(values, 1.0), 5.0);
    EXPECT_EQ(CleanupPlan::percentile(values, 7.0), 5.0);
    EXPECT_EQ(CleanupPlan::percentile(std::vector<double>{}, 0.5), std::nullopt);
}

TEST(CleanupPlan, HumFollowsTheModeWhateverTheBlocks) {
    AudioAnalysis detected = analysisOf({}, -90);
    detected.humFrequency = 50.0;
    const AudioAnalysis nothing = analysisOf({}, -90);
    const struct {
        HumMode mode;
        const AudioAnalysis* analysis;
        std::optional<double> expected;
    } cases[] = {{HumMode::off, &detected, std::nullopt},  {HumMode::autoDetect, &detected, 50.0},
                 {HumMode::autoDetect, &nothing, std::nullopt}, {HumMode::hz50, &nothing, 50.0},
                 {HumMode::hz60, &detected, 60.0}};
    for (const auto& c : cases) {
        CleanupOptions o = CleanupOptions::none();
        o.humRemoval = c.mode;
        // Switched on so that their absence from the plan can only come from the missing blocks.
        o.noiseGate = o.leveler = o.trimSilence = true;
        const CleanupPlan plan = CleanupPlan::make(*c.analysis, o);
        EXPECT_EQ(plan.humFrequency, c.expected);
        // No blocks: nothing else is planned.
        EXPECT_FALSE(plan.gateThresholdDB);
        EXPECT_TRUE(plan.levelerGains.empty());
        EXPECT_TRUE(plan.cuts.empty());
    }
}

// The silence threshold is read back through the cut rule: a run of 30 blocks
// at a level is cut as a pause exactly when that level is at or below T.
TEST(CleanupPlan, SilenceThresholdAndGateFollowSpeechLevelAndFloor) {
    const struct {
        const char* name;
        double speech, floor;
        double threshold; // T
        double gate;      // min(S - 20, F + 10)
    } cases[] = {
        {"speech -20, floor -70: T = S - 32", -20, -70, -52, -60},
        {"quiet speech: raised to -65, then held at S - 20", -50, -75, -70, -70},
        {"noisy floor: T = F + 8", -20, -50, -42, -40},
        {"floor near speech: T = S - 20", -20, -35, -40, -40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Edge trimming is off and the limit is 1 s, or 10 blocks, so the run of 30 is cut only if
        // its level counts as silent.
        CleanupOptions o = trimming(1.0, false);
        o.noiseGate = true;
        for (const double delta : {0.0, 0.01}) {
            const double level = c.threshold + delta;
            const AudioAnalysis a = analysisOf(blocksWithSilences(200, c.speech, level, {{100, 130}}), c.floor);
            const CleanupPlan plan = CleanupPlan::make(a, o);
            EXPECT_EQ(plan.cuts.empty(), delta > 0) << "level " << level;
            ASSERT_TRUE(plan.gateThresholdDB);
            EXPECT_DOUBLE_EQ(*plan.gateThresholdDB, c.gate);
        }
    }
    // No block above -70: the speech level is taken as -30.
    CleanupOptions gate = CleanupOptions::none();
    gate.noiseGate = true;
    // With S = -30 the gate is min(-50, F + 10): a floor of -90 gives -80, while a floor of -40
    // would give -30 and is held at -50.
    EXPECT_EQ(CleanupPlan::make(analysisOf(std::vector<double>(20, -80.0), -90), gate).gateThresholdDB, -80.0);
    EXPECT_EQ(CleanupPlan::make(analysisOf(std::vector<double>(20, -80.0), -40), gate).gateThresholdDB, -50.0);
}

TEST(CleanupPlan, CutsFollowTheTrimAndPauseRules) {
    constexpr std::int64_t b = 4800;
    // Room tone of 0.3 s keeps 3 blocks beside the speech, so a leading run of 20 loses 17. A
    // pause longer than P blocks keeps h = P / 2 whole blocks on each side: 1 s means P = 10 and h
    // = 5, so 100 to 125 is cut from 105 to 120. With P = 5, h is 2, and 4 of the 9 blocks remain.
    // Runs that touch either end are left to the trim rule.
    const struct {
        const char* name;
        std::vector<double> blocks;
        CleanupOptions options;
        std::vector<FrameRange> cuts;
    } cases[] = {
        {"leading 2 s keeps 3 blocks of room tone", blocksWithSilences(100, -20, -90, {{0, 20}}), trimming(),
         {{0, 17 * b}}},
        {"leading run of exactly room tone is kept", blocksWithSilences(100, -20, -90, {{0, 3}}), trimming(), {}},
        {"trailing keeps 3 blocks and drops the partial block", blocksWithSilences(100, -20, -90, {{80, 100}}),
         trimming(), {{83 * b, 100 * b + 1234}}},
        {"pause of 25 blocks with a 1 s limit keeps 5 blocks a side", blocksWithSilences(200, -20, -90, {{100, 125}}),
         trimming(1.0), {{105 * b, 120 * b}}},
        {"pause of exactly the limit is kept", blocksWithSilences(200, -20, -90, {{100, 110}}), trimming(1.0), {}},
        {"0.5 s limit: P = 5, h = 2", blocksWithSilences(200, -20, -90, {{100, 109}}), trimming(0.5),
         {{102 * b, 107 * b}}},
        {"no pause rule without a limit", blocksWithSilences(200, -20, -90, {{100, 150}}), trimming(0.0), {}},
        {"pauses only: edges are never pauses", blocksWithSilences(200, -20, -90, {{0, 40}, {100, 140}, {170, 200}}),
         trimming(1.0, false), {{105 * b, 135 * b}}},
        {"all rules, sorted", blocksWithSilences(300, -20, -90, {{0, 30}, {130, 160}, {260, 300}}), trimming(1.0),
         {{0, 27 * b}, {135 * b, 155 * b}, {263 * b, 300 * b + 1234}}},
        {"room tone 0.25 s rounds to 3 blocks", blocksWithSilences(100, -20, -90, {{0, 20}}),
         [] { auto o = trimming(); o.roomToneSeconds = 0.25; return o; }(), {{0, 17 * b}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioAnalysis a = analysisOf(c.blocks, -90);
        a.frames += 1234; // a partial block at the end
        EXPECT_EQ(CleanupPlan::make(a, c.options).cuts, c.cuts);
    }
}

TEST(CleanupPlan, LevelerRidesTowardsTheFileLoudnessWithinLimits) {
    // 10 s at -20, then 10 s at -32 (12 dB down), then 10 s at -14.
    std::vector<double> blocks(300, -20.0);
    // The wanted gain is file loudness minus window loudness: -20 + 32 = 12, limited to 8, and -20
    // + 14 = -6, exactly the lower limit. Blocks 50, 150 and 250 are read in mid-stretch, away
    // from the changes.
    for (std::size_t i = 100; i < 200; ++i) blocks[i] = -32.0;
    for (std::size_t i = 200; i < 300; ++i) blocks[i] = -14.0;
    AudioAnalysis a = analysisOf(blocks, -90);
    a.integratedLUFS = -20.0;
    CleanupOptions o = CleanupOptions::none();
    o.leveler = true;
    const CleanupPlan plan = CleanupPlan::make(a, o);
    ASSERT_EQ(plan.levelerGains.size(), 300u);
    for (const double g : plan.levelerGains) {
        EXPECT_GE(g, -6.0);
        EXPECT_LE(g, 8.0);
    }
    EXPECT_NEAR(plan.levelerGains[50], 0.0, 1e-9);
    EXPECT_NEAR(plan.levelerGains[150], 8.0, 1e-9); // 12 dB short, limited to +8
    EXPECT_NEAR(plan.levelerGains[250], -6.0, 1e-9);
    // The 21-block mean makes every change gradual and monotonic.
    for (std::size_t k = 0; k + 1 < 300; ++k) {
        // Moving a 21-block mean by one block swaps a single value, and two gains differ by at
        // most 8 + 6 = 14, so a step is at most 14 / 21, about 0.67.
        EXPECT_LE(std::abs(plan.levelerGains[k + 1] - plan.levelerGains[k]), 14.0 / 21.0 + 1e-9) << k;
        if (k >= 150 && k < 250) {
            EXPECT_LE(plan.levelerGains[k + 1], plan.levelerGains[k] + 1e-9) << k;
        }
    }
}

// Energy for a block of the given loudness (the window loudness subtracts 0.691).
double energyOf(double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); }

TEST(CleanupPlan, LevelerHoldsItsGainThroughSilenceAndFarQuieterWindows) {
    CleanupOptions o = CleanupOptions::none();
    o.leveler = true;

    // Silent blocks (by level) hold the gain before them, 0 at the start.
    AudioAnalysis silentStart = analysisOf(blocksWithSilences(100, -20, -95, {{0, 30}}), -90);
    // The energies say -20 throughout while the levels mark 30 silent blocks, so the wanted gain
    // is -26 + 20 = -6 everywhere and only the hold can change it.
    silentStart.weightedEnergy.assign(100, energyOf(-20.0));
    silentStart.integratedLUFS = -26.0;
    const std::vector<double> held = CleanupPlan::make(silentStart, o).levelerGains;
    ASSERT_EQ(held.size(), 100u);
    EXPECT_NEAR(held[5], 0.0, 1e-12);
    // The mean around block 30 covers blocks 20 to 40: ten held at 0 and eleven at -6, about
    // -3.14.
    EXPECT_NEAR(held[30], -6.0 * 11.0 / 21.0, 1e-9);
    EXPECT_NEAR(held[60], -6.0, 1e-9);

    // A window 20 LU or more below the file holds the gain of the last block
    // whose window was not: one loud block at 20, quiet energy elsewhere.
    AudioAnalysis quiet = analysisOf(std::vector<double>(100, -20.0), -90);
    quiet.weightedEnergy.assign(100, energyOf(-60.0));
    quiet.weightedEnergy[20] = energyOf(-10.0);
    quiet.integratedLUFS = -26.0;
    // Loudness of a 30-block window that contains the loud block: about -24.8, close to the file's
    // -26. Windows of quiet energy alone measure -60, below the limit of -46, so they keep the
    // gain before them.
    const double lastWindow = 10.0 * std::log10((energyOf(-10.0) + 29.0 * energyOf(-60.0)) / 30.0) - 0.691;
    const std::vector<double> gains = CleanupPlan::make(quiet, o).levelerGains;
    EXPECT_NEAR(gains[80], -26.0 - lastWindow, 1e-9); // about -1.2, not the +8 the quiet window would ask for
}

TEST(CleanupPlan, NoLevelerWithoutLoudnessOrUnderOneSecond) {
    CleanupOptions o = CleanupOptions::none();
    o.leveler = true;
    // Nine blocks are 0.9 s, just too short; the ten further down are exactly 1 s and get a gain
    // each.
    AudioAnalysis shortFile = analysisOf(std::vector<double>(9, -20.0), -90);
    EXPECT_TRUE(CleanupPlan::make(shortFile, o).levelerGains.empty());
    AudioAnalysis unmeasured = analysisOf(std::vector<double>(50, -20.0), -90);
    unmeasured.integratedLUFS.reset();
    EXPECT_TRUE(CleanupPlan::make(unmeasured, o).levelerGains.empty());
    AudioAnalysis enough = analysisOf(std::vector<double>(10, -20.0), -90);
    EXPECT_EQ(CleanupPlan::make(enough, o).levelerGains.size(), 10u);
    o.leveler = false;
    EXPECT_TRUE(CleanupPlan::make(enough, o).levelerGains.empty());
}

TEST(CutRenderer, FadesBothSidesOfEveryCut) {
    // Before the cut the gain is (100 - f) / 10 and after it (f - 199) / 10, so the frames next to
    // the cut get 0.1 and full gain returns at 209. A removed frame has no gain at all, which is
    // not the same as a gain of 0.
    CutRenderer r({{100, 200}}, 10);
    const struct {
        std::int64_t frame;
        std::optional<float> gain;
    } cases[] = {{0, 1.0f},    {89, 1.0f},   {90, 1.0f},   {95, 0.5f},   {99, 0.1f},   {100, std::nullopt},
                 {150, std::nullopt}, {199, std::nullopt}, {200, 0.1f}, {204, 0.5f}, {209, 1.0f}, {500, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        const auto g = r.gain(c.frame);
        ASSERT_EQ(g.has_value(), c.gain.has_value());
        if (g) {
            EXPECT_FLOAT_EQ(*g, *c.gain);
        }
    }
}

TEST(CutRenderer, CloseCutsTakeTheSmallerGainAndUnorderedCutsAreWalkedInOrder) {
    // Kept frames 210 ..< 216 sit between two cuts less than two fades apart.
    CutRenderer close({{100, 210}, {216, 300}}, 10);
    std::vector<float> between;
    for (std::int64_t f = 0; f < 400; ++f)
        if (const auto g = close.gain(f); g && f >= 210 && f < 216) between.push_back(*g);
    EXPECT_EQ(between, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.3f, 0.2f, 0.1f}));

    // Given out of order and overlapping, the cuts still all apply.
    CutRenderer messy({{300, 400}, {100, 150}, {140, 200}, {50, 50}}, 1);
    std::int64_t kept = 0;
    for (std::int64_t f = 0; f < 500; ++f) kept += messy.gain(f).has_value();
    EXPECT_EQ(kept, 500 - 100 - 100);
    EXPECT_EQ(messy.cuts(), (std::vector<FrameRange>{{100, 200}, {300, 400}}));
}

TEST(NoiseGate, ClosesTwelveDecibelsDownAndOpensFast) {
    // -40 dB is an amplitude of 10^(-40 / 20) = 0.01, and 144 frames are 3 ms at 48 kHz.
    NoiseGate gate(-40.0, 48000);
    EXPECT_FLOAT_EQ(gate.threshold, 0.01f);
    EXPECT_FLOAT_EQ(gate.attack, static_cast<float>(std::exp(-1.0 / 144.0)));
    // Below the threshold for ten seconds: the gain settles at 0.25, never lower.
    float g = 1.0f;
    for (int i = 0; i < 480000; ++i) g = gate.step(0.001f);
    // (32-bit steps stall a hair above the target.)
    EXPECT_NEAR(g, 0.25f, 2e-4);
    EXPECT_GE(g, 0.25f);
    // A frame at the threshold opens it: within 3 ms the gain has come most of the way.
    for (int i = 0; i < 144; ++i) g = gate.step(0.01f);
    EXPECT_NEAR(g, 1.0f - 0.75f * std::exp(-1.0f), 1e-3);
    // The envelope holds a peak for a while (50 ms decay), so a short dip keeps it open.
    for (int i = 0; i < 4800; ++i) g = gate.step(0.5f);
    // 10 ms of silence after a peak of 0.5 lowers the envelope only to about 0.41, far above 0.01.
    for (int i = 0; i < 480; ++i) g = gate.step(0.0f);
    EXPECT_NEAR(g, 1.0f, 1e-5);
}

TEST(CleanupFilters, HighPassAndNotchShapes) {
    const Biquad hp = highPassBiquad(80.0, 48000, 0.7071);
    // With Q 0.7071 a second-order high-pass is 3 dB down at its corner and falls about 12 dB per
    // octave, so 20 Hz, two octaves below, loses about 24 dB.
    EXPECT_NEAR(20 * std::log10(magnitudeAt(hp, 80.0, 48000)), -3.01, 0.02);
    EXPECT_LT(20 * std::log10(magnitudeAt(hp, 20.0, 48000)), -23.0);
    EXPECT_NEAR(magnitudeAt(hp, 1000.0, 48000), 1.0, 0.01);
    EXPECT_EQ(hp.z1, 0.0);
    const Biquad notch = notchBiquad(60.0, 44100, 35.0);
    EXPECT_LT(magnitudeAt(notch, 60.0, 44100), 1e-6);
    EXPECT_NEAR(magnitudeAt(notch, 1000.0, 44100), 1.0, 1e-3);
    EXPECT_GT(magnitudeAt(notch, 66.0, 44100), 0.7);
}

TEST(CleanupPlan, SecondsBecomeFramesByTruncationDespiteRepresentationError) {
    // 0.29 * 48000 comes out a hair below 13920 in binary, where plain truncation would lose a
    // frame. The correction must stay tiny: 661.5 still gives 661, and 48000.96 gives 48000.
    const struct {
        double seconds, rate;
        std::int64_t frames;
    } cases[] = {{0.29, 48000, 13920}, {0.006, 48000, 288}, {0.015, 44100, 661}, {1.00002, 48000, 48000},
                 {0.01, 44100, 441},   {-0.5, 48000, -24000}, {0.0, 8000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(framesFromSeconds(c.seconds, c.rate), c.frames);
    }
}
