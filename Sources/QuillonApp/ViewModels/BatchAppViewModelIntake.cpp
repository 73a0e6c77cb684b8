// Adding files to the queue: drops, the Add Files panel, files from other
// programs and the folder watcher.
#include "QuillonApp/ViewModels/BatchAppViewModel.h"

#include <QMetaObject>

#include <algorithm>
#include <exception>

#include "BatchCore/Engine/FileIngest.h"
#include "BatchUI/Platform/FilePanels.h"
#include "BatchUI/Platform/SystemLog.h"

namespace tessary::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::filesystem::path standardized(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return (error ? path : absolute).lexically_normal();
}

const char* brand(Vertical vertical) {
    switch (vertical) {
    case Vertical::estavue: return "Estavue Pro";
    case Vertical::gridforge: return "Gridforge Express";
    case Vertical::castwell: break;
    }
    return "Castwell";
}

// True when `path` lies inside `folder` (or is it), comparing resolved paths
// so links and ".." cannot hide it.
bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::path file = std::filesystem::weakly_canonical(path, error);
    if (error) return false;
    std::filesystem::path root = std::filesystem::weakly_canonical(folder, error);
    if (error || root.empty()) return false;
    if (!root.has_filename()) root = root.parent_path();
    auto fileIt = file.begin();
    for (auto rootIt = root.begin(); rootIt != root.end(); ++rootIt, ++fileIt)
        if (fileIt == file.end() || *fileIt != *rootIt) return false;
    return true;
}

} // namespace

std::set<std::string> BatchAppViewModel::allSupportedExtensions() const {
    std::set<std::string> all;
    for (const Vertical::Value vertical : Vertical::allCases) all.merge(Vertical(vertical).defaultPreset()->supportedExtensions());
    return all;
}

void BatchAppViewModel::handleDroppedURLs(const std::vector<std::filesystem::path>& urls) {
    beginIntake(urls, {}, {});
}

void BatchAppViewModel::beginIntake(std::vector<std::filesystem::path> urls,
                                    std::function<bool(const std::filesystem::path&)> exclude,
                                    std::function<void()> then) {
    // One walk takes every extension that may matter when the answer comes
    // back; the vertical is chosen then, on what is queued then.
    std::set<std::string> extensions = allSupportedExtensions();
    extensions.merge(currentPreset()->supportedExtensions());
    // A folder dropped that holds the output folder (dated run folders go
    // inside it) must not bring back earlier runs' outputs as inputs.
    BackgroundIntake::Expansion expansion = folderExpansion_;
    if (!expansion)
        expansion = [leaveOut = configuration_.outputDirectory](const std::vector<std::filesystem::path>& locations,
                                                                const std::set<std::string>& allowed) {
            return FileIngest::expand(locations, allowed, nullptr, leaveOut);
        };
    intake_.run([this, urls = std::move(urls), exclude = std::move(exclude), extensions = std::move(extensions),
                 expansion = std::move(expansion), then = std::move(then)](const BackgroundIntake::Expansion&) mutable {
        // The watcher's files all being outputs adds nothing and says nothing.
        bool skip = false;
        if (exclude) {
            std::erase_if(urls, exclude);
            skip = urls.empty();
        }
        std::vector<std::filesystem::path> found = expansion(urls, extensions);
        // Runs on this object's thread, only while it is alive.
        return [this, found = std::move(found), skip, then = std::move(then)] {
            if (!skip) addIntake(found, then);
        };
    });
}

