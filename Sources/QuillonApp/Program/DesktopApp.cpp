#include "QuillonApp/Program/DesktopApp.h"

#include "BatchCore/UpdateFeed.h"
#include "BatchUI/OptionForms/CastwellPaneFacts.h"
#include "BatchUI/Preview/PreviewFolder.h"
#include "BatchUI/Preview/Widgets/PreviewImages.h"
#include "BatchUI/Preview/Widgets/PreviewSheet.h"
#include "BatchUI/QuickSetup/QuickSetup.h"
#include "BatchUI/QuickSetup/Widgets/QuickSetupSheet.h"
#include "BatchUI/Snapshot/Widgets/WindowSnapshot.h"
#include "BatchUI/StarterMaterials/Widgets/StarterMaterialsSheet.h"
#include "BatchUI/Updates/UpdateChecker.h"
#include "BatchUI/Updates/Widgets/UpdateAlertBox.h"
#include "QuillonApp/Support/FileManagerActions.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"
#include "QuillonApp/Thumbnails/ThumbnailCache.h"
#include "QuillonApp/Views/CompareSheet.h"
#include "QuillonApp/Views/MainWindow.h"
#include "QuillonApp/Views/MenuBar.h"
#include "QuillonApp/Views/SettingsWindow.h"
#include "QuillonApp/Views/TrayIcon.h"
#include "QuillonApp/Views/QueueMonitorView.h"
#include "QuillonApp/Views/QueueThumbnailSource.h"
#include "QuillonApp/Views/QuickLookDialog.h"
#include "QuillonApp/Views/QuitConfirmation.h"

#include <QApplication>
#include <QDir>
#include <QThreadPool>
#include <QMessageBox>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace tessary::ui {
namespace {

// The queue's pictures from the thumbnail cache, at the screen's scale.
class CachedThumbnails final : public QueueThumbnailSource {
public:
    explicit CachedThumbnails(QObject& receiver) : receiver_(receiver) {}
    void requestThumbnail(const std::filesystem::path& file, QSize size, qreal devicePixelRatio, Done done) override {
        const int side = static_cast<int>(std::ceil(std::max(size.width(), size.height()) * devicePixelRatio));
        cache_.request(file, side, &receiver_, [done = std::move(done)](const ThumbnailCache::Picture& picture) {
            done(picture ? toQImage(*picture) : QImage());
        });
    }

private:
    QObject& receiver_;
    ThumbnailCache cache_;
};

} // namespace

DesktopApp::DesktopApp(LinuxLaunchArguments arguments)
    : arguments_(std::move(arguments)),
      defaults_(QStringLiteral("desktop")),
      launch_(arguments_.arguments(),
              {
                  .checkForUpdates = [this] { updates_->checkInBackground(); },
                  .captureSnapshotIfRequested =
                      [this] {
                          WindowSnapshot::captureIfRequested(arguments_.arguments(),
                                                             [](int status) { QApplication::exit(status); });
                      },
                  .showStarterMaterials = [this] { viewModel_->setShowStarterMaterials(true); },
                  .showQuickSetup = [this] { viewModel_->setShowQuickSetup(true); },
                  .quickSetupShouldShow = [this] { return QuickSetup::shouldShow(arguments_, defaults_); },
              },
              [this](std::chrono::milliseconds delay, std::function<void()> job) {
                  QTimer::singleShot(delay, this, std::move(job));
              }) {
    viewModel_ = std::make_unique<BatchAppViewModel>(BatchAppServices{defaults_, clock_, processors_, paths_, systemLog_,
                                                                      trash_, fileViewer_, notifier_, filePanels_});
    updates_ = std::make_unique<UpdateChecker>(ProductEdition::suite, identity_, clock_, defaults_);
    fileManager_ = FileManagerIntegration::forThisProgram(defaults_, systemLog_);
    // The state is saved a moment after each change, and once more at the end.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { viewModel_->persist(); });
    connect(viewModel_.get(), &BatchAppViewModel::attentionRequested, this, [this] {
        if (window_) QApplication::alert(window_.get());
    });
    connect(viewModel_.get(), &BatchAppViewModel::showQuickSetupChanged, this, [this] { presentQuickSetup(); });
    connect(viewModel_.get(), &BatchAppViewModel::previewRequestChanged, this, [this] { presentPreview(); });
    connect(viewModel_.get(), &BatchAppViewModel::comparePairChanged, this, [this] { presentComparison(); });
    connect(viewModel_.get(), &BatchAppViewModel::showStarterMaterialsChanged, this,
            [this] { presentStarterMaterials(); });
    quitConfirmation_ = std::make_unique<QuitConfirmation>(*viewModel_, &QuitConfirmation::endEventLoop);
    // A logout ends the program as a quit does.
    quitConfirmation_->quitOnTerminationSignals();
    // Work folders of previews that a crash left behind.
    PreviewFolder::sweepAtStartup();
}

DesktopApp::~DesktopApp() = default;

