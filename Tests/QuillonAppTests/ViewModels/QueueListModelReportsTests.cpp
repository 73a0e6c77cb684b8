// The list models of the queue catch up with a run's reports row by row:
// every model, however many there are and whenever it was made, and changes
// made between reports by anything else still reach their rows.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "BatchUITests/Support/QtPrinters.h"
#include "QuillonApp/ViewModels/QueueListModel.h"
#include "QuillonAppTests/ViewModels/RunsHarness.h"

namespace tessary::ui {
namespace {

using testing::items;
using testing::TallyRun;
using testing::ViewModelHarness;

// Every row shows its item as the view model holds it now.
void expectRowsFollowTheQueue(const QueueListModel& model, const BatchAppViewModel& viewModel, const char* which) {
    ASSERT_EQ(model.rowCount(), static_cast<int>(viewModel.queueItems().size())) << which;
    for (int row = 0; row < model.rowCount(); ++row) {
        const BatchItem& item = viewModel.queueItems()[static_cast<std::size_t>(row)];
        const QueueListModel::Row& shown = model.row(row);
        EXPECT_EQ(shown.item.id, item.id) << which << " row " << row;
        EXPECT_EQ(shown.item.status, item.status) << which << " row " << row;
        EXPECT_EQ(shown.item.progress, item.progress) << which << " row " << row;
        const auto outputs = viewModel.itemOutputs().find(item.id);
        EXPECT_EQ(shown.outputs.size(), outputs == viewModel.itemOutputs().end() ? 0u : outputs->second.size())
            << which << " row " << row;
        const auto duration = viewModel.itemDurations().find(item.id);
        EXPECT_EQ(shown.duration, duration == viewModel.itemDurations().end() ? std::nullopt
                                                                            : std::optional<double>(duration->second))
            << which << " row " << row;
    }
}

TEST(QueueListModelReports, EveryModelOfTheQueueFollowsARunWhenEverItWasMade) {
    ViewModelHarness platform;
    TallyRun run(platform);
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) names.push_back(fmt::format("{}{:02}.jpg", i % 10 == 3 ? "hold_" : "", i));
    run.model->setQueueItems(items(names));
    QueueListModel before(*run.model);
    run.model->startProcessing();
    // The held items wait while the rest finish.
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return run.tally->held() == 3; }));
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return run.model->completedCount() == 27; }));
    ViewModelHarness::spin(std::chrono::milliseconds(20));
    QueueListModel during(*run.model);
    expectRowsFollowTheQueue(before, *run.model, "made before the run");
    expectRowsFollowTheQueue(during, *run.model, "made during the run");
    expectRowsFollowTheQueue(run.model->queueModel(), *run.model, "the view model's own");

    // Changed between two reports, by something other than the run.
    const UUID first = run.model->queueItems()[0].id;
    std::map<UUID, double> durations = run.model->itemDurations();
    durations[first] = 99.0;
    run.model->setItemDurations(durations);
    run.tally->release();
    ASSERT_TRUE(run.settle());
    QCoreApplication::processEvents();
    EXPECT_EQ(run.model->completedCount(), 30);
    EXPECT_EQ(before.row(0).duration, std::optional<double>(99.0));
    expectRowsFollowTheQueue(before, *run.model, "made before the run");
    expectRowsFollowTheQueue(during, *run.model, "made during the run");
    expectRowsFollowTheQueue(run.model->queueModel(), *run.model, "the view model's own");
}

} // namespace
} // namespace tessary::ui
