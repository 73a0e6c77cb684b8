// The texture preset's map modes: channel packing with its lead rule and mip
// chain, normal-map conversion, normals from height and power-of-two sizing.
#include "BatchPresetsTests/GridforgeTestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

#include <fmt/format.h>

namespace tessary {
namespace {

namespace fs = std::filesystem;
using testing::filesUnder;
using testing::presetIn;
using testing::pixel;
using testing::readBack;
using testing::runItem;
using testing::TemporaryDirectory;
using testing::writeGrey;
using Mode = GridforgePreset::OperationalMode;

// Compares the last progress entry as a whole pair, so both the fraction 1.0 and the text must
// match. The emptiness check has to come first because back() on an empty vector is undefined. A
// failed ASSERT leaves just this helper, and the calling test carries on.
void expectFinished(const testing::ItemOutcome& outcome) {
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_EQ(outcome.progress.back(), (std::pair<double, std::string>{1.0, "Texture processing finished."}));
}

// --- channel packing ------------------------------------------------------

class GridforgePacking : public ::testing::Test {
protected:
    // Must stay declared before the two paths below: members are initialised in declaration order,
    // and both paths are built from it.
    TemporaryDirectory dir;
    fs::path in = dir / "in";
    fs::path out = dir / "out";

    // Writes a map of one uniform grey, so a channel value in the packed result tells which source
    // it came from, whatever pixel is read. The default side of 1000 is not a power of two, which
    // makes the rescaling to 1024 visible in names and sizes.
    fs::path map(const std::string& name, int value, int width = 1000, int height = 1000) {
        return writeGrey(in / name, width, height, value);
    }
};

// Four maps with four different greys go in, and the AO map acts as the lead. Running the lead
// must write the pack; running the three others must write nothing and give the lead's file name
// as the reason.
TEST_F(GridforgePacking, TheLeadPacksTheSetAndEveryOtherMapIsSkippedNamingIt) {
    const fs::path ao = map("rock_AO.png", 40);
    const fs::path roughness = map("rock_Roughness.png", 90);
    const fs::path metallic = map("rock_Metallic.png", 160);
    const fs::path height = map("rock_Height.png", 220);
    const GridforgePreset preset = presetIn(Mode::channelPackingORM);

    const auto lead = runItem(preset, ao, out);
    // The streamed message is evaluated just when the assertion fails, so the optional is
    // dereferenced in the one case where it holds a value.
    ASSERT_FALSE(lead.failed) << *lead.failed;
    ASSERT_EQ(lead.outputNames(), std::vector<std::string>{"rock_ORM_1024x1024.png"});
    EXPECT_TRUE(lead.logged("Packing rock for Unreal Engine (ORM): rock_AO.png, rock_Roughness.png, rock_Metallic.png, "
                            "rock_Height.png"));
    // The single line is the packing line checked above. A channel without a map would add a
    // second line about engine defaults.
    EXPECT_EQ(lead.logs.size(), 1u) << "nothing is missing for Unreal";
    expectFinished(lead);
    const Image packed = readBack(out / "rock_ORM_1024x1024.png");
    EXPECT_EQ(packed.width(), 1024);
    EXPECT_EQ(packed.height(), 1024);
    // The order is red AO, green roughness, blue metallic, alpha height. Scaling a uniform image
    // from 1000 to 1024 leaves its grey unchanged, so the values can be compared exactly.
    EXPECT_EQ(pixel(packed, 500, 500), (std::array<int, 4>{40, 90, 160, 220}));

    // Pairs each remaining file with its stem, since the skip reason names the item without its
    // extension but the lead with it.
    const std::pair<fs::path, std::string> others[] = {{roughness, "rock_Roughness"}, {metallic, "rock_Metallic"}, {height, "rock_Height"}};
    for (const auto& [file, name] : others) {
        const auto skipped = runItem(preset, file, out);
        EXPECT_EQ(skipped.skipped, name + " is packed together with rock_AO.png");
        EXPECT_TRUE(skipped.outputs.empty());
    }
    // Checked after the three skipped runs into the same folder, so a second or renamed pack made
    // by one of them would show here.
    EXPECT_EQ(filesUnder(out), std::vector<std::string>{"rock_ORM_1024x1024.png"});
}

// The resolution suffix belongs to the set's identity. The 2k roughness map lies in the same
// folder with grey 10 and must stay out of the 1k pack, whose name keeps the suffix as
// "rock_wall_1k". The sides are already 64, so no rescaling happens.
TEST_F(GridforgePacking, MapsNamedWithAResolutionPackAsOneSetOfThatResolution) {
    const fs::path ao = map("rock_wall_ao_1k.png", 40, 64, 64);
    map("rock_wall_rough_1k.png", 90, 64, 64);
    map("rock_wall_disp_1k.png", 220, 64, 64);
    map("rock_wall_rough_2k.png", 10, 128, 128);
    const auto lead = runItem(presetIn(Mode::channelPackingORM), ao, out);
    ASSERT_FALSE(lead.failed) << *lead.failed;
    ASSERT_EQ(lead.outputNames(), std::vector<std::string>{"rock_wall_1k_ORM_64x64.png"});
    // Green must be 90; a 10 would mean the 2k map was taken. Blue is 0 because the set has no
    // metallic map.
    EXPECT_EQ(pixel(readBack(out / "rock_wall_1k_ORM_64x64.png"), 5, 5), (std::array<int, 4>{40, 90, 0, 220}));
}

// A packed map holds several channels; read as one of them it would put the
// wrong values into the pack and still report success.
TEST_F(GridforgePacking, PackedMapsAreSkippedSayingWhatTheyHold) {
    struct Case {
        const char* file;
        const char* reason;
    };
    // Covers three spellings of a packed map: words joined by underscores, camel case, and a short
    // form followed by a resolution. The reason lists the channels in the order the name gives
    // them.
    const Case cases[] = {
        {"Helmet_occlusion_roughness_metallic.png",
         "Helmet_occlusion_roughness_metallic is already a packed AO/Roughness/Metallic map, not a single channel"},
        {"Helmet_metallicRoughness.png", "Helmet_metallicRoughness is already a packed Metallic/Roughness map, not a single channel"},
        {"rock_wall_arm_1k.png", "rock_wall_arm_1k is already a packed AO/Roughness/Metallic map, not a single channel"},
    };
    for (const Case& c : cases) {
        // The maps gather in one folder, so the later cases run with the earlier packed maps
        // beside them and must still be judged by their own name.
        const auto outcome = runItem(presetIn(Mode::channelPackingORM), map(c.file, 120, 64, 64), out);
        EXPECT_EQ(outcome.skipped, c.reason) << c.file;
    }
    EXPECT_TRUE(filesUnder(out).empty());
}

// The lead is chosen from what lies in the folder, not from what is being run. Roughness and
// metallic therefore both defer to the AO map although it is not run here, and neither takes over
// the packing.
TEST_F(GridforgePacking, ALeadOutsideTheBatchMeansNothingIsWritten) {
    map("rock_AO.png", 40, 64, 64); // in the folder, not in the batch
    for (const char* name : {"rock_Roughness.png", "rock_Metallic.png"}) {
        const auto outcome = runItem(presetIn(Mode::channelPackingORM), map(name, 90, 64, 64), out);
        EXPECT_EQ(outcome.skipped, fs::path(name).stem().string() + " is packed together with rock_AO.png");
    }
    EXPECT_TRUE(filesUnder(out).empty());
}

// With no AO map in the folder the lead passes to roughness, which packs the set under the usual
// name. The log line joins the absent channels as "AO/Height"; metallic is present and so is not
// listed.
TEST_F(GridforgePacking, WithoutOcclusionTheRoughnessMapLeadsAndTheGapIsLogged) {
    const fs::path roughness = map("rock_Roughness.png", 90, 64, 64);
    map("rock_Metallic.png", 160, 64, 64);
    const auto outcome = runItem(presetIn(Mode::channelPackingORM), roughness, out);
    ASSERT_FALSE(outcome.failed) << *outcome.failed;
    EXPECT_EQ(outcome.outputNames(), std::vector<std::string>{"rock_ORM_64x64.png"});
    EXPECT_TRUE(outcome.logged("rock: no AO/Height map, using engine defaults")) << fmt::format("{}", fmt::join(outcome.logs, "\n"));
}

// One name has a map suffix that has no place in a pack, the other has no suffix at all. Both get
// the same reason, which lists the accepted kinds.
TEST_F(GridforgePacking, FilesThatAreNoChannelMapAreSkipped) {
    for (const char* name : {"rock_Normal.png", "rock.png"}) {
        const auto outcome = runItem(presetIn(Mode::channelPackingORM), map(name, 128, 32, 32), out);
        EXPECT_EQ(outcome.skipped, fs::path(name).stem().string() + " isn't an AO / Roughness / Smoothness / Metallic / Height map");
    }
}

// One row of the mip chain test: the size of the source map, the file names expected after the
// packed texture, and the size of the smallest level.
struct MipCase {
    const char* label;
    int width;
    int height;
    std::vector<std::string> levels; // names after the packed texture
    // This and the height below are read just when levels is not empty, so a row without levels
    // can pass zeros.
    int lastWidth;
    int lastHeight;
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// MipCase. Without it, a failing case would be printed as raw bytes instead of its label.
void PrintTo(const MipCase& c, std::ostream* out) { *out << c.label; }

// Adds the parameter through WithParamInterface because the packing fixture already derives from
// Test; TestWithParam would bring in a second Test base.
class GridforgeMipChain : public GridforgePacking, public ::testing::WithParamInterface<MipCase> {};

// A lone AO map is enough to be the lead and yield a pack. The first output is the packed texture
// and the rest are its levels, from large to small.
TEST_P(GridforgeMipChain, HalvesUntilTheLongerSideIsSixteenOrLess) {
    const MipCase& c = GetParam();
    GridforgePreset preset = presetIn(Mode::channelPackingORM);
    preset.generateMipmaps = true;
    const auto outcome = runItem(preset, map("rock_AO.png", 77, c.width, c.height), out);
    ASSERT_FALSE(outcome.failed) << *outcome.failed;
    const auto names = outcome.outputNames();
    // The extra one is the packed texture itself. Passing this check also guarantees that names is
    // not empty, which begin() + 1 below relies on.
    ASSERT_EQ(names.size(), c.levels.size() + 1);
    EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.end()), c.levels);
    if (!c.levels.empty()) {
        const Image last = readBack(outcome.outputs.back());
        EXPECT_EQ(last.width(), c.lastWidth);
        EXPECT_EQ(last.height(), c.lastHeight);
        // Averaging a uniform channel must give the same value at each level, so red is still 77
        // at the smallest one.
        EXPECT_EQ(pixel(last, 0, 0)[0], 77);
        // Searches the whole progress list, because the position of this step between the others
        // is not part of what is tested.
        EXPECT_TRUE(std::any_of(outcome.progress.begin(), outcome.progress.end(),
                                [](const auto& p) { return p.first == 0.85 && p.second == "Generating mipmap chain..."; }));
    }
}

// The level names carry the longer side. 2048x512 halves to 1024x256, 512x128, 256x64, 128x32,
// 64x16, 32x8 and 16x4, which makes seven levels. A 16x16 texture is already at the limit and gets
// none. Labels become part of the test names, so they must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Levels, GridforgeMipChain,
    ::testing::Values(MipCase{"Square1024", 1024, 1024,
                              {"rock_ORM_1024x1024_mip1_512.png", "rock_ORM_1024x1024_mip2_256.png", "rock_ORM_1024x1024_mip3_128.png",
                               "rock_ORM_1024x1024_mip4_64.png", "rock_ORM_1024x1024_mip5_32.png", "rock_ORM_1024x1024_mip6_16.png"},
                              16, 16},
                      MipCase{"Wide2048x512", 2048, 512,
                              {"rock_ORM_2048x512_mip1_1024.png", "rock_ORM_2048x512_mip2_512.png", "rock_ORM_2048x512_mip3_256.png",
                               "rock_ORM_2048x512_mip4_128.png", "rock_ORM_2048x512_mip5_64.png", "rock_ORM_2048x512_mip6_32.png",
                               "rock_ORM_2048x512_mip7_16.png"},
                              16, 4},
                      MipCase{"Tiny16", 16, 16, {}, 0, 0}),
    [](const auto& test) { return std::string(test.param.label); });