void DesktopApp::start() {
    openMainWindow();
    // Early, so a second launch in the meantime hands over instead of opening its own window.
    listenForOtherLaunches();
    // Nothing the first frame needs waits until it is on screen: the tray
    // speaks to the session bus, the file managers' actions take a worker,
    // and the files given bring thumbnails and a walk of their folders.
    connect(window_.get(), &MainWindow::firstFramePainted, this, [this] {
        showTray();
        fileManager_->applyAtStart();
        const InstanceRequest own = requestOf(arguments_);
        if (!own.paths.isEmpty()) takeFromOtherLaunch(own);
    }, Qt::SingleShotConnection);
}

// --- The command line -----------------------------------------------------------

int DesktopApp::printHelp() {
    std::fputs(DesktopCommandLine::help().toUtf8().constData(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int DesktopApp::printVersion() {
    std::fputs(QStringLiteral("tessary-desktop %1\n").arg(LinuxAppIdentity().version()).toUtf8().constData(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int DesktopApp::refuse(const QString& problem) {
    std::fputs(QStringLiteral("tessary-desktop: %1\n").arg(problem).toUtf8().constData(), stderr);
    return DesktopCommandLine::usageStatus;
}

// --- One running program, files from other launches ---------------------------

InstanceRequest DesktopApp::requestOf(const LaunchArguments& arguments, int* leftOut) {
    InstanceRequest request = InstanceRequest::fromLaunch(arguments, QDir::currentPath());
    if (request.kind != InstanceRequest::Kind::service) return request;
    // The file manager names whole paths. Anything else is a name torn apart
    // (a line break inside it): made absolute here it would name some other
    // file, or a folder to walk. Left out, as the running program leaves out
    // such paths from other launches.
    request.paths.clear();
    for (const QString& file : arguments.files()) {
        if (InstanceMessage::isHandOverPath(file))
            request.paths.append(file);
        else if (leftOut && !file.isEmpty())
            ++*leftOut;
    }
    return request;
}

std::optional<int> DesktopApp::handOverToRunningProgram(const LaunchArguments& arguments) {
    int leftOut = 0;
    const InstanceRequest request = requestOf(arguments, &leftOut);
    if (leftOut > 0) {
        const QString notice =
            QStringLiteral("Left out %1 of the paths the file manager handed over: not absolute local paths.")
                .arg(leftOut);
        LinuxSystemLog().write(SystemLog::Level::notice, notice);
        std::fprintf(stderr, "tessary-desktop: %s\n", notice.toUtf8().constData());
    }
    if (request.kind == InstanceRequest::Kind::service && request.paths.isEmpty()) {
        // What the service tells its caller when nothing usable was selected.
        std::fputs("No files were selected.\n", stderr);
        return 1;
    }
    // A launch with options of its own (a snapshot, a demo) wants its own program.
    for (const QString& option : arguments.options())
        if (option != QStringLiteral("--service")) return std::nullopt;
    const SingleInstance::Location location = SingleInstance::locate();
    if (location.path && SingleInstance::handOver(*location.path, request)) return 0;
    return std::nullopt;
}

void DesktopApp::listenForOtherLaunches() {
    const SingleInstance::Location location = SingleInstance::locate();
    if (!location.path) {
        systemLog_.write(SystemLog::Level::error,
                         QStringLiteral("Files from other launches cannot be taken: %1").arg(location.problem));
        return;
    }
    instance_ = std::make_unique<SingleInstance>(*location.path, systemLog_);
    connect(instance_.get(), &SingleInstance::received, this, &DesktopApp::takeFromOtherLaunch);
    switch (instance_->listen()) {
    case SingleInstance::Listening::started: return;
    case SingleInstance::Listening::anotherIsRunning:
        // Started beside one that was not answering in time, or at the same moment.
        systemLog_.write(SystemLog::Level::notice,
                         QStringLiteral("Another Tessary is running; files from other launches go to it."));
        break;
    case SingleInstance::Listening::failed: break;
    }
    instance_.reset();
}

void DesktopApp::takeFromOtherLaunch(const InstanceRequest& request) {
    std::vector<std::filesystem::path> paths;
    for (const QString& path : request.paths) paths.emplace_back(QFile::encodeName(path).toStdString());
    switch (request.kind) {
    case InstanceRequest::Kind::open:
        // A launch without files brings the running program forward.
        if (paths.empty()) return openMainWindow();
        return viewModel_->ingestExternal(paths, QStringLiteral("the launcher"));
    case InstanceRequest::Kind::service: return viewModel_->ingestExternal(paths, QStringLiteral("the file manager"));
    case InstanceRequest::Kind::quickAction:
        systemLog_.write(SystemLog::Level::notice,
                         QStringLiteral("Took no quick action \"%1\" from another launch: this program has none.")
                             .arg(request.variant));
        return;
    }
}

// --- Quitting ---------------------------------------------------------------------

void DesktopApp::requestQuit() {
    quitConfirmation_->request(window_ && window_->isVisible() ? window_.get() : nullptr);
}

int DesktopApp::finish(int loopStatus) {
    const int status = quitConfirmation_->exitStatus(loopStatus);
    // The state was handed to the store when the quit was chosen; its writer
    // finishes before a process ending at once skips the store's destructor.
    // The socket goes with the listener, which such a process would not destroy.
    quitConfirmation_->endRunAtOnce(status, [this] {
        defaults_.flush();
        instance_.reset();
    });
    return status;
}

void DesktopApp::openMainWindow() {
    if (!window_) {
        window_ = std::make_unique<MainWindow>(*viewModel_, defaults_, filePanels_, processors_, systemLog_,
                                               CastwellPaneFacts::live());
        window_->setWindowFactory([this] { openMainWindow(); });
        connect(window_.get(), &MainWindow::contentShown, this, [this] { launch_.windowShown(); });
        quitConfirmation_->guardClosing(window_.get());
        window_->setMenuBar(new MenuBar(*viewModel_, *updates_, // owned by the window
                                        MenuBarCommands{.openSettings = [this] { openSettings(); },
                                                        .quit = [this] { requestQuit(); },
                                                        .about = [this] { showAbout(); }},
                                        window_.get()));
        filePanels_.setWindow(window_.get());
        updateAlerts_ = std::make_unique<UpdateAlertPresenter>(*updates_, window_.get());
        QuickLookDialog::follow(*viewModel_, fileViewer_, window_.get());
        if (auto* queue = window_->findChild<QueueMonitorView*>()) {
            thumbnails_ = std::make_unique<CachedThumbnails>(*this);
            queue->setThumbnailSource(thumbnails_.get());
        }
    }
    window_->show();
    MainWindow::bringToFront(*window_);
}

// --- The tray, settings and About ---------------------------------------------------

void DesktopApp::showTray() {
    tray_ = std::make_unique<TrayIcon>(*viewModel_, TrayIcon::Actions{.openMainWindow = [this] { openMainWindow(); },
                                                                       .openSettings = [this] { openSettings(); },
                                                                       .quit = [this] { requestQuit(); }});
    // Without a tray host (stock GNOME, a bare X server) nothing would be
    // left to reach a program whose windows are closed: it quits instead.
    const bool shown = tray_->show();
    QApplication::setQuitOnLastWindowClosed(!shown);
    if (!shown) tray_.reset();
}

void DesktopApp::openSettings() {
    if (!settingsWindow_) {
        auto* window = new SettingsWindow(*viewModel_, processors_, *fileManager_);
        window->setAttribute(Qt::WA_DeleteOnClose); // a window of its own, not a sheet
        settingsWindow_ = window;
    }
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
}

void DesktopApp::showAbout() {
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("About Tessary"),
                                QStringLiteral("Tessary %1").arg(identity_.version()), QMessageBox::Ok,
                                window_ && window_->isVisible() ? window_.get() : nullptr);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void DesktopApp::presentQuickSetup() {
    if (!viewModel_->showQuickSetup()) {
        if (quickSetupSheet_) quickSetupSheet_->close();
        return;
    }
    if (quickSetupSheet_ || !window_) return;
    const std::vector<Vertical> verticals(Vertical::allCases.begin(), Vertical::allCases.end());
    auto* sheet = new QuickSetupSheet( // deletes itself when closed
        verticals, defaults_,
        [this](Vertical vertical, const PresetSettingsCodec::Settings& values) {
            viewModel_->applyQuickSetup(vertical, values);
        },
        [this] { viewModel_->setShowQuickSetup(false); }, window_.get());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    quickSetupSheet_ = sheet;
    sheet->open();
}

void DesktopApp::presentPreview() {
    const auto& request = viewModel_->previewRequest();
    if (!request) {
        if (previewSheet_) previewSheet_->close();
        return;
    }
    if (previewSheet_ || !window_) return;
    auto* sheet = new PreviewSheet(*request, window_.get()); // deletes itself when closed
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] { viewModel_->setPreviewRequest(std::nullopt); });
    previewSheet_ = sheet;
    sheet->open();
}

void DesktopApp::presentComparison() {
    if (!viewModel_->comparePair() || compareSheet_ || !window_) return;
    // The sheet clears the pair when it closes.
    auto* sheet = new CompareSheet(*viewModel_, fileViewer_, window_.get()); // deletes itself when closed
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    compareSheet_ = sheet;
    sheet->open();
}

void DesktopApp::presentStarterMaterials() {
    if (!viewModel_->showStarterMaterials()) {
        if (starterSheet_) starterSheet_->close();
        return;
    }
    if (starterSheet_ || !window_) return;
    // Reads --demo-starter-3d itself; deletes itself when closed.
    auto* sheet = new StarterMaterialsSheet(QStringLiteral("Tessary"), fileViewer_, arguments_, window_.get());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] { viewModel_->setShowStarterMaterials(false); });
    starterSheet_ = sheet;
    sheet->open();
}

} // namespace tessary::ui
