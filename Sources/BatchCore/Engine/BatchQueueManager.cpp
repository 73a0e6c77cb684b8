#include "BatchCore/Engine/BatchQueueManager.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <new>
#include <unordered_map>

#include "BatchCore/Engine/Executors.h"
#include "BatchCore/Engine/OutputNameClaims.h"
#include "BatchCore/Models/BatchSkip.h"
#include "Foundation/Support/OutputTransaction.h"
#include "Foundation/Support/Text.h"

namespace tessary {

namespace {

struct Outcome {
    std::vector<std::filesystem::path> outputs;
    enum class Kind { success, skip, failure } kind = Kind::success;
    std::string message; // skip reason or error description
};

// The lists belong to the listener thread. From inside a listener the new one
// joins at once and hears the next event: a deque keeps the listener being
// called in place, and each event is told to the listeners there were when it
// started. From elsewhere the addition is queued like an event, so it hears
// every event caused after the call.
template <typename Listener>
void addListener(SerialThread& thread, std::deque<Listener>& listeners, Listener listener) {
    if (thread.isCurrent()) {
        listeners.push_back(std::move(listener));
    } else {
        thread.post([&listeners, listener = std::move(listener)]() mutable { listeners.push_back(std::move(listener)); });
    }
}

template <typename Listener, typename... Arguments>
void tell(const std::deque<Listener>& listeners, const Arguments&... arguments) {
    for (std::size_t i = 0, count = listeners.size(); i < count; ++i) listeners[i](arguments...);
}

std::string logLine(const std::string& message) {
    return fmt::format("[{}] {}", localTimeOfDay(std::chrono::system_clock::now()), message);
}

} // namespace

struct BatchQueueManager::Core : std::enable_shared_from_this<BatchQueueManager::Core> {
    struct Run {
        UUID jobID;
        std::vector<BatchItem> items; // reset copies handed to the preset
        std::shared_ptr<const std::vector<std::filesystem::path>> sources; // the items' files, shared by their contexts
        BatchConfiguration configuration;
        std::unique_ptr<BatchPreset> preset;
        std::shared_ptr<OutputNameClaims> outputNames;
        std::shared_ptr<ItemNumbering> numbering;
        ProcessingContext::LogCallback debug;
        EndListener onEnd;
        std::size_t nextIndex = 0;
        std::int64_t itemsBefore = 0;
        std::size_t inFlight = 0;
        std::int64_t successes = 0;
        std::int64_t failures = 0;
        std::int64_t skips = 0;
        std::int64_t bytes = 0;
        std::vector<std::filesystem::path> outputs;
        std::vector<std::string> errors;
        std::chrono::steady_clock::time_point started;
        bool cancelled = false;
        bool cancelLogged = false;
        std::promise<ExecutionReport> promise;

        Run(UUID id, std::vector<BatchItem> i, BatchConfiguration c, std::unique_ptr<BatchPreset> p)
            : jobID(id), items(std::move(i)), configuration(std::move(c)), preset(std::move(p)) {
            auto files = std::make_shared<std::vector<std::filesystem::path>>();
            files->reserve(items.size());
            for (const BatchItem& item : items) files->push_back(item.sourcePath);
            sources = std::move(files);
        }
    };

    // A job while any run of it is going on, with the position of the first
    // item with each id: status updates are constant time however long the
    // job is.
    struct JobRecord {
        ProcessingJob job;
        std::unordered_map<UUID, std::size_t> positions;
        std::size_t runs = 0;
    };

    // Guards everything below it up to the listener lists. Held only for
    // bookkeeping, never while a listener or a preset runs.
    std::mutex mutex;
    std::condition_variable runsEnded;
    std::map<UUID, JobRecord> jobs;
    std::vector<ExecutionReport> reports; // of runs whose end is still being told
    bool processing = false;
    std::vector<std::shared_ptr<Run>> runs;
    std::size_t liveRuns = 0; // until each run's future is ready

    // Touched only on the listener thread.
    std::deque<StatusListener> statusListeners;
    std::deque<LogListener> logListeners;
    std::deque<OutputListener> outputListeners;
    std::deque<WarningListener> warningListeners;

    // Every listener call, in the order the events happened. Events are
    // posted under `mutex`, so their order is the order of the state changes.
    SerialThread listenerThread;
    WorkerPool workers;

    void emitLog(const std::string& message) {
        listenerThread.post([this, line = logLine(message)] { tell(logListeners, line); });
    }

