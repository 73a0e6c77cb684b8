/*
 * Checks what the planner says a texture batch will write: for each item, the projected file names
 * and the warnings. The table-driven tests build small images in a temporary folder, adjust a
 * fresh preset and compare the reports with literal names. A second group also runs the preset's
 * process on the same items and configuration and compares the files with the plan. Reports are
 * indexed like the files passed in, so the order of that list matters: the first member of a set
 * or sprite sequence carries the names, and the members after it are expected to be skipped.
 * Contexts for a run are filled in before process is called.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>

#include "BatchCore/Engine/OutputNameClaims.h"
#include "BatchCore/Models/BatchSkip.h"
#include <string>
#include <vector>

#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "PlannerFixtures.h"
#include "TestSupport/CaseName.h"

namespace tessary {
namespace {

using namespace plannertest;
using testing::TemporaryDirectory;
using Mode = GridforgePreset::OperationalMode;

// Starts from a default-constructed preset, so any option a case does not touch keeps its default.
// The tables rely on this: a changed default in the preset shows up here as changed names or
// warnings.
GridforgePreset inMode(Mode mode) {
    GridforgePreset preset;
    preset.operationalMode = mode;
    return preset;
}

// An empty pattern stands for the preset's own, so the tables can leave the column blank; a truly
// empty pattern cannot be tested through this helper. The default is asked of the preset as passed
// in, so set the mode and options first.
std::vector<SimulatedItemReport> planTextures(const GridforgePreset& preset, const std::vector<fs::path>& files,
                                              const fs::path& output, const std::string& pattern = "") {
    return planFiles(preset, files, output, pattern.empty() ? preset.defaultNamingPattern() : pattern);
}

TEST(TexturePlan, ChannelPackingLeadAndSetMembers) {
    TemporaryDirectory folder;
    // The AO map comes first and is therefore the lead. The sides of 1000 are deliberately not a
    // power of two: the default case has to show 1024x1024 in the name, which proves that the name
    // holds the output size and not the source size.
    const std::vector<fs::path> set{writeImage(folder / "in/rock_AO.png", 1000, 1000),
                                    writeImage(folder / "in/rock_Roughness.png", 1000, 1000),
                                    writeImage(folder / "in/rock_Metallic.png", 1000, 1000)};
    struct Case {
        const char* name;
        // Applied to a new preset in each pass of the loop, so one case's options cannot leak into
        // the next.
        std::function<void(GridforgePreset&)> set;
        std::string pattern;
        // Expected for report 0 only; the loop below demands empty lists from the other two
        // members.
        Texts leadEntries;
    };
    // In the mip case the names follow the halving of 1024: level 1 is 512, then 256, 128, 64, 32,
    // and level 6 is 16, where the chain ends. In the last case the lead is item 1, so {index:02}
    // gives 01 and neither the map tag nor the size is added to the pattern's result.
    const std::vector<Case> cases{
        {"defaults", [](GridforgePreset&) {}, "", {"rock_ORM_1024x1024.png"}},
        {"mip chain level by level", [](GridforgePreset& p) { p.generateMipmaps = true; }, "",
         {"rock_ORM_1024x1024.png", "rock_ORM_1024x1024_mip1_512.png", "rock_ORM_1024x1024_mip2_256.png",
          "rock_ORM_1024x1024_mip3_128.png", "rock_ORM_1024x1024_mip4_64.png", "rock_ORM_1024x1024_mip5_32.png",
          "rock_ORM_1024x1024_mip6_16.png"}},
        {"HDRP tag and a cap", [](GridforgePreset& p) {
             // The profile changes the tag in the name from ORM to MaskMap, while the cap alone
             // accounts for the 512x512.
             p.engineProfile = ChannelPacker::EngineProfile::unityHDRPMaskMap;
             p.maxTextureSize = 512;
         },
         "", {"rock_MaskMap_512x512.png"}},
        {"other pattern", [](GridforgePreset&) {}, "{name}_{index:02}", {"rock_01.png"}},
    };
    for (const auto& c : cases) {
        GridforgePreset preset = inMode(Mode::channelPackingORM);
        c.set(preset);
        const auto reports = planTextures(preset, set, folder / "out", c.pattern);
        // Has to stop the test on failure, because the lines below index three reports.
        ASSERT_EQ(reports.size(), 3u) << c.name;
        EXPECT_EQ(reports[0].projectedFileNames, c.leadEntries) << c.name;
        for (std::size_t i = 1; i < 3; ++i) {
            EXPECT_TRUE(reports[i].projectedFileNames.empty()) << c.name;
            EXPECT_EQ(reports[i].warnings, Texts{"Skipped: packed together with rock_AO.png"}) << c.name;
        }
    }
    // The set has AO, Roughness and Metallic but no Height, and with the default profile that is
    // worth a warning on the lead. The names are unaffected, so the loop above does not look at
    // the lead's warnings.
    const auto unreal = planTextures(inMode(Mode::channelPackingORM), set, folder / "out");
    EXPECT_EQ(unreal[0].warnings, Texts{"No Height map found; Unreal Engine (ORM) defaults will be used"});
}

TEST(TexturePlan, ChannelPackingMakesAMissingNormalFromHeight) {
    TemporaryDirectory folder;
    const fs::path ao = writeImage(folder / "in/rock_AO.png", 64, 64);
    // Written next to the AO map but not passed to the planner. The test thus shows that the
    // planner looks in the source's folder for related maps and not just in the batch.
    writeImage(folder / "in/rock_Height.png", 64, 64);
    GridforgePreset preset = inMode(Mode::channelPackingORM);
    preset.generateMissingNormal = true;
    // Only the packed map follows the pattern: {index} gives 1.png, while the generated normal is
    // named after the set, rock_NormalGL.png. Otherwise the two outputs of this one item would
    // both be called 1.png.
    EXPECT_EQ(planTextures(preset, {ao}, folder / "out", "{index}")[0].projectedFileNames,
              (Texts{"1.png", "rock_NormalGL.png"}));
    // The same call is repeated with a Normal map now on disk. Nothing is missing any more, so the
    // second name disappears although generateMissingNormal is still on.
    writeImage(folder / "in/rock_Normal.png", 64, 64);
    EXPECT_EQ(planTextures(preset, {ao}, folder / "out", "{index}")[0].projectedFileNames, Texts{"1.png"});

    // Planned alone, the Normal map is refused: it belongs to the set's folder but is not one of
    // the channels that packing takes.
    const auto notAMap = planTextures(preset, {folder / "in/rock_Normal.png"}, folder / "out");
    EXPECT_EQ(notAMap[0].warnings, Texts{"Skipped: not an AO / Roughness / Smoothness / Metallic / Height map"});
}

TEST(TexturePlan, ChannelPackingNamesPackedMapsAndResolutionSets) {
    TemporaryDirectory folder;
    // The map word sits in the middle of the name, before the resolution. Removing it must leave
    // both ends: rock_wall_ao_1k becomes rock_wall_1k, then the tag and size are appended, giving
    // rock_wall_1k_ORM_64x64.png.
    const fs::path ao = writeImage(folder / "in/rock_wall_ao_1k.png", 64, 64);
    writeImage(folder / "in/rock_wall_rough_1k.png", 64, 64);
    // This file shares the stem and resolution of the set but already holds several channels. It
    // is expected to get its own skip message, not the "packed together with" message of an
    // ordinary member.
    const fs::path arm = writeImage(folder / "in/rock_wall_arm_1k.png", 64, 64);
    const auto reports = planTextures(inMode(Mode::channelPackingORM), {ao, arm}, folder / "out");
    EXPECT_EQ(reports[0].projectedFileNames, Texts{"rock_wall_1k_ORM_64x64.png"});
    EXPECT_TRUE(reports[1].projectedFileNames.empty());
    EXPECT_EQ(reports[1].warnings, Texts{"Skipped: already a packed AO/Roughness/Metallic map, not a single channel"});
}

TEST(TexturePlan, NormalMapsByTable) {
    TemporaryDirectory folder;
    struct Case {
        const char* name;
        Mode mode;
        std::string file;
        // Empty means the preset's own pattern, as planTextures reads it.
        std::string pattern;
        Texts entries;
        Texts warnings;
    };
    // The conversion target is GL by default, so a GL source is skipped while a DX source, or one
    // without a stated convention, is converted. In the patterned rows {name} already includes the
    // normal tag: "{profile}-{name}" on cliff.png gives GL-cliff_NormalGL.png. Converting demands
    // a normal map's name, whereas making a normal from height accepts any image and only warns.
    const std::vector<Case> cases{
        {"already GL", Mode::normalMapConvert, "rock_NormalGL.png", "", {}, {"Skipped: already GL"}},
        {"DX to GL", Mode::normalMapConvert, "rock_NormalDX.png", "", {"rock_NormalGL.png"}, {}},
        {"no convention in the name", Mode::normalMapConvert, "rock_Nrm.png", "", {"rock_NormalGL.png"}, {}},
        {"other pattern holds the map's size", Mode::normalMapConvert, "rock_Nrm.png", "{name}_{pot}",
         {"rock_NormalGL_8x8.png"}, {}},
        {"not a normal map", Mode::normalMapConvert, "rock.png", "", {},
         {"Skipped: not named like a normal map (_Normal, _NormalDX, _NormalGL, _Nrm)"}},
        {"height map", Mode::normalFromHeight, "cliff_Height.png", "", {"cliff_NormalGL.png"}, {}},
        {"any image is taken as height", Mode::normalFromHeight, "cliff.png", "{profile}-{name}",
         {"GL-cliff_NormalGL.png"}, {"Not named like a height map (_Height, _Disp, _Bump); it will be treated as one"}},
    };
    for (const auto& c : cases) {
        // The sources gather in one folder as the table proceeds, but only the case's own file is
        // put in the batch, so report 0 is always about that file.
        const fs::path file = writeImage(folder / "in" / c.file, 8, 8);
        const auto reports = planTextures(inMode(c.mode), {file}, folder / "out", c.pattern);
        EXPECT_EQ(reports[0].projectedFileNames, c.entries) << c.name;
        EXPECT_EQ(reports[0].warnings, c.warnings) << c.name;
    }
}

TEST(TexturePlan, PowerOfTwoByTable) {
    TemporaryDirectory folder;
    // The sides round in opposite directions: 1000 goes up to 1024 and 600 goes down to 512, as
    // those are the nearest powers of two. One image thus covers both roundings.
    const fs::path wide = writeImage(folder / "in/wall.png", 1000, 600);
    // A readable file whose content is text, so the failure lies in finding the image's size and
    // not in opening the file.
    const fs::path broken = folder.write("in/broken.png", "not an image");
    struct Case {
        const char* name;
        std::function<void(GridforgePreset&)> set;
        fs::path file;
        Texts entries;
        Texts warnings;
    };
    // Rounding comes before the cap: 1000x600 becomes 1024x512, and a cap of 600 then scales it to
    // 600x300, where capping the source directly would give 600x360. The tag turns from POT to
    // Resized because 600 is no power of two. Mip names carry the longer side, hence mip1_512 for
    // a 1024x512 base. For the unreadable file the size fields stay empty, leaving
    // broken_POT__.png, and no stretch warning can be worked out.
    const std::vector<Case> cases{
        {"defaults keep the proportions", [](GridforgePreset&) {}, wide, {"wall_POT_1024x512.png"}, {}},
        {"forced square warns of stretching", [](GridforgePreset& p) { p.forceSquare = true; }, wide,
         {"wall_POT_1024x1024.png"}, {"Will be stretched from 1000x600 to a square"}},
        {"square without power of two: no stretching", [](GridforgePreset& p) {
             // Forcing a square has an effect only together with powers of two: with enforcePOT
             // off the source stays 1000x600 and no warning is expected.
             p.forceSquare = true;
             p.enforcePOT = false;
         },
         wide, {"wall_Resized_1000x600.png"}, {}},
        {"a cap that is no power of two", [](GridforgePreset& p) { p.maxTextureSize = 600; }, wide,
         {"wall_Resized_600x300.png"}, {}},
        {"mip chain follows", [](GridforgePreset& p) { p.generateMipmaps = true; }, wide,
         {"wall_POT_1024x512.png", "wall_POT_1024x512_mip1_512.png", "wall_POT_1024x512_mip2_256.png",
          "wall_POT_1024x512_mip3_128.png", "wall_POT_1024x512_mip4_64.png", "wall_POT_1024x512_mip5_32.png",
          "wall_POT_1024x512_mip6_16.png"},
         {}},
        {"unreadable size", [](GridforgePreset& p) { p.forceSquare = true; }, broken, {"broken_POT__.png"}, {}},
    };
    for (const auto& c : cases) {
        GridforgePreset preset = inMode(Mode::powerOfTwoEnforce);
        c.set(preset);
        const auto reports = planTextures(preset, {c.file}, folder / "out");
        EXPECT_EQ(reports[0].projectedFileNames, c.entries) << c.name;
        EXPECT_EQ(reports[0].warnings, c.warnings) << c.name;
    }
}

TEST(TexturePlan, MipLineIsCheckedByItsFirstLevel) {
    TemporaryDirectory folder;
    const fs::path wide = writeImage(folder / "in/wall.png", 1000, 600);
    // Only level 1 is present in the output folder; the base file is not. The warning must
    // therefore come from looking at the mip names, and its text must name that level. The content
    // is irrelevant, since only the name is matched.
    folder.write("out/wall_POT_1024x512_mip1_512.png", "old");
    GridforgePreset preset = inMode(Mode::powerOfTwoEnforce);
    preset.generateMipmaps = true;
    // Calls planFiles directly because planTextures leaves out the last argument. With true here,
    // the plan reports the existing file.
    const auto reports = planFiles(preset, {wide}, folder / "out", preset.defaultNamingPattern(), true);
    EXPECT_EQ(reports[0].warnings, Texts{"wall_POT_1024x512_mip1_512.png already exists and will be replaced"});
}

TEST(TexturePlan, SpriteSequences) {
    TemporaryDirectory folder;
    std::vector<fs::path> frames;
    // Numbers below 10 get a leading zero, so the frames run from walk_01 to walk_12 and the order
    // by name agrees with the order by number. The first entry is then the sequence's first frame,
    // which carries the sheet.
    for (int i = 1; i <= 12; ++i) frames.push_back(writeImage(folder / "in" / ((i < 10 ? "walk_0" : "walk_") + std::to_string(i) + ".png"), 4, 4));
    struct Case {
        const char* name;
        std::function<void(GridforgePreset&)> set;
        Texts entries;
        Texts warnings;
    };
    // The sheet's name is the frames' shared stem, walk, without the number. The data file's
    // ending depends on the format, and Unity's is added to the full image name
    // (walk_Atlas.png.meta). The half-size pass doubles the list with an @1x image and data file.
    const std::vector<Case> cases{
        {"json hash with the half-size pass", [](GridforgePreset& p) { p.spriteHalfScale = true; },
         {"walk_Atlas.png", "walk_Atlas.json", "walk_Atlas@1x.png", "walk_Atlas@1x.json"}, {}},
        {"godot with rotation asked", [](GridforgePreset& p) {
             p.spriteFormat = SpriteSheetCompiler::DataFormat::godot;
             // Godot's format cannot express rotated frames, so the request is dropped with a
             // warning and the names stay the same as without it.
             p.spriteRotate = true;
         },
         {"walk_Atlas.png", "walk_Atlas.tres"},
         {"Godot 4 SpriteFrames (.tres) can't use rotated frames; rotation is off for this format"}},
        {"unity", [](GridforgePreset& p) { p.spriteFormat = SpriteSheetCompiler::DataFormat::unity; },
         {"walk_Atlas.png", "walk_Atlas.png.meta"}, {}},
        {"cocos", [](GridforgePreset& p) { p.spriteFormat = SpriteSheetCompiler::DataFormat::cocos; },
         {"walk_Atlas.png", "walk_Atlas.plist"}, {}},
    };
    for (const auto& c : cases) {
        GridforgePreset preset = inMode(Mode::spriteSheetAtlas);
        c.set(preset);
        const auto reports = planTextures(preset, frames, folder / "out");
        ASSERT_EQ(reports.size(), 12u);
        EXPECT_EQ(reports[0].projectedFileNames, c.entries) << c.name;
        EXPECT_EQ(reports[0].warnings, c.warnings) << c.name;
        for (std::size_t i = 1; i < reports.size(); ++i) {
            EXPECT_TRUE(reports[i].projectedFileNames.empty()) << c.name;
            EXPECT_EQ(reports[i].warnings, Texts{"Skipped: frame of the walk sprite sheet"}) << c.name;
        }
        // Twelve items share one sheet, but only the first lists it, so the sheet does not count
        // as colliding with itself.
        EXPECT_FALSE(OutputPlanner::hasCollisions(reports)) << c.name;
    }
    // Without its first frame in the batch, no item builds the sheet.
    const auto later = planTextures(inMode(Mode::spriteSheetAtlas), {frames[1], frames[2]}, folder / "out");
    // Frames 2 and 3 alone: neither takes over as lead, so the list stays empty for both.
    for (const auto& report : later) EXPECT_TRUE(report.projectedFileNames.empty());

    // Kept in a folder of its own, away from the walk frames, and without a number in its name. A
    // lone image still makes a sheet, with a warning that only one frame was found.
    const fs::path hero = writeImage(folder / "other/hero.png", 4, 4);
    const auto single = planTextures(inMode(Mode::spriteSheetAtlas), {hero}, folder / "out");
    EXPECT_EQ(single[0].projectedFileNames, (Texts{"hero_Atlas.png", "hero_Atlas.json"}));
    EXPECT_EQ(single[0].warnings, Texts{"Only one frame found for this sheet"});
}

TEST(TexturePlan, TilingAndSeamlessByTable) {
    TemporaryDirectory folder;
    const fs::path flat = writeImage(folder / "in/flat.png", 64, 64);
    // The last argument asks writeImage for a picture whose edges do not match when tiled; without
    // it, as for flat.png, the tiling check finds nothing to repair.
    const fs::path seam = writeImage(folder / "in/seam.png", 64, 64, true);
    const fs::path broken = folder.write("in/broken.png", "not an image");
    struct Case {
        const char* name;
        Mode mode;
        std::function<void(GridforgePreset&)> set;
        fs::path file;
        Texts entries;
    };
    // The seam rows show the three outcomes of a tiling check: repaired (the default), repaired
    // with a clip, or left alone with a preview. Making seamless does not ask whether there is a
    // seam, so flat.png gives a file there and none in the tiling check.
    const std::vector<Case> cases{
        {"tiles: nothing", Mode::tilingCheck, [](GridforgePreset&) {}, flat, {}},
        {"seam repaired", Mode::tilingCheck, [](GridforgePreset&) {}, seam, {"seam_Seamless.png"}},
        {"seam repaired with its clip", Mode::tilingCheck, [](GridforgePreset& p) { p.revealClip = true; }, seam,
         {"seam_Seamless.png", "seam_Seamless_Reveal.mp4"}},
        {"seam left: the preview stays", Mode::tilingCheck, [](GridforgePreset& p) { p.fixSeams = false; }, seam,
         {"seam_TilingPreview.png"}},
        {"unreadable", Mode::tilingCheck, [](GridforgePreset&) {}, broken, {}},
        {"make seamless", Mode::makeSeamless, [](GridforgePreset&) {}, flat, {"flat_Seamless.png"}},
        {"make seamless with clip", Mode::makeSeamless, [](GridforgePreset& p) { p.revealClip = true; }, flat,
         {"flat_Seamless.png", "flat_Seamless_Reveal.mp4"}},
    };
    for (const auto& c : cases) {
        GridforgePreset preset = inMode(c.mode);
        c.set(preset);
        const auto reports = planTextures(preset, {c.file}, folder / "out");
        EXPECT_EQ(reports[0].projectedFileNames, c.entries) << c.name;
    }
    const auto repaired = planTextures(inMode(Mode::tilingCheck), {seam}, folder / "out");
    ASSERT_EQ(repaired[0].warnings.size(), 1u);
    // rfind with position 0 can only match at the very start, so this is a prefix test. Together
    // with the ending tested below, it leaves the wording in between free; the text itself is
    // printed on failure.
    EXPECT_EQ(repaired[0].warnings[0].rfind("Visible seam: left/right edges don't match", 0), 0u) << repaired[0].warnings[0];
    EXPECT_TRUE(repaired[0].warnings[0].ends_with(" (will be fixed)"));
    // An unreadable image gives a warning but no names, as the table above already requires.
    EXPECT_EQ(planTextures(inMode(Mode::tilingCheck), {broken}, folder / "out")[0].warnings,
              Texts{"Could not read the image"});
    EXPECT_TRUE(planTextures(inMode(Mode::tilingCheck), {flat}, folder / "out")[0].warnings.empty());
}

TEST(TexturePlan, PhotoToMaterial) {
    TemporaryDirectory folder;
    // Large enough to be accepted but small enough to be warned about. The 800x600 photo below
    // gets no warning, so the limit lies somewhere between the two.
    const fs::path small = writeImage(folder / "in/rock.jpg", 512, 400);
    GridforgePreset preset = inMode(Mode::photoToMaterial);
    // Adds the turntable clip as the last entry. The outputs of this mode share a folder named
    // after the photo, so the expected names contain a slash.
    preset.revealClip = true;
    const auto reports = planTextures(preset, {small}, folder / "out");
    EXPECT_EQ(reports[0].projectedFileNames,
              (Texts{"rock_Material/rock_BaseColor.png", "rock_Material/rock_Height.png",
                     "rock_Material/rock_NormalGL.png", "rock_Material/rock_Roughness.png",
                     "rock_Material/rock_AO.png", "rock_Material/rock_ORM.png", "rock_Material/rock_Turntable.mp4"}));
    EXPECT_EQ(reports[0].warnings, Texts{"Small photo (512x400); the material will be low resolution"});

    const fs::path large = writeImage(folder / "in/big.jpg", 800, 600);
    EXPECT_TRUE(planTextures(inMode(Mode::photoToMaterial), {large}, folder / "out")[0].warnings.empty());
}

// A photo the run refuses gets no promised maps, and the run indeed writes none.
TEST(TexturePlan, PhotoTooSmallForAMaterialPromisesNothing) {
    TemporaryDirectory folder;
    // The shorter side decides: 150 is below the minimum of 160 although the longer side is 200.
    const fs::path tiny = writeImage(folder / "in/pebble.png", 200, 150, true);
    GridforgePreset preset = inMode(Mode::photoToMaterial);
    // The same configuration serves the plan and the run, so both speak of the same output folder.
    const auto config = configuration(folder / "out", preset.defaultNamingPattern());
    const auto reports = OutputPlanner::plan(preset, itemsOf({tiny}), config, false);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].projectedFileNames.empty());
    EXPECT_EQ(reports[0].warnings,
              Texts{"Photo too small (200x150); a material needs at least 160 pixels on the shorter side"});

    ProcessingContext context(UUID(), config, 1, 1, nullptr, nullptr);
    // Has to be set before process is called; it holds the job's whole file list, here just the
    // one photo.
    context.jobSources = std::make_shared<const std::vector<fs::path>>(std::vector<fs::path>{tiny});
    EXPECT_ANY_THROW(preset.process(itemsOf({tiny})[0], context));
    // The error_code overloads keep a missing folder from throwing. A refused run may leave the
    // output folder uncreated or empty, and both count as nothing written.
    std::error_code error;
    EXPECT_TRUE(!fs::exists(config.outputDirectory, error) || fs::is_empty(config.outputDirectory, error));

    // At the limit the maps are promised.
    const fs::path enough = writeImage(folder / "in/stone.png", 200, 160, true);
    // With 200x160 the shorter side is exactly 160, so the limit itself is accepted.
    EXPECT_FALSE(OutputPlanner::plan(preset, itemsOf({enough}), config, false)[0].projectedFileNames.empty());
}

// The strongest check of the planner: a run writes exactly what it projects,
// whatever the options and the naming pattern. Every item of a case is run
// (set members and frames skip in both), and what lands in the output folder
// is compared, so a failed item's leftovers count too.
TEST(TexturePlan, RunWritesExactlyWhatThePlanProjects) {
    TemporaryDirectory folder;
    std::vector<fs::path> frames;
    for (int i = 1; i <= 3; ++i) frames.push_back(writeImage(folder / "sprites" / ("run_" + std::to_string(i) + ".png"), 8, 8, true));
    const fs::path seam = writeImage(folder / "maps/wall.png", 64, 64, true);
    // A set of odd proportions: powers of two, then the cap, change both sides.
    const std::vector<fs::path> set{writeImage(folder / "set/rock_AO.png", 200, 120, true),
                                    writeImage(folder / "set/rock_Roughness.png", 200, 120, true),
                                    writeImage(folder / "set/rock_Height.png", 200, 120, true)};
    const fs::path directX = writeImage(folder / "normals/cliff_NormalDX.png", 300, 200, true);
    const fs::path openGL = writeImage(folder / "normals/moss_NormalGL.png", 40, 24, true);
    const fs::path height = writeImage(folder / "heights/dune_Height.png", 100, 60, true);
    const fs::path odd = writeImage(folder / "odd/crate.png", 250, 150, true);
    const fs::path photo = writeImage(folder / "photos/bark.png", 240, 180, true);

    using Options = std::function<void(GridforgePreset&)>;
    struct Case {
        const char* name;
        Mode mode;
        // Planned and run together as one job; the order decides which file leads a set or a
        // sequence.
        std::vector<fs::path> files;
        std::string pattern; // empty: the preset's own
        Options options;
    };
    // The normal conversion to DirectX has to change the target, because a GL source is skipped
    // under the default one. The sources are small to keep the real runs short, but their photo
    // and set sizes still meet what their modes demand.
    const std::vector<Case> cases{
        {"sprites at two scales", Mode::spriteSheetAtlas, frames, "",
         [](GridforgePreset& p) { p.spriteHalfScale = true; }},
        {"sprites for Godot", Mode::spriteSheetAtlas, frames, "{name}_{index}",
         [](GridforgePreset& p) { p.spriteFormat = SpriteSheetCompiler::DataFormat::godot; }},
        {"seamless with its clip", Mode::makeSeamless, {seam}, "", [](GridforgePreset& p) { p.revealClip = true; }},
        {"packed, capped, with mips and a made normal", Mode::channelPackingORM, set, "{name}_{pot}_{profile}",
         [](GridforgePreset& p) {
             // Below the sources' 200 pixels, so the cap really takes part in the size that {pot}
             // writes into the names.
             p.maxTextureSize = 128;
             p.generateMipmaps = true;
             // The set has a Height map but no Normal map, so this option adds a second kind of
             // output beside the packed map and its mips.
             p.generateMissingNormal = true;
         }},
        {"packed for HDRP under the preset's pattern", Mode::channelPackingORM, set, "",
         [](GridforgePreset& p) { p.engineProfile = ChannelPacker::EngineProfile::unityHDRPMaskMap; }},
        {"normal converted and capped, pattern with its size", Mode::normalMapConvert, {directX}, "{name}_{pot}",
         [](GridforgePreset& p) { p.maxTextureSize = 128; }},
        {"normal converted to DirectX", Mode::normalMapConvert, {openGL}, "",
         [](GridforgePreset& p) { p.normalTarget = ChannelPacker::NormalConvention::directX; }},
        {"normal from height, pattern with its size", Mode::normalFromHeight, {height}, "{profile}-{name}-{pot}",
         [](GridforgePreset&) {}},
        {"power of two, square, with mips", Mode::powerOfTwoEnforce, {odd}, "{name}_{pot}_{profile}",
         [](GridforgePreset& p) {
             // The 250x150 source rounds up to a square of 256, so the chain is 128, 64, 32 and
             // 16.
             p.forceSquare = true;
             p.generateMipmaps = true;
         }},
        {"capped without powers of two, with mips", Mode::powerOfTwoEnforce, {odd}, "",
         [](GridforgePreset& p) {
             // Gives a chain whose base is not a power of two, where plan and run must agree on
             // how odd halves are rounded.
             p.enforcePOT = false;
             p.maxTextureSize = 100;
             p.generateMipmaps = true;
         }},
        {"tiling preview", Mode::tilingCheck, {seam}, "", [](GridforgePreset& p) { p.fixSeams = false; }},
        {"tiling fixed with its clip", Mode::tilingCheck, {seam}, "", [](GridforgePreset& p) { p.revealClip = true; }},
        {"material for URP", Mode::photoToMaterial, {photo}, "",
         [](GridforgePreset& p) {
             p.maxTextureSize = 64;
             p.engineProfile = ChannelPacker::EngineProfile::unityMetallicSmoothness;
             p.normalTarget = ChannelPacker::NormalConvention::directX;
         }},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GridforgePreset preset = inMode(c.mode);
        c.options(preset);
        // Each case gets an output folder of its own (out1, out2 and so on), so files left by an
        // earlier case cannot appear in the listing of a later one.
        const auto config = configuration(folder / ("out" + std::to_string(++run)),
                                           c.pattern.empty() ? preset.defaultNamingPattern() : c.pattern);
        const auto items = itemsOf(c.files);
        const auto job = std::make_shared<const std::vector<fs::path>>(c.files);
        // Three views of one case: what the plan promised, what process returned and what the
        // folder holds. Sets ignore order and duplicates; the order of names is tested in the mip
        // chain test below.
        std::set<std::string> planned, returned, onDisk;
        for (const auto& report : OutputPlanner::plan(preset, items, config, false))
            planned.insert(report.projectedFileNames.begin(), report.projectedFileNames.end());
        for (std::size_t i = 0; i < items.size(); ++i) {
            // The third argument is the item's position counted from 1 and the fourth is the
            // number of items. A pattern with {index} depends on the position.
            ProcessingContext context(UUID(), config, static_cast<std::int64_t>(i) + 1,
                                      static_cast<std::int64_t>(items.size()), nullptr, nullptr);
            context.jobSources = job;
            // A skip is normal for later set members and frames, and only the notSeamless kind of
            // TextureError is accepted. Any other exception type leaves the test body and fails
            // it.
            try {
                for (const auto& file : preset.process(items[i], context))
                    returned.insert(file.lexically_relative(config.outputDirectory).generic_string());
            } catch (const BatchSkip&) {
            } catch (const GridforgePreset::TextureError& error) {
                // A texture that does not tile fails, leaving its preview.
                EXPECT_EQ(error.kind(), GridforgePreset::TextureError::Kind::notSeamless) << error.what();
            }
        }
        // Recursive because the material mode writes into a subfolder; the folder itself is no
        // regular file and is left out. Paths are made relative with forward slashes, the form the
        // plan uses. A missing output folder would throw here, so every case must write something.
        for (const auto& entry : fs::recursive_directory_iterator(config.outputDirectory))
            if (entry.is_regular_file())
                onDisk.insert(entry.path().lexically_relative(config.outputDirectory).generic_string());
        // Without this, a plan and a run that both produced nothing would pass as equal.
        EXPECT_FALSE(planned.empty());
        EXPECT_EQ(onDisk, planned);
        // A failed item lists nothing; every other lists what it wrote.
        if (c.mode != Mode::tilingCheck || preset.fixSeams) {
            // Left out for the preview case alone: there process throws after writing the preview,
            // so nothing was returned while the plan and the folder both hold one file.
            EXPECT_EQ(returned, planned);
        }
    }
}

// A dry run lists every file a mip chain writes, level by level, as the run
// names them.
struct MipPlanCase {
    const char* name;
    GridforgePreset::OperationalMode::Value mode;
    // Size of the source image, before any rounding.
    int width, height;
    bool enforcePOT;
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of its
// raw bytes.
void PrintTo(const MipPlanCase& c, std::ostream* out) { *out << c.name; }

class TexturePlanMipChain : public ::testing::TestWithParam<MipPlanCase> {};

TEST_P(TexturePlanMipChain, ListsEachLevelTheRunWrites) {
    const MipPlanCase& c = GetParam();
    TemporaryDirectory folder;
    // The AO name lets the packing mode accept the file; the power of two mode takes any name, so
    // one source serves both.
    const fs::path map = writeImage(folder / "in/rock_AO.png", c.width, c.height, true);
    GridforgePreset preset;
    preset.operationalMode = c.mode;
    preset.enforcePOT = c.enforcePOT;
    preset.generateMipmaps = true;
    const auto config = configuration(folder / "out", preset.defaultNamingPattern());
    const auto items = itemsOf({map});
    const auto reports = OutputPlanner::plan(preset, items, config, false);
    ASSERT_EQ(reports.size(), 1u);
    const ProcessingContext context(UUID(), config, 1, 1, nullptr, nullptr);
    Texts written;
    // Collected in the order process returns them. The comparison below is between lists, so a
    // level that is present but out of place also fails.
    for (const auto& file : preset.process(items[0], context)) written.push_back(file.lexically_relative(config.outputDirectory).generic_string());
    EXPECT_EQ(reports[0].projectedFileNames, written);
}

// A 256 square gives levels 128, 64, 32 and 16. A base of 16 has no chain, since its first half
// would be 8, below the last level. The rows with enforcePOT off use unequal sides, 200x64 and
// 250x150, to test names that carry two different numbers.
INSTANTIATE_TEST_SUITE_P(
    Chains, TexturePlanMipChain,
    ::testing::Values(MipPlanCase{"PackedSquare256", GridforgePreset::OperationalMode::channelPackingORM, 256, 256, true},
                      MipPlanCase{"PackedWide", GridforgePreset::OperationalMode::channelPackingORM, 200, 64, false},
                      MipPlanCase{"PackedSixteenHasNoChain", GridforgePreset::OperationalMode::channelPackingORM, 16, 16, true},
                      MipPlanCase{"PowerOfTwoSquare256", GridforgePreset::OperationalMode::powerOfTwoEnforce, 256, 256, true},
                      MipPlanCase{"PowerOfTwoOddSides", GridforgePreset::OperationalMode::powerOfTwoEnforce, 250, 150, false}),
    tessary::testing::CaseName());

// Two "walk" sequences take their folders' names; where those are the same
// too ("act1/hero", "act2/hero") the run numbers the second, as planned.
TEST(TexturePlan, SequencesOfOneNameInTwoFoldersRunAsPlannedWithoutReplacingEachOther) {
    TemporaryDirectory folder;
    std::vector<fs::path> frames;
    // The act1 frames are items 0 to 2 and the act2 frames items 3 to 5, so reports 0 and 3 belong
    // to the two leads checked below.
    for (const char* character : {"act1/hero", "act2/hero"})
        for (int i = 1; i <= 3; ++i)
            frames.push_back(writeImage(folder / character / ("walk_" + std::to_string(i) + ".png"), 8, 8, true));
    GridforgePreset preset = inMode(Mode::spriteSheetAtlas);
    // Sheets are named after their frames: no pattern tells the two apart.
    const auto config = configuration(folder / "out", "{name}_{index}");
    const auto items = itemsOf(frames);

    const auto reports = OutputPlanner::plan(preset, items, config, false);
    EXPECT_EQ(reports[0].projectedFileNames, (Texts{"hero_walk_Atlas.png", "hero_walk_Atlas.json"}));
    // The number goes before the extension and is the same for the image and its data file, so the
    // pair stays recognisable.
    EXPECT_EQ(reports[3].projectedFileNames, (Texts{"hero_walk_Atlas (2).png", "hero_walk_Atlas (2).json"}));
    // Stops the test before an index past the end. Only the first of the two warnings is compared.
    ASSERT_EQ(reports[3].warnings.size(), 2u);
    EXPECT_EQ(reports[3].warnings[0], "hero_walk_Atlas.png is also written by walk_1.png; this one is written as "
                                      "hero_walk_Atlas (2).png; sheets are named after their frames, whatever the "
                                      "pattern: rename one of the sequences");
    // The clash is still reported although the planned names already differ after numbering.
    EXPECT_TRUE(OutputPlanner::hasCollisions(reports));

    std::set<std::string> planned, written;
    for (const auto& report : reports) planned.insert(report.projectedFileNames.begin(), report.projectedFileNames.end());
    // Created once, outside the loop, and handed to each item's context. The contexts are new for
    // every item, so this shared object is what lets the second sheet know that the first one's
    // names are taken.
    const auto names = std::make_shared<OutputNameClaims>();
    const auto job = std::make_shared<const std::vector<fs::path>>(frames);
    for (std::size_t i = 0; i < items.size(); ++i) {
        ProcessingContext context(UUID(), config, static_cast<std::int64_t>(i) + 1,
                                  static_cast<std::int64_t>(items.size()), nullptr, nullptr);
        context.outputNames = names;
        context.jobSources = job;
        try {
            for (const auto& file : preset.process(items[i], context))
                written.insert(file.lexically_relative(config.outputDirectory).generic_string());
        } catch (const BatchSkip&) {
        }
    }
    // Both sets should hold four names: an image and a data file for each sheet. If the second
    // sheet replaced the first, two would be missing from the written set.
    EXPECT_EQ(written, planned);
    // The second sheet's data file names its own sheet.
    EXPECT_NE(testing::readFile(folder / "out" / "hero_walk_Atlas (2).json").find("\"hero_walk_Atlas (2).png\""), std::string::npos);
    // The quotes are part of the searched text, so the whole JSON string must equal the sheet's
    // name; a longer path ending in it would not match.
    EXPECT_NE(testing::readFile(folder / "out" / "hero_walk_Atlas.json").find("\"hero_walk_Atlas.png\""), std::string::npos);
}

} // namespace
} // namespace tessary