// Runs the same lead twice, first without and then with a normal map in the input folder. The
// generated normal must appear in the first run and stay away in the second.
TEST_F(GridforgePacking, AMissingNormalIsMadeFromHeightUnderItsFixedName) {
    const fs::path ao = map("rock_AO.png", 40, 64, 64);
    map("rock_Height.png", 128, 64, 64);
    GridforgePreset preset = presetIn(Mode::channelPackingORM);
    preset.generateMissingNormal = true;

    // Item 3 of 9 with a custom pattern: the pack becomes "rock_03.png", while the generated
    // normal ignores the pattern and keeps its fixed name.
    const auto made = runItem(preset, ao, out, "{name}_{index:02}", 3, 9);
    ASSERT_FALSE(made.failed) << *made.failed;
    EXPECT_EQ(made.outputNames(), (std::vector<std::string>{"rock_03.png", "rock_NormalGL.png"}));
    EXPECT_TRUE(made.logged("rock: no normal map found, made rock_NormalGL.png from the height map"));
    // A height map of one grey has no slope, so the normal points straight up: red and green at
    // the midpoint 128, blue at 255.
    EXPECT_EQ(pixel(readBack(out / "rock_NormalGL.png"), 10, 10), (std::array<int, 4>{128, 128, 255, 255}));

    writeGrey(in / "rock_Normal.png", 64, 64, 128);
    // Uses a fresh output folder, so the normal written by the first run cannot influence the
    // second.
    const auto kept = runItem(preset, ao, dir / "out2");
    EXPECT_EQ(kept.outputNames(), std::vector<std::string>{"rock_ORM_64x64.png"});
}

