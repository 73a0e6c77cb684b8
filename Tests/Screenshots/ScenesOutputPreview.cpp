/*
 * Pictures the output preview in three states: still planning, with name collisions, and with
 * nothing to list. Each scene owns fake platform services, a view model and a view whose planner
 * is replaced by a lambda that returns prepared reports. Without reports the lambda blocks on a
 * future until the scene is destroyed, which keeps the view in its planning state for the picture.
 */
#include "Scene.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QVBoxLayout>

#include <future>

#include "QuillonApp/ViewModels/BatchAppViewModel.h"
#include "QuillonApp/Views/OutputPreviewView.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"

namespace tessary::screenshots {
namespace {

using Reports = ui::OutputPreviewView::Reports;

SimulatedItemReport report(const char* source, std::vector<std::string> files, std::vector<std::string> warnings = {}) {
    return SimulatedItemReport{UUID::random(), source, std::move(files), "/home/ana/Downloads/BatchOutput",
                               std::move(warnings)};
}

// The output preview over a view model of its own on fake platform
// services, with a planner that answers `reports`, or never (while the
// scene lasts) when there are none.
class PreviewScene : public QWidget {
public:
    // Sets waits_ in the initialiser list, before the body moves the reports into the planner.
    explicit PreviewScene(std::optional<Reports> reports) : waits_(!reports) {
        viewModel_ = platform_.launch(ui::BatchAppViewModel::defaultSaveDelay);
        BatchConfiguration configuration = viewModel_->configuration();
        // The same folder that report() puts into its items, so the configuration and the prepared
        // reports agree.
        configuration.outputDirectory = "/home/ana/Downloads/BatchOutput";
        viewModel_->setConfiguration(configuration);
        // A shared_future can be copied, so the lambda that captures it stays copyable; a plain
        // future would make it move-only.
        std::shared_future<void> gate = release_.get_future().share();
        auto planner = [reports = std::move(reports), gate](const BatchPreset&, const std::vector<BatchItem>&,
                                                             const BatchConfiguration&, bool) {
            // This wait must not run on the GUI thread, which has to stay free to draw the picture
            // and later to destroy the scene that opens the gate.
            if (!reports) gate.wait();
            return reports.value_or(Reports{});
        };
        auto* layout = new QVBoxLayout(this); // owned by this widget
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = std::make_unique<ui::OutputPreviewView>(*viewModel_, this, std::move(planner));
        layout->addWidget(view_.get());
    }
    ~PreviewScene() override {
        // The view goes first, while the planner may still be blocked; then the gate opens and the
        // planner can return. The view's destructor must therefore not wait for the planner.
        // Deleting the view also takes it out of this widget's children, so it is not deleted
        // twice.
        view_.reset();
        release_.set_value();
    }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        // The view has started its plan; a picture of a plan waits for it.
        QDeadlineTimer deadline(5000);
        // A scene without reports skips the loop, as its plan cannot finish. The others process
        // events until the view leaves the planning state, for five seconds at most.
        while (!waits_ && view_->state() == ui::OutputPreviewView::State::planning && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

private:
    ui::testing::ViewModelHarness platform_;
    std::unique_ptr<ui::BatchAppViewModel> viewModel_;
    std::promise<void> release_;
    bool waits_;
    // Goes before the view model it observes.
    std::unique_ptr<ui::OutputPreviewView> view_;
};

// Two rooms of the same name from two shoots, with "{address}" alone as the pattern.
Reports collidingShoot() {
    // Both kitchen photos map to Web/1042_Maple_Lane.jpg, so the second one's files carry " (2)".
    // The other two items show a conditional output and a warning about replacing a file.
    const std::string advice = "add {index} or {name} to the pattern";
    return {
        report("/home/ana/Shoot A/kitchen.jpg", {"Web/1042_Maple_Lane.jpg", "Print/1042_Maple_Lane.tif"},
               {"Web/1042_Maple_Lane.jpg is also written by kitchen.jpg; " + advice,
                "Print/1042_Maple_Lane.tif is also written by kitchen.jpg; " + advice}),
        report("/home/ana/Shoot B/kitchen.jpg", {"Web/1042_Maple_Lane (2).jpg", "Print/1042_Maple_Lane (2).tif"},
               {"Web/1042_Maple_Lane.jpg is also written by kitchen.jpg; this one is written as "
                "Web/1042_Maple_Lane (2).jpg; " + advice,
                "Print/1042_Maple_Lane.tif is also written by kitchen.jpg; this one is written as "
                "Print/1042_Maple_Lane (2).tif; " + advice}),
        report("/home/ana/Shoot B/living-room-with-the-bay-window.jpg",
               {"Web/1042_Maple_Lane_living.jpg", "Print (only when the photo is at least 3000 px wide)"}),
        report("/home/ana/Shoot B/garden.jpg", {"Web/1042_Maple_Lane_garden.jpg"},
               {"Web/1042_Maple_Lane_garden.jpg already exists and will be replaced"}),
    };
}

// The closure keeps the reports and copies them into each widget it makes, so it can be called
// again. A nullopt means a plan that stays open, while an empty list is a finished plan without
// items.
Scene scene(const char* name, std::optional<Reports> reports) {
    return {QString::fromLatin1(name), QSize(ui::OutputPreviewView::fixedWidth, ui::OutputPreviewView::fixedHeight),
            [reports = std::move(reports)] { return std::make_unique<PreviewScene>(reports); }};
}

} // namespace

// One line per scene.
std::vector<Scene> outputPreviewScenes() {
    return {
        scene("output-preview-planning", std::nullopt),
        scene("output-preview-collision", collidingShoot()),
        scene("output-preview-empty", Reports{}),
    };
}

} // namespace tessary::screenshots
