// Tiling check, make-seamless and photo-to-material ("Didov uz Izoveder") of
// the texture preset, checked by reading the written files back.
#include "BatchPresetsTests/GridforgeTestSupport.h"

#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Texture/TextureTools.h"

#include <gtest/gtest.h>

#include <ostream>

#include <fmt/format.h>

namespace tessary {
namespace {

namespace fs = std::filesystem;
using testing::filesUnder;
using testing::presetIn;
using testing::readBack;
using testing::runItem;
using testing::TemporaryDirectory;
using Mode = GridforgePreset::OperationalMode;

// True when the file starts like an MP4: the container opens with a four-byte box size followed by
// the box type "ftyp", hence bytes 4 to 7. The length test comes first, so substr(4, 4) cannot
// throw on a short file, and it also turns down a bare header. Nothing is decoded.
bool isMP4(const fs::path& file) {
    const std::string bytes = testing::readFile(file);
    return bytes.size() > 1000 && bytes.substr(4, 4) == "ftyp";
}

// --- tiling check ------------------------------------------------------------

TEST(GridforgeTilingCheck, ATextureThatTilesWritesNothing) {
    TemporaryDirectory dir;
    // Each sample is an independent draw from 100 to 129, so the step across a wrapped edge is no
    // larger than the step between neighbours, which is why the checker should find no seam.
    const fs::path source = testing::writeImage(testing::tilingNoise(96, 96, 5), dir / "grain.png");
    const auto outcome = runItem(presetIn(Mode::tilingCheck), source, dir / "out");
    // The dereference in the message is reached only when the assertion fails, which is exactly
    // when the optional holds a value.
    ASSERT_FALSE(outcome.failed) << *outcome.failed;
    EXPECT_TRUE(outcome.outputs.empty());
    EXPECT_EQ(outcome.logs, std::vector<std::string>{"grain: tiles seamlessly"});
    // filesUnder returns an empty list for a missing folder too, so this holds whether or not the
    // output folder was created.
    EXPECT_TRUE(filesUnder(dir / "out").empty());
    // An item that writes nothing must still report itself complete.
    EXPECT_EQ(outcome.progress.back().first, 1.0);
}

TEST(GridforgeTilingCheck, ASeamIsRepairedThenCheckedAgain) {
    TemporaryDirectory dir;
    // At 160 px wide the ramp climbs from 30 to 218 (190 * 159 / 160 = 188), so wrapping right to
    // left jumps by about 188, while neighbours differ by one or two levels plus at most 15 of
    // noise.
    const fs::path source = testing::writeImage(testing::seamedNoise(160, 128, 9), dir / "rock.png");
    // The expected log is built from the checker's own words for the source, so the test does not
    // depend on the exact measurements in the summary. Only the prefix is fixed.
    const std::string summary = TilingChecker::check(source).summary();
    ASSERT_TRUE(summary.starts_with("Visible seam: ")) << summary;

    const auto outcome = runItem(presetIn(Mode::tilingCheck), source, dir / "out");
    ASSERT_FALSE(outcome.failed) << *outcome.failed;
    ASSERT_EQ(outcome.outputNames(), std::vector<std::string>{"rock_Seamless.png"});
    const auto recheck = TilingChecker::check(outcome.outputs.front());
    ASSERT_EQ(outcome.logs.size(), 1u);
    // The ending follows the fresh check of the written file, so this line tests that the log
    // agrees with the result, whichever it is. The next expectation then demands that the repair
    // worked.
    EXPECT_EQ(outcome.logs.front(), "rock: " + summary + ". Fixed: rock_Seamless.png " +
                                        (recheck.isSeamless() ? "tiles seamlessly" : "still shows a faint seam"));
    EXPECT_TRUE(recheck.isSeamless()) << recheck.summary();
    EXPECT_EQ(outcome.progress[1], (std::pair<double, std::string>{0.6, "Fixing seams..."}));
}

// With repair off, a seam is a failure rather than an output, but the preview has to survive so
// the user can look at the seam.
TEST(GridforgeTilingCheck, WithRepairOffThePreviewStaysAndTheItemFails) {
    TemporaryDirectory dir;
    const fs::path source = testing::writeImage(testing::seamedNoise(160, 128, 9), dir / "rock.png");
    const std::string summary = TilingChecker::check(source).summary();
    GridforgePreset preset = presetIn(Mode::tilingCheck);
    preset.fixSeams = false;
    const auto outcome = runItem(preset, source, dir / "out");
    // Comparing the optional with a string also fails when it is empty, so this covers both that
    // the item failed and why.
    EXPECT_EQ(outcome.failed, summary + ". Preview: rock_TilingPreview.png");
    EXPECT_EQ(filesUnder(dir / "out"), std::vector<std::string>{"rock_TilingPreview.png"});
    const Image preview = readBack(dir / "out" / "rock_TilingPreview.png");
    // Twice the 160x128 source in each direction, enough to show the texture meeting itself both
    // horizontally and vertically.
    EXPECT_EQ(preview.width(), 320);
    EXPECT_EQ(preview.height(), 256);
}

TEST(GridforgeTilingCheck, TheRevealClipFollowsTheRepairedTexture) {
    TemporaryDirectory dir;
    const fs::path source = testing::writeImage(testing::seamedNoise(96, 64, 3), dir / "rock.png");
    GridforgePreset preset = presetIn(Mode::tilingCheck);
    preset.revealClip = true;
    // The clip takes its name from the repaired texture, not from the source, and is listed after
    // it.
    const auto outcome = runItem(preset, source, dir / "out");
    ASSERT_FALSE(outcome.failed) << *outcome.failed;
    EXPECT_EQ(outcome.outputNames(), (std::vector<std::string>{"rock_Seamless.png", "rock_Seamless_Reveal.mp4"}));
    EXPECT_TRUE(isMP4(dir / "out" / "rock_Seamless_Reveal.mp4"));
}

TEST(GridforgeTilingCheck, AnUnreadableTextureFails) {
    TemporaryDirectory dir;
    // Plain text under a .png name gets past any look at the extension, so the failure has to come
    // from reading the pixels. A skip would leave `failed` empty and not pass.
    const auto outcome = runItem(presetIn(Mode::tilingCheck), dir.write("rock.png", "no pixels"), dir / "out");
    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(filesUnder(dir / "out").empty());
}

// --- make seamless -------------------------------------------------------------

class GridforgeMakeSeamless : public ::testing::Test {
protected:
    // Must stay the first member: `in` and `out` are initialised from it, and members are
    // initialised in declaration order.
    TemporaryDirectory dir;
    fs::path in = dir / "in";
    fs::path out = dir / "out";