// --- normal maps ----------------------------------------------------------

// A normal map whose green varies across the image, so a flip shows.
fs::path writeNormal(const fs::path& file) {
    // Green is 50 + 4 * x, which runs from 50 to 206 over the 40 columns and so never wraps. Red
    // and blue are constant, which lets a test see that they stay untouched.
    return testing::writeImage(testing::makeImage(40, 30, 3, [](int x, int, int c) { return c == 0 ? 128 : c == 1 ? 50 + 4 * x : 250; }), file);
}

// One conversion row: the file name that states or omits a convention, the wanted convention, and
// the expected output name.
struct NormalCase {
    const char* label;
    const char* file;
    ChannelPacker::NormalConvention target;
    std::optional<std::string> written; // none: skipped
};
void PrintTo(const NormalCase& c, std::ostream* out) { *out << c.label; }

class GridforgeNormalConvert : public ::testing::TestWithParam<NormalCase> {};

TEST_P(GridforgeNormalConvert, FlipsGreenUnderTheFixedNameOrSkipsAMapAlreadyInTheTarget) {
    const NormalCase& c = GetParam();
    TemporaryDirectory dir;
    const fs::path source = writeNormal(dir / "in" / c.file);
    GridforgePreset preset = presetIn(Mode::normalMapConvert);
    preset.normalTarget = c.target;
    const auto outcome = runItem(preset, source, dir / "out");
    // Skip branch: the reason must give the stem and the target's tag, and the output folder must
    // hold no files. Returning here keeps the checks below from dereferencing an empty optional.
    if (!c.written) {
        const std::string stem = source.stem().string();
        EXPECT_EQ(outcome.skipped, stem + " is already " + std::string(c.target.tag()));
        EXPECT_TRUE(filesUnder(dir / "out").empty());
        return;
    }
    ASSERT_FALSE(outcome.failed) << *outcome.failed;
    ASSERT_FALSE(outcome.skipped) << *outcome.skipped;
    ASSERT_EQ(outcome.outputNames(), std::vector<std::string>{*c.written});
    const Image converted = readBack(outcome.outputs.front());
    // At column 10 the source green is 50 + 40 = 90, so the flipped value is 255 - 90 = 165. Red
    // and blue pass through, and the three-channel image reads back with alpha 255.
    EXPECT_EQ(pixel(converted, 10, 5), (std::array<int, 4>{128, 255 - (50 + 40), 250, 255}));
    expectFinished(outcome);
}

