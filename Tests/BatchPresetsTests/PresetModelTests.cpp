/*
 * Checks the preset models on their own, without planning or processing files: how names and
 * identifiers lead to a Vertical and its default preset, and the rules inside the Estavue,
 * Gridforge and Castwell presets. Much of it concerns settings that depend on each other, such as
 * a portal that brings its own web limits or a loudness standard that brings its own level. There
 * the order of calls matters, so several tests change one preset step by step and check it after
 * each step.
 */
#include "BatchPresets/Castwell/CastwellPreset.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchPresets/Registry/Vertical.h"
#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessary {
namespace {

// --- Registry -----------------------------------------------------------

TEST(VerticalRegistry, NamesAliasesAndPresetIDs) {
    // Names match whatever their case, and preset identifiers count as names. The match is
    // otherwise exact: a leading space, the singular "photo" and an added "-pro" all give nothing.
    const std::vector<std::pair<std::string, std::optional<Vertical>>> names{
        {"Real-Estate", Vertical::estavue}, {"PODCAST", Vertical::castwell},   {"Tex", Vertical::gridforge},
        {"gridforge", Vertical::gridforge}, {"texture", Vertical::gridforge},  {"photos", Vertical::estavue},
        {"com.quillon.castwell", Vertical::castwell}, {"COM.QUILLON.CASTWELL", Vertical::castwell},
        {" estavue", std::nullopt},         {"", std::nullopt},                {"photo", std::nullopt},
        {"estavue-pro", std::nullopt}};
    for (const auto& [name, expected] : names) EXPECT_EQ(Vertical::fromName(name), expected) << name;

    EXPECT_EQ(Vertical::fromPresetID("com.quillon.castwell"), Vertical(Vertical::castwell));
    // Unlike fromName, this lookup minds the case and takes no short names.
    EXPECT_FALSE(Vertical::fromPresetID("COM.QUILLON.CASTWELL"));
    EXPECT_FALSE(Vertical::fromPresetID("estavue"));
    // The raw value of this vertical is "texture"; "gridforge" is only a name for it and works
    // through fromName alone.
    EXPECT_FALSE(Vertical::fromRawValue("gridforge"));
    EXPECT_EQ(Vertical::fromRawValue("texture"), Vertical(Vertical::gridforge));
    // The registry and the presets each state an identifier and a display name. This loop keeps
    // the two in step for every vertical listed in allCases.
    for (const auto value : Vertical::allCases) {
        const Vertical vertical(value);
        const auto preset = vertical.defaultPreset();
        EXPECT_EQ(preset->id(), vertical.presetID());
        EXPECT_EQ(preset->displayName(), vertical.displayName());
    }
}

TEST(VerticalRegistry, DefaultPresetsAreIndependent) {
    // Each call must hand out its own object, or an edit to one default preset would show up in
    // the next. The address check on the second preset proves it.
    auto first = Vertical(Vertical::estavue).defaultPreset();
    auto second = Vertical(Vertical::estavue).defaultPreset();
    dynamic_cast<EstavuePreset&>(*first).propertyAddress = "changed";
    EXPECT_EQ(dynamic_cast<EstavuePreset&>(*second).propertyAddress, "1042_Maple_Lane");
}

// --- Estavue --------------------------------------------------------------

TEST(EstavuePresetModel, PortalRuleOnAssignment) {
    EstavuePreset preset;
    // Choosing a portal writes its size limit, file limit and aspect into the preset.
    preset.setPortal(EstavuePreset::Portal::zillow);
    EXPECT_EQ(preset.maxWebDimension, 2048);
    EXPECT_EQ(preset.maxWebFileSizeKB, 10000);
    EXPECT_EQ(preset.webAspect, EstavuePreset::WebAspect::fourThree);
    // The custom portal has no limits to apply, so those of the previous portal, Zillow here, stay
    // as they are.
    preset.setPortal(EstavuePreset::Portal::custom);
    EXPECT_EQ(preset.maxWebFileSizeKB, 10000);
    EXPECT_EQ(preset.webAspect, EstavuePreset::WebAspect::fourThree);
    // A hand-set aspect lasts only until the next portal with its own rules is chosen: MLS puts it
    // back to original.
    preset.webAspect = EstavuePreset::WebAspect::sixteenNine;
    preset.setPortal(EstavuePreset::Portal::mls);
    EXPECT_EQ(preset.webAspect, EstavuePreset::WebAspect::original);
    EXPECT_EQ(preset.maxWebFileSizeKB, 2000);

    // The constructor keeps the limits it is given. This preset reports the MLS portal but holds
    // 5000 KB, where setPortal would have written 2000.
    const EstavuePreset built("Oak", true, true, true, true, 2048, 5000, std::nullopt, 0.85);
    EXPECT_EQ(built.maxWebFileSizeKB, 5000);
    EXPECT_EQ(built.portal(), EstavuePreset::Portal::mls);
}

TEST(EstavuePresetModel, TextsAndErrors) {
    using Portal = EstavuePreset::Portal;
    EXPECT_EQ(Portal(Portal::mls).displayName(), "MLS / Realtor.com");
    EXPECT_EQ(Portal(Portal::airbnb).folderName(), "Airbnb_Package");
    // Custom borrows the MLS folder name although it has no spec, so code that needs the spec must
    // handle its absence.
    EXPECT_EQ(Portal(Portal::custom).folderName(), "MLS_Web_Package");
    EXPECT_FALSE(Portal(Portal::custom).spec());
    EXPECT_FALSE(Portal::fromRawValue("Zillow"));
    EXPECT_EQ(EstavuePreset::WebAspect::fromRawValue("4:3"), EstavuePreset::WebAspect(EstavuePreset::WebAspect::fourThree));
    EXPECT_DOUBLE_EQ(*EstavuePreset::WebAspect(EstavuePreset::WebAspect::sixteenNine).ratio(), 16.0 / 9.0);
    EXPECT_STREQ(EstavuePreset::PresetError::cannotMeetSizeLimit(2000).what(), "Could not get the web image under 2000 KB");
    // The message shows only the last part of the path, not the folders above it.
    EXPECT_STREQ(EstavuePreset::PresetError::cannotDecodeImage("/a/b/photo.jpg").what(),
                 "Could not decode architectural image at photo.jpg");

    const EstavuePreset preset;
    // Neither file exists, so the answer comes from the extension alone, and its case does not
    // matter.
    EXPECT_TRUE(preset.canProcess(BatchItem("/nowhere/HOUSE.JPG")));
    EXPECT_FALSE(preset.canProcess(BatchItem("/nowhere/house.raf")));
}

// --- Gridforge --------------------------------------------------------------

struct SizeCase {
    // One row of the size table: the preset's settings, the source size and the size expected from
    // them. A maxSize of 0 means no cap, as 1000 growing to 1024 in the first row shows.
    const char* name;
    bool pot;
    PowerOfTwoScaler::ScaleMode mode;
    bool square;
    int maxSize;
    int w, h, expectedW, expectedH;
};

class GridforgeTargetSize : public ::testing::TestWithParam<SizeCase> {};
// Runs once for each row of the table below, setting all four size options on a fresh preset so no
// default decides the result.
TEST_P(GridforgeTargetSize, FollowsTheRule) {
    const auto& c = GetParam();
    GridforgePreset preset;
    preset.enforcePOT = c.pot;
    preset.potScaleMode = c.mode;
    preset.forceSquare = c.square;
    preset.maxTextureSize = c.maxSize;
    EXPECT_EQ(preset.targetSize(c.w, c.h), (GridforgePreset::Size{c.expectedW, c.expectedH}));
}
using SM = PowerOfTwoScaler::ScaleMode;
// Nearest picks the closer power: 1000 goes to 1024 and 600 to 512. A tie goes up, so 768, midway
// between 512 and 1024, becomes 1024. Square takes the larger result for both sides. Without
// powers of two a cap keeps the proportions: 1000 * 2048 / 3000 is 682.67, rounded to 683. For
// 8000 by 1 the short side would come to 0.256, so it is held at 1.
INSTANTIATE_TEST_SUITE_P(
    Table, GridforgeTargetSize,
    ::testing::Values(SizeCase{"NearestDown", true, SM::nearestPowerOfTwo, false, 0, 1000, 600, 1024, 512},
                      SizeCase{"TieGoesUp", true, SM::nearestPowerOfTwo, false, 0, 768, 768, 1024, 1024},
                      SizeCase{"TinySide", true, SM::nearestPowerOfTwo, false, 0, 100, 3, 128, 4},
                      SizeCase{"Square", true, SM::nearestPowerOfTwo, true, 0, 1000, 600, 1024, 1024},
                      SizeCase{"RoundDown", true, SM::roundDownPowerOfTwo, false, 0, 1000, 600, 512, 512},
                      SizeCase{"RoundUp", true, SM::roundUpPowerOfTwo, false, 0, 1025, 1, 2048, 1},
                      SizeCase{"Fixed", true, SM::fixedTarget(256), false, 0, 999, 17, 256, 256},
                      SizeCase{"PowerOfTwoCap", true, SM::nearestPowerOfTwo, false, 512, 1000, 600, 512, 256},
                      SizeCase{"ProportionalCap", false, SM::nearestPowerOfTwo, false, 2048, 3000, 1000, 2048, 683},
                      SizeCase{"CapNeverZero", false, SM::nearestPowerOfTwo, false, 2048, 8000, 1, 2048, 1},
                      SizeCase{"Unchanged", false, SM::nearestPowerOfTwo, false, 0, 333, 77, 333, 77}),
    tessary::testing::CaseName());

TEST(GridforgePresetModel, ModeLabelsAndErrors) {
    using Mode = GridforgePreset::OperationalMode;
    // The raw value is the label text in its exact case; neither a lowercase form nor the
    // enumerator's name is accepted.
    EXPECT_EQ(Mode::fromRawValue("Seamless Tiling Check"), Mode(Mode::tilingCheck));
    EXPECT_FALSE(Mode::fromRawValue("seamless tiling check"));
    EXPECT_FALSE(Mode::fromRawValue("tilingCheck"));
    EXPECT_EQ(Mode(Mode::normalMapConvert).rawValue().size(), 30u);
    EXPECT_EQ(Mode(Mode::photoToMaterial).rawValue(), "Didov uz Izoveder (PBR Set)");
    EXPECT_STREQ(GridforgePreset::TextureError::cannotOpenImage("/a/b/rock.tga").what(),
                 "Failed to open texture image at rock.tga");
}

// --- Castwell --------------------------------------------------------------

TEST(CastwellPresetModel, StandardsLevelsAndTargets) {
    using Standard = CastwellPreset::LoudnessStandard;
    EXPECT_EQ(Standard::matching(-14), Standard(Standard::spotify));
    // A level counts as a standard's when it is very close to it: 0.04 away still matches, 0.05
    // away no longer does.
    EXPECT_EQ(Standard::matching(-16.04), Standard(Standard::applePodcasts));
    EXPECT_FALSE(Standard::matching(-16.05));
    EXPECT_FALSE(Standard::matching(-19));

    // The constructor works out the standard from the level. -19 is near none of them, so it
    // becomes custom and the target uses -19 itself.
    const CastwellPreset custom("S", "H", 1, -19, true, false, true, std::nullopt);
    EXPECT_EQ(custom.loudnessStandard(), Standard::custom);
    EXPECT_EQ(custom.loudnessTarget(), (LoudnessTarget{-19, -1, 11, false}));
    // -16.02 is close enough to be Apple Podcasts, but the level is kept as given and not snapped
    // to -16.
    const CastwellPreset apple("S", "H", 1, -16.02, true, false, true, std::nullopt);
    EXPECT_EQ(apple.loudnessStandard(), Standard::applePodcasts);
    EXPECT_EQ(apple.targetLUFS, -16.02);

    CastwellPreset preset;
    // Choosing this standard writes its level, -24, into the preset, and the target's second value
    // becomes -2 where the custom preset above had -1.
    preset.setLoudnessStandard(Standard::atsc);
    EXPECT_EQ(preset.targetLUFS, -24);
    EXPECT_EQ(preset.loudnessTarget(), (LoudnessTarget{-24, -2, 11, false}));
    // Custom changes no level, so -24 stays from the step before.
    preset.setLoudnessStandard(Standard::custom);
    EXPECT_EQ(preset.targetLUFS, -24);
    // ACX leaves targetLUFS alone as well, but its target is -20. The level to aim for must
    // therefore be read from loudnessTarget and not from the field.
    preset.setLoudnessStandard(Standard::acx);
    EXPECT_EQ(preset.targetLUFS, -24);
    EXPECT_EQ(preset.loudnessTarget(), (LoudnessTarget{-20, -3.5, 11, true}));
    // ACX asks for a full second of room tone. Only the settings returned by effectiveCleanup
    // carry it; the stored value stays at 0.3.
    EXPECT_EQ(preset.effectiveCleanup().roomToneSeconds, 1.0);
    EXPECT_EQ(preset.cleanup.roomToneSeconds, 0.3);
}

} // namespace
} // namespace tessary
