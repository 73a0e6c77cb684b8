/*
 * Pins how presets turn into key and value texts and back again. Table rows hold pairs, a
 * strictness flag and the expected outcome, and one shared runner applies them to a fresh preset
 * and checks its fields or the exact error text. Later tests go the other way: they encode a
 * preset, read the text back strictly and compare the two texts, as a whole or key by key. The
 * table with a row for each option key is itself checked against the codec's key list, so a new
 * option needs a new row. The last test switches the locale of the whole process and has to put it
 * back.
 */
#include "BatchPresets/Codec/PresetSettingsCodec.h"
#include "BatchPresets/Support/SettingsText.h"
#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tessary {
namespace {

using Settings = PresetSettingsCodec::Settings;

// One row: pairs applied to a default preset; either the check holds or the
// strict application throws exactly `error`.
template <class Preset>
struct CodecCase {
    // The error text defaults to empty, which marks a row that must succeed, so those rows leave
    // it out. Rows that expect an error usually pass nullptr for the check, which becomes an empty
    // std::function.
    CodecCase(const char* name_, Settings pairs_, bool strict_, std::function<void(const Preset&)> check_,
              std::string error_ = {})
        : name(name_), pairs(std::move(pairs_)), strict(strict_), check(std::move(check_)), error(std::move(error_)) {}