// "rock_Nrm.png" states no convention and lies alone in its folder. It is flipped even though the
// target is OpenGL, so a name without a convention counts as not yet converted.
INSTANTIATE_TEST_SUITE_P(
    Names, GridforgeNormalConvert,
    ::testing::Values(NormalCase{"DirectXToOpenGL", "rock_NormalDX.png", ChannelPacker::NormalConvention::openGL, "rock_NormalGL.png"},
                      NormalCase{"OpenGLToDirectX", "rock_NormalGL.png", ChannelPacker::NormalConvention::directX, "rock_NormalDX.png"},
                      NormalCase{"UntoldConventionIsConverted", "rock_Nrm.png", ChannelPacker::NormalConvention::openGL, "rock_NormalGL.png"},
                      NormalCase{"AlreadyOpenGL", "rock_NormalGL.png", ChannelPacker::NormalConvention::openGL, std::nullopt},
                      NormalCase{"AlreadyDirectX", "rock_NormalDX.png", ChannelPacker::NormalConvention::directX, std::nullopt}),
    [](const auto& test) { return std::string(test.param.label); });

// The pixels are those of a usable normal map; the name alone leads to the skip.
TEST(GridforgeNormalName, AFileNotNamedLikeANormalMapIsSkipped) {
    TemporaryDirectory dir;
    const auto outcome = runItem(presetIn(Mode::normalMapConvert), writeNormal(dir / "rock_Colour.png"), dir / "out");
    EXPECT_EQ(outcome.skipped, "rock_Colour isn't named like a normal map (_Normal, _NormalDX, _NormalGL, _Nrm)");
}

