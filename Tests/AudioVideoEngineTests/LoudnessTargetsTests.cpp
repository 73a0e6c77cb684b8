/*
 * Pins the loudness data types and the ACX report to exact values, with no audio involved.
 * Presets, defaulted fields, verdicts, report text and error messages are each compared with
 * literals written out here, so changing a limit, a default or a single space of the wording fails
 * a test. The ACX cases run from one table in which verdicts and text sit side by side, so the two
 * cannot drift apart unnoticed. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "AudioVideoEngine/Audio/LoudnessTargets.h"

using namespace tessary;

TEST(LoudnessTarget, PresetsCarryTheirPlatformNumbers) {
    struct Case {
        const char* name;
        LoudnessTarget target;
        // Spelled out as numbers rather than taken from the preset, otherwise the comparison would
        // hold whatever the preset said.
        LoudnessTarget expected;
    };
    // The braces follow the field order of LoudnessTarget: integrated loudness, true peak,
    // loudness range, ACX flag. Reordering those fields would shift the numbers here.
    for (const Case& c : {Case{"stereoPodcast", LoudnessTarget::stereoPodcast, {-16, -1.5, 11, false}},
                          Case{"monoPodcast", LoudnessTarget::monoPodcast, {-19, -1.5, 11, false}},
                          Case{"audibleACX", LoudnessTarget::audibleACX, {-20, -3.5, 11, true}}}) {
        SCOPED_TRACE(c.name);
        // Exact equality is fine for these doubles, because values such as -1.5 and -3.5 have an
        // exact binary form and nothing is computed from them.
        EXPECT_EQ(c.target.integratedLUFS, c.expected.integratedLUFS);
        EXPECT_EQ(c.target.truePeakDB, c.expected.truePeakDB);
        EXPECT_EQ(c.target.loudnessRangeLU, c.expected.loudnessRangeLU);
        EXPECT_EQ(c.target.acx, c.expected.acx);
    }
    // Usable in constant expressions, and changed field by field like any value.
    static_assert(LoudnessTarget::audibleACX.acx);
    // A copy, so the edit below must leave the preset alone; the last check of this test reads the
    // preset again to prove it.
    LoudnessTarget custom = LoudnessTarget::stereoPodcast;
    custom.integratedLUFS = -14;
    EXPECT_NE(custom, LoudnessTarget::stereoPodcast);
    EXPECT_EQ(LoudnessTarget::stereoPodcast.integratedLUFS, -16);
}

TEST(LoudnessMeasurement, LevelsDefaultToMinus90) {
    // The initializer stops before the three level fields, so they take their default member
    // values. A new field placed ahead of them would have to be added here too.
    const LoudnessMeasurement m{-16.2, -1.4, 48000, 2, 12.5};
    EXPECT_EQ(m.rmsDB, -90);
    EXPECT_EQ(m.samplePeakDB, -90);
    EXPECT_EQ(m.noiseFloorDB, -90);
    // Only the two measurements and two numbers are given; the fields checked below must read as
    // "nothing was done" when no step fills them in.
    const NormalizationResult r{m, m, 3.5, -1.25};
    EXPECT_FALSE(r.humRemovedHz);
    EXPECT_EQ(r.secondsRemoved, 0);
    EXPECT_FALSE(r.levelerRangeDB);
    EXPECT_FALSE(r.acxReport);
}

// The whole ACX check: each row is a report, its four verdicts and its text,
// character for character. Numbers sit in six places with one decimal.
TEST(ACXReport, VerdictsAndTextPinnedByTable) {
    // Each ordered comparison with NaN is false. A check written as "inside the limits" therefore
    // fails on NaN, while one written as "not outside the limits" would let it pass.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        ACXReport report;
        // The overall verdict is true just where the other three are. The sample rate has no
        // verdict of its own: the 48000 Hz row still passes.
        bool rmsOK, peakOK, noiseOK, passes;
        const char* text;
    };
    // Some rows pin how numbers are printed. A rate of 44100.9 shows as 44100, so it is cut off,
    // not rounded. A noise floor of -59.96 prints as -60.0 yet fails, because the verdict uses the
    // unrounded value and -59.96 is above -60. The tip depends on the noise verdict alone: the row
    // with -5 RMS and -2.9 peak fails twice and gets none.
    const Case cases[] = {
        // A conforming file at 48 kHz: the rate is shown, the advice stays, no FAIL.
        {{-20, -3.5, -65, 48000}, true, true, true, true,
         "Audible / ACX audio check\n"
         "==========================\n"
         "PASS  RMS level       -20.0 dB   (needs -23 to -18 dB)\n"
         "PASS  Peak level       -3.5 dB   (needs -3 dB or lower)\n"
         "PASS  Noise floor     -65.0 dB   (needs -60 dB or lower)\n"
         "Sample rate    48000 Hz    (ACX wants 44100 Hz; upload as 192 kbps CBR MP3)\n"
         "\n"
         "Overall: PASSES the ACX audio requirements.\n"},
        // Every limit exactly met passes.
        {{-23, -3, -60, 44100}, true, true, true, true,
         "Audible / ACX audio check\n"
         "==========================\n"
         "PASS  RMS level       -23.0 dB   (needs -23 to -18 dB)\n"
         "PASS  Peak level       -3.0 dB   (needs -3 dB or lower)\n"
         "PASS  Noise floor     -60.0 dB   (needs -60 dB or lower)\n"
         "Sample rate    44100 Hz    (ACX wants 44100 Hz; upload as 192 kbps CBR MP3)\n"
         "\n"
         "Overall: PASSES the ACX audio requirements.\n"},
        {{-18, -100, -100, 44100.9}, true, true, true, true,
         "Audible / ACX audio check\n"
         "==========================\n"
         "PASS  RMS level       -18.0 dB   (needs -23 to -18 dB)\n"
         "PASS  Peak level     -100.0 dB   (needs -3 dB or lower)\n"
         "PASS  Noise floor    -100.0 dB   (needs -60 dB or lower)\n"
         "Sample rate    44100 Hz    (ACX wants 44100 Hz; upload as 192 kbps CBR MP3)\n"
         "\n"
         "Overall: PASSES the ACX audio requirements.\n"},
        // Just too loud, just too quiet, peaks just too high: FAIL, but no tip.
        {{-17.9, -3.5, -65, 44100}, false, true, true, false,
         "Audible / ACX audio check\n"
         "==========================\n"
         "FAIL  RMS level       -17.9 dB   (needs -23 to -18 dB)\n"
         "PASS  Peak level       -3.5 dB   (needs -3 dB or lower)\n"
         "PASS  Noise floor     -65.0 dB   (needs -60 dB or lower)\n"
         "Sample rate    44100 Hz    (ACX wants 44100 Hz; upload as 192 kbps CBR MP3)\n"
         "\n"
         "Overall: Does NOT pass yet. See the FAIL lines above.\n"},
        {{-23.1, -3.5, -65, 44100}, false, true, true, false,
         "Audible / ACX audio check\n"
         "==========================\n"
         "FAIL  RMS level       -23.1 dB   (needs -23 to -18 dB)\n"
         "PASS  Peak level       -3.5 dB   (needs -3 dB or lower)\n"
         "PASS  Noise floor     -65.0 dB   (needs -60 dB or lower)\n"
         "Sample rate    44100 Hz    (ACX wants 44100 Hz; upload as 192 kbps CBR MP3)\n"
         "\n"
         "Overall: Does NOT pass yet. See the FAIL lines above.\n"},
        {{-5, -2.9, -60, 44100}, false, false, true, false,
         "Audible / ACX audio check\n"
         "==========================\n"
         "FAIL  RMS level        -5.0 dB   (needs -23 to -18 dB)\n"
         "FAIL  Peak level       -2.9 dB   (needs -3 dB or lower)\n"
         "PASS  Noise floor     -60.0 dB   (needs -60 dB or lower)\n"
         "Sample rate    44100 Hz    (ACX wants 44100 Hz; upload as 192 kbps CBR MP3)\n"
         "\n"
         "Overall: Does NOT pass yet. See the FAIL lines above.\n"},
        // A noisy room: the tip closes the text, without a line break.
        {{-20, -3.5, -55, 44100}, true, true, false, false,
         "Audible / ACX audio check\n"
         "==========================\n"
         "PASS  RMS level       -20.0 dB   (needs -23 to -18 dB)\n"
         "PASS  Peak level       -3.5 dB   (needs -3 dB or lower)\n"
         "FAIL  Noise floor     -55.0 dB   (needs -60 dB or lower)\n"
         "Sample rate    44100 Hz    (ACX wants 44100 Hz; upload as 192 kbps CBR MP3)\n"
         "\n"
         "Overall: Does NOT pass yet. See the FAIL lines above.\n"
         "Tip: turn on the noise gate, or record with less background noise."},
        {{-30, 0.4, -59.96, 22050}, false, false, false, false,
         "Audible / ACX audio check\n"
         "==========================\n"
         "FAIL  RMS level       -30.0 dB   (needs -23 to -18 dB)\n"
         "FAIL  Peak level        0.4 dB   (needs -3 dB or lower)\n"
         "FAIL  Noise floor     -60.0 dB   (needs -60 dB or lower)\n"
         "Sample rate    22050 Hz    (ACX wants 44100 Hz; upload as 192 kbps CBR MP3)\n"
         "\n"
         "Overall: Does NOT pass yet. See the FAIL lines above.\n"
         "Tip: turn on the noise gate, or record with less background noise."},
        // Values that are not numbers fail every check they are in.
        {{nan, nan, nan, nan}, false, false, false, false,
         "Audible / ACX audio check\n"
         "==========================\n"
         "FAIL  RMS level         nan dB   (needs -23 to -18 dB)\n"
         "FAIL  Peak level        nan dB   (needs -3 dB or lower)\n"
         "FAIL  Noise floor       nan dB   (needs -60 dB or lower)\n"
         "Sample rate    nan Hz    (ACX wants 44100 Hz; upload as 192 kbps CBR MP3)\n"
         "\n"
         "Overall: Does NOT pass yet. See the FAIL lines above.\n"
         "Tip: turn on the noise gate, or record with less background noise."},
    };
    for (const Case& c : cases) {
        // Rows have no names, so the three levels identify the failing one; no two rows share the
        // same three.
        SCOPED_TRACE(::testing::Message() << c.report.rmsDB << " / " << c.report.peakDB << " / " << c.report.noiseFloorDB);
        EXPECT_EQ(c.report.rmsOK(), c.rmsOK);
        EXPECT_EQ(c.report.peakOK(), c.peakOK);
        EXPECT_EQ(c.report.noiseOK(), c.noiseOK);
        EXPECT_EQ(c.report.passes(), c.passes);
        // Compares the whole report at once, so spacing, line breaks and the missing final newline
        // after the tip all count.
        EXPECT_EQ(c.report.text(), c.text);
    }
}

TEST(NormalizerError, NamesTheFileByItsLastComponent) {
    const NormalizerError e = NormalizerError::silentOrTooShort("/recordings/show/take1.wav");
    // Compares characters, not pointers, since what() returns a C string. The folders must not
    // appear in the message.
    EXPECT_STREQ(e.what(), "take1.wav is silent or too short to measure loudness.");
    EXPECT_EQ(e.kind(), NormalizerError::Kind::silentOrTooShort);
    // The full path stays available to callers even though the message shows just the file name.
    EXPECT_EQ(e.file(), std::filesystem::path("/recordings/show/take1.wav"));
}
