// A cancel lets the items already started finish: until the run has ended the
// view model says so, counting the files still in progress.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "QuillonAppTests/ViewModels/RunsHarness.h"

namespace tessary::ui::testing {
namespace {

struct StoppingCase {
    const char* name;
    int workers;
    std::vector<std::string> files;
    QString shown;
};

class RunsStopping : public ::testing::TestWithParam<StoppingCase> {};

TEST_P(RunsStopping, SaysHowManyFilesItWaitsForUntilTheRunEnds) {
    const StoppingCase& c = GetParam();
    ViewModelHarness platform;
    TallyRun run(platform);
    BatchConfiguration configuration = run.model->configuration();
    configuration.maxConcurrentTasks = c.workers;
    run.model->setConfiguration(configuration);
    run.model->setQueueItems(items(c.files));
    QSignalSpy changes(run.model.get(), &BatchAppViewModel::stoppingTextChanged);
    run.model->startProcessing();
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return run.tally->held() == c.workers; }));
    // The started items' statuses reach the view model through the event loop.
    ASSERT_TRUE(ViewModelHarness::waitFor([&] {
        return std::count_if(run.model->queueItems().begin(), run.model->queueItems().end(), [](const BatchItem& queued) {
                   return queued.status == ProcessingStatus::processing;
               }) == c.workers;
    }));
    EXPECT_FALSE(run.model->isStopping());

    run.model->cancelProcessing();
    EXPECT_TRUE(run.model->isStopping());
    EXPECT_EQ(run.model->stoppingText(), c.shown);
    EXPECT_EQ(changes.count(), 1);
    // Still said while the run waits, not only at the moment of the cancel.
    ViewModelHarness::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(run.model->stoppingText(), c.shown);

    run.tally->release();
    ASSERT_TRUE(run.settle());
    EXPECT_FALSE(run.model->isStopping());
    EXPECT_EQ(run.model->stoppingText(), std::nullopt);
    EXPECT_GE(changes.count(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    , RunsStopping,
    ::testing::Values(
        StoppingCase{"EveryWorkerBusy", 4,
                     {"hold_1.jpg", "hold_2.jpg", "hold_3.jpg", "hold_4.jpg", "e.jpg", "f.jpg"},
                     QStringLiteral("Stopping after 4 files in progress\u2026")},
        StoppingCase{"OneFile", 1, {"hold_1.jpg", "b.jpg"}, QStringLiteral("Stopping after 1 file in progress\u2026")}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(RunsStoppingCount, GoesDownAsTheStartedFilesFinish) {
    ViewModelHarness platform;
    TallyRun run(platform);
    // Two held files and two that finish at once: the cancel comes while
    // all four run, and the count falls to the two still held.
    run.model->setQueueItems(items({"hold_1.jpg", "hold_2.jpg", "c.jpg", "d.jpg", "e.jpg"}));
    run.model->startProcessing();
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return run.tally->held() == 2; }));
    run.model->cancelProcessing();
    ASSERT_TRUE(ViewModelHarness::waitFor(
        [&] { return run.model->stoppingText() == QStringLiteral("Stopping after 2 files in progress\u2026"); }));
    run.tally->release();
    ASSERT_TRUE(run.settle());
    EXPECT_EQ(run.model->stoppingText(), std::nullopt);
}

TEST(RunsStoppingCount, NothingIsSaidWithoutACancel) {
    ViewModelHarness platform;
    TallyRun run(platform);
    QSignalSpy changes(run.model.get(), &BatchAppViewModel::stoppingTextChanged);
    run.model->setQueueItems(items({"a.jpg", "b.jpg"}));
    run.model->startProcessing();
    ASSERT_TRUE(run.settle());
    EXPECT_EQ(changes.count(), 0);
    run.model->cancelProcessing(); // idle: does nothing
    EXPECT_FALSE(run.model->isStopping());
}

} // namespace
} // namespace tessary::ui::testing
