#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BatchCore/Models/BatchItem.h"
#include "BatchPresets/Registry/EngineEntryPoints.h"
#include "TessaryCLI/Runner/BatchRunner.h"

namespace tessary {

// What a file on disk is at one moment: a copy still being written, or a file
// replaced or touched since, has another stamp.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0; // since 1970

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of a regular file; none when it is missing or not a regular file.
std::optional<FileStamp> stampOf(const std::filesystem::path& file);

// True when the file still has `stamp` and no process holds it open for
// writing (asked through a read lease; where the file system or the file's
// owner does not allow one, only the stamp is compared).
bool opensWhole(const std::filesystem::path& file, const FileStamp& stamp);

// Which of the held photos (each a possible frame of an exposure bracket) can
// run now, because their bracket can no longer grow. Held photos are chained
// by capture time, each within the grouping window of the one before (its
// exposure time plus 3 s); a chain is complete once a photo of the session
// (`captured`) was taken after the window of its last frame, or once no
// photo has arrived for `quietFor`, at least the longest window of the chain
// plus `quiet`: an arrival reaches the session a quiet period after its last
// write, and a slow transfer can stretch the gap between arrivals beyond the
// gap between captures.
std::vector<bool> completeBrackets(const std::vector<CaptureTiming>& held, const std::vector<CaptureTiming>& captured,
                                   std::chrono::duration<double> quietFor, std::chrono::duration<double> quiet);

// The record a watch session keeps of a watched folder: for each file that
// arrived, whether it has been seen through (its item completed or was
// skipped) or is still to run. None when the file is missing, not a record,
// or larger than any record a folder gives (256 MB).
std::optional<std::map<std::string, bool>> readWatchRecord(const std::filesystem::path& file);
// Written atomically; creates the record's folder. Throws on failure.
void writeWatchRecord(const std::filesystem::path& file, const std::map<std::string, bool>& record);

// Time as a watch session sees it: the steady clock for quiet periods and
// its polling, the wall clock to tell how long ago a file was modified. The
// real clocks unless a test drives the session with a clock of its own.
class WatchClock {
public:
    using Steady = std::chrono::steady_clock;
    virtual ~WatchClock() = default;
    virtual Steady::time_point now() = 0;
    virtual std::chrono::system_clock::time_point wallNow() = 0;
    // Waits on `wake` (with `lock` held around it) until `stop()` holds or
    // `period` has passed on this clock.
    virtual void waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Steady::duration period,
                         const std::function<bool()>& stop) = 0;
};

// The real clocks.
std::shared_ptr<WatchClock> systemWatchClock();

// The arrivals of one watch session, between the folder watcher and the
// batch runner. A file is run only when its size and modification time have
// not changed for the quiet period and it opens whole; a file whose item
// failed is run again once it changes. With photos merged into exposure
// brackets, a photo that may be a bracket's frame is held until its bracket
// can no longer grow, and then runs in one batch with the other frames. The
// session keeps a record of the files it has seen through (see
// readWatchRecord), so files left waiting when the program stopped run at the
// next start.
class WatchSession {
public:
    using Clock = WatchClock::Steady;
    using CaptureTimingReader = std::function<std::optional<CaptureTiming>(const std::filesystem::path&)>;

    struct Settings {
        Clock::duration quiet = std::chrono::milliseconds(1500);
        // Empty unless brackets are merged.
        CaptureTimingReader captureTiming;
        // Where the session records what it has done; none keeps no record.
        std::optional<std::filesystem::path> recordFile;
        // Entries of the watched folder when the session starts.
        std::vector<std::filesystem::path> present;
        // None: the real clocks.
        std::shared_ptr<WatchClock> clock;
        // Told each batch as the session hands it to the runner (on the
        // session's thread).
        std::function<void(const std::vector<std::filesystem::path>&)> batchStarted;
        // Told each item's end as the session takes note of it (on the
        // session's thread, in the pass after the runner reported it).
        std::function<void(const std::filesystem::path&, ProcessingStatus)> itemEnded;
    };

    WatchSession(BatchRunner& runner, Settings settings);
    // Ends the session (see finish).
    ~WatchSession();
    WatchSession(const WatchSession&) = delete;
    WatchSession& operator=(const WatchSession&) = delete;

    // New files of the watched folder (any thread).
    void arrived(const std::vector<std::filesystem::path>& files);
    // How many of the files present at the start the session will not run:
    // the first session of a folder (or one that keeps no record) leaves
    // what is there alone.
    std::size_t leftAlone() const { return leftAlone_; }
    // Stops taking files and waits for the batches already started.
    void finish();

private:
    struct Waiting {
        FileStamp stamp;
        Clock::time_point since; // the stamp has been unchanged since then
    };
    struct Held {
        std::filesystem::path file;
        CaptureTiming timing;
    };

    void loop();
    // One pass over the files the session looks after; runs on its thread.
    void tick();
    std::vector<std::filesystem::path> releaseHeld(Clock::time_point now);
    void take(const std::filesystem::path& file, Clock::time_point now);
    void writeRecord();

    BatchRunner& runner_;
    const Settings settings_;
    const std::shared_ptr<WatchClock> clock_;

    std::mutex mutex_; // guards the inboxes and finishing_
    std::condition_variable changed_;
    bool finishing_ = false;
    std::vector<std::filesystem::path> arrivedInbox_;
    std::vector<std::pair<std::filesystem::path, ProcessingStatus>> finishedInbox_;

    // Touched only by the session's thread.
    std::map<std::string, Waiting> waiting_;
    std::map<std::string, FileStamp> running_; // taken, with the stamp they were taken at
    std::map<std::string, FileStamp> failed_;  // failed at this stamp
    std::vector<Held> held_;
    std::vector<CaptureTiming> captured_; // every photo of the session that may be a bracket's frame
    Clock::time_point lastArrival_{};
    std::map<std::string, bool> record_; // file -> seen through (true) or still to run (false)
    bool recordChanged_ = false;
    std::size_t leftAlone_ = 0; // set by the constructor
    std::list<std::future<void>> batches_;

    std::thread thread_; // last: started once everything above exists
};

} // namespace tessary
