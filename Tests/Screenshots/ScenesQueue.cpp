/*
 * Builds the pictures of the queue panel, each scene pairing a name and a size with a factory that
 * makes a fresh panel when called. The factory hands its step to the panel, which launches a view
 * model on fake services, lets the step fill it, and only then puts the view over it. The steps
 * for a run in progress and a finished run both start from the same eight items and change what
 * differs.
 */
#include "Scene.h"
#include "SampleImages.h"

#include <QVBoxLayout>

#include <functional>

#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"
#include "QuillonApp/Views/QueueMonitorView.h"
#include "QuillonApp/Views/QueueThumbnailSource.h"

namespace tessary::screenshots {
namespace {

using Step = std::function<void(ui::BatchAppViewModel&)>;

// Pictures for JPEG files at once, from the drawn house; none for the rest.
class SampleThumbnails final : public ui::QueueThumbnailSource {
public:
    // Answers before it returns, so a picture needs no wait for its thumbnails. The size is scaled
    // to device pixels first: 40 by 40 at a ratio of 2 asks for 80 by 80. The result covers that
    // size and may exceed it in one direction, because the aspect ratio is kept by expanding.
    void requestThumbnail(const std::filesystem::path& file, QSize size, qreal ratio, Done done) override {
        if (file.extension() != ".jpg") return done(QImage());
        done(sampleHouse().scaled(size * ratio, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    }
};

// The queue panel over a view model of its own on fake platform services.
class QueuePanel : public QWidget {
public:
    explicit QueuePanel(const Step& prepare) {
        viewModel_ = platform_.launch(ui::BatchAppViewModel::defaultSaveDelay);
        // Runs before the view exists, so the view is built over a queue that is already filled.
        prepare(*viewModel_);
        auto* layout = new QVBoxLayout(this); // owned by this widget
        layout->setContentsMargins(0, 0, 0, 0);
        // Has both a Qt parent and a unique_ptr. The member goes first and takes the view off its
        // parent, so the parent does not delete it again.
        view_ = std::make_unique<ui::QueueMonitorView>(*viewModel_, this);
        view_->setThumbnailSource(&thumbnails_);
        layout->addWidget(view_.get());
    }

private:
    // Declared first, so it is destroyed last, after the view model launched from it.
    ui::testing::ViewModelHarness platform_; // the fake platform services
    SampleThumbnails thumbnails_;
    std::unique_ptr<ui::BatchAppViewModel> viewModel_;
    // Goes before the view model it observes.
    std::unique_ptr<ui::QueueMonitorView> view_;
};

// The step is kept by value in the factory, which can be called again and makes a new panel with
// its own view model each time.
std::function<std::unique_ptr<QWidget>()> panel(Step prepare) {
    return [prepare = std::move(prepare)] { return std::make_unique<QueuePanel>(prepare); };
}

BatchItem queued(const char* path, std::int64_t bytes, ProcessingStatus status, double progress = 0,
                 std::optional<std::string> error = std::nullopt) {
    BatchItem made{std::filesystem::path(path)};
    made.fileSize = bytes;
    made.status = status;
    made.progress = progress;
    made.errorMessage = std::move(error);
    return made;
}

// One item of every status, with outputs and times where they have them.
void everyStatus(ui::BatchAppViewModel& viewModel) {
    std::vector<BatchItem> items{
        queued("/home/ana/Shoot/kitchen.jpg", 4'812'331, ProcessingStatus::completed),
        queued("/home/ana/Shoot/living-room-with-the-bay-window-and-the-garden-view-at-dusk.jpg", 6'204'118,
               ProcessingStatus::processing, 0.62),
        queued("/home/ana/Shoot/hallway.cr2", 24'551'002, ProcessingStatus::processing, 0.18),
        queued("/home/ana/Shoot/garden.jpg", 3'990'412, ProcessingStatus::failed, 0,
               "The file could not be read: the JPEG data ends early."),
        queued("/home/ana/Shoot/floorplan.png", 812'004, ProcessingStatus::skipped, 0, "Already web-sized; nothing to do."),
        queued("/home/ana/Shoot/bathroom.jpg", 4'120'998, ProcessingStatus::cancelled),
        queued("/home/ana/Shoot/bedroom.heic", 2'771'400, ProcessingStatus::pending),
        queued("/home/ana/Shoot/terrace.jpg", 5'003'117, ProcessingStatus::pending),
    };
    items[0].completedAt = std::chrono::system_clock::now();
    // Taken before the items are moved away; the outputs and the duration below find their item by
    // this id.
    const UUID done = items[0].id;
    viewModel.setQueueItems(std::move(items));
    viewModel.setItemOutputs({{done, {"/home/ana/BatchOutput/kitchen_web.jpg", "/home/ana/BatchOutput/kitchen_print.jpg"}}});
    viewModel.setItemDurations({{done, 2.44}});
}

void midRun(ui::BatchAppViewModel& viewModel) {
    everyStatus(viewModel);
    viewModel.setProcessing(true);
    viewModel.setEtaText(QStringLiteral("about 45s left"));
    // Removing an item (here one that is not there) has the view model work
    // out its overall progress.
    viewModel.removeItems({UUID::random()});
}

void afterRun(ui::BatchAppViewModel& viewModel) {
    everyStatus(viewModel);
    // Works on a copy that keeps the ids, so the outputs and duration keyed by id still belong to
    // kitchen.jpg. The two items still processing go back to pending, leaving none running beside
    // the report.
    std::vector<BatchItem> items = viewModel.queueItems();
    for (BatchItem& item : items)
        if (item.status == ProcessingStatus::processing) item.status = ProcessingStatus::pending;
    viewModel.setQueueItems(std::move(items));
    // The counts match the queue: kitchen.jpg completed, garden.jpg failed, floorplan.png skipped.
    // Pending and cancelled items are not counted in it.
    ExecutionReport report;
    report.successCount = 1;
    report.failureCount = 1;
    report.skippedCount = 1;
    report.durationSeconds = 83.46;
    viewModel.setLatestReport(report);
}

} // namespace

// One line per scene.
std::vector<Scene> queueScenes() {
    return {
        {QStringLiteral("queue-mid-run"), {438, 470}, panel(midRun)},
        {QStringLiteral("queue-mid-run-wide"), {760, 430}, panel(midRun)},
        {QStringLiteral("queue-after-run"), {438, 470}, panel(afterRun)},
        {QStringLiteral("queue-empty"), {438, 260}, panel([](ui::BatchAppViewModel&) {})},
    };
}

} // namespace tessary::screenshots