    void updateItemStatus(const UUID& jobID, const UUID& itemID, ProcessingStatus status, double progress,
                          const std::optional<std::string>& message) {
        if (auto record = jobs.find(jobID); record != jobs.end()) {
            const auto& positions = record->second.positions;
            if (auto position = positions.find(itemID); position != positions.end()) {
                BatchItem* item = &record->second.job.items[position->second];
                if (isTerminal(item->status) && !isTerminal(status)) return;
                item->status = status;
                item->progress = progress;
                if (message) item->errorMessage = message;
                if (status == ProcessingStatus::completed) item->completedAt = std::chrono::system_clock::now();
            }
        }
        listenerThread.post([this, jobID, itemID, status, progress, message] {
            tell(statusListeners, jobID, itemID, status, progress, message);
        });
    }

    void start(const std::shared_ptr<Run>& run) {
        // A run cancelled before its start starts nothing and ends at once.
        fill(run);
        if (run->inFlight == 0) finish(run);
    }

    // Starts items while the run's window has room. An item that cannot be
    // started fails at once and leaves its place to the next, so every item
    // is told and the run still ends.
    void fill(const std::shared_ptr<Run>& run) {
        const auto window = static_cast<std::size_t>(std::max(0, run->configuration.maxConcurrentTasks));
        while (!run->cancelled && run->inFlight < window && run->nextIndex < run->items.size())
            startItem(run, run->nextIndex++);
    }

    void startItem(const std::shared_ptr<Run>& run, std::size_t index) {
        ++run->inFlight;
        const BatchItem& item = run->items[index];
        updateItemStatus(run->jobID, item.id, ProcessingStatus::processing, 0.1, std::nullopt);

        std::weak_ptr<Core> weak = weak_from_this();
        ProcessingContext context(
            run->jobID, run->configuration, run->itemsBefore + static_cast<std::int64_t>(index) + 1,
            run->itemsBefore + static_cast<std::int64_t>(run->items.size()),
            [weak, jobID = run->jobID, itemID = item.id](double fraction, const std::optional<std::string>&) {
                if (auto core = weak.lock()) {
                    const std::lock_guard lock(core->mutex);
                    // A job already forgotten has ended: the report is late.
                    if (core->jobs.contains(jobID))
                        core->updateItemStatus(jobID, itemID, ProcessingStatus::processing, std::min(fraction, 0.99),
                                               std::nullopt);
                }
            },
            [weak](const std::string& line) {
                if (auto core = weak.lock()) core->emitLog(line);
            },
            [weak, itemID = item.id](const std::string& warning) {
                if (auto core = weak.lock())
                    core->listenerThread.post([core = core.get(), itemID, warning] {
                        tell(core->warningListeners, itemID, warning);
                    });
            });
        context.outputNames = run->outputNames;
        context.debug = run->debug;
        context.jobSources = run->sources;
        context.itemsBefore = run->itemsBefore;
        context.numbering = run->numbering;

        std::string refusal;
        try {
            submitItem(run, index, item, std::move(context));
            return;
        } catch (const std::bad_alloc&) {
            refusal = notEnoughMemory(item);
        } catch (const std::exception& error) {
            // No thread could be started for it: no memory for its stack, or
            // a process limit.
            refusal = fmt::format("Not enough memory to start processing {} ({})", item.sourcePath.filename().string(),
                                  error.what());
        }
        --run->inFlight;
        if (run->outputNames) run->outputNames->release(item.sourcePath);
        record(run, index, {{}, Outcome::Kind::failure, std::move(refusal)});
    }

    static std::string notEnoughMemory(const BatchItem& item) {
        // Its own text ("std::bad_alloc") tells a user nothing.
        return fmt::format("Not enough memory to process {}; it was stopped", item.sourcePath.filename().string());
    }

    void submitItem(const std::shared_ptr<Run>& run, std::size_t index, const BatchItem& item, ProcessingContext context) {
        workers.submit([this, run, index, item = item, context = std::move(context),
                        preset = std::shared_ptr<BatchPreset>(run->preset->clone())]() mutable {
            Outcome outcome;
            OutputTransaction published;
            try {
                outcome.outputs = preset->process(item, context);
            } catch (const BatchSkip& skip) {
                outcome.kind = Outcome::Kind::skip;
                outcome.message = skip.reason();
            } catch (const std::bad_alloc&) {
                outcome.kind = Outcome::Kind::failure;
                outcome.message = notEnoughMemory(item);
            } catch (const std::exception& error) {
                outcome.kind = Outcome::Kind::failure;
                outcome.message = error.what();
            } catch (...) {
                outcome.kind = Outcome::Kind::failure;
                outcome.message = "Unknown error";
            }
            preset.reset();
            if (outcome.kind == Outcome::Kind::success) {
                published.keep();
            } else {
                takeBack(published, item.sourcePath, run->configuration.outputDirectory, context);
            }
            const std::lock_guard lock(mutex);
            finishItem(run, index, std::move(outcome));
        });
    }