    // Only the pointer is kept, so the text has to outlive the row; the tables pass string
    // literals.
    const char* name;
    // Applied together in one call, so a row can show how one pair affects another, as portal and
    // aspect do.
    Settings pairs;
    // True makes a bad pair throw; false skips the bad pair and still applies the others.
    bool strict;
    // May be empty only when an error is expected. A row that should succeed is called without a
    // test for emptiness, and an empty std::function would throw std::bad_function_call.
    std::function<void(const Preset&)> check;
    std::string error; // non-empty: the expected CodecError text
};

// Must return void, because FAIL() reports the failure and then returns from the function it
// stands in.
template <class Preset>
void runCase(const CodecCase<Preset>& c) {
    // Starts from the defaults for each row, so a check may also rely on fields that its pairs
    // don't mention.
    Preset preset;
    if (!c.error.empty()) {
        try {
            PresetSettingsCodec::apply(c.pairs, preset, c.strict);
            // Reached only when apply did not throw. The return inside FAIL() also skips the check
            // further down, so a missing error is reported once and not followed by field
            // failures.
            FAIL() << "expected: " << c.error;
        } catch (const PresetSettingsCodec::CodecError& error) {
            // Compares the whole message, so a change of wording, range or option order in the
            // codec needs the same change in the rows. An exception of another type is not caught
            // here and fails the test through the framework.
            EXPECT_EQ(std::string(error.what()), c.error);
        }
        // Looks at the preset after the throw, to show what the pairs before the bad one have
        // already changed: apply does not roll back. With address, glow=2 and sky=pink, the
        // address stays set and the error names glow.
        if (c.check) c.check(preset);
        return;
    }
    PresetSettingsCodec::apply(c.pairs, preset, c.strict);
    c.check(preset);
}

// --- Estavue ---------------------------------------------------------------

using EstavueCase = CodecCase<EstavuePreset>;
// Each preset type needs a fixture of its own, since the parameter type is part of the fixture.
class EstavueCodec : public ::testing::TestWithParam<EstavueCase> {};
TEST_P(EstavueCodec, AppliesPairs) { runCase(GetParam()); }

using Portal = EstavuePreset::Portal;
using Aspect = EstavuePreset::WebAspect;
// Ranges include both ends: 256 to 16384 pixels, 50 to 100000 KB, so 255 and 49 are refused.
// Portal names ignore case but not a trailing space, while keys must match in case, so 'Portal' is
// unknown. Switch words ignore case and surrounding spaces, yet a line break or the short form 'y'
// is refused. The namingPattern pair passes even in strict mode without touching the preset.
INSTANTIATE_TEST_SUITE_P(
    Table, EstavueCodec,
    ::testing::Values(
        EstavueCase{"CapAloneMakesThePortalCustom", {{"webMaxKB", "5000"}}, true, [](const EstavuePreset& p) {
                        // The default portal is mls with a cap of 2000 KB. A cap of 5000 no longer
                        // fits it, so the portal turns custom, while the dimension and aspect keep
                        // their default values.
                        EXPECT_EQ(p.portal(), Portal::custom);
                        EXPECT_EQ(p.maxWebFileSizeKB, 5000);
                        EXPECT_EQ(p.maxWebDimension, 2048);
                        EXPECT_EQ(p.webAspect, Aspect::original);
                    }},
        EstavueCase{"PortalFirstThenAspectOverrides", {{"portal", "zillow"}, {"aspect", "16:9"}}, true,
                    [](const EstavuePreset& p) {
                        // An aspect given alone would turn the portal custom. Given together with
                        // a portal, it replaces that portal's own aspect and the portal name
                        // stays; the 10000 KB cap still comes from zillow.
                        EXPECT_EQ(p.portal(), Portal::zillow);
                        EXPECT_EQ(p.maxWebDimension, 2048);
                        EXPECT_EQ(p.maxWebFileSizeKB, 10000);
                        EXPECT_EQ(p.webAspect, Aspect::sixteenNine);
                    }},
        EstavueCase{"PortalMixedCase", {{"portal", "Zillow"}}, true,
                    [](const EstavuePreset& p) { EXPECT_EQ(p.portal(), Portal::zillow); }},
        EstavueCase{"PortalTrailingSpace", {{"portal", "zillow "}}, true, nullptr,
                    "Invalid value 'zillow ' for 'portal' (expected mls, zillow, airbnb or custom)"},
        EstavueCase{"WebMaxPixelsBounds", {{"webMaxPixels", "16384"}, {"webMaxKB", "100000"}}, true,
                    [](const EstavuePreset& p) {
                        // The largest accepted values; a bound that excluded its own end would
                        // throw here.
                        EXPECT_EQ(p.maxWebDimension, 16384);
                        EXPECT_EQ(p.maxWebFileSizeKB, 100000);
                    }},
        EstavueCase{"WebMaxPixelsBelowRange", {{"webMaxPixels", "255"}}, true, nullptr,
                    "Invalid value '255' for 'webMaxPixels' (expected a whole number 256-16384)"},
        EstavueCase{"WebMaxKBBelowRange", {{"webMaxKB", "49"}}, true, nullptr,
                    "Invalid value '49' for 'webMaxKB' (expected a whole number 50-100000)"},
        EstavueCase{"OpacityBelowHelpTextIsAccepted", {{"watermarkOpacity", "0.05"}, {"glow", "0"}}, true,
                    [](const EstavuePreset& p) {
                        // Exact comparison works because the text and the literal 0.05 give the
                        // same double. The value is the lower end of the range, and 0.04 is
                        // refused in the next row.
                        EXPECT_EQ(p.watermarkOpacity, 0.05);
                        EXPECT_EQ(p.windowGlow, 0);
                    }},
        EstavueCase{"OpacityTooLow", {{"watermarkOpacity", "0.04"}}, true, nullptr,
                    "Invalid value '0.04' for 'watermarkOpacity' (expected a number 0.05 to 1.0)"},
        EstavueCase{"SwitchWordsWithSpaces", {{"twilight", " Yes "}, {"straighten", "off"}}, true,
                    [](const EstavuePreset& p) {
                        // The spaces and the capital in ' Yes ' are ignored, and 'off' counts as
                        // false just as 'false' does.
                        EXPECT_TRUE(p.twilight);
                        EXPECT_FALSE(p.autoStraightenVerticals);
                    }},
        EstavueCase{"SwitchWithLineBreak", {{"twilight", "yes\n"}}, true, nullptr,
                    "Invalid value 'yes\n' for 'twilight' (expected true or false)"},
        EstavueCase{"SwitchAbbreviation", {{"twilight", "y"}}, true, nullptr,
                    "Invalid value 'y' for 'twilight' (expected true or false)"},
        EstavueCase{"ExponentNumber", {{"glow", "1e-1"}}, true,
                    [](const EstavuePreset& p) { EXPECT_DOUBLE_EQ(p.windowGlow, 0.1); }},
        EstavueCase{"CommaDecimalIsInvalid", {{"glow", "0,5"}}, true, nullptr,
                    "Invalid value '0,5' for 'glow' (expected a number 0.0 to 1.0)"},
        EstavueCase{"WrongCaseKeyIsUnknown", {{"Portal", "mls"}}, true, nullptr,
                    "Unknown option 'Portal'. Options: address, straighten, stripGPS, web, print, portal, aspect, "
                    "brackets, windowPull, sky, twilight, glow, reveal, webMaxPixels, webMaxKB, watermark, "
                    "watermarkOpacity"},
        EstavueCase{"NamingPatternIsSkipped", {{"namingPattern", "{x}"}}, true,
                    [](const EstavuePreset& p) { EXPECT_EQ(p.propertyAddress, "1042_Maple_Lane"); }},
        EstavueCase{"WatermarkSpacesClear", {{"watermark", "   "}}, true,
                    [](const EstavuePreset& p) { EXPECT_FALSE(p.watermarkPath); }},
        EstavueCase{"WatermarkTildeIsHome", {{"watermark", "~/logo.png"}}, true,
                    [](const EstavuePreset& p) {
                        // Stops the check before the dereference below if the path was left empty.
                        ASSERT_TRUE(p.watermarkPath);
                        // The expected path is built from HOME when the check runs, so that
                        // variable has to be set wherever the tests run.
                        EXPECT_EQ(*p.watermarkPath, std::filesystem::path(std::getenv("HOME")) / "logo.png");
                    }},
        EstavueCase{"StrictStopsAtTheFirstBadPairInOrder",
                    {{"address", "12 Oak"}, {"glow", "2"}, {"sky", "pink"}}, true,
                    [](const EstavuePreset& p) { EXPECT_EQ(p.propertyAddress, "12 Oak"); },
                    "Invalid value '2' for 'glow' (expected a number 0.0 to 1.0)"},
        EstavueCase{"LenientSkipsBadPairs", {{"glow", "2"}, {"sky", "clouds"}, {"bogus", "1"}}, false,
                    [](const EstavuePreset& p) {
                        // The value 2 lies outside 0.0 to 1.0 and is dropped rather than clamped,
                        // which leaves the default of 1.0. The unknown key is passed over too, and
                        // the valid sky pair between them still takes effect.
                        EXPECT_EQ(p.windowGlow, 1.0);
                        EXPECT_EQ(p.skyFix, EstavuePreset::SkyFix::clouds);
                    }}),
    tessary::testing::CaseName());

// --- Gridforge -------------------------------------------------------------

using GridforgeCase = CodecCase<GridforgePreset>;
class GridforgeCodec : public ::testing::TestWithParam<GridforgeCase> {};
TEST_P(GridforgeCodec, AppliesPairs) { runCase(GetParam()); }

using Mode = GridforgePreset::OperationalMode;
using SM = PowerOfTwoScaler::ScaleMode;
// Mode aliases match in any case, but a full label must match letter for letter. A fixed potMode
// size is a power of two from 1 to 16384, so 0, 3000 and 32768 are refused, and so is a leading
// space. Whole numbers may carry a plus sign, but not a fraction, a hex prefix or empty text. The
// columns key is accepted with any text, even in strict mode, and changes nothing checked here.
INSTANTIATE_TEST_SUITE_P(
    Table, GridforgeCodec,
    ::testing::Values(
        GridforgeCase{"ModeAliasAtlas", {{"mode", "Atlas"}}, true,
                      [](const GridforgePreset& p) { EXPECT_EQ(p.operationalMode, Mode::spriteSheetAtlas); }},
        GridforgeCase{"ModeFixIsSeamless", {{"mode", "FIX"}, {"fix", "false"}}, true,
                      [](const GridforgePreset& p) {
                          // The word fix appears twice with separate roles: as a value of mode it
                          // selects makeSeamless, and as a key it sets fixSeams. Turning the
                          // second off must not undo the first.
                          EXPECT_EQ(p.operationalMode, Mode::makeSeamless);
                          EXPECT_FALSE(p.fixSeams);
                      }},
        GridforgeCase{"ModePBR", {{"mode", "PBR"}}, true,
                      [](const GridforgePreset& p) { EXPECT_EQ(p.operationalMode, Mode::photoToMaterial); }},
        GridforgeCase{"ModeExactLabel", {{"mode", "Seamless Tiling Check"}}, true,
                      [](const GridforgePreset& p) { EXPECT_EQ(p.operationalMode, Mode::tilingCheck); }},
        GridforgeCase{"ModeLabelInLowerCase", {{"mode", "seamless tiling check"}}, true, nullptr,
                      "Invalid value 'seamless tiling check' for 'mode' (expected channel, normal, height, pot, "
                      "sprite, tiling, seamless or material)"},
        GridforgeCase{"PotModeFixedSize", {{"potMode", "2048"}}, true,
                      [](const GridforgePreset& p) { EXPECT_EQ(p.potScaleMode, SM::fixedTarget(2048)); }},
        GridforgeCase{"PotModeBounds", {{"potMode", "16384"}}, true,
                      [](const GridforgePreset& p) { EXPECT_EQ(p.potScaleMode, SM::fixedTarget(16384)); }},
        GridforgeCase{"PotModeOne", {{"potMode", "1"}}, true,
                      [](const GridforgePreset& p) { EXPECT_EQ(p.potScaleMode, SM::fixedTarget(1)); }},
        GridforgeCase{"PotModeUp", {{"potMode", "Up"}}, true,
                      [](const GridforgePreset& p) { EXPECT_EQ(p.potScaleMode, SM::roundUpPowerOfTwo); }},
        GridforgeCase{"PotModeNotAPowerOfTwo", {{"potMode", "3000"}}, true, nullptr,
                      "Invalid value '3000' for 'potMode' (expected nearest, up, down or a power of two)"},
        GridforgeCase{"PotModeZero", {{"potMode", "0"}}, true, nullptr,
                      "Invalid value '0' for 'potMode' (expected nearest, up, down or a power of two)"},
        GridforgeCase{"PotModeTooLarge", {{"potMode", "32768"}}, true, nullptr,
                      "Invalid value '32768' for 'potMode' (expected nearest, up, down or a power of two)"},
        GridforgeCase{"PotModeLeadingSpace", {{"potMode", " 2048"}}, true, nullptr,
                      "Invalid value ' 2048' for 'potMode' (expected nearest, up, down or a power of two)"},
        GridforgeCase{"NormalDX", {{"normal", "DX"}}, true,
                      [](const GridforgePreset& p) { EXPECT_EQ(p.normalTarget, ChannelPacker::NormalConvention::directX); }},
        GridforgeCase{"NormalDirectxWord", {{"normal", "directx"}}, true, nullptr,
                      "Invalid value 'directx' for 'normal' (expected gl or dx)"},
        GridforgeCase{"PaddingTooLarge", {{"padding", "17"}}, true, nullptr,
                      "Invalid value '17' for 'padding' (expected a whole number 0-16)"},
        GridforgeCase{"ExtrudeTooLarge", {{"extrude", "9"}}, true, nullptr,
                      "Invalid value '9' for 'extrude' (expected a whole number 0-8)"},
        GridforgeCase{"PlusSignWholeNumber", {{"padding", "+8"}}, true,
                      [](const GridforgePreset& p) { EXPECT_EQ(p.spritePadding, 8); }},
        GridforgeCase{"WholeNumberWithFraction", {{"padding", "8.0"}}, true, nullptr,
                      "Invalid value '8.0' for 'padding' (expected a whole number 0-16)"},
        GridforgeCase{"WholeNumberHex", {{"maxSize", "0x10"}}, true, nullptr,
                      "Invalid value '0x10' for 'maxSize' (expected a whole number 0-16384)"},
        GridforgeCase{"WholeNumberEmpty", {{"maxSize", ""}}, true, nullptr,
                      "Invalid value '' for 'maxSize' (expected a whole number 0-16384)"},
        GridforgeCase{"StrengthBounds", {{"strength", "10"}}, true,
                      [](const GridforgePreset& p) { EXPECT_EQ(p.normalStrength, 10); }},
        GridforgeCase{"StrengthTooLow", {{"strength", "0.4"}}, true, nullptr,
                      "Invalid value '0.4' for 'strength' (expected a number 0.5 to 10.0)"},
        GridforgeCase{"ColumnsIsIgnored", {{"columns", "anything"}}, true,
                      [](const GridforgePreset& p) { EXPECT_EQ(p.operationalMode, Mode::channelPackingORM); }},
        GridforgeCase{"FormatGodot", {{"format", "Godot"}}, true,
                      [](const GridforgePreset& p) { EXPECT_EQ(p.spriteFormat, SpriteSheetCompiler::DataFormat::godot); }}),
    tessary::testing::CaseName());

// --- Castwell --------------------------------------------------------------

using CastwellCase = CodecCase<CastwellPreset>;
class CastwellCodec : public ::testing::TestWithParam<CastwellCase> {};
TEST_P(CastwellCodec, AppliesPairs) { runCase(GetParam()); }

using Standard = CastwellPreset::LoudnessStandard;
// Without a standard pair, the level picks the standard; with one, the level only sets the target.
// Clip clocks become seconds: 1:02:03 is 3600 + 120 + 3 = 3723, and 12:30.5 is 720 + 30.5 = 750.5.
// A clock of zero becomes the start choice rather than a time of 0. A time beyond 24 hours is
// refused, so 24:00:01, or 86401 seconds, throws.
INSTANTIATE_TEST_SUITE_P(
    Table, CastwellCodec,
    ::testing::Values(
        CastwellCase{"LevelNearAppleSnaps", {{"lufs", "-16.02"}}, true,
                     [](const CastwellPreset& p) {
                         // The level -16.02 is 0.02 away from this standard's -16, close enough to
                         // be taken as that standard, and the target is then moved to exactly -16.
                         EXPECT_EQ(p.loudnessStandard(), Standard::applePodcasts);
                         EXPECT_EQ(p.targetLUFS, -16);
                     }},
        CastwellCase{"LevelAtTheBoundaryIsCustom", {{"lufs", "-16.05"}}, true,
                     [](const CastwellPreset& p) {
                         // A distance of 0.05 is already too far: the standard turns custom and
                         // the level is stored as given, not rounded to -16.
                         EXPECT_EQ(p.loudnessStandard(), Standard::custom);
                         EXPECT_EQ(p.targetLUFS, -16.05);
                     }},
        CastwellCase{"LevelOffStandardIsCustom", {{"lufs", "-19"}}, true,
                     [](const CastwellPreset& p) {
                         // No standard lies near -19, so the level stands by itself as custom.
                         EXPECT_EQ(p.loudnessStandard(), Standard::custom);
                         EXPECT_EQ(p.targetLUFS, -19);
                     }},
        CastwellCase{"FourteenIsSpotify", {{"lufs", "-14"}}, true,
                     [](const CastwellPreset& p) { EXPECT_EQ(p.loudnessStandard(), Standard::spotify); }},
        CastwellCase{"StandardFirstThenLevel", {{"standard", "acx"}, {"lufs", "-19"}}, true,
                     [](const CastwellPreset& p) {
                         // The same -19 that gives custom when alone leaves acx in place here,
                         // because the standard was named explicitly. The level still replaces the
                         // target that acx brings.
                         EXPECT_EQ(p.loudnessStandard(), Standard::acx);
                         EXPECT_EQ(p.targetLUFS, -19);
                     }},
        CastwellCase{"StandardInCapitals", {{"standard", "EBU"}}, true,
                     [](const CastwellPreset& p) {
                         // A standard without a level sets the target as well, here -23.
                         EXPECT_EQ(p.loudnessStandard(), Standard::ebuR128);
                         EXPECT_EQ(p.targetLUFS, -23);
                     }},
        CastwellCase{"UnknownStandardStillStopsTheLevelRule", {{"standard", "loud"}, {"lufs", "-14"}}, false,
                     [](const CastwellPreset& p) {
                         // The bad name is skipped, but its mere presence keeps the level from
                         // choosing a standard. Alone, -14 would select spotify; here the default
                         // standard stays and only the target moves to -14.
                         EXPECT_EQ(p.loudnessStandard(), Standard::applePodcasts);
                         EXPECT_EQ(p.targetLUFS, -14);
                     }},
        CastwellCase{"BadStandardText", {{"standard", "loud"}}, true, nullptr,
                     "Invalid value 'loud' for 'standard' (expected apple, spotify, youtube, ebu, atsc, acx, custom)"},
        CastwellCase{"LevelBounds", {{"lufs", "-40"}}, true,
                     [](const CastwellPreset& p) { EXPECT_EQ(p.targetLUFS, -40); }},
        CastwellCase{"LevelTooHigh", {{"lufs", "-4"}}, true, nullptr,
                     "Invalid value '-4' for 'lufs' (expected a number -40.0 to -5.0)"},
        CastwellCase{"HumWithHz", {{"hum", "50Hz"}}, true,
                     [](const CastwellPreset& p) { EXPECT_EQ(p.cleanup.humRemoval, CleanupOptions::HumMode::hz50); }},
        CastwellCase{"HumWithSpace", {{"hum", "60 hz"}}, true, nullptr,
                     "Invalid value '60 hz' for 'hum' (expected off, auto, 50 or 60)"},
        CastwellCase{"AspectStory", {{"aspect", "9:16"}}, true,
                     [](const CastwellPreset& p) {
                         EXPECT_EQ(p.audiogramAspect, AudiogramGenerator::AspectRatio::vertical);
                     }},
        CastwellCase{"ClipClock", {{"clip", "1:02:03"}}, true,
                     [](const CastwellPreset& p) { EXPECT_EQ(p.audiogramClip, ClipChoice::at(3723)); }},
        CastwellCase{"ClipFraction", {{"clip", "12:30.5"}}, true,
                     [](const CastwellPreset& p) { EXPECT_EQ(p.audiogramClip, ClipChoice::at(750.5)); }},
        CastwellCase{"ClipZeroIsStart", {{"clip", "0:00"}}, true,
                     [](const CastwellPreset& p) { EXPECT_EQ(p.audiogramClip, ClipChoice::start()); }},
        CastwellCase{"ClipBest", {{"clip", " Best "}}, true,
                     [](const CastwellPreset& p) { EXPECT_EQ(p.audiogramClip, ClipChoice::automatic()); }},
        CastwellCase{"ClipHugeIsRefused", {{"clip", "1e300"}}, true, nullptr,
                     "Invalid value '1e300' for 'clip' (expected auto, start or a time like 12:30)"},
        CastwellCase{"ClipPastADayIsRefused", {{"clip", "24:00:01"}}, true, nullptr,
                     "Invalid value '24:00:01' for 'clip' (expected auto, start or a time like 12:30)"},
        CastwellCase{"EpisodeTooLarge", {{"episode", "100000"}}, true, nullptr,
                     "Invalid value '100000' for 'episode' (expected a whole number 0-99999)"},
        CastwellCase{"SocialClipsTooMany", {{"socialClips", "11"}}, true, nullptr,
                     "Invalid value '11' for 'socialClips' (expected a whole number 0-10)"},
        CastwellCase{"ColumnsIsUnknownHere", {{"columns", "2"}}, false,
                     [](const CastwellPreset& p) { EXPECT_EQ(p.showTitle, "Deep Code Podcast"); }},
        CastwellCase{"TextsAreKeptAsGiven", {{"show", " My Show "}, {"chapterList", "0:00 Intro; 5:30 Talk"}}, true,
                     [](const CastwellPreset& p) {
                         // Free text keeps its outer spaces, unlike clip, where ' Best ' is read
                         // as the automatic choice.
                         EXPECT_EQ(p.showTitle, " My Show ");
                         EXPECT_EQ(p.chapterList, "0:00 Intro; 5:30 Talk");
                     }}),
    tessary::testing::CaseName());

// The writer drops fractions of a second: 750.5 becomes 12:30 and 0.5 becomes 00:00. Hours appear
// only when needed, so 90 seconds is 01:30 with a padded minute, while 3723 is 1:02:03 with a
// plain hour.
TEST(CastwellCodecText, ClipTimesWriteAsClocks) {
    const std::vector<std::pair<ClipChoice, std::string>> cases{{ClipChoice::at(3723), "1:02:03"},
                                                                {ClipChoice::at(90), "01:30"},
                                                                {ClipChoice::at(750.5), "12:30"},
                                                                {ClipChoice::at(0.5), "00:00"},
                                                                {ClipChoice::start(), "start"},
                                                                {ClipChoice::automatic(), "auto"}};
    for (const auto& [choice, text] : cases) EXPECT_EQ(PresetSettingsCodec::clipText(choice), text);
    // Zero on the clock reads as the start choice, in the padded form too. A clip at half a
    // second, written as 00:00, would therefore come back as start.
    EXPECT_EQ(PresetSettingsCodec::clip("00:00"), ClipChoice::start());
}

// --- Round trips, defaults and bundles -------------------------------------

TEST(SettingsCodecRoundTrip, DefaultTextsArePinned) {
    // The full set of 17 pairs is compared, so an added, removed or renamed key fails here, as
    // does a changed default. The watermark is present with an empty text even though no path is
    // set.
    const auto estavue = PresetSettingsCodec::encode(EstavuePreset());
    EXPECT_EQ(estavue, (Settings{{"address", "1042_Maple_Lane"}, {"straighten", "true"}, {"stripGPS", "true"},
                                 {"web", "true"}, {"print", "true"}, {"portal", "mls"}, {"aspect", "original"},
                                 {"brackets", "false"}, {"windowPull", "false"}, {"sky", "off"},
                                 {"twilight", "false"}, {"glow", "1.0"}, {"reveal", "false"},
                                 {"webMaxPixels", "2048"}, {"webMaxKB", "2000"}, {"watermark", ""},
                                 {"watermarkOpacity", "0.85"}}));
    const auto gridforge = PresetSettingsCodec::encode(GridforgePreset());
    // Only the number of keys and a few telling values are pinned for this preset; the count
    // catches an added or dropped key.
    EXPECT_EQ(gridforge.size(), 19u);
    EXPECT_EQ(gridforge.at("mode"), "channel");
    EXPECT_EQ(gridforge.at("potMode"), "nearest");
    // Fractional settings keep at least one decimal, so 2 is written as 2.0.
    EXPECT_EQ(gridforge.at("strength"), "2.0");
    EXPECT_EQ(gridforge.at("format"), "json");
    const auto castwell = PresetSettingsCodec::encode(CastwellPreset());
    EXPECT_EQ(castwell.size(), 30u);
    EXPECT_EQ(castwell.at("lufs"), "-16.0");
    EXPECT_EQ(castwell.at("hum"), "auto");
    EXPECT_EQ(castwell.at("clip"), "auto");
    EXPECT_EQ(castwell.at("clipLength"), "45.0");
    EXPECT_EQ(castwell.at("maxPause"), "0.0");
    EXPECT_EQ(castwell.at("aspect"), "square");
}

// Compares texts, not presets, because encoding may drop detail. A preset with a dimension of
// 2048.7 differs from the one read back, yet both encode to the same text.
template <class Preset>
void expectRoundTrip(const Preset& changed) {
    // Also runs the untouched defaults, so empty texts such as an unset watermark have to be
    // accepted by the strict reader. The list copies both presets, so the type must be copyable.
    for (const Preset& preset : {Preset(), changed}) {
        const auto text = PresetSettingsCodec::encode(preset);
        // A fresh preset, so a changed value that is lost on reading shows up as its default in
        // the second text.
        Preset back;
        PresetSettingsCodec::apply(text, back, true);
        EXPECT_EQ(PresetSettingsCodec::encode(back), text);
    }
}

TEST(SettingsCodecRoundTrip, EveryPresetReadsBackStrictly) {
    EstavuePreset photo;
    // Set before the aspect below, so that the aspect assigned there is the one that stands.
    photo.setPortal(EstavuePreset::Portal::airbnb);
    photo.webAspect = EstavuePreset::WebAspect::sixteenNine;
    photo.watermarkPath = "/tmp/logo.png";
    photo.windowGlow = 0.35;
    photo.maxWebDimension = 2048.7; // written whole, reads back 2048
    expectRoundTrip(photo);

    GridforgePreset texture;
    texture.operationalMode = GridforgePreset::OperationalMode::makeSeamless;
    texture.potScaleMode = PowerOfTwoScaler::ScaleMode::fixedTarget(512);
    texture.normalTarget = ChannelPacker::NormalConvention::directX;
    texture.spriteFormat = SpriteSheetCompiler::DataFormat::unity;
    texture.normalStrength = 3.25;
    expectRoundTrip(texture);
    // The writer uses one fixed word for each mode: makeSeamless comes out as 'seamless', although
    // the reader also takes 'fix'.
    EXPECT_EQ(PresetSettingsCodec::encode(texture).at("mode"), "seamless");

    CastwellPreset podcast;
    podcast.setLoudnessStandard(CastwellPreset::LoudnessStandard::atsc);
    podcast.cleanup.humRemoval = CleanupOptions::HumMode::hz60;
    // A whole number of seconds, so the clock text 12:30 holds all of it.
    podcast.audiogramClip = ClipChoice::at(750);
    podcast.audiogramAspect = AudiogramGenerator::AspectRatio::landscape;
    podcast.chapterMode = CastwellPreset::ChapterMode::manual;
    podcast.chapterList = "0:00 Intro";
    podcast.introPath = "/tmp/intro.wav";
    expectRoundTrip(podcast);
    EXPECT_EQ(PresetSettingsCodec::encode(podcast).at("aspect"), "wide");
}

// One key of one vertical, a value other than its default in the form encode
// writes, and the other keys that value changes by rule.
struct KeyCase {
    Vertical vertical;
    const char* key;
    // Compared as text with what encode returns, so the spelling matters: -19.0 rather than -19,
    // and 60 rather than 60Hz, though the reader accepts either form.
    const char* value;
    // These keys must change, not merely may: the test fails if one of them keeps its default
    // text.
    std::vector<std::string> alsoChanges = {};
};

// GoogleTest finds this function through the namespace of KeyCase and uses it in failure messages.
// Without it, the row would be shown as raw bytes.
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.vertical.rawValue() << ' ' << c.key << '=' << c.value; }

