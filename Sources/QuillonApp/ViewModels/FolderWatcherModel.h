#pragma once
#include <QObject>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "BatchCore/Watcher/FolderWatcher.h"

namespace tessary::ui {

class ConsoleModel;
class SystemLog;

// The folder watcher: whether it is on, the folder it watches (both kept
// between launches by the owner) and the watcher itself. The new files it
// sees arrive through filesArrived on this object's thread; what becomes of
// them is the owner's affair. One part of the desktop's view model
// (BatchAppViewModel::folderWatcherModel()), usable on its own. GUI thread only.
class FolderWatcherModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultLatency{1200};

    // `console` and `systemLog` outlive the model.
    FolderWatcherModel(ConsoleModel& console, SystemLog& systemLog,
                       std::chrono::milliseconds latency = defaultLatency, QObject* parent = nullptr);
    ~FolderWatcherModel() override;

    bool isActive() const { return active_; }
    // The flag alone: starts or stops no watcher.
    void setActive(bool active);
    const std::optional<std::filesystem::path>& folder() const { return folder_; }
    void setFolder(std::optional<std::filesystem::path> folder);
    // The folder the stored settings name, at start-up: announces nothing.
    void restoreFolder(std::optional<std::filesystem::path> folder) { folder_ = std::move(folder); }
    // The running watcher, if any.
    const FolderWatcher* watcher() const { return watcher_.get(); }

    // Stops a running watcher (any folder given is then ignored); otherwise
    // starts one on the folder, when one is given. A folder that cannot be
    // watched leaves it on but seeing nothing; the system log says why.
    void toggle(const std::optional<std::filesystem::path>& folder = std::nullopt);

Q_SIGNALS:
    void activeChanged();
    void folderChanged();
    // Files new in the watched folder, as the watcher reported them.
    void filesArrived(const std::vector<std::filesystem::path>& files);

private:
    ConsoleModel& console_;
    SystemLog& systemLog_;
    std::chrono::milliseconds latency_;
    bool active_ = false;
    std::optional<std::filesystem::path> folder_;
    std::unique_ptr<FolderWatcher> watcher_;
};

} // namespace tessary::ui