    // Writes a three-map set sharing the "rock" name and the size of `colour`, and returns it lead
    // first; the tests index the result by that order. The roughness map has its own strong seam
    // whatever `colour` looks like, so a verdict of "tiles" for the whole set can only come from
    // the lead.
    std::vector<fs::path> writeSet(const Image& colour) {
        return {testing::writeImage(colour, in / "rock_BaseColor.png"),
                testing::writeImage(testing::makeImage(colour.width(), colour.height(), 3, [](int x, int, int c) { return c == 2 ? 255 : 100 + x % 50; }),
                                    in / "rock_Normal.png"),
                testing::writeImage(testing::seamedNoise(colour.width(), colour.height(), 21), in / "rock_Roughness.png")};
    }
};

TEST_F(GridforgeMakeSeamless, EveryMapOfASetIsCutAlongTheLeadsSeam) {
    const auto files = writeSet(testing::seamedNoise(128, 128, 4));
    // Entry 0 is a filler that is never compared: the lead is expected to log nothing.
    const std::string expectedLog[] = {"", "rock_Normal: joined along the same line as rock_BaseColor.png, so the maps stay aligned",
                                       "rock_Roughness: joined along the same line as rock_BaseColor.png, so the maps stay aligned"};
    // Each map goes through its own run with a new preset, as separate queue items would, so no
    // run can rely on a preset object used for an earlier map.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto outcome = runItem(presetIn(Mode::makeSeamless), files[i], out);
        ASSERT_FALSE(outcome.failed) << *outcome.failed;
        const std::string name = files[i].stem().string() + "_Seamless.png";
        EXPECT_EQ(outcome.outputNames(), std::vector<std::string>{name});
        if (i == 0)
            EXPECT_TRUE(outcome.logs.empty());
        else
            EXPECT_EQ(outcome.logs, std::vector<std::string>{expectedLog[i]});
        const Image written = readBack(out / name);
        EXPECT_EQ(written.width(), 128) << "brought back to a power of two";
        EXPECT_EQ(written.height(), 128);
    }
    EXPECT_TRUE(TilingChecker::check(out / "rock_BaseColor_Seamless.png").isSeamless());
}

TEST_F(GridforgeMakeSeamless, ASetWhoseLeadAlreadyTilesIsSkippedWhole) {
    const auto files = writeSet(testing::tilingNoise(64, 64, 8));
    // Every map names itself in the skip reason, although the tiling verdict is the lead's.
    for (const fs::path& file : files)
        EXPECT_EQ(runItem(presetIn(Mode::makeSeamless), file, out).skipped, file.stem().string() + " already tiles seamlessly");
    EXPECT_TRUE(filesUnder(out).empty());
}

// A lead that cannot be checked does not stop the map, but the log says why
// the join went ahead unchecked.
TEST_F(GridforgeMakeSeamless, AnUncheckableLeadIsLoggedWithItsCause) {
    const auto files = writeSet(testing::seamedNoise(64, 64, 4));
    // Overwrites the lead after the set is written: it is still found by name, but no longer
    // decodes.
    dir.write("in/rock_BaseColor.png", "not an image any more");
    const auto outcome = runItem(presetIn(Mode::makeSeamless), files[1], out);
    ASSERT_FALSE(outcome.failed) << *outcome.failed;
    ASSERT_FALSE(outcome.logs.empty());
    EXPECT_EQ(outcome.logs.front(),
              "rock_Normal: joined without checking the tiling first: Could not read texture map rock_BaseColor.png.");
}

// 1000 is far closer to 1024 than to 512, so the result is scaled up slightly instead of losing
// half its resolution.
TEST_F(GridforgeMakeSeamless, A1000PixelMapBecomes1024) {
    const fs::path source = testing::writeImage(testing::seamedNoise(1000, 1000, 2), in / "slate.png");
    const auto outcome = runItem(presetIn(Mode::makeSeamless), source, out);
    ASSERT_FALSE(outcome.failed) << *outcome.failed;
    const Image written = readBack(out / "slate_Seamless.png");
    EXPECT_EQ(written.width(), 1024);
    EXPECT_EQ(written.height(), 1024);
}

// Power-of-two sides can change a texture's shape; that is said, a plain
// change of scale is not.
TEST_F(GridforgeMakeSeamless, AChangeOfShapeIsLogged) {
    struct Case {
        int width, height;
        std::vector<std::string> logs;
    };
    // 180x140 is about 1.29:1 and ends up square, so a line is expected. 200x100 is 2:1, a ratio
    // that power-of-two sides can keep, so the log must stay empty.
    const Case cases[] = {
        {180, 140, {"slate: 180x140 became 128x128 to give it power-of-two sides, which changes its shape"}},
        {200, 100, {}},
    };
    // Both cases reuse the same file name, so the message gives the size to tell which one failed.
    for (const Case& c : cases) {
        const fs::path source = testing::writeImage(testing::seamedNoise(c.width, c.height, 2), in / "slate.png");
        const auto outcome = runItem(presetIn(Mode::makeSeamless), source, out);
        ASSERT_FALSE(outcome.failed) << *outcome.failed;
        EXPECT_EQ(outcome.logs, c.logs) << c.width << "x" << c.height;
    }
}

// --- photo to material -----------------------------------------------------------

// A surface photo: pebbles on grain under uneven light.
fs::path writePhoto(const fs::path& file, int width, int height) {
    // The fixed seed makes every run produce the same photo. The lambda captures the generator by
    // reference, so each sample advances it.
    testing::Noise noise(11);
    const Image image = testing::makeImage(width, height, 3, [&](int x, int y, int c) {
        // Splits the image into 9x11 px blocks with a level from 0 to 4. The block starting at x =
        // 9, y = 0 gives 7 % 5 = 2, which adds 50 to the base of 60. At 400 px wide the brightest
        // possible sample is 60 + 100 + 20 + 49 + 19 = 248, so nothing is clipped.
        const int cell = ((x / 9) * 7 + (y / 11) * 13) % 5;
        return 60 + cell * 25 + c * 10 + x / 8 + noise.below(20);
    });
    CoreImagePipeline::shared().write(image, file, SampleDepth::uint8, 0.95);
    return file;
}

// One row of the table: the settings to apply, then the map size and the two file names that
// depend on them.
struct MaterialCase {
    const char* label;
    int maxTextureSize;
    ChannelPacker::EngineProfile profile;
    ChannelPacker::NormalConvention convention;
    int side;                 // of the maps
    std::string packedName;
    std::string normalName;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MaterialCase. Without it, failures would print the struct's raw bytes.
void PrintTo(const MaterialCase& c, std::ostream* out) { *out << c.label; }

class GridforgePhotoMaterial : public ::testing::TestWithParam<MaterialCase> {};

TEST_P(GridforgePhotoMaterial, WritesFiveMapsAndThePackedMapInTheMaterialFolder) {
    const MaterialCase& c = GetParam();
    TemporaryDirectory dir;
    const fs::path photo = writePhoto(dir / "rock.jpg", 400, 330);
    GridforgePreset preset = presetIn(Mode::photoToMaterial);
    preset.maxTextureSize = c.maxTextureSize;
    preset.engineProfile = c.profile;
    preset.normalTarget = c.convention;
    const auto outcome = runItem(preset, photo, dir / "out");
    ASSERT_FALSE(outcome.failed) << *outcome.failed;

    // The order is part of the check, and the last assertion relies on it: the first output has to
    // be the base colour.
    const std::vector<std::string> expected{"rock_BaseColor.png", "rock_Height.png", c.normalName, "rock_Roughness.png", "rock_AO.png", c.packedName};
    EXPECT_EQ(outcome.outputNames(), expected);
    for (const fs::path& file : outcome.outputs) {
        EXPECT_EQ(file.parent_path(), dir / "out" / "rock_Material");
        const Image map = readBack(file);
        // Maps are square even though the photo is 400x330, and the packed map must match the size
        // of the rest.
        EXPECT_EQ(map.width(), c.side) << file;
        EXPECT_EQ(map.height(), c.side) << file;
    }
    EXPECT_EQ(outcome.logs, std::vector<std::string>{fmt::format("rock: {} px seamless material (colour, height, normal, roughness, AO, {}) in rock_Material",
                                                                 c.side, c.profile.fileTag())});
    // Looks the step up by its fraction, so other progress reports can come and go around it. The
    // assertion guards the dereference that follows.
    const auto packing = std::find_if(outcome.progress.begin(), outcome.progress.end(), [](const auto& p) { return p.first == 0.85; });
    ASSERT_NE(packing, outcome.progress.end());
    EXPECT_EQ(packing->second, fmt::format("Packing for {}...", c.profile.displayName()));
    EXPECT_TRUE(TilingChecker::check(outcome.outputs.front()).isSeamless());
}

// The photo's shorter side (330) bounds the maps: 0.86 × 330 leaves 256.
INSTANTIATE_TEST_SUITE_P(
    Profiles, GridforgePhotoMaterial,
    ::testing::Values(MaterialCase{"DefaultsAtMost2048", 0, ChannelPacker::EngineProfile::unrealORM, ChannelPacker::NormalConvention::openGL, 256,
                                   "rock_ORM.png", "rock_NormalGL.png"},
                      MaterialCase{"CappedMaskMapDirectX", 128, ChannelPacker::EngineProfile::unityHDRPMaskMap,
                                   ChannelPacker::NormalConvention::directX, 128, "rock_MaskMap.png", "rock_NormalDX.png"}),
    [](const auto& test) { return std::string(test.param.label); });

TEST(GridforgePhotoMaterialClip, TheTurntableClipIsTheLastFileInTheMaterialFolder) {
    TemporaryDirectory dir;
    const fs::path photo = writePhoto(dir / "rock.jpg", 200, 200);
    GridforgePreset preset = presetIn(Mode::photoToMaterial);
    preset.revealClip = true;
    const auto outcome = runItem(preset, photo, dir / "out");
    ASSERT_FALSE(outcome.failed) << *outcome.failed;
    // Five maps, the packed map and the clip.
    ASSERT_EQ(outcome.outputs.size(), 7u);
    EXPECT_EQ(outcome.outputs.back(), dir / "out" / "rock_Material" / "rock_Turntable.mp4");
    EXPECT_TRUE(isMP4(outcome.outputs.back()));
    EXPECT_TRUE(std::any_of(outcome.progress.begin(), outcome.progress.end(),
                            [](const auto& p) { return p.first == 0.92 && p.second == "Rendering the 3D turntable clip..."; }));
    // The same count on disk as in the outputs, so anything used to render the clip has been
    // removed.
    EXPECT_EQ(filesUnder(dir / "out").size(), 7u) << "no temporary files left behind";
}

TEST(GridforgePhotoMaterialClip, APhotoTooSmallForAMaterialFails) {
    TemporaryDirectory dir;
    // The shorter side is 90, and 0.86 × 90 is about 77, which would leave only 64 px maps. The
    // item must fail before any map is written.
    const auto outcome = runItem(presetIn(Mode::photoToMaterial), writePhoto(dir / "chip.png", 120, 90), dir / "out");
    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(filesUnder(dir / "out").empty());
}

} // namespace
} // namespace tessary