// Within a vertical, the rows follow the order of the codec's own key list, because a later test
// compares the two lists element by element. Add a new key at its place in that order and only
// once.
std::vector<KeyCase> everyKey() {
    using V = Vertical;
    // The listed side effects follow from the defaults. For example, zillow changes the aspect and
    // raises the cap from 2000 to 10000 KB, but webMaxPixels is 2048 for both portals and so is
    // not listed. In the same way, ebu moves lufs from -16.0 to -23.0, and a lufs of -19.0 turns
    // the standard custom.
    return {
        {V::estavue, "address", "12 Oak St"}, {V::estavue, "straighten", "false"}, {V::estavue, "stripGPS", "false"},
        {V::estavue, "web", "false"}, {V::estavue, "print", "false"}, {V::estavue, "portal", "zillow", {"aspect", "webMaxKB"}},
        {V::estavue, "aspect", "16:9", {"portal"}}, {V::estavue, "brackets", "true"}, {V::estavue, "windowPull", "true"},
        {V::estavue, "sky", "clouds"}, {V::estavue, "twilight", "true"}, {V::estavue, "glow", "0.35"},
        {V::estavue, "reveal", "true"}, {V::estavue, "webMaxPixels", "3000", {"portal"}},
        {V::estavue, "webMaxKB", "5000", {"portal"}},
        {V::estavue, "watermark", "/tmp/logo.png"}, {V::estavue, "watermarkOpacity", "0.5"},

        {V::gridforge, "mode", "material"}, {V::gridforge, "profile", "urp"}, {V::gridforge, "normal", "dx"},
        {V::gridforge, "pot", "false"}, {V::gridforge, "potMode", "512"}, {V::gridforge, "square", "true"},
        {V::gridforge, "maxSize", "2048"}, {V::gridforge, "mipmaps", "true"}, {V::gridforge, "trim", "false"},
        {V::gridforge, "padding", "16"}, {V::gridforge, "extrude", "8"}, {V::gridforge, "halfScale", "true"},
        {V::gridforge, "format", "json-array"}, {V::gridforge, "rotate", "true"}, {V::gridforge, "strength", "3.25"},
        {V::gridforge, "makeNormal", "true"}, {V::gridforge, "fix", "false"}, {V::gridforge, "evenLighting", "false"},
        {V::gridforge, "reveal", "true"},

        {V::castwell, "show", "My Show"}, {V::castwell, "host", "Ann Lee"}, {V::castwell, "episode", "42"},
        {V::castwell, "standard", "ebu", {"lufs"}},
        {V::castwell, "lufs", "-19.0", {"standard"}}, {V::castwell, "rumble", "false"},
        {V::castwell, "hum", "60"}, {V::castwell, "gate", "true"}, {V::castwell, "leveler", "false"},
        {V::castwell, "trimSilence", "false"}, {V::castwell, "maxPause", "2.5"}, {V::castwell, "intro", "/tmp/in.wav"},
        {V::castwell, "outro", "/tmp/out.wav"}, {V::castwell, "master", "false"}, {V::castwell, "rss", "false"},
        {V::castwell, "whisper", "true"}, {V::castwell, "transcript", "false"}, {V::castwell, "audiogram", "false"},
        {V::castwell, "captions", "false"}, {V::castwell, "aspect", "wide"}, {V::castwell, "clip", "12:30"},
        {V::castwell, "clipLength", "30.0"}, {V::castwell, "fillers", "true"}, {V::castwell, "chapters", "manual"},
        {V::castwell, "chapterList", "0:00 Intro; 5:30 Talk"}, {V::castwell, "artwork", "/tmp/cover.jpg"},
        {V::castwell, "showNotes", "true"}, {V::castwell, "socialClips", "3"},
        {V::castwell, "socialClipSeconds", "60.0"}, {V::castwell, "reveal", "true"},
    };
}

