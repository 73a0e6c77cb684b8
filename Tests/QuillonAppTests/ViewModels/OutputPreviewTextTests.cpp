/*
 * Pins the wording of the output preview and the snapshot its planning starts from. The text tests
 * call the text functions directly with made-up reports, folders and preset names, so they need no
 * view model. The plan input tests launch a view model from the harness, change its queue,
 * pattern, configuration or preferences through the setters, and then read what planInput returns.
 * Since planInput copies that state, a later change shows up only in a new call.
 */
#include <gtest/gtest.h>

#include "BatchUITests/Support/QtPrinters.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"
#include "QuillonApp/ViewModels/OutputPreviewText.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"

namespace tessary::ui {
namespace {

namespace text = output_preview;
using S = ProcessingStatus;
using testing::item;

// Gives the report a random id and the fixed output folder "/out", so a case states just the
// source, the projected names and, where wanted, the warnings.
SimulatedItemReport report(const char* source, std::vector<std::string> files, std::vector<std::string> warnings = {}) {
    return SimulatedItemReport{UUID::random(), source, std::move(files), "/out", std::move(warnings)};
}

// --- Fixed texts ---------------------------------------------------------------------------

TEST(OutputPreviewText, FixedTextsAreTheProgramsOwn) {
    EXPECT_EQ(text::title(), QStringLiteral("Output Preview"));
    EXPECT_EQ(text::planningText(), QStringLiteral("Working out file names\u2026"));
    EXPECT_EQ(text::emptyText(), QStringLiteral("Nothing is waiting to run."));
    EXPECT_EQ(text::collisionText(),
              QStringLiteral("Some files would overwrite each other. Add {index} or {name} to the naming pattern."));
}

// --- The file count ------------------------------------------------------------------------

struct CountCase {
    // Becomes the last part of the test's name through the lambda at the instantiation. GoogleTest
    // needs these names to be unique and without spaces or dashes.
    const char* name;
    std::vector<SimulatedItemReport> reports;
    const char* expected;
};

class OutputPreviewFileCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(OutputPreviewFileCount, CountsEveryProjectedNameWithoutGrouping) {
    EXPECT_EQ(text::fileCountText(GetParam().reports), QString::fromUtf8(GetParam().expected));
}

// Each report made here has two files, so a count of 600 leads to the 1200 files its case expects.
std::vector<SimulatedItemReport> manyReports(int count) {
    std::vector<SimulatedItemReport> made;
    for (int i = 0; i < count; ++i) made.push_back(report("/in/a.jpg", {"a_web.jpg", "a_print.jpg"}));
    return made;
}

// The sum runs over file names, not over reports or warnings: SumsOverReports has 2 + 0 + 1 = 3
// files, and the warning on c.jpg adds nothing. A single file still reads "1 files", because the
// text has no singular form.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputPreviewFileCount,
    ::testing::Values(CountCase{"NoReports", {}, "0 files"},
                      CountCase{"OneReportWithoutFiles", {report("/in/a.jpg", {})}, "0 files"},
                      CountCase{"OneFileStaysPlural", {report("/in/a.jpg", {"a_01.jpg"})}, "1 files"},
                      CountCase{"SumsOverReports",
                                {report("/in/a.jpg", {"a_web.jpg", "a_print.jpg"}), report("/in/b.jpg", {}),
                                 report("/in/c.jpg", {"c_web.jpg"}, {"c_web.jpg already exists and will be replaced"})},
                                "3 files"},
                      CountCase{"ThousandsHaveNoSeparator", manyReports(600), "1200 files"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- The destination line -------------------------------------------------------------------

struct DestinationCase {
    const char* name;
    const char* folder;
    // When true, the line gains a subfolder made of the literal text <date>, a space and the
    // preset name. When false the preset plays no part, which is why Castwell is missing from its
    // expected text.
    bool dated;
    const char* preset;
    // Decoded as UTF-8 in the test, which matters for the folder with ë and €.
    const char* expected;
};

class OutputPreviewDestination : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(OutputPreviewDestination, NamesTheFolderTheRunWritesInto) {
    const DestinationCase& c = GetParam();
    EXPECT_EQ(text::destinationText(c.folder, c.dated, c.preset), QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputPreviewDestination,
    ::testing::Values(
        DestinationCase{"Plain", "/home/ana/Downloads/BatchOutput", false, "Estavue Pro",
                        "Into /home/ana/Downloads/BatchOutput"},
        DestinationCase{"DatedRunFolder", "/home/ana/Downloads/BatchOutput", true, "Estavue Pro",
                        "Into /home/ana/Downloads/BatchOutput/<date> Estavue Pro"},
        DestinationCase{"DatedWithAnotherPreset", "/srv/out", true, "Gridforge Express",
                        "Into /srv/out/<date> Gridforge Express"},
        DestinationCase{"NonAsciiFolder", "/home/zoë/Ausgabe €", false, "Castwell", "Into /home/zoë/Ausgabe €"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- Row texts ------------------------------------------------------------------------------

TEST(OutputPreviewText, RowsShowTheSourcesNameAndEachFileBehindAnArrowAsGiven) {
    // The source loses its folders, while a projected line keeps them: "Web/" stays in front of
    // kitchen_01.jpg.
    EXPECT_EQ(text::sourceName(report("/home/ana/Shoot/kitchen.jpg", {})), QStringLiteral("kitchen.jpg"));
    EXPECT_EQ(text::projectedLine("Web/kitchen_01.jpg"), QStringLiteral("\u2192 Web/kitchen_01.jpg"));
    // Descriptive entries pass through untouched.
    EXPECT_EQ(text::projectedLine("Print (only when the photo is large enough)"),
              QStringLiteral("\u2192 Print (only when the photo is large enough)"));
}

// --- What the planner is handed -------------------------------------------------------------

TEST(OutputPreviewPlanInput, TakesThePendingAndFailedItemsInQueueOrderWithTheLivePattern) {
    // Declared before the model so that the harness is destroyed after it.
    testing::ViewModelHarness platform;
    auto model = platform.launch();
    // One item per status, with the failed one ahead of the pending one. The expected order b, d
    // therefore shows that items keep their queue positions and are not grouped by status.
    model->setQueueItems({item("a.jpg", S::completed), item("b.jpg", S::failed), item("c.jpg", S::processing),
                          item("d.jpg", S::pending), item("e.jpg", S::skipped), item("f.jpg", S::cancelled)});
    // The live pattern and the one inside the configuration are made to differ. Storing the
    // configuration must not replace the live pattern, and planInput has to write the live one
    // into the configuration it hands over.
    model->namingPattern().set("{name}_mine");
    BatchConfiguration configuration = model->configuration();
    configuration.namingPattern = "{name}_stale";
    configuration.outputDirectory = "/srv/out";
    model->setConfiguration(configuration);

    const text::PlanInput input = text::planInput(*model);
    // An assertion rather than an expectation, since the next lines index the items and must not
    // run on a shorter list.
    ASSERT_EQ(input.items.size(), 2u);
    EXPECT_EQ(input.items[0].sourcePath.filename(), "b.jpg");
    EXPECT_EQ(input.items[1].sourcePath.filename(), "d.jpg");
    EXPECT_EQ(input.configuration.namingPattern, "{name}_mine");
    EXPECT_EQ(input.configuration.outputDirectory, "/srv/out");
    ASSERT_NE(input.preset, nullptr);
    EXPECT_EQ(input.preset->displayName(), "Estavue Pro");

    // A copy: later changes of the view model do not reach it.
    model->clearAllQueue();
    model->namingPattern().set("{name}_later");
    EXPECT_EQ(input.items.size(), 2u);
    EXPECT_EQ(input.configuration.namingPattern, "{name}_mine");
}

TEST(OutputPreviewPlanInput, LooksForExistingFilesOnlyWithoutDatedRunFolders) {
    testing::ViewModelHarness platform;
    auto model = platform.launch();
    // Preferences as launched have dated run folders off, so the first call asks for the check.
    // The second call below reads the preferences anew and gets the opposite answer.
    EXPECT_TRUE(text::planInput(*model).checkExistingFiles);
    AppPreferences preferences = model->preferences();
    preferences.datedRunFolders = true;
    model->setPreferences(preferences);
    EXPECT_FALSE(text::planInput(*model).checkExistingFiles);
}

} // namespace
} // namespace tessary::ui
