/*
 * Checks what the output planner promises for a whole batch: one report per item in input order,
 * warnings for files already on disk, and collisions between items. Each test names its items in a
 * temporary folder, plans them through planFiles or OutputPlanner::plan, and reads
 * projectedFileNames and warnings off the reports; hasCollisions then judges all the reports
 * together. No test here runs a preset, so the expected names are the planner's own answer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BatchPresets/Castwell/CastwellPreset.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "PlannerFixtures.h"
#include "TestSupport/StandInPreset.h"

namespace tessary {
namespace {

using namespace plannertest;
using testing::TemporaryDirectory;

// A preset of no known vertical.
class OtherPreset : public testing::StandInPreset<OtherPreset> {
public:
    // Lists wav, the type of the inputs it is given below, so an empty plan cannot be put down to
    // an unsupported extension.
    OtherPreset()
        : StandInPreset({.id = "other", .displayName = "Other", .verticalName = "Other", .supportedExtensions = {"wav"}}) {}
    std::vector<fs::path> process(const BatchItem&, const ProcessingContext&) override { return {}; }
};

TEST(OutputPlanner, ReportsCarryTheItemAndTheOutputFolder) {
    TemporaryDirectory folder;
    // Neither file is created: these reports follow from the paths, the preset and the
    // configuration.
    const auto items = itemsOf({folder / "a.wav", folder / "b.wav"});
    const auto reports = OutputPlanner::plan(CastwellPreset(), items, configuration(folder / "out", "{name}"), false);
    ASSERT_EQ(reports.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(reports[i].id, items[i].id);
        EXPECT_EQ(reports[i].sourcePath, items[i].sourcePath);
        EXPECT_EQ(reports[i].projectedDirectory, folder / "out");
    }
}

TEST(OutputPlanner, UnknownPresetAndEmptyBatch) {
    TemporaryDirectory folder;
    // The same path is given twice on purpose. Without projected names there is nothing to
    // compare, so even a duplicate brings no warning.
    const auto reports = planFiles(OtherPreset(), {folder / "a.wav", folder / "a.wav"}, folder / "out", "{name}");
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& report : reports) {
        EXPECT_TRUE(report.projectedFileNames.empty());
        EXPECT_TRUE(report.warnings.empty());
    }
    EXPECT_TRUE(planFiles(CastwellPreset(), {}, folder / "out", "{name}").empty());
    EXPECT_FALSE(OutputPlanner::hasCollisions({}));
}

TEST(OutputPlanner, ExistingFilesAreFlaggedOnlyWhenAsked) {
    TemporaryDirectory folder;
    folder.write("out/Print_Package/a.jpg", "old");
    // Writing a file below b.jpg makes b.jpg itself a directory, so the check has to ask whether
    // the path exists, not whether it is a regular file.
    folder.write("out/MLS_Web_Package/b.jpg/inside", "a folder of that name counts too");
    const fs::path a = writeImage(folder / "in/a.jpg", 8, 8);
    const fs::path b = writeImage(folder / "in/b.jpg", 8, 8);
    const EstavuePreset preset;

    // Each photo projects a print and a web file, but a.jpg exists only among the print files and
    // b.jpg only among the web files, so each report holds exactly one warning.
    const auto checked = planFiles(preset, {a, b}, folder / "out", "{name}", true);
    EXPECT_EQ(checked[0].warnings, Texts{"Print_Package/a.jpg already exists and will be replaced"});
    EXPECT_EQ(checked[1].warnings, Texts{"MLS_Web_Package/b.jpg already exists and will be replaced"});
    EXPECT_FALSE(OutputPlanner::hasCollisions(checked)) << "a replaced file is not a collision";

    // The old files are still on disk; only the flag differs.
    for (const auto& report : planFiles(preset, {a, b}, folder / "out", "{name}", false))
        EXPECT_TRUE(report.warnings.empty());
}

TEST(OutputPlanner, CollisionTakesPrecedenceOverAnExistingFile) {
    TemporaryDirectory folder;
    folder.write("out/Print_Package/same.jpg", "old");
    const fs::path a = writeImage(folder / "in/a.jpg", 8, 8);
    const fs::path b = writeImage(folder / "in/b.jpg", 8, 8);
    const fs::path c = writeImage(folder / "in/c.jpg", 8, 8);
    EstavuePreset preset;
    // With the web set off each photo projects a single file, so each report can hold at most one
    // collision.
    preset.exportWebPackage = false;
    // The pattern is plain text, so all three photos ask for same.jpg, which also exists on disk.
    // The exact lists below show that the collision warning stands alone, without the one about
    // replacing a file.
    const auto reports = planFiles(preset, {a, b, c}, folder / "out", "same", true);
    ASSERT_EQ(reports.size(), 3u);
    const std::string tail = "; add {index} or {name} to the pattern";
    // The first writer keeps its name and is told only of the next writer, b.jpg, not of c.jpg.
    // The later writers both name the first one, a.jpg.
    EXPECT_EQ(reports[0].warnings, Texts{"Print_Package/same.jpg is also written by b.jpg" + tail});
    // The later writers get the numbers the run gives them, and say so.
    EXPECT_EQ(reports[1].projectedFileNames, Texts{"Print_Package/same (2).jpg"});
    EXPECT_EQ(reports[2].projectedFileNames, Texts{"Print_Package/same (3).jpg"});
    EXPECT_EQ(reports[1].warnings, Texts{"Print_Package/same.jpg is also written by a.jpg; this one is written as "
                                         "Print_Package/same (2).jpg" + tail});
    EXPECT_EQ(reports[2].warnings, Texts{"Print_Package/same.jpg is also written by a.jpg; this one is written as "
                                         "Print_Package/same (3).jpg" + tail});
    EXPECT_TRUE(OutputPlanner::hasCollisions(reports));
}

TEST(OutputPlanner, KeysAreStandardizedPathsComparedCaseSensitively) {
    TemporaryDirectory folder;
    const fs::path a = writeImage(folder / "in/a.jpg", 8, 8);
    const fs::path b = writeImage(folder / "in/B.jpg", 8, 8);
    EstavuePreset preset;
    preset.exportWebPackage = false;
    EXPECT_FALSE(OutputPlanner::hasCollisions(planFiles(preset, {a, b}, folder / "out", "{name}")));
    // The same folder written two ways is one folder.
    const auto reports = planner::plan(preset, itemsOf({a, a}),
                                       configuration(folder / "out/./x/..", "{address}"), false, facts(true, true));
    // {address} comes from the preset and not from the photo, so both items project one name, and
    // the detour through . and x/.. in the output folder does not hide that.
    EXPECT_TRUE(OutputPlanner::hasCollisions(reports));
}

} // namespace
} // namespace tessary