class EveryOptionKey : public ::testing::TestWithParam<KeyCase> {};

// What encode writes for the key is the value read, and no other key moves
// but by rule: the key's reader and writer reach its own field.
TEST_P(EveryOptionKey, ReadsBackWhatItWrites) {
    const auto& c = GetParam();
    // The baseline for the comparison below; each key is looked up with at, so a misspelt key in
    // the table throws instead of passing unnoticed.
    const auto defaults = PresetSettingsCodec::encode(*c.vertical.defaultPreset());
    // With the default as its value, a row would pass even if the reader ignored the key, so such
    // a row stops here.
    ASSERT_NE(defaults.at(c.key), c.value) << "pick a value other than the default";
    // Strict, so a value the reader refuses throws instead of quietly leaving the default.
    const auto preset = PresetSettingsCodec::makePreset(c.vertical, {{c.key, c.value}}, true);
    const auto written = PresetSettingsCodec::encode(*preset);
    EXPECT_EQ(written.at(c.key), c.value);
    // Walks all other keys to catch a reader or writer that touches a neighbouring field. For
    // portal=zillow, aspect and webMaxKB must differ from the defaults, and the remaining keys
    // must match them.
    for (const auto& [key, text] : defaults) {
        if (key == c.key) continue;
        if (std::find(c.alsoChanges.begin(), c.alsoChanges.end(), key) != c.alsoChanges.end())
            EXPECT_NE(written.at(key), text) << key;
        else
            EXPECT_EQ(written.at(key), text) << key;
    }
    // Every written pair reads back to the same preset.
    EXPECT_EQ(PresetSettingsCodec::encode(*PresetSettingsCodec::makePreset(c.vertical, written, true)), written);
}

