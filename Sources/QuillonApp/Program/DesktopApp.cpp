#include "QuillonApp/Program/DesktopApp.h"

#include "BatchCore/UpdateFeed.h"
#include "BatchUI/OptionForms/CastwellPaneFacts.h"
#include "BatchUI/Preview/PreviewFolder.h"
#include "BatchUI/Preview/Widgets/PreviewImages.h"
#include "BatchUI/Preview/Widgets/PreviewSheet.h"
#include "BatchUI/QuickSetup/QuickSetup.h"
#include "BatchUI/QuickSetup/Widgets/QuickSetupSheet.h"
#include "BatchUI/Snapshot/Widgets/WindowSnapshot.h"
#include "BatchUI/Updates/UpdateChecker.h"
#include "BatchUI/Updates/Widgets/UpdateAlertBox.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"
#include "QuillonApp/Thumbnails/ThumbnailCache.h"
#include "QuillonApp/Views/CompareSheet.h"
#include "QuillonApp/Views/MainWindow.h"
#include "QuillonApp/Views/QueueMonitorView.h"
#include "QuillonApp/Views/QueueThumbnailSource.h"
#include "QuillonApp/Views/QuickLookDialog.h"

#include <QApplication>
#include <QTimer>

#include <cmath>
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
    // The state is saved a moment after each change, and once more at the end.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { viewModel_->persist(); });
    connect(viewModel_.get(), &BatchAppViewModel::attentionRequested, this, [this] {
        if (window_) QApplication::alert(window_.get());
    });
    connect(viewModel_.get(), &BatchAppViewModel::showQuickSetupChanged, this, [this] { presentQuickSetup(); });
    connect(viewModel_.get(), &BatchAppViewModel::previewRequestChanged, this, [this] { presentPreview(); });
    connect(viewModel_.get(), &BatchAppViewModel::comparePairChanged, this, [this] { presentComparison(); });
    // Work folders of previews that a crash left behind.
    PreviewFolder::sweepAtStartup();
}

DesktopApp::~DesktopApp() = default;

void DesktopApp::start() {
    openMainWindow();
    const QStringList files = arguments_.files();
    if (!files.isEmpty()) {
        std::vector<std::filesystem::path> paths;
        for (const QString& file : files) paths.emplace_back(file.toStdString());
        viewModel_->ingestExternal(paths, QStringLiteral("the file manager"));
    }
}

void DesktopApp::openMainWindow() {
    if (!window_) {
        window_ = std::make_unique<MainWindow>(*viewModel_, defaults_, filePanels_, processors_, systemLog_,
                                               CastwellPaneFacts::live());
        window_->setWindowFactory([this] { openMainWindow(); });
        connect(window_.get(), &MainWindow::contentShown, this, [this] { launch_.windowShown(); });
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

} // namespace tessary::ui
