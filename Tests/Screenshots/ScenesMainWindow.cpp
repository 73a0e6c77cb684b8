/*
 * Builds the main window for three verticals, at two sizes, with a filled or an empty queue and
 * with side panes hidden. Each scene holds a factory that makes a new window when called. The
 * window's first base sets up fake platform services, a view model, the chosen vertical and the
 * queue; its second base, the real main window, then works on those same objects. Nothing is
 * shared between two windows, so one picture's settings cannot leak into another.
 */
#include "Scene.h"
#include "BatchUITests/Fakes/AppPathsFake.h"
#include "BatchUITests/Fakes/ClockFake.h"
#include "BatchUITests/Fakes/FakeCastwellPaneFacts.h"
#include "BatchUITests/Fakes/FileViewerFake.h"
#include "BatchUITests/Fakes/NotifierFake.h"
#include "BatchUITests/Fakes/ProcessorCountFake.h"
#include "BatchUITests/Fakes/RecordingFilePanels.h"
#include "BatchUITests/Fakes/SystemLogFake.h"
#include "BatchUITests/Fakes/TrashFake.h"
#include "BatchUITests/Fakes/UserDefaultsFake.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"
#include "QuillonApp/Views/MainWindow.h"
#include "TestSupport/TemporaryDirectory.h"

#include <vector>

namespace tessary::screenshots {
namespace {

// The platform as fakes under a folder of the picture's own, and a view
// model over them: whatever this machine has, the window looks the same.
struct MainWindowWorld {
    MainWindowWorld(std::int64_t vertical, std::vector<std::string> files, bool sidebar, bool inspector)
        : paths(QString::fromStdString(root.path().string())) {
        // The processor count and the pane settings are stored before the view model is made, and
        // so before the window that receives the same two fakes; neither can start from the fakes'
        // initial values.
        processors.count = 8;
        defaults.setValue(QStringLiteral("showSidebar"), sidebar);
        defaults.setValue(QStringLiteral("showInspector"), inspector);
        viewModel = std::make_unique<ui::BatchAppViewModel>(
            ui::BatchAppServices{defaults, clock, processors, paths, systemLog, trash, fileViewer, notifier, panels},
            ui::BatchAppViewModel::defaultSaveDelay, QString::fromStdString((root.path() / "Presets").string()));
        viewModel->setSelectedPresetIndex(vertical);
        std::vector<BatchItem> items;
        // The names are joined to a fixed folder, so "rock_albedo.png" is queued as
        // "/media/incoming/rock_albedo.png". Nothing here creates these files. An empty list gives
        // an empty queue.
        for (const std::string& file : files) items.emplace_back(std::filesystem::path("/media/incoming") / file);
        viewModel->setQueueItems(std::move(items));
    }

    // Stays the first member, because the constructor builds paths from its folder, and members
    // are initialised in the order they are declared.
    tessary::testing::TemporaryDirectory root;
    ui::UserDefaultsFake defaults;
    ui::ClockFake clock;
    ui::ProcessorCountFake processors;
    ui::AppPathsFake paths;
    ui::SystemLogFake systemLog;
    ui::TrashFake trash;
    ui::FileViewerFake fileViewer;
    ui::NotifierFake notifier;
    ui::testing::RecordingFilePanels panels;
    ui::testing::FakeCastwellPaneFacts facts;
    // Stays the last member, so it is destroyed before the fakes it was built on and before the
    // temporary folder that holds its presets.
    std::unique_ptr<ui::BatchAppViewModel> viewModel;
};

// The window owns its world: made before the window, gone after it.
class SceneMainWindow : private MainWindowWorld, public ui::MainWindow {
public:
    // The order of the base classes matters here: the world is complete before the window's
    // constructor dereferences viewModel, and on destruction the window goes first.
    SceneMainWindow(std::int64_t vertical, std::vector<std::string> files, bool sidebar, bool inspector)
        : MainWindowWorld(vertical, std::move(files), sidebar, inspector),
          ui::MainWindow(*viewModel, defaults, panels, processors, systemLog, facts) {}
};

const std::vector<std::string> photos{"12 Harbour Rd - Front.jpg", "12 Harbour Rd - Kitchen.CR2",
                                      "12 Harbour Rd - Living_bracket1.jpg", "12 Harbour Rd - Living_bracket2.jpg"};
const std::vector<std::string> textures{"rock_albedo.png", "rock_normal.png", "rock_roughness.png",
                                        "hero_run_01.png", "hero_run_02.png"};
const std::vector<std::string> episodes{"Harbour Lights 42 - raw.wav", "Harbour Lights 43 - raw.m4a"};

std::function<std::unique_ptr<QWidget>()> window(std::int64_t vertical, const std::vector<std::string>& files,
                                                 bool sidebar = true, bool inspector = true) {
    // Copies the list into the closure. The scene table passes temporaries such as {} that are
    // gone once the table is built, so capturing by reference would leave the factory with a
    // dangling list.
    return [=] { return std::make_unique<SceneMainWindow>(vertical, files, sidebar, inspector); };
}

} // namespace

// One line per scene.
std::vector<Scene> mainWindowScenes() {
    return {
        {QStringLiteral("main-window-estavue"), {1340, 860}, window(0, photos)},
        {QStringLiteral("main-window-gridforge"), {1340, 860}, window(1, textures)},
        {QStringLiteral("main-window-castwell"), {1340, 860}, window(2, episodes)},
        {QStringLiteral("main-window-estavue-minimum"), {1072, 680}, window(0, photos)},
        {QStringLiteral("main-window-gridforge-minimum"), {1072, 680}, window(1, textures)},
        {QStringLiteral("main-window-castwell-minimum"), {1072, 680}, window(2, episodes)},
        // The queue empty: the drop zone at its largest.
        {QStringLiteral("main-window-estavue-empty"), {1340, 860}, window(0, {})},
        {QStringLiteral("main-window-gridforge-empty"), {1340, 860}, window(1, {})},
        {QStringLiteral("main-window-castwell-empty"), {1340, 860}, window(2, {})},
        {QStringLiteral("main-window-estavue-empty-minimum"), {1072, 680}, window(0, {})},
        {QStringLiteral("main-window-gridforge-empty-minimum"), {1072, 680}, window(1, {})},
        {QStringLiteral("main-window-castwell-empty-minimum"), {1072, 680}, window(2, {})},
        {QStringLiteral("main-window-sidebar-only-minimum"), {721, 680}, window(2, episodes, true, false)},
        {QStringLiteral("main-window-workspace-only-minimum"), {470, 680}, window(0, photos, false, false)},
    };
}

} // namespace tessary::screenshots