// Builds the test name from the vertical and the key, joined by an underscore. GoogleTest requires
// such names to be unique and made of letters, digits and underscores, so two rows for one key of
// the same vertical would clash.
INSTANTIATE_TEST_SUITE_P(Table, EveryOptionKey, ::testing::ValuesIn(everyKey()), [](const auto& testCase) {
    return std::string(testCase.param.vertical.rawValue()) + "_" + testCase.param.key;
});

// Guards the table above against gaps: an option added to the codec without a row there fails
// here.
TEST(SettingsCodecRoundTrip, EveryKeyIsInTheRoundTripTable) {
    for (const auto vertical : Vertical::allCases) {
        std::vector<std::string> tested;
        for (const KeyCase& c : everyKey())
            if (c.vertical == vertical) tested.emplace_back(c.key);
        // Compares whole lists, so a missing key, a repeated key and a wrong order are all
        // reported.
        EXPECT_EQ(tested, PresetSettingsCodec::optionKeys(vertical)) << Vertical(vertical).rawValue();
    }
}

TEST(SettingsCodecRoundTrip, EmptySettingsGiveDefaults) {
    for (const auto vertical : Vertical::allCases) {
        // No pairs at all is valid input even in strict mode.
        const auto made = PresetSettingsCodec::makePreset(vertical, {}, true);
        EXPECT_EQ(PresetSettingsCodec::encode(*made), PresetSettingsCodec::encode(*Vertical(vertical).defaultPreset()));
        // Ties the writer to the option list: each listed option must be written and nothing
        // beyond that number. Keys that are accepted but ignored, such as columns, don't count.
        EXPECT_EQ(PresetSettingsCodec::encode(*made).size(), PresetSettingsCodec::options(vertical).size());
    }
}

