#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BatchCore/Models/ExecutionReport.h"
#include "BatchCore/Models/PresetProtocol.h"
#include "BatchCore/Models/ProcessingJob.h"

namespace tessary {

// Runs jobs through presets with at most configuration.maxConcurrentTasks items
// in flight (a sliding window), records every item's status, and tells its
// listeners about status changes, outputs and log lines.
//
// Threading: item work runs on a pool of worker threads; the manager's
// bookkeeping runs under a lock of its own, held briefly by whichever thread
// calls in or ends an item. Listeners are called on one thread of the
// manager's own, one call at a time: in the order the events happened (each
// item's in order, its outputs before its Completed status), and for each
// event in the order the listeners were added. A listener never runs on the
// thread of a public call, nor inside a preset's context callbacks, nor while
// the manager holds its lock, so a caller may hold locks of its own across any
// call, and a listener may hand its values to another thread and return. The
// public calls never wait for a listener; they are safe from any thread,
// including from inside a listener. A slow listener delays later events,
// never the items.
//
// A run's job (activeJobs()) and report (completedReports()) are kept until
// the run's closing log line has reached the listeners; then the manager
// forgets them, before the run's future is ready. A manager that runs for
// days holds only the jobs under way.
//
// Cancel is per run: cancel() stops every run going on at that moment from
// starting further items; a run submitted later starts uncancelled and never
// revives an earlier cancelled one.
class BatchQueueManager {
public:
    using StatusListener = std::function<void(const UUID& jobID, const UUID& itemID, ProcessingStatus status,
                                              double progress, const std::optional<std::string>& message)>;
    using LogListener = std::function<void(const std::string& line)>;
    using OutputListener = std::function<void(const UUID& itemID, const std::vector<std::filesystem::path>& outputs)>;
    using WarningListener = std::function<void(const UUID& itemID, const std::string& warning)>;

    BatchQueueManager();
    // Waits for running items to finish (they are never interrupted) and for
    // the listeners to hear every event so far, then stops the manager's
    // threads. Later progress and log reports are dropped. Never from inside
    // a listener.
    ~BatchQueueManager();
    BatchQueueManager(const BatchQueueManager&) = delete;
    BatchQueueManager& operator=(const BatchQueueManager&) = delete;

    // Listeners are never removed; one added twice is called twice. One added
    // from inside a listener hears the next event, not the current one; one
    // added elsewhere hears every event caused after the call.
    void addStatusListener(StatusListener listener);
    void addLogListener(LogListener listener);
    void addOutputListener(OutputListener listener);
    // Hears each item's warnings (ProcessingContext::warn), in the order given.
    void addWarningListener(WarningListener listener);

    // Prefixes "[HH:MM:SS] " (local time) and hands the line to every log listener.
    void log(const std::string& message);

    // Starts the run and returns at once; the future yields the run's report
    // when its last started item has ended and the listeners have heard all
    // of the run's events. Never fails: problems are per item. The preset is
    // copied (clone()) for the run and for every item.
    // `cancelledBeforeStart`, asked under the lock that cancel() takes, lets a
    // caller that starts runs from another thread have a cancel made before
    // the start hold: the run then starts no item.
    // `onEnd`, when given, hears the report on the listener thread after the
    // run's last event and before the future is ready: a front end learns of
    // the end in order with the rest, without a thread that waits.
    //
    // Each item is all or nothing: the files it publishes (AtomicOutputFile)
    // stand only when it completes. When it fails or is skipped they are
    // removed, with the folders that held nothing else, files they replaced
    // are put back, and the names it claimed are released.
    using EndListener = std::function<void(const ExecutionReport& report)>;
    std::future<ExecutionReport> submitAndStart(const ProcessingJob& job, const BatchPreset& preset,
                                                const std::function<bool()>& cancelledBeforeStart = {},
                                                EndListener onEnd = {});

    // Asks every current run to start no further items.
    void cancel();

    // Jobs with a run going on, their items' statuses kept current.
    std::map<UUID, ProcessingJob> activeJobs() const;
    // Reports of runs that have ended and whose closing line the listeners
    // are still to hear (see above).
    std::vector<ExecutionReport> completedReports() const;
    bool isProcessing() const;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace tessary