    // A failed or skipped item leaves nothing: its files go (and the folders
    // they emptied, up to the output folder), and its names are free again.
    static void takeBack(OutputTransaction& published, const std::filesystem::path& source,
                         const std::filesystem::path& outputFolder, const ProcessingContext& context) {
        const std::filesystem::path top = std::filesystem::absolute(outputFolder).lexically_normal();
        const auto below = [&](const std::filesystem::path& folder) {
            const std::filesystem::path relative = folder.lexically_relative(top);
            return !relative.empty() && relative != "." && *relative.begin() != "..";
        };
        for (const std::filesystem::path& file : published.rollBack()) {
            for (std::filesystem::path folder = std::filesystem::absolute(file).lexically_normal().parent_path();
                 below(folder); folder = folder.parent_path()) {
                std::error_code error;
                if (!std::filesystem::remove(folder, error)) break; // not empty: it holds other files
            }
        }
        if (context.outputNames) context.outputNames->release(source);
    }

    void finishItem(const std::shared_ptr<Run>& run, std::size_t index, Outcome outcome) {
        --run->inFlight;
        record(run, index, std::move(outcome));
        if (run->cancelled) {
            if (!run->cancelLogged) {
                run->cancelLogged = true;
                emitLog("Batch cancelled by user. Waiting for running items to finish.");
            }
        } else {
            fill(run);
        }
        if (run->inFlight == 0) finish(run);
    }

    // Counts an item's outcome and tells it.
    void record(const std::shared_ptr<Run>& run, std::size_t index, Outcome outcome) {
        const BatchItem& item = run->items[index];
        run->bytes += item.fileSize;
        const std::string shortID = item.id.uuidString().substr(0, 6);
        switch (outcome.kind) {
        case Outcome::Kind::success:
            ++run->successes;
            run->outputs.insert(run->outputs.end(), outcome.outputs.begin(), outcome.outputs.end());
            listenerThread.post([this, itemID = item.id, outputs = outcome.outputs] {
                tell(outputListeners, itemID, outputs);
            });
            updateItemStatus(run->jobID, item.id, ProcessingStatus::completed, 1.0, std::nullopt);
            break;
        case Outcome::Kind::skip:
            ++run->skips;
            updateItemStatus(run->jobID, item.id, ProcessingStatus::skipped, 1.0, outcome.message);
            emitLog(fmt::format("Skipped item {}: {}", shortID, outcome.message));
            break;
        case Outcome::Kind::failure:
            ++run->failures;
            run->errors.push_back(outcome.message);
            updateItemStatus(run->jobID, item.id, ProcessingStatus::failed, 1.0, outcome.message);
            emitLog(fmt::format("Error processing item {}: {}", shortID, outcome.message));
            break;
        }
    }

    void finish(const std::shared_ptr<Run>& run) {
        ExecutionReport report;
        report.id = UUID::random();
        report.presetID = run->preset->id();
        report.presetName = run->preset->displayName();
        report.successCount = run->successes;
        report.failureCount = run->failures;
        report.skippedCount = run->skips;
        report.totalProcessed = run->successes + run->failures + run->skips;
        report.bytesProcessed = run->bytes;
        report.durationSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - run->started).count();
        report.timestamp = std::chrono::system_clock::now();
        report.outputFiles.reserve(run->outputs.size());
        for (const auto& output : run->outputs) report.outputFiles.push_back(output.filename().string());
        report.errors = run->errors;

        reports.push_back(report);
        processing = false;
        emitLog(fmt::format("Batch complete in {}s. Success: {}, Failures: {}, Skipped: {}. Throughput: {} MB of input per second",
                            formatFixed(report.durationSeconds, 2), report.successCount, report.failureCount,
                            report.skippedCount, formatFixed(report.throughputMegabytesPerSec(), 2)));
        runs.erase(std::remove(runs.begin(), runs.end(), run), runs.end());
        // Forgotten once the listeners have heard the end: they and the caller
        // have all there is to know, and a queue that runs for days must keep
        // nothing of the jobs it has finished.
        listenerThread.post([this, run, report = std::move(report)]() mutable {
            {
                const std::lock_guard lock(mutex);
                forget(*run, report.id);
            }
            if (run->onEnd) run->onEnd(report);
            run->promise.set_value(std::move(report));
            {
                const std::lock_guard lock(mutex);
                --liveRuns;
            }
            runsEnded.notify_all();
        });
    }

