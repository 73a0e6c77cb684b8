// Which menu-bar items are enabled for a state of the view model, and which
// vertical the picker checks.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "QuillonApp/ViewModels/MenuCommandState.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"

namespace tessary::ui::testing {
namespace {

using Status = ProcessingStatus;

// Ties a command to the text used in the expected sets, so a failed comparison lists readable
// names.
struct Named {
    MenuCommand command;
    const char* name;
};
// Kept by hand: disabledIn looks at nothing else, so a command missing here is never checked by
// the enabling cases. A new menu command needs its entry in this list.
const std::vector<Named> everyCommand{
    {MenuCommand::addFiles, "addFiles"},
    {MenuCommand::settings, "settings"},
    {MenuCommand::quit, "quit"},
    {MenuCommand::runBatch, "runBatch"},
    {MenuCommand::cancelBatch, "cancelBatch"},
    {MenuCommand::previewFirstFile, "previewFirstFile"},
    {MenuCommand::quickSetup, "quickSetup"},
    {MenuCommand::starterMaterials, "starterMaterials"},
    {MenuCommand::retryFailed, "retryFailed"},
    {MenuCommand::quickLookSelection, "quickLookSelection"},
    {MenuCommand::removeSelection, "removeSelection"},
    {MenuCommand::clearFinished, "clearFinished"},
    {MenuCommand::showOutputFolder, "showOutputFolder"},
    {MenuCommand::exportReportCSV, "exportReportCSV"},
    {MenuCommand::exportReportJSON, "exportReportJSON"},
    {MenuCommand::vertical, "vertical"},
    {MenuCommand::about, "about"},
    {MenuCommand::checkForUpdates, "checkForUpdates"},
};

// Asks isEnabled about each listed command and collects the names it refuses. An empty set means
// that everything listed is enabled.
std::set<std::string> disabledIn(const MenuCommandState& state) {
    std::set<std::string> disabled;
    for (const Named& entry : everyCommand)
        if (!isEnabled(entry.command, state)) disabled.insert(entry.name);
    return disabled;
}

// --- Enabling -------------------------------------------------------------------------

struct EnablingCase {
    const char* name;
    MenuCommandState state;
    std::set<std::string> disabled; // every other command is enabled
};

void PrintTo(const EnablingCase& c, std::ostream* out) { *out << c.name; }

class MenuEnabling : public ::testing::TestWithParam<EnablingCase> {};

// Comparing whole sets checks both directions: a command wrongly disabled fails the case just as
// one wrongly enabled does.
TEST_P(MenuEnabling, DisablesExactlyTheItemsWhoseConditionHolds) {
    EXPECT_EQ(disabledIn(GetParam().state), GetParam().disabled);
}

// What an empty queue without a run or a report disables. The two exports are in it only for want
// of a report, which is why the case after a run lists the other six.
const std::set<std::string> queueAndReportItems{"runBatch",           "cancelBatch",     "previewFirstFile",
                                                "retryFailed",        "quickLookSelection", "removeSelection",
                                                "exportReportCSV",    "exportReportJSON"};

// Fields a case leaves out keep their defaults, which describe an empty queue with no selection.
// Previewing needs only a queue that is not empty, so with completed items alone it stays enabled
// while running a batch does not. A run in progress enables cancelling and blocks both running and
// retrying, even with four runnable and two failed items.
INSTANTIATE_TEST_SUITE_P(
    States, MenuEnabling,
    ::testing::Values(
        // Right after launch: nothing queued, no run, no report.
        EnablingCase{"EmptyQueueAtLaunch", {}, queueAndReportItems},
        EnablingCase{"EmptyQueueAfterARun",
                     {.hasReport = true},
                     {"runBatch", "cancelBatch", "previewFirstFile", "retryFailed", "quickLookSelection",
                      "removeSelection"}},
        EnablingCase{"PendingItemsNothingSelected",
                     {.runnableCount = 3, .queueEmpty = false},
                     {"cancelBatch", "retryFailed", "quickLookSelection", "removeSelection", "exportReportCSV",
                      "exportReportJSON"}},
        EnablingCase{"PendingAndFailedSelectedWithReport",
                     {.runnableCount = 2, .failedCount = 1, .queueEmpty = false, .selectionEmpty = false,
                      .hasReport = true},
                     {"cancelBatch"}},
        // Completed items alone are nothing to run.
        EnablingCase{"OnlyCompletedItems",
                     {.queueEmpty = false, .selectionEmpty = false, .hasReport = true},
                     {"runBatch", "cancelBatch", "retryFailed"}},
        // While a run goes on, whatever the queue holds.
        EnablingCase{"RunningWithPendingAndFailed",
                     {.isProcessing = true, .runnableCount = 4, .failedCount = 2, .queueEmpty = false,
                      .selectionEmpty = false, .hasReport = true},
                     {"runBatch", "retryFailed"}},
        EnablingCase{"RunningWithNothingElse",
                     {.isProcessing = true, .queueEmpty = false},
                     {"runBatch", "retryFailed", "quickLookSelection", "removeSelection", "exportReportCSV",
                      "exportReportJSON"}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- The vertical picker's check mark ---------------------------------------------------

struct CheckCase {
    const char* name;
    // Signed, so an index below zero can be tested as well.
    std::int64_t index;
    // Without a value no vertical is checked.
    std::optional<int> checked;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class VerticalCheckMark : public ::testing::TestWithParam<CheckCase> {};

TEST_P(VerticalCheckMark, FollowsTheSelectedIndexWhenItNamesAVertical) {
    EXPECT_EQ(checkedVertical({.selectedPresetIndex = GetParam().index}), GetParam().checked);
}

// The valid indexes are 0 to 2. The values just outside, -1 and 3, must give no check mark and not
// the nearest vertical.
INSTANTIATE_TEST_SUITE_P(Indexes, VerticalCheckMark,
                         ::testing::Values(CheckCase{"Estavue", 0, 0}, CheckCase{"Gridforge", 1, 1},
                                           CheckCase{"Castwell", 2, 2}, CheckCase{"Negative", -1, std::nullopt},
                                           CheckCase{"PastTheLast", 3, std::nullopt}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- Reading the state from the view model ----------------------------------------------

TEST(MenuCommandStateOfViewModel, CountsRunnableAndFailedItemsAndSeesSelectionReportAndVertical) {
    ViewModelHarness platform;
    auto model = platform.launch();
    // A freshly launched model has to match the default state, which ties the defaults used by the
    // cases above to the real start.
    EXPECT_EQ(MenuCommandState::of(*model), MenuCommandState{});

    // Three of these five are runnable: the pending a.jpg and the failed b.jpg and e.jpg. The
    // failed two are counted a second time as failed, while the completed and the skipped item
    // enter neither count.
    std::vector<BatchItem> queue{item("a.jpg", Status::pending), item("b.jpg", Status::failed),
                                 item("c.jpg", Status::completed), item("d.jpg", Status::skipped),
                                 item("e.jpg", Status::failed)};
    // Taken from the items before they are handed over, as the selection is made by id. The
    // completed c.jpg is picked, so the selection counts although that item is not runnable.
    const UUID picked = queue[2].id;
    model->setQueueItems(queue);
    model->setSelection({picked});
    // A report without content is enough, because the state records only that there is one.
    model->setLatestReport(ExecutionReport{});
    model->setSelectedPresetIndex(1);

    EXPECT_EQ(MenuCommandState::of(*model), (MenuCommandState{.isProcessing = false,
                                                              .runnableCount = 3,
                                                              .failedCount = 2,
                                                              .queueEmpty = false,
                                                              .selectionEmpty = false,
                                                              .hasReport = true,
                                                              .selectedPresetIndex = 1}));
}

} // namespace
} // namespace tessary::ui::testing