TEST(PresetBundles, CarryEveryKeyAndThePattern) {
    // Each count is one above the number of encoded keys, 17, 19 and 30, because the bundle also
    // stores the naming pattern.
    const std::vector<std::pair<Vertical, std::size_t>> counts{
        {Vertical::estavue, 18}, {Vertical::gridforge, 20}, {Vertical::castwell, 31}};
    for (const auto& [vertical, count] : counts) {
        const auto preset = vertical.defaultPreset();
        const auto bundle = PresetSettingsCodec::bundle("Mine", *preset, "");
        EXPECT_EQ(bundle.configuration().size(), count);
        // An empty pattern is still stored as a pair, not left out.
        EXPECT_EQ(bundle.configuration().at("namingPattern"), "");
        EXPECT_EQ(bundle.version(), "1.0");
        EXPECT_EQ(bundle.presetID(), vertical.presetID());
        EXPECT_EQ(bundle.presetName(), "Mine");
        // Comes from the preset and is separate from the pattern passed in, which is empty here.
        EXPECT_EQ(bundle.defaultNamingPattern(), preset->defaultNamingPattern());
        // Read back: the pattern pair is skipped by the apply itself.
        const auto back = PresetSettingsCodec::makePreset(*Vertical::fromPresetID(bundle.presetID()),
                                                          bundle.configuration(), true);
        EXPECT_EQ(PresetSettingsCodec::encode(*back), PresetSettingsCodec::encode(*preset));
    }
    // A misspelt portal in a hand-edited file leaves the rest applied.
    const auto photo = PresetSettingsCodec::makePreset(Vertical::estavue, {{"portal", "zilow"}, {"address", "Oak"}}, false);
    // A cast to a reference throws std::bad_cast if the factory returned another preset type, so
    // the test fails there instead of following a null pointer.
    EXPECT_EQ(dynamic_cast<const EstavuePreset&>(*photo).propertyAddress, "Oak");
    // The misspelt value is not matched to the nearest portal; the default mls stays.
    EXPECT_EQ(dynamic_cast<const EstavuePreset&>(*photo).portal(), EstavuePreset::Portal::mls);
}

