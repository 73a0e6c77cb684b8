// The queue manager reports from its own thread; the model must take those
// reports on its own thread only.
#include <gtest/gtest.h>

#include <QThread>

#include <atomic>

#include "BatchCore/Models/ProcessingJob.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"

namespace tessary::ui::testing {
namespace {

// Finishes every item at once, "writing" one file beside it.
class EchoPreset final : public BatchPreset {
public:
    // The jobs built in the tests below name their preset with this same id and display name, so
    // keep both in step with them.
    std::string id() const override { return "com.test.echo"; }
    std::string displayName() const override { return "Echo"; }
    std::string verticalName() const override { return "Testing"; }
    std::string description() const override { return "Names one output per item."; }
    std::string systemIconName() const override { return "gear"; }
    std::set<std::string> supportedExtensions() const override { return {"jpg"}; }
    std::string defaultNamingPattern() const override { return "{name}"; }
    std::unique_ptr<BatchPreset> clone() const override { return std::make_unique<EchoPreset>(*this); }
    std::vector<std::filesystem::path> process(const BatchItem& item, const ProcessingContext& context) override {
        context.log("echoing " + item.originalFileName);
        // Nothing is created on disk: the path is just reported as an output. For
        // "/queue/front.jpg" the parent is "/queue" and originalFileName is "front", without the
        // extension, which gives "/queue/front_out.jpg".
        return {item.sourcePath.parent_path() / (item.originalFileName + "_out.jpg")};
    }
};

TEST(ViewModelQueueListeners, StatusOutputsAndLinesReachTheModelOnItsThread) {
    ViewModelHarness platform;
    const auto model = platform.launch();
    const BatchItem queued = item("front.jpg");
    model->setQueueItems({queued});

    std::atomic<bool> offThread = false;
    QObject::connect(model.get(), &BatchAppViewModel::changed, model.get(), [&] {
        if (QThread::currentThread() != model->thread()) offThread = true;
    });

    const ProcessingJob job(UUID::random(), "com.test.echo", "Echo", {queued}, model->configuration());
    auto report = model->queueManager().submitAndStart(job, EchoPreset());
    // A zero wait asks whether the future is ready without blocking, so the condition can be tried
    // again and again from this thread.
    ASSERT_TRUE(ViewModelHarness::waitFor(
        [&] { return report.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // A finished run does not mean that the model has taken its reports, which reach it
    // separately. Both the status and the outputs are awaited, because the checks below read both.
    ASSERT_TRUE(ViewModelHarness::waitFor([&] {
        return model->queueItems()[0].status == ProcessingStatus::completed && !model->itemOutputs().empty();
    }));

    EXPECT_EQ(model->itemOutputs().at(queued.id),
              std::vector<std::filesystem::path>{std::filesystem::path("/queue/front_out.jpg")});
    EXPECT_DOUBLE_EQ(model->overallProgress(), 1.0);
    EXPECT_EQ(model->completedCount(), 1);
    // The console holds other lines too, such as the ready line from start-up, so the preset's
    // line is picked out by its text.
    EXPECT_TRUE(model->consoleLogs().filter(QStringLiteral("echoing front")).size() == 1);
    EXPECT_FALSE(offThread);
}

TEST(ViewModelQueueListeners, ReportsForItemsNotInTheQueueChangeNothing) {
    ViewModelHarness platform;
    const auto model = platform.launch();
    const BatchItem done = item("done.jpg", ProcessingStatus::completed);
    model->setQueueItems({done});
    const ProcessingJob job(UUID::random(), "com.test.echo", "Echo", {item("other.jpg")}, model->configuration());
    // Reports for an item the queue does not hold are ignored.
    auto report = model->queueManager().submitAndStart(job, EchoPreset());
    ASSERT_TRUE(ViewModelHarness::waitFor(
        [&] { return report.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // No change is expected, so there is no condition to wait for. The short spin gives late
    // reports time to arrive before the queue is compared.
    ViewModelHarness::spin(std::chrono::milliseconds(20));
    EXPECT_EQ(model->queueItems(), std::vector<BatchItem>{done});
}

TEST(ViewModelQueueListeners, ReportsStillUnderWayWhenTheModelGoesAreDropped) {
    ViewModelHarness platform;
    auto model = platform.launch();
    const BatchItem queued = item("front.jpg");
    model->setQueueItems({queued});
    const ProcessingJob job(UUID::random(), "com.test.echo", "Echo", {queued}, model->configuration());
    // Unlike in the tests above, the future is not awaited here, so the run may still be going
    // when the model is destroyed.
    auto report = model->queueManager().submitAndStart(job, EchoPreset());
    model.reset(); // waits for the run; its posted reports die with the model
    ViewModelHarness::spin(std::chrono::milliseconds(20));
    // With the model gone there is no state left to compare; reaching this point without a crash
    // is the result.
    SUCCEED();
}

} // namespace
} // namespace tessary::ui::testing
