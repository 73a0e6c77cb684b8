/*
 * Checks the plan for real-estate photos: which files each setting adds, how exposure brackets
 * fold into one delivered photo, and which entries count for collisions and existing files. Most
 * tests write small images, set up an EstavuePreset and compare the reports' entries and warnings
 * as exact, ordered lists. The last test also runs the preset on the same items and configuration
 * and compares the files it returns with the plan, so a change to naming in either place must be
 * made in both.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "BatchPresets/Estavue/EstavuePreset.h"
#include "PlannerFixtures.h"

namespace tessary {
namespace {

using namespace plannertest;
using testing::TemporaryDirectory;

// Must match the planner's text to the letter. It describes a folder with a note rather than
// naming one file, which is why it can appear in several reports without clashing.
const std::string kClipLine = "Reveal_Clips/ (a before/after video for each visibly changed photo)";

TEST(PhotoPlan, EntriesAndWarningsByTable) {
    // The entries and warnings are compared as whole vectors, so an extra, missing or reordered
    // line fails the case.
    struct Case {
        const char* name;
        std::string pattern;
        std::function<void(EstavuePreset&)> set;
        Texts entries;
        Texts warnings;
    };
    // The default address, 1042_Maple_Lane, followed by the first item's index padded to two
    // digits by {index:02}.
    const std::string A = "1042_Maple_Lane_01";
    const std::vector<Case> cases{
        {"defaults", "{address}_{index:02}_{size}", [](EstavuePreset&) {},
         {"Print_Package/" + A + "_Print.jpg", "MLS_Web_Package/" + A + "_Web.jpg"}, {}},
        {"zillow folder", "{address}_{index:02}_{size}", [](EstavuePreset& p) { p.setPortal(EstavuePreset::Portal::zillow); },
         {"Print_Package/" + A + "_Print.jpg", "Zillow_Package/" + A + "_Web.jpg"}, {}},
        {"custom portal writes the MLS folder", "{name}",
         [](EstavuePreset& p) {
             // The custom portal has no folder of its own and shares the MLS one. With the print
             // set off, that web file is the only entry.
             p.setPortal(EstavuePreset::Portal::custom);
             p.exportPrintPackage = false;
         },
         {"MLS_Web_Package/IMG_7.jpg"}, {}},
        {"{size} names the twilight file itself", "{address}_{index:02}_{size}",
         [](EstavuePreset& p) { p.twilight = true; },
         {"Print_Package/" + A + "_Print.jpg", "MLS_Web_Package/" + A + "_Web.jpg",
          "Twilight/" + A + "_Twilight.jpg (outdoor photos only)"},
         {}},
        {"without {size} the twilight file gets its suffix", "{name}", [](EstavuePreset& p) { p.twilight = true; },
         {"Print_Package/IMG_7.jpg", "MLS_Web_Package/IMG_7.jpg", "Twilight/IMG_7_Twilight.jpg (outdoor photos only)"},
         {}},
        {"both sets off, twilight and clip on", "{name}",
         [](EstavuePreset& p) {
             // Turning both sets off brings a warning but does not empty the plan: the twilight
             // file and the clip are still projected.
             p.exportPrintPackage = false;
             p.exportWebPackage = false;
             p.twilight = true;
             p.revealClip = true;
         },
         {"Twilight/IMG_7_Twilight.jpg (outdoor photos only)", kClipLine}, {"Both output sets are turned off"}},
        {"merging on, no bracket in the folder", "{name}", [](EstavuePreset& p) { p.mergeBrackets = true; },
         {"Print_Package/IMG_7.jpg", "MLS_Web_Package/IMG_7.jpg"}, {}},
    };
    TemporaryDirectory folder;
    // A lone photo without capture data, so the merging case finds no bracket and must plan it
    // like any other photo.
    const fs::path photo = writeImage(folder / "in/IMG_7.jpg", 8, 8);
    for (const auto& c : cases) {
        // A fresh preset for each case, since the setters change it and would otherwise carry over
        // into the next row.
        EstavuePreset preset;
        c.set(preset);
        const auto reports = planFiles(preset, {photo}, folder / "out", c.pattern);
        ASSERT_EQ(reports.size(), 1u) << c.name;
        EXPECT_EQ(reports[0].projectedFileNames, c.entries) << c.name;
        EXPECT_EQ(reports[0].warnings, c.warnings) << c.name;
    }
}

TEST(PhotoPlan, BracketLeadProjectsAndOtherFramesAreSkipped) {
    TemporaryDirectory folder;
    // Three exposures, 1/1000, 1/250 and 1/60 of a second, with capture times at most one second
    // apart.
    const std::vector<fs::path> frames = writeThreeFrameBracket(folder / "in");
    EstavuePreset preset;
    preset.mergeBrackets = true;
    const auto reports = planFiles(preset, frames, folder / "out", "{name}");
    ASSERT_EQ(reports.size(), 3u);
    // The lead frame's report carries both the merge note and the files, named after a.jpg.
    EXPECT_EQ(reports[0].warnings, Texts{"Merges 3 exposures into one photo"});
    EXPECT_EQ(reports[0].projectedFileNames, (Texts{"Print_Package/a.jpg", "MLS_Web_Package/a.jpg"}));
    // The other frames keep their reports, so reports still line up with the items, but they
    // project nothing and name the lead that absorbed them.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE(reports[i].projectedFileNames.empty()) << i;
        EXPECT_EQ(reports[i].warnings, Texts{"Skipped: merged into a.jpg's bracket"}) << i;
    }

    // The same files with merging off are three separate photos, each with a print and a web file.
    preset.mergeBrackets = false;
    const auto separate = planFiles(preset, frames, folder / "out", "{name}");
    for (const auto& report : separate) EXPECT_EQ(report.projectedFileNames.size(), 2u);
}

// The plan follows the run: the earliest given frame of a bracket leads, and
// the delivered photos are numbered in turn.
TEST(PhotoPlan, BracketsGivenInPartLedByTheEarliestGivenFrameAndNumberedInTurn) {
    TemporaryDirectory folder;
    const std::vector<fs::path> frames = writeThreeFrameBracket(folder / "in");
    const fs::path single = writeImage(folder / "in/d.jpg", 8, 8);
    EstavuePreset preset;
    preset.mergeBrackets = true;
    preset.exportWebPackage = false;

    // a.jpg lies in the same folder but is not in the batch, so b.jpg leads. {total} counts
    // delivered photos and not input files: two frames make one photo, hence 01_of_1.
    const auto partial = planFiles(preset, {frames[1], frames[2]}, folder / "out", "{name}_{index:02}_of_{total}");
    ASSERT_EQ(partial.size(), 2u);
    EXPECT_EQ(partial[0].projectedFileNames, Texts{"Print_Package/b_01_of_1.jpg"});
    EXPECT_EQ(partial[1].warnings, Texts{"Skipped: merged into b.jpg's bracket"});

    // Four inputs deliver two photos. The single d.jpg is the fourth item but the second delivery,
    // so it gets 02_of_2, while its report stays at position 3.
    const auto whole = planFiles(preset, {frames[0], frames[1], frames[2], single}, folder / "out", "{name}_{index:02}_of_{total}");
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_EQ(whole[0].projectedFileNames, Texts{"Print_Package/a_01_of_2.jpg"});
    EXPECT_EQ(whole[3].projectedFileNames, Texts{"Print_Package/d_02_of_2.jpg"});
}

TEST(PhotoPlan, SharedClipLineIsListedButNeverCollides) {
    TemporaryDirectory folder;
    EstavuePreset preset;
    preset.revealClip = true;
    const auto reports = planFiles(preset, {writeImage(folder / "in/a.jpg", 8, 8), writeImage(folder / "in/b.jpg", 8, 8)},
                                   folder / "out", preset.defaultNamingPattern());
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& report : reports) {
        // The clip line comes after the photo's own files, so back() finds it.
        EXPECT_EQ(report.projectedFileNames.back(), kClipLine);
        EXPECT_TRUE(report.warnings.empty());
    }
    // Both reports hold the identical line, and that alone must not count as two writers of one
    // file.
    EXPECT_FALSE(OutputPlanner::hasCollisions(reports));
}

TEST(PhotoPlan, NotedTwilightEntryIsCheckedByItsFileName) {
    TemporaryDirectory folder;
    EstavuePreset preset;
    preset.twilight = true;
    // The entry reads "Twilight/a_Twilight.jpg (outdoor photos only)". The note has to be taken
    // off before the path is looked up, or this file would never be found.
    folder.write("out/Twilight/a_Twilight.jpg", "old");
    const fs::path a = writeImage(folder / "in/a.jpg", 8, 8);
    const auto existing = planFiles(preset, {a}, folder / "out", "{name}", true);
    EXPECT_EQ(existing[0].warnings, Texts{"Twilight/a_Twilight.jpg already exists and will be replaced"});

    // Two folders' photos of one name: the twilight file is a collision too.
    const fs::path other = writeImage(folder / "in2/a.jpg", 8, 8);
    // The print and web names of the two photos clash as well, so the twilight warning is picked
    // out by its text instead of comparing the whole list.
    const auto clash = planFiles(preset, {a, other}, folder / "out", "{name}", false);
    EXPECT_EQ(warningsWith(clash[0], "Twilight/a_Twilight.jpg is also written by a.jpg").size(), 1u);
    EXPECT_TRUE(OutputPlanner::hasCollisions(clash));
}

// The strongest check of the planner: a run writes exactly what it projects.
TEST(PhotoPlan, RunWritesExactlyWhatThePlanProjects) {
    TemporaryDirectory folder;
    // One landscape and one portrait photo, so the names are checked against the run for both
    // shapes.
    const std::vector<fs::path> photos{writeImage(folder / "in/IMG_1.jpg", 96, 64, true),
                                       writeImage(folder / "in/IMG_2.jpg", 64, 96, true)};
    const std::vector<std::pair<std::string, std::function<void(EstavuePreset&)>>> cases{
        {"{address}_{index:02}_{size}", [](EstavuePreset&) {}},
        {"{name}", [](EstavuePreset& p) { p.setPortal(EstavuePreset::Portal::airbnb); }},
        {"{name}-{index}", [](EstavuePreset& p) { p.exportPrintPackage = false; }},
    };
    int run = 0;
    for (const auto& [pattern, set] : cases) {
        SCOPED_TRACE(pattern);
        // Gives each case its own output folder, out1 to out3, so no run meets files left by an
        // earlier one.
        ++run;
        EstavuePreset preset;
        preset.autoStraightenVerticals = false;
        set(preset);
        const auto config = configuration(folder / ("out" + std::to_string(run)), pattern);
        const auto items = itemsOf(photos);
        const auto reports = OutputPlanner::plan(preset, items, config, false);
        // Sets, because the order in which files are written does not matter here. They would also
        // hide a name planned twice; collisions are covered by other tests.
        std::set<std::string> planned, written;
        for (const auto& report : reports) planned.insert(report.projectedFileNames.begin(), report.projectedFileNames.end());
        for (std::size_t i = 0; i < items.size(); ++i) {
            // The run must number the items as the plan does: i = 0 becomes index 1, and the total
            // is 2. A count from zero would make {index:02} differ between the two.
            const ProcessingContext context(UUID(), config, static_cast<std::int64_t>(i) + 1,
                                            static_cast<std::int64_t>(items.size()), nullptr, nullptr);
            // process returns full paths, while the plan holds paths below the output folder with
            // forward slashes, so both are brought to that form. Only the files process returns
            // are seen; the folder itself is not listed.
            for (const auto& file : preset.process(items[i], context))
                written.insert(file.lexically_relative(config.outputDirectory).generic_string());
        }
        // Equality works both ways: a returned file that was not planned fails the test, and so
        // does a planned file that was not returned.
        EXPECT_EQ(written, planned);
    }
}

} // namespace
} // namespace tessary
