#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessary {

// The watched folder could not be opened for change notification.
class FolderWatcherError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Watches one folder and tells its owner about files that were not there
// before, once the folder has been quiet for `latency`.
//
// Each start takes a snapshot of the folder (walked like FileIngest's
// walkVisible: hidden names skipped, links to folders never entered); files
// in it are never reported. Changes to the folder's own entries, and writes
// and closes of files in it, restart the quiet period, so a file still being
// copied is reported once, after the copy. The check then walks the folder
// again and reports what is new, leaving out names beginning with "." and
// partial downloads (".tmp", ".part", ".crdownload"; case-sensitive), which
// are looked at again by the next check. Every visible subfolder is watched
// as well, so files written into a subfolder, also one that arrived after
// the start, are found like files in the folder itself. A path once
// reported or absorbed is never reported again while running.
//
// When the folder itself is deleted, moved away or unmounted, the watcher
// stops looking and posts `onFolderGone` (if given) to the owner, once; the
// owner still calls stop().
//
// Threading: start, stop and isRunning may be called from any thread. The
// watcher waits for events and checks on a thread of its own; each report
// goes to `postToOwner` as a closure that the owner runs on its own thread
// (it may also run it at once). The closure calls `onChange` with the new
// locations sorted by file name (code-point order), unless the watcher has
// been destroyed by then.
class FolderWatcher {
public:
    using ChangeHandler = std::function<void(const std::vector<std::filesystem::path>& newFiles)>;
    using PostToOwner = std::function<void(std::function<void()> work)>;
    using GoneHandler = std::function<void()>;
    using LogHandler = std::function<void(const std::string& line)>;

    // An idle watcher; nothing is opened or scanned yet. A relative folder is
    // taken from the current folder. `log` (if given) hears the watcher's
    // own lines, on the thread that calls start.
    FolderWatcher(std::filesystem::path folder, std::chrono::duration<double> latency, ChangeHandler onChange,
                  PostToOwner postToOwner, GoneHandler onFolderGone = {}, LogHandler log = {});
    // Stops first.
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Starts watching; does nothing while running. When the folder cannot be
    // opened it logs "FolderWatcher: Failed to open directory descriptor for
    // <path>", stays stopped and raises FolderWatcherError, which carries the
    // cause.
    void start();
    // Stops watching and waits for the watcher's thread to end (unless called
    // from a change handler that runs on that thread). Does nothing while
    // stopped. A report already handed to the owner is still delivered.
    void stop();
    bool isRunning() const { return running_.load(); }

    const std::filesystem::path& watchedFolderPath() const { return folder_; }
    std::chrono::duration<double> latency() const { return latency_; }

private:
    struct Run;

    std::filesystem::path folder_;
    std::chrono::duration<double> latency_;
    // Runs hold it weakly: a report never outlives the watcher.
    std::shared_ptr<const ChangeHandler> onChange_;
    std::shared_ptr<const GoneHandler> onFolderGone_;
    PostToOwner postToOwner_;
    const LogHandler log_;

    std::mutex controlMutex_; // serialises start and stop
    std::atomic<bool> running_{false};
    std::shared_ptr<Run> run_;
    std::thread thread_;
};

} // namespace tessary