// The fixed name replaces the source stem inside the pattern: {name} gives "rock_NormalGL",
// {index:02} gives "03" for item 3, and {pot} gives the real size 40x30, since conversion does not
// rescale.
TEST(GridforgeNormalName, AnotherPatternResolvesWithTheFixedNameAsName) {
    TemporaryDirectory dir;
    const fs::path source = writeNormal(dir / "rock_NormalDX.png");
    const auto outcome = runItem(presetIn(Mode::normalMapConvert), source, dir / "out", "{name}_{index:02}_{pot}", 3, 12);
    EXPECT_EQ(outcome.outputNames(), std::vector<std::string>{"rock_NormalGL_03_40x30.png"});
}

// An empty pattern would leave nothing before the extension, giving a hidden ".png". The
// underscore stands in as the stem, and the file must still land in the nested output folder.
TEST(GridforgeNaming, AnEmptyPatternStillGivesAVisibleNamedFile) {
    TemporaryDirectory dir;
    const fs::path source = writeNormal(dir / "rock_NormalDX.png");
    const auto outcome = runItem(presetIn(Mode::powerOfTwoEnforce), source, dir / "out" / "inner", "");
    ASSERT_FALSE(outcome.failed) << *outcome.failed;
    EXPECT_EQ(outcome.outputs, std::vector<fs::path>{dir / "out" / "inner" / "_.png"});
    EXPECT_EQ(filesUnder(dir / "out"), std::vector<std::string>{"inner/_.png"});
}