    void forget(const Run& run, const UUID& reportID) {
        if (auto record = jobs.find(run.jobID); record != jobs.end() && --record->second.runs == 0) jobs.erase(record);
        std::erase_if(reports, [&](const ExecutionReport& report) { return report.id == reportID; });
    }
};

BatchQueueManager::BatchQueueManager() : core_(std::make_shared<Core>()) {}

BatchQueueManager::~BatchQueueManager() {
    {
        std::unique_lock lock(core_->mutex);
        core_->runsEnded.wait(lock, [this] { return core_->liveRuns == 0; });
    }
    core_->workers.stop();
    core_->listenerThread.stop();
}

void BatchQueueManager::addStatusListener(StatusListener listener) {
    addListener(core_->listenerThread, core_->statusListeners, std::move(listener));
}

void BatchQueueManager::addLogListener(LogListener listener) {
    addListener(core_->listenerThread, core_->logListeners, std::move(listener));
}

void BatchQueueManager::addOutputListener(OutputListener listener) {
    addListener(core_->listenerThread, core_->outputListeners, std::move(listener));
}

void BatchQueueManager::addWarningListener(WarningListener listener) {
    addListener(core_->listenerThread, core_->warningListeners, std::move(listener));
}

void BatchQueueManager::log(const std::string& message) { core_->emitLog(message); }

std::future<ExecutionReport> BatchQueueManager::submitAndStart(const ProcessingJob& job, const BatchPreset& preset,
                                                              const std::function<bool()>& cancelledBeforeStart,
                                                              EndListener onEnd) {
    std::vector<BatchItem> items = job.items;
    for (auto& item : items) {
        item.status = ProcessingStatus::pending;
        item.progress = 0.0;
        item.errorMessage.reset();
    }
    auto run = std::make_shared<Core::Run>(job.id, items, job.configuration, preset.clone());
    run->itemsBefore = std::max<std::int64_t>(0, job.itemsBefore);
    run->outputNames = job.outputNames;
    run->numbering = job.numbering;
    run->debug = job.debugLog;
    run->onEnd = std::move(onEnd);
    auto report = run->promise.get_future();
    // Made before taking the lock, so no progress report waits on the disk.
    std::error_code ignored; // a folder that cannot be made fails the items, not the run
    std::filesystem::create_directories(run->configuration.outputDirectory, ignored);

    Core::JobRecord record{job, {}, 0};
    record.job.items = std::move(items);
    record.positions.reserve(record.job.items.size());
    for (std::size_t i = 0; i < record.job.items.size(); ++i) record.positions.emplace(record.job.items[i].id, i);

    const std::lock_guard lock(core_->mutex);
    // A job submitted again replaces its record; the record goes when its
    // last run ends.
    if (auto known = core_->jobs.find(job.id); known != core_->jobs.end()) record.runs = known->second.runs;
    ++record.runs;
    core_->jobs.insert_or_assign(job.id, std::move(record));
    ++core_->liveRuns;
    core_->processing = true;
    if (cancelledBeforeStart && cancelledBeforeStart()) run->cancelled = true;
    core_->runs.push_back(run);
    core_->emitLog(fmt::format("Starting batch job [{}] for preset: {}", run->jobID.uuidString().substr(0, 8),
                               run->preset->displayName()));
    core_->emitLog(fmt::format("Discovered {} items. Max concurrency: {}", run->items.size(),
                               run->configuration.maxConcurrentTasks));
    run->started = std::chrono::steady_clock::now();
    core_->start(run);
    return report;
}

void BatchQueueManager::cancel() {
    const std::lock_guard lock(core_->mutex);
    core_->processing = false;
    for (const auto& run : core_->runs) run->cancelled = true;
    core_->emitLog("Cancellation requested.");
}

std::map<UUID, ProcessingJob> BatchQueueManager::activeJobs() const {
    std::map<UUID, ProcessingJob> copy;
    const std::lock_guard lock(core_->mutex);
    for (const auto& [id, record] : core_->jobs) copy.emplace(id, record.job);
    return copy;
}

std::vector<ExecutionReport> BatchQueueManager::completedReports() const {
    const std::lock_guard lock(core_->mutex);
    return core_->reports;
}

bool BatchQueueManager::isProcessing() const {
    const std::lock_guard lock(core_->mutex);
    return core_->processing;
}

} // namespace tessary
