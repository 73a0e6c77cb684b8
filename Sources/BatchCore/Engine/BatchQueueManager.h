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
// Threading: the manager's own operations (bookkeeping, listener calls) run
// one at a time on a private serial executor thread; item work runs on a pool
// of worker threads. Listeners are called on the executor thread, in the order
// they were added, and must return quickly. The public calls are safe from any
// thread, including from inside a listener.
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
    // Waits for running items to finish (they are never interrupted), then
    // stops the manager's threads. Later progress and log reports are dropped.
    ~BatchQueueManager();
    BatchQueueManager(const BatchQueueManager&) = delete;
    BatchQueueManager& operator=(const BatchQueueManager&) = delete;

    // Listeners are never removed; one added twice is called twice. One added
    // from inside a listener hears the next event, not the current one.
    void addStatusListener(StatusListener listener);
    void addLogListener(LogListener listener);
    void addOutputListener(OutputListener listener);
    // Hears each item's warnings (ProcessingContext::warn), in the order given.
    void addWarningListener(WarningListener listener);

    // Prefixes "[HH:MM:SS] " (local time) and hands the line to every log listener.
    void log(const std::string& message);

    // Starts the run and returns at once; the future yields the run's report
    // when its last started item has ended. Never fails: problems are per item.
    // The preset is copied (clone()) for the run and for every item.
    std::future<ExecutionReport> submitAndStart(const ProcessingJob& job, const BatchPreset& preset);

    // Asks every current run to start no further items.
    void cancel();

    std::map<UUID, ProcessingJob> activeJobs() const;
    std::vector<ExecutionReport> completedReports() const;
    bool isProcessing() const;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace tessary
