#include "Scene.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "BatchUITests/Fakes/AppPathsFake.h"
#include "BatchUITests/Fakes/ClockFake.h"
#include "BatchUITests/Fakes/FileViewerFake.h"
#include "BatchUITests/Fakes/NotifierFake.h"
#include "BatchUITests/Fakes/ProcessorCountFake.h"
#include "BatchUITests/Fakes/RecordingFilePanels.h"
#include "BatchUITests/Fakes/SystemLogFake.h"
#include "BatchUITests/Fakes/TrashFake.h"
#include "BatchUITests/Fakes/UserDefaultsFake.h"
#include "QuillonApp/Support/FileManagerActions.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"
#include "QuillonApp/Views/SettingsWindow.h"
#include "QuillonApp/Views/TrayIcon.h"
#include "TestSupport/TemporaryDirectory.h"

#include <QEventLoop>
#include <QMenu>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>

#include <fstream>

namespace tessary::screenshots {
namespace {

// The platform as fakes under a folder of the picture's own, and a view
// model over them, with fixed folders so the picture is the same everywhere.
struct SettingsWorld {
    SettingsWorld() : viewModel(platform.launch(ui::BatchAppViewModel::defaultSaveDelay)) {
        BatchConfiguration configuration = viewModel->configuration();
        configuration.outputDirectory = "/home/ana/Downloads/BatchOutput";
        viewModel->setConfiguration(configuration);
    }

    ui::testing::ViewModelHarness platform; // the fake platform services, 8 cores
    std::unique_ptr<ui::BatchAppViewModel> viewModel;
    // An installed program's choice; the picture writes no entries.
    ui::FileManagerIntegration fileManager{platform.defaults, platform.systemLog,
                                           ui::FileManagerActions(QStringLiteral("/home/ana/.local/share"),
                                                                  QStringLiteral("/usr/lib/tessary/bin/tessary-desktop")),
                                           true, [](std::function<void()>) {}};
};

// A path whose folder holds an installed tool, inside the world's own folder.
QString pathWithTool(const SettingsWorld& world) {
    const std::filesystem::path bin = world.platform.root / "home" / ".local" / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "tessary") << "#!/bin/sh\n";
    std::filesystem::permissions(bin / "tessary", std::filesystem::perms::owner_all);
    return QString::fromStdString(bin.string());
}

// The window owns its world: made before the window, gone after it.
class SceneSettingsWindow : private SettingsWorld, public ui::SettingsWindow {
public:
    SceneSettingsWindow(int tab, bool busy)
        : SettingsWindow(*viewModel, platform.processors, fileManager,
                         {QStringLiteral("/usr/lib/tessary/bin"), busy ? pathWithTool(*this) : QString()}) {
        if (busy) {
            viewModel->setWatchedFolderURL(std::filesystem::path("/home/ana/Shoots/Incoming from the studio"));
            ui::AppPreferences preferences = viewModel->preferences();
            preferences.autoStartExternalDrops = true;
            preferences.datedRunFolders = true;
            viewModel->setPreferences(preferences);
        }
        tabs().setCurrentIndex(tab);
        // The look for an installed tool answers on the event loop.
        QEventLoop loop;
        connect(this, &SettingsWindow::installedToolChecked, &loop, &QEventLoop::quit);
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
    }
};

std::function<std::unique_ptr<QWidget>()> settings(int tab, bool busy = false) {
    return [=] { return std::make_unique<SceneSettingsWindow>(tab, busy); };
}

// The tray's menu, drawn as the popup it is; it shows the tray icon's own
// entries, which follow the view model.
class SceneTrayMenu : private SettingsWorld, public QMenu {
public:
    explicit SceneTrayMenu(bool running) : tray_(*viewModel, {}) {
        std::vector<BatchItem> items;
        for (const char* name : {"Oak St 12 - Front.jpg", "Oak St 12 - Kitchen.jpg", "Oak St 12 - Garden.jpg",
                                 "Oak St 12 - Bath.jpg"})
            items.emplace_back(std::filesystem::path("/home/ana/Shoots") / name);
        items[0].status = ProcessingStatus::completed;
        viewModel->setQueueItems(std::move(items));
        if (running) {
            viewModel->setProcessing(true);
            viewModel->setEtaText(QStringLiteral("about 1m 0s left"));
        }
        viewModel->setWatchedFolderURL(std::filesystem::path("/home/ana/Shoots/Inbox"));
        viewModel->setFolderWatcherActive(true);
        addActions(tray_.menu().actions());
        setMinimumSize(sizeHint());
    }
    ~SceneTrayMenu() override {
        // The actions go with the tray's own menu; this one only borrows them.
        for (QAction* action : actions()) removeAction(action);
        viewModel->setProcessing(false);
        viewModel->setFolderWatcherActive(false);
    }

private:
    ui::TrayIcon tray_;
};

std::function<std::unique_ptr<QWidget>()> trayMenu(bool running) {
    return [=] { return std::make_unique<SceneTrayMenu>(running); };
}

} // namespace

// One line per scene.
std::vector<Scene> settingsScenes() {
    return {
        {QStringLiteral("settings-general"), {560, 430}, settings(0)},
        {QStringLiteral("settings-automation"), {560, 430}, settings(1)},
        {QStringLiteral("settings-automation-watched-and-installed"), {560, 430}, settings(1, true)},
        {QStringLiteral("settings-advanced"), {560, 430}, settings(2)},
        {QStringLiteral("settings-reset-confirmation"), {0, 0}, [] { return ui::SettingsWindow::makeResetConfirmation(nullptr); }},
        {QStringLiteral("tray-menu-idle"), {0, 0}, trayMenu(false)},
        {QStringLiteral("tray-menu-running"), {0, 0}, trayMenu(true)},
    };
}

} // namespace tessary::screenshots