void BatchAppViewModel::addIntake(const std::vector<std::filesystem::path>& found, const std::function<void()>& then) {
    const auto taking = [&found](const std::set<std::string>& extensions) {
        std::vector<std::filesystem::path> files;
        for (const auto& file : found)
            if (extensions.contains(FileIngest::lowercasedExtension(file))) files.push_back(file);
        return files;
    };
    std::vector<std::filesystem::path> accepted = taking(currentPreset()->supportedExtensions());
    const std::vector<std::filesystem::path> any = taking(allSupportedExtensions());

    const bool somethingWaits = std::any_of(queueItems_.begin(), queueItems_.end(), [](const BatchItem& item) {
        return item.status == ProcessingStatus::pending || item.status == ProcessingStatus::processing;
    });
    if (accepted.empty() && !any.empty() && !isProcessing_ && !somethingWaits) {
        std::set<std::string> extensions;
        for (const auto& file : any) extensions.insert(FileIngest::lowercasedExtension(file));
        for (std::size_t index = 0; index < Vertical::allCases.size(); ++index) {
            const Vertical vertical = Vertical::allCases[index];
            const std::set<std::string> supported = vertical.defaultPreset()->supportedExtensions();
            if (!std::includes(supported.begin(), supported.end(), extensions.begin(), extensions.end())) continue;
            if (vertical != currentVertical()) {
                setSelectedPresetIndex(static_cast<std::int64_t>(index));
                log(QStringLiteral("Switched to %1 for these files.").arg(QString::fromUtf8(brand(vertical))));
                accepted = taking(currentPreset()->supportedExtensions());
            }
            break;
        }
    }

    std::set<std::filesystem::path> existing;
    for (const BatchItem& item : queueItems_) existing.insert(standardized(item.sourcePath));
    std::int64_t added = 0;
    for (const auto& file : accepted) {
        const std::filesystem::path path = standardized(file);
        if (!existing.insert(path).second) continue;
        queueItems_.emplace_back(path);
        ++added;
    }
    if (added > 0) announce(&BatchAppViewModel::queueItemsChanged);

    QString line = QStringLiteral("Ingested %1 files for preset [%2].").arg(added).arg(qs(currentPreset()->displayName()));
    if (any.size() > accepted.size())
        line += QStringLiteral(" Ignored %1 files it can't process.").arg(any.size() - accepted.size());
    log(line);
    updateOverallProgress();

    if (isFolderWatcherActive_ && !isProcessing_ && added > 0) startRunAfterIntake();
    if (then) then();
}

void BatchAppViewModel::ingestExternal(const std::vector<std::filesystem::path>& urls, const QString& source) {
    if (urls.empty()) return;
    // Brings the window up (and to the front); there is no separate activation here.
    if (openMainWindow) openMainWindow();
    log(QStringLiteral("Received %1 item%2 from %3.")
            .arg(urls.size())
            .arg(urls.size() == 1 ? QString() : QStringLiteral("s"))
            .arg(source));
    beginIntake(urls, {}, [this] {
        if (preferences_.autoStartExternalDrops && !isProcessing_) startRunAfterIntake();
    });
}

void BatchAppViewModel::presentOpenPanel() {
    const std::optional<QStringList> chosen = services_.filePanels.chooseFilesAndFolders(
        QStringLiteral("Choose files or folders for ") + qs(currentPreset()->displayName()));
    if (!chosen) return;
    std::vector<std::filesystem::path> urls;
    for (const QString& path : *chosen) urls.emplace_back(path.toStdString());
    handleDroppedURLs(urls);
}

void BatchAppViewModel::startRunAfterIntake() {
    startProcessing();
}

void BatchAppViewModel::toggleFolderWatcher(const std::optional<std::filesystem::path>& folder) {
    if (isFolderWatcherActive_) {
        if (folderWatcher_) folderWatcher_->stop();
        folderWatcher_.reset();
        setFolderWatcherActive(false);
        log(QStringLiteral("Folder Watcher stopped."));
        return;
    }
    if (!folder) return;
    setWatchedFolderURL(*folder);
    setFolderWatcherActive(true);
    folderWatcher_ = std::make_unique<FolderWatcher>(
        *folder, std::chrono::duration<double>(folderWatcherLatency),
        [this](const std::vector<std::filesystem::path>& files) { takeWatchedFiles(files); },
        // Reports run on this object's thread, and are dropped with it.
        [this](std::function<void()> work) { QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection); },
        FolderWatcher::GoneHandler(),
        [this](const std::string& line) { services_.systemLog.write(SystemLog::Level::error, qs(line)); });
    try {
        folderWatcher_->start();
    } catch (const FolderWatcherError&) {
        // The watcher has told the system log why; it stays on but sees nothing.
    }
    log(QStringLiteral("Folder Watcher started on: ") + QString::fromStdString(folder->string()));
}

void BatchAppViewModel::takeWatchedFiles(const std::vector<std::filesystem::path>& files) {
    // A run writing into the watched folder must not feed its own outputs
    // back into the queue. Resolving the paths touches the disk, so it is
    // done on the worker, against the folders as they are now.
    std::vector<std::filesystem::path> outputFolders{configuration_.outputDirectory};
    if (lastRunOutputDirectory_) outputFolders.push_back(*lastRunOutputDirectory_);
    beginIntake(
        files,
        [outputFolders = std::move(outputFolders)](const std::filesystem::path& file) {
            return std::any_of(outputFolders.begin(), outputFolders.end(),
                               [&file](const std::filesystem::path& folder) { return isInside(file, folder); });
        },
        {});
}

} // namespace tessary::ui