TEST(GridforgeNormalFromHeight, AnyImageBecomesANormalMapNamedAfterItsStem) {
    TemporaryDirectory dir;
    // A ramp rising to the right: the normal leans left (red below 128) in both conventions.
    const fs::path height = testing::writeImage(testing::makeImage(64, 64, 1, [](int x, int, int) { return 4 * x; }), dir / "rock_Height.png");
    const fs::path plain = writeGrey(dir / "pebbles.png", 64, 64, 90);
    GridforgePreset preset = presetIn(Mode::normalFromHeight);
    // Half the side of the 64-pixel sources, so the effect of the cap shows in the width of the
    // result.
    preset.maxTextureSize = 32;

    const auto ramp = runItem(preset, height, dir / "out");
    ASSERT_EQ(ramp.outputNames(), std::vector<std::string>{"rock_NormalGL.png"});
    const Image normal = readBack(ramp.outputs.front());
    EXPECT_EQ(normal.width(), 32) << "the size cap applies";
    // Read at the centre, away from the borders. A flat surface gives 128, so a limit of 120 asks
    // for a real lean and not a rounding difference.
    EXPECT_LT(pixel(normal, 16, 16)[0], 120);
    expectFinished(ramp);

    preset.normalTarget = ChannelPacker::NormalConvention::directX;
    const auto flat = runItem(preset, plain, dir / "out");
    ASSERT_EQ(flat.outputNames(), std::vector<std::string>{"pebbles_NormalDX.png"});
    // Green is 128 for DirectX as well. Flipping a stored byte, as the conversion mode does, would
    // give 255 - 128 = 127, so this value pins the normal as computed for its target.
    EXPECT_EQ(pixel(readBack(flat.outputs.front()), 5, 5), (std::array<int, 4>{128, 128, 255, 255}));
}

// --- power of two -----------------------------------------------------------

TEST(GridforgePowerOfTwo, RescalesToTheTargetAndNamesItWithThePOTProfile) {
    TemporaryDirectory dir;
    const fs::path source = testing::writeImage(testing::makeImage(1000, 600, 3, [](int x, int y, int c) { return (x + y + 40 * c) % 256; }),
                                                dir / "wall.png");
    GridforgePreset preset = presetIn(Mode::powerOfTwoEnforce);
    preset.generateMipmaps = true;
    const auto outcome = runItem(preset, source, dir / "out");
    ASSERT_FALSE(outcome.failed) << *outcome.failed;
    const std::vector<std::string> expected{"wall_POT_1024x512.png",        "wall_POT_1024x512_mip1_512.png", "wall_POT_1024x512_mip2_256.png",
                                            "wall_POT_1024x512_mip3_128.png", "wall_POT_1024x512_mip4_64.png", "wall_POT_1024x512_mip5_32.png",
                                            "wall_POT_1024x512_mip6_16.png"};
    EXPECT_EQ(outcome.outputNames(), expected);
    const Image scaled = readBack(outcome.outputs.front());
    EXPECT_EQ(scaled.width(), 1024);
    EXPECT_EQ(scaled.height(), 512);
    EXPECT_EQ(scaled.channels(), 3); // opaque: stored without alpha
    // Six halvings divide both sides by 64, so 1024x512 ends at 16x8.
    const Image last = readBack(outcome.outputs.back());
    EXPECT_EQ(last.width(), 16);
    EXPECT_EQ(last.height(), 8);
    EXPECT_EQ(outcome.progress.front(), (std::pair<double, std::string>{0.3, "Rescaling to Power-of-Two..."}));
    expectFinished(outcome);
}

