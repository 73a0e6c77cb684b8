#include "QuillonApp/ViewModels/FolderWatcherModel.h"

#include <QMetaObject>
#include <QString>

#include "BatchUI/Platform/SystemLog.h"
#include "QuillonApp/ViewModels/ConsoleModel.h"

namespace tessary::ui {

FolderWatcherModel::FolderWatcherModel(ConsoleModel& console, SystemLog& systemLog, std::chrono::milliseconds latency,
                                       QObject* parent)
    : QObject(parent), console_(console), systemLog_(systemLog), latency_(latency) {}

// The watcher stops before the rest goes; a report it has already posted is
// dropped with this object.
FolderWatcherModel::~FolderWatcherModel() {
    if (watcher_) watcher_->stop();
}

void FolderWatcherModel::setActive(bool active) {
    active_ = active;
    Q_EMIT activeChanged();
}

void FolderWatcherModel::setFolder(std::optional<std::filesystem::path> folder) {
    folder_ = std::move(folder);
    Q_EMIT folderChanged();
}

void FolderWatcherModel::toggle(const std::optional<std::filesystem::path>& folder) {
    if (active_) {
        if (watcher_) watcher_->stop();
        watcher_.reset();
        setActive(false);
        console_.log(QStringLiteral("Folder Watcher stopped."));
        return;
    }
    if (!folder) return;
    setFolder(*folder);
    setActive(true);
    watcher_ = std::make_unique<FolderWatcher>(
        *folder, std::chrono::duration<double>(latency_),
        [this](const std::vector<std::filesystem::path>& files) { Q_EMIT filesArrived(files); },
        // Reports run on this object's thread, and are dropped with it.
        [this](std::function<void()> work) { QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection); },
        FolderWatcher::GoneHandler(),
        [this](const std::string& line) { systemLog_.write(SystemLog::Level::error, QString::fromStdString(line)); });
    try {
        watcher_->start();
    } catch (const FolderWatcherError&) {
        // The watcher has told the system log why; it stays on but sees nothing.
    }
    console_.log(QStringLiteral("Folder Watcher started on: ") + QString::fromStdString(folder->string()));
}

} // namespace tessary::ui
