// Texture sets as they come from material libraries, glTF exports and game
// data: each job is planned and then run item by item as the queue runs it
// (one set of output names, every item knowing the job's files), and the run
// must write exactly what the plan lists.
#include "BatchCore/Engine/OutputNameClaims.h"
#include "BatchCore/Models/BatchSkip.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchPresetsTests/GridforgeTestSupport.h"
#include "PlannerFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tessary {
namespace {

namespace fs = std::filesystem;
using Mode = GridforgePreset::OperationalMode;
using Texts = std::vector<std::string>;
using testing::TemporaryDirectory;

struct ItemResult {
    Texts planned;         // file names the dry run lists
    Texts planWarnings;    // and its warnings
    Texts written;         // file names the run wrote
    std::string skipped;   // the run's reason, when it skipped the item
    Texts logsAndWarnings; // the run's log and warning lines
};

// Plans the job, then runs its items in order as one job of the queue.
std::vector<ItemResult> planAndRun(const GridforgePreset& preset, const std::vector<fs::path>& files,
                                   const fs::path& output) {
    const auto config = plannertest::configuration(output, preset.defaultNamingPattern());
    const auto items = plannertest::itemsOf(files);
    const auto reports = OutputPlanner::plan(preset, items, config, false);
    const auto names = std::make_shared<OutputNameClaims>();
    const auto job = std::make_shared<const std::vector<fs::path>>(files);
    std::vector<ItemResult> results(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        ItemResult& result = results[i];
        result.planned = reports[i].projectedFileNames;
        result.planWarnings = reports[i].warnings;
        const auto keep = [&result](const std::string& line) { result.logsAndWarnings.push_back(line); };
        ProcessingContext context(UUID(), config, static_cast<std::int64_t>(i) + 1,
                                  static_cast<std::int64_t>(items.size()), nullptr, keep, keep);
        context.outputNames = names;
        context.jobSources = job;
        GridforgePreset copy = preset;
        try {
            for (const auto& file : copy.process(items[i], context))
                result.written.push_back(file.lexically_relative(output).generic_string());
        } catch (const BatchSkip& skip) {
            result.skipped = skip.reason();
        }
    }
    return results;
}

Texts allWritten(const std::vector<ItemResult>& results) {
    Texts all;
    for (const auto& result : results) all.insert(all.end(), result.written.begin(), result.written.end());
    return all;
}

bool mentions(const Texts& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

fs::path grey(const fs::path& file, int value = 128) { return testing::writeGrey(file, 8, 8, value); }

// A normal map pointing up and a little right, so a flip shows in green.
fs::path normalMap(const fs::path& file) {
    return testing::writeImage(testing::makeImage(8, 8, 3, [](int, int, int c) { return c == 0 ? 140 : c == 1 ? 100 : 250; }),
                               file);
}

// glTF material sets are OpenGL by the glTF standard: a normal map whose name
// states no convention is left as it is there, and flipped only elsewhere.
TEST(GridforgeMaterialSets, GltfNormalMapsAreOpenGL) {
    struct Case {
        const char* name;
        std::vector<std::string> companions;
        const char* normal;
        ChannelPacker::NormalConvention target;
        Texts written; // empty: skipped
        const char* skipText;
    };
    const auto gl = ChannelPacker::NormalConvention::openGL;
    const auto dx = ChannelPacker::NormalConvention::directX;
    const std::vector<Case> cases{
        {"scene beside", {"Helmet.gltf"}, "Helmet_normal.png", gl, {}, "a glTF set's normal maps are OpenGL"},
        {"binary scene beside", {"Helmet.glb"}, "Helmet_normal.png", gl, {}, "a glTF set's normal maps are OpenGL"},
        {"ORM beside", {"Helmet_ORM.png"}, "Helmet_normal.png", gl, {}, "a glTF set's normal maps are OpenGL"},
        {"metallicRoughness beside", {"Helmet_metallicRoughness.png"}, "Helmet_normal.png", gl, {}, "OpenGL"},
        {"to DirectX from a glTF set", {"Helmet.gltf"}, "Helmet_normal.png", dx, {"Helmet_NormalDX.png"}, nullptr},
        {"stated DirectX in a glTF set", {"Helmet.gltf"}, "Helmet_normal_dx.png", gl, {"Helmet_NormalGL.png"}, nullptr},
        {"no glTF sign", {"Bricks_Roughness.png"}, "Bricks_normal.png", gl, {"Bricks_NormalGL.png"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        for (const std::string& companion : c.companions)
            companion.ends_with(".png") ? (void)grey(folder / "in" / companion) : (void)folder.write("in/" + companion, "{}");
        const fs::path normal = normalMap(folder / "in" / c.normal);
        GridforgePreset preset = testing::presetIn(Mode::normalMapConvert);
        preset.normalTarget = c.target;
        const auto results = planAndRun(preset, {normal}, folder / "out");
        EXPECT_EQ(results[0].planned, c.written);
        EXPECT_EQ(results[0].written, c.written);
        if (c.skipText) {
            EXPECT_TRUE(mentions(results[0].planWarnings, c.skipText));
            EXPECT_NE(results[0].skipped.find(c.skipText), std::string::npos) << results[0].skipped;
        }
    }
}

// "concrete3-roughness.png" and a folder of bare "ao.jpg", "roughness.jpg"
// are material sets like any other.
TEST(GridforgeMaterialSets, HyphenatedAndBareMapNamesPackAsOneSet) {
    struct Case {
        const char* name;
        std::vector<std::string> maps; // the lead first
        Texts written;
    };
    const std::vector<Case> cases{
        {"hyphens", {"concrete3-ao.png", "concrete3-roughness.png", "concrete3-metallic.png"}, {"concrete3_ORM_8x8.png"}},
        {"hyphens and a size", {"wall-ao-1024.png", "wall-roughness-1024.png"}, {"wall-1024_ORM_8x8.png"}},
        {"bare names in a material folder", {"Crate/ao.jpg", "Crate/roughness.jpg", "Crate/metallic.jpg"}, {"Crate_ORM_8x8.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        std::vector<fs::path> files;
        for (const std::string& map : c.maps) files.push_back(grey(folder / "in" / map));
        const auto results = planAndRun(testing::presetIn(Mode::channelPackingORM), files, folder / "out");
        EXPECT_EQ(results[0].planned, c.written);
        EXPECT_EQ(allWritten(results), c.written);
        for (std::size_t i = 1; i < results.size(); ++i) EXPECT_NE(results[i].skipped, "") << c.maps[i];
    }
}

// Two maps of one channel used to make two packed files, "Crate_ORM_8x8.png"
// and "Crate_ORM_8x8 (2).png". One is packed, and both the lead and the
// left-out map say which map was left out and why.
TEST(GridforgeMaterialSets, TwoMapsOfOneChannelMakeOnePackedFile) {
    struct Case {
        const char* name;
        ChannelPacker::EngineProfile profile;
        std::vector<std::string> maps;
        std::string packed;
        std::string kept;
        std::string leftOut;
    };
    const std::vector<Case> cases{
        {"two roughness maps", ChannelPacker::EngineProfile::unrealORM,
         {"Crate_Roughness.png", "Crate_Rough.png", "Crate_Metallic.png"}, "Crate_ORM_8x8.png", "Crate_Rough.png",
         "Crate_Roughness.png"},
        {"two smoothness maps", ChannelPacker::EngineProfile::unityHDRPMaskMap,
         {"Crate_Smoothness.png", "Crate_Glossiness.png"}, "Crate_MaskMap_8x8.png", "Crate_Glossiness.png",
         "Crate_Smoothness.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        std::vector<fs::path> files;
        for (const std::string& map : c.maps) files.push_back(grey(folder / "in" / map));
        GridforgePreset preset = testing::presetIn(Mode::channelPackingORM);
        preset.engineProfile = c.profile;
        const auto results = planAndRun(preset, files, folder / "out");

        EXPECT_EQ(allWritten(results), Texts{c.packed});
        Texts planned;
        for (const auto& result : results) planned.insert(planned.end(), result.planned.begin(), result.planned.end());
        EXPECT_EQ(planned, Texts{c.packed});

        const std::string reason = c.leftOut + " was left out: " + c.kept + " is also a";
        for (std::size_t i = 0; i < results.size(); ++i) {
            SCOPED_TRACE(c.maps[i]);
            const bool isLead = !results[i].written.empty();
            const bool isLeftOut = c.maps[i] == c.leftOut;
            if (isLead) {
                EXPECT_TRUE(mentions(results[i].planWarnings, reason));
                EXPECT_TRUE(mentions(results[i].logsAndWarnings, reason));
            }
            if (isLeftOut) {
                EXPECT_TRUE(mentions(results[i].planWarnings, reason));
                EXPECT_TRUE(results[i].skipped.starts_with(reason)) << results[i].skipped;
            }
        }
    }
}

// Thirteen creatures each with a "walk" sequence made "walk_Atlas.png" to
// "walk_Atlas (13).png". Sequences whose names collide in a job take their
// folder's name too, in the plan as in the run; a name no other sequence has
// stays plain.
TEST(GridforgeMaterialSets, CollidingSequenceNamesTakeTheirFolders) {
    TemporaryDirectory folder;
    std::vector<fs::path> frames;
    const auto addSequence = [&](const std::string& creature, const std::string& sequence) {
        for (int i = 0; i < 2; ++i)
            frames.push_back(testing::writeImage(
                testing::makeImage(6, 6, 4, [i](int x, int, int c) { return c == 3 ? 255 : 40 * x + 60 * i; }),
                folder / "creatures" / creature / (sequence + "-" + std::to_string(i) + ".png")));
    };
    for (const char* creature : {"mrbomb", "snowball", "spiky"}) addSequence(creature, "walk");
    addSequence("spiky", "jump");

    const auto results = planAndRun(testing::presetIn(Mode::spriteSheetAtlas), frames, folder / "out");
    const std::vector<std::pair<std::size_t, Texts>> leads{
        {0, {"mrbomb_walk_Atlas.png", "mrbomb_walk_Atlas.json"}},
        {2, {"snowball_walk_Atlas.png", "snowball_walk_Atlas.json"}},
        {6, {"jump_Atlas.png", "jump_Atlas.json"}},
        {4, {"spiky_walk_Atlas.png", "spiky_walk_Atlas.json"}},
    };
    Texts expectedAll;
    for (const auto& [index, names] : leads) {
        SCOPED_TRACE(frames[index].string());
        EXPECT_EQ(results[index].planned, names);
        std::set<std::string> written(results[index].written.begin(), results[index].written.end());
        EXPECT_EQ(written, std::set<std::string>(names.begin(), names.end()));
        EXPECT_TRUE(results[index].planWarnings.empty());
    }
    // The animation inside keeps the sequence's own name; the sheet it names is the file's.
    const std::string data = testing::readFile(folder / "out" / "mrbomb_walk_Atlas.json");
    EXPECT_NE(data.find("\"mrbomb_walk_Atlas.png\""), std::string::npos);
    EXPECT_NE(data.find("\"walk\""), std::string::npos);
}

} // namespace
} // namespace tessary