// With enforcePOT off the picture keeps 1000x600, and the chain must cope with odd sides.
TEST(GridforgePowerOfTwo, WithoutPowerOfTwoSidesMipLevelsHalveEachSideRoundingDown) {
    TemporaryDirectory dir;
    const fs::path source = testing::writeImage(testing::makeImage(1000, 600, 3, [](int x, int, int) { return x % 256; }), dir / "wall.png");
    GridforgePreset preset = presetIn(Mode::powerOfTwoEnforce);
    preset.enforcePOT = false;
    preset.generateMipmaps = true;
    const auto outcome = runItem(preset, source, dir / "out");
    ASSERT_FALSE(outcome.failed) << *outcome.failed;
    const auto names = outcome.outputNames();
    // Also keeps the index in the loop below inside the seven entries of sizes.
    ASSERT_EQ(names.size(), 7u);
    // Sides that are not powers of two are not named "POT".
    EXPECT_EQ(names.front(), "wall_Resized_1000x600.png");
    EXPECT_EQ(names.back(), "wall_Resized_1000x600_mip6_15.png");
    // Rounding down shows at 125 to 62, 75 to 37 and 31 to 15. The chain goes on at 31x18, because
    // 31 is above 16, and stops at 15x9.
    const std::pair<int, int> sizes[] = {{1000, 600}, {500, 300}, {250, 150}, {125, 75}, {62, 37}, {31, 18}, {15, 9}};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Image level = readBack(outcome.outputs[i]);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((std::pair{level.width(), level.height()}), sizes[i]) << names[i];
    }
}

// Mip levels of colour maps average in linear light, of data maps as
// stored; the map's name says which it is, and a picture without a map name
// holds colour.
TEST(GridforgePowerOfTwo, MipLevelsOfColourMapsAverageInLinearLight) {
    struct Case {
        const char* file;
        int firstLevel; // of a one-pixel black and white checker
    };
    const std::vector<Case> cases = {
        {"brick_BaseColor.png", 188}, {"brick_Albedo.png", 188}, {"hero.png", 188},
        {"brick_Roughness.png", 128}, {"brick_Normal.png", 128},  {"brick_Height.png", 128}, {"brick_ORM.png", 128},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so a map is not judged next to those of the earlier cases.
        TemporaryDirectory dir;
        const fs::path source =
            testing::writeImage(testing::makeImage(64, 64, 3, [](int x, int y, int) { return (x + y) % 2 ? 255 : 0; }), dir / c.file);
        GridforgePreset preset = presetIn(Mode::powerOfTwoEnforce);
        preset.generateMipmaps = true;
        const auto outcome = runItem(preset, source, dir / "out");
        ASSERT_FALSE(outcome.failed) << *outcome.failed;
        ASSERT_GE(outcome.outputs.size(), 2u) << c.file;
        const Image first = readBack(outcome.outputs[1]);
        EXPECT_EQ(first.width(), 32) << c.file;
        // Reads two places at odd and even positions. All blocks have the same mean, so both must
        // give the same value.
        EXPECT_EQ(pixel(first, 5, 7)[0], c.firstLevel) << c.file;
        EXPECT_EQ(pixel(first, 6, 8)[0], c.firstLevel) << c.file;
    }
}

// Pins the whole message: it carries the bare file name instead of the full path, and the failed
// item leaves no file behind.
TEST(GridforgePowerOfTwo, AnUnreadableFileFailsNamingIt) {
    TemporaryDirectory dir;
    const fs::path junk = dir.write("junk.png", "not an image at all");
    const auto outcome = runItem(presetIn(Mode::powerOfTwoEnforce), junk, dir / "out");
    EXPECT_EQ(outcome.failed, "Failed to open texture image at junk.png: Not an image in a format this program reads");
    EXPECT_TRUE(filesUnder(dir / "out").empty());
}

} // namespace
} // namespace tessary
