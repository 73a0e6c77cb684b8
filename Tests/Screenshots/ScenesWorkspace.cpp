/*
 * Builds the scenes for the drop zone, the folder watcher bar and the log console. Each scene
 * holds a factory; when called, it makes a holder widget that launches its own view model on fake
 * services, brings it into the wanted state and then builds the view over it. State set before the
 * view tests what the view draws at first, while changes made afterwards show up only if the view
 * follows its model.
 */
#include "Scene.h"

#include <QVBoxLayout>

#include <functional>

#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"
#include "QuillonApp/Views/DropZoneView.h"
#include "QuillonApp/Views/FolderWatcherBar.h"
#include "QuillonApp/Views/LogConsoleView.h"

namespace tessary::screenshots {
namespace {

using Step = std::function<void(ui::BatchAppViewModel&)>;

// One workspace view over a view model of its own, on fake platform
// services, set up by `prepare` before the view is made and by `then` after.
template <class View>
class WorkspacePart : public QWidget {
public:
    WorkspacePart(const Step& prepare, const Step& then) {
        // Comes first because both steps and the view are given this view model by reference.
        viewModel_ = platform_.launch(ui::BatchAppViewModel::defaultSaveDelay);
        prepare(*viewModel_);
        auto* layout = new QVBoxLayout(this); // owned by this widget
        layout->setContentsMargins(0, 0, 0, 0);
        // The view has a parent and a unique_ptr as owners. The member is destroyed before
        // QWidget's destructor deletes the remaining children, and a deleted child leaves its
        // parent's list, so it is freed once.
        view_ = std::make_unique<View>(*viewModel_, this);
        layout->addWidget(view_.get());
        // Calling an empty std::function throws, and most scenes leave this step out.
        if (then) then(*viewModel_);
    }

private:
    // Declared first so that it is destroyed last: the view goes, then the view model, then the
    // services under it.
    ui::testing::ViewModelHarness platform_; // the fake platform services
    std::unique_ptr<ui::BatchAppViewModel> viewModel_;
    // Goes before the view model it observes.
    std::unique_ptr<View> view_;
};

template <class View>
std::function<std::unique_ptr<QWidget>()> part(Step prepare, Step then = {}) {
    // The steps are moved into the factory because it runs long after this function has returned.
    // It passes them on without using them up, so a scene can be made more than once.
    return [prepare = std::move(prepare), then = std::move(then)] {
        return std::make_unique<WorkspacePart<View>>(prepare, then);
    };
}

// Shared by the two scenes with files, so the targeted one differs from the other just by its
// highlight.
void queueFiles(ui::BatchAppViewModel& viewModel) {
    viewModel.setQueueItems({BatchItem("/home/ana/Shoot/kitchen.jpg"), BatchItem("/home/ana/Shoot/garden.jpg")});
}

// Mixes lines with and without a time, a failure and a name long for the narrow width.
void logLines(ui::BatchAppViewModel& viewModel) {
    for (const char* line : {"Ingested 3 files for preset [Estavue Pro].",
                             "[10:42:01] Discovered 3 files in 1 folder",
                             "[10:42:01] Starting batch with 4 workers",
                             "[10:42:03] Processed kitchen.jpg (2.1 MB)",
                             "[10:42:04] Failed garden.jpg: Error: The file could not be read.",
                             "[10:42:05] Processed hallway-with-a-rather-long-name-for-the-listing.jpg (1.8 MB)",
                             "[10:42:05] Batch complete: 2 succeeded, 1 failed",
                             "[10:42:05] Throughput 4.07 MB/s"})
        viewModel.log(QString::fromUtf8(line));
}

void logRun(ui::BatchAppViewModel& viewModel) {
    logLines(viewModel);
    ExecutionReport report;
    report.durationSeconds = 12.3;
    // 52,428,800 bytes are 50 times 1,048,576; over 12.3 seconds that gives the 4.07 MB/s of the
    // last logged line, so the report and the log agree.
    report.bytesProcessed = 52'428'800;
    viewModel.setLatestReport(report);
}

} // namespace

// The workspace's views at its narrowest: 470 px less 16 px padding each side.
std::vector<Scene> workspaceScenes() {
    constexpr int width = 438;
    using ui::BatchAppViewModel;
    // Only the width is fixed. A height of 0 is replaced by the widget's own when the scene is
    // shown.
    return {
        {QStringLiteral("drop-zone-empty"), {width, 0}, part<ui::DropZoneView>([](BatchAppViewModel&) {})},
        {QStringLiteral("drop-zone-empty-gridforge"), {width, 0}, part<ui::DropZoneView>([](BatchAppViewModel& m) { m.setSelectedPresetIndex(1); })},
        {QStringLiteral("drop-zone-targeted"), {width, 0}, part<ui::DropZoneView>([](BatchAppViewModel& m) { m.setDropTargeted(true); })},
        {QStringLiteral("drop-zone-with-files"), {width, 0}, part<ui::DropZoneView>(queueFiles)},
        {QStringLiteral("drop-zone-with-files-targeted"), {width, 0}, part<ui::DropZoneView>([](BatchAppViewModel& m) { queueFiles(m); m.setDropTargeted(true); })},
        {QStringLiteral("folder-watcher-off"), {width, 0}, part<ui::FolderWatcherBar>([](BatchAppViewModel&) {})},
        {QStringLiteral("folder-watcher-watching"), {width, 0}, part<ui::FolderWatcherBar>([](BatchAppViewModel& m) {
             m.setWatchedFolderURL("/home/ana/Pictures/Incoming from the studio camera/2026/December");
             m.setFolderWatcherActive(true);
         })},
        {QStringLiteral("folder-watcher-stopped"), {width, 0}, part<ui::FolderWatcherBar>([](BatchAppViewModel& m) {
             // A folder without the active flag makes the stopped state; the scene for the off
             // state sets no folder at all.
             m.setWatchedFolderURL("/home/ana/Inbox");
         })},
        // Lines logged while the console shows, so it has followed them down.
        {QStringLiteral("log-console"), {width, 0}, part<ui::LogConsoleView>([](BatchAppViewModel&) {}, logLines)},
        {QStringLiteral("log-console-after-run"), {width, 0}, part<ui::LogConsoleView>([](BatchAppViewModel&) {}, logRun)},
    };
}

} // namespace tessary::screenshots