TEST(SettingsText, NumbersIgnoreTheUserLocale) {
    // A null locale argument only asks for the current setting and changes nothing.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because a later setlocale call may overwrite the text that the returned
    // pointer refers to.
    const std::string saved = previous ? previous : "C";
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    // The empty name takes the locale from the environment, where LC_ALL, set just above, comes
    // before the other locale variables. On failure, setlocale returns null and leaves the current
    // locale as it was, so only the variable has to be set again before the skip.
    if (!std::setlocale(LC_ALL, "")) {
        ::setenv("LC_ALL", "C.UTF-8", 1);
        // Returns from the test, so any cleanup has to come before this line.
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (scripts/install-deps makes it)";
    }
    // Covers both notations: 0.0001 stays plain while 1e-05 and 1e+16 use an exponent, and whole
    // values get a trailing .0. None may show the comma that the active locale uses as its decimal
    // mark.
    const std::vector<std::pair<double, std::string>> forms{
        {2.0, "2.0"}, {-16.0, "-16.0"}, {0.85, "0.85"}, {1e-05, "1e-05"}, {45.0, "45.0"}, {1e16, "1e+16"},
        {0.0001, "0.0001"}, {0.35, "0.35"}};
    for (const auto& [value, text] : forms) EXPECT_EQ(settings_text::fractional(value), text);
    // A reader that followed the locale would stop at the dot and give 0.
    EXPECT_EQ(settings_text::parseDouble("0.5"), 0.5);
    // The comma is refused although it is the decimal mark of the active locale.
    EXPECT_FALSE(settings_text::parseDouble("0,5"));
    CastwellPreset podcast;
    // Repeats the check through the codec, so that both its reading and its writing are covered
    // under this locale.
    PresetSettingsCodec::apply({{"lufs", "-18.5"}}, podcast, true);
    EXPECT_EQ(podcast.targetLUFS, -18.5);
    EXPECT_EQ(PresetSettingsCodec::encode(podcast).at("lufs"), "-18.5");
    // The locale belongs to the whole process, so later tests would otherwise run with the comma.
    // The checks above use EXPECT, which carries on after a failure and still reaches this line.
    std::setlocale(LC_ALL, saved.c_str());
    ::setenv("LC_ALL", "C.UTF-8", 1);
}

} // namespace
} // namespace tessary
