// After Cancel the run waits for the files already started: the Cancel button
// says how many and cannot be pressed again, until the run has ended.
#include <QApplication>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "QuillonApp/Views/QueueMonitorView.h"
#include "QuillonAppTests/ViewModels/RunsHarness.h"

namespace tessary::ui::testing {
namespace {

TEST(QueueMonitorStopping, CancelSaysItIsStoppingUntilTheRunEnds) {
    // The view is declared last, so it is destroyed before the run and the platform it depends on.
    ViewModelHarness platform;
    TallyRun run(platform);
    QueueMonitorView view(*run.model);
    view.resize(438, 480);
    view.show();
    auto* cancel = view.findChild<QToolButton*>(QStringLiteral("cancelButton"));
    ASSERT_NE(cancel, nullptr);
    // Waits until the tally holds as many files as were queued, so that Cancel is pressed while
    // all of them are in progress.
    const auto startHeldRun = [&](std::vector<std::string> names) {
        run.model->setQueueItems(items(names));
        run.model->startProcessing();
        return ViewModelHarness::waitFor([&] { return run.tally->held() == static_cast<int>(names.size()); });
    };

    ASSERT_TRUE(startHeldRun({"hold_1.jpg", "hold_2.jpg"}));
    ViewModelHarness::spin(std::chrono::milliseconds(20));
    ASSERT_TRUE(cancel->isVisible());
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));

    QTest::mouseClick(cancel, Qt::LeftButton);
    ViewModelHarness::spin(std::chrono::milliseconds(20));
    ASSERT_TRUE(run.model->isStopping());
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_FALSE(cancel->isEnabled());
    // The number is that of the files still held, here both queued ones.
    EXPECT_EQ(cancel->text(), QStringLiteral("Stopping after 2 files in progress\u2026"));

    // The files have to be let go before settle(), since the run waits for them.
    run.tally->release();
    ASSERT_TRUE(run.settle());
    EXPECT_FALSE(cancel->isVisible());

    // The next run's Cancel is the plain button again.
    run.tally = std::make_shared<Tally>();
    // The first tally has already been released, so a fresh one is needed to hold files again. The
    // lambda shares ownership of it, and startHeldRun reads the new one through run.
    run.model->setRunPresetSource([tally = run.tally] { return std::make_unique<TallyPreset>(tally); });
    ASSERT_TRUE(startHeldRun({"hold_3.jpg"}));
    ViewModelHarness::spin(std::chrono::milliseconds(20));
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    run.tally->release();
    EXPECT_TRUE(run.settle());
}

} // namespace
} // namespace tessary::ui::testing
