#include "BatchCore/Engine/BatchQueueManager.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <new>
#include <thread>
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
    std::string message;      // skip reason or error description
    bool memoryShort = false; // failed for want of memory: the message is made once there is some
};

// Runs `step` again after a pause while it fails for want of memory: what an
// item cannot have now is mostly given back as the others end. `step` must
// leave nothing changed when it throws. After about two seconds the last
// std::bad_alloc passes through.
template <typename Step> void retryWhileMemoryIsShort(Step&& step) {
    constexpr int kAttempts = 12;
    auto pause = std::chrono::milliseconds(2);
    for (int attempt = 1;; ++attempt) {
        try {
            step();
            return;
        } catch (const std::bad_alloc&) {
            if (attempt == kAttempts) throw;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(400));
    }
}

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

// A listener that throws misses that event alone: the others still hear it,
// and it hears the next. One that runs out of memory is asked again once
// there may be some.
template <typename Listener, typename... Arguments>
void tell(const std::deque<Listener>& listeners, const Arguments&... arguments) noexcept {
    for (std::size_t i = 0, count = listeners.size(); i < count; ++i) {
        try {
            retryWhileMemoryIsShort([&] { listeners[i](arguments...); });
        } catch (...) {
        }
    }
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
        ExecutionReport report; // its id and preset from the start, the rest at the end
        PreparedWork end;       // tells the end; made at submission, posted by finish()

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

    // The log line as an event made ready to post.
    void prepareLog(PreparedWork& events, const std::string& message) {
        events.add([this, line = logLine(message)] { tell(logListeners, line); });
    }

    void updateItemStatus(const UUID& jobID, const UUID& itemID, ProcessingStatus status, double progress,
                          const std::optional<std::string>& message) {
        if (BatchItem* item = recordedItem(jobID, itemID)) {
            if (isTerminal(item->status) && !isTerminal(status)) return;
            std::optional<std::string> text = message; // copied first: a failed copy changes nothing
            item->status = status;
            item->progress = progress;
            if (text) item->errorMessage = std::move(text);
            if (status == ProcessingStatus::completed) item->completedAt = std::chrono::system_clock::now();
        }
        listenerThread.post([this, jobID, itemID, status, progress, message] {
            tell(statusListeners, jobID, itemID, status, progress, message);
        });
    }

    // The job record's copy of an item; null when the job is forgotten.
    BatchItem* recordedItem(const UUID& jobID, const UUID& itemID) {
        if (auto record = jobs.find(jobID); record != jobs.end()) {
            const auto& positions = record->second.positions;
            if (auto position = positions.find(itemID); position != positions.end())
                return &record->second.job.items[position->second];
        }
        return nullptr;
    }

    void start(const std::shared_ptr<Run>& run) noexcept {
        // A run cancelled before its start starts nothing and ends at once.
        fill(run);
        if (run->inFlight == 0) finish(run);
    }

    // Starts items while the run's window has room. An item that cannot be
    // started fails at once and leaves its place to the next, so every item
    // is told and the run still ends.
    void fill(const std::shared_ptr<Run>& run) noexcept {
        const auto window = static_cast<std::size_t>(std::max(0, run->configuration.maxConcurrentTasks));
        while (!run->cancelled && run->inFlight < window && run->nextIndex < run->items.size())
            startItem(run, run->nextIndex++);
    }

    void startItem(const std::shared_ptr<Run>& run, std::size_t index) noexcept {
        ++run->inFlight;
        const BatchItem& item = run->items[index];
        Outcome refusal{{}, Outcome::Kind::failure, {}};
        try {
            updateItemStatus(run->jobID, item.id, ProcessingStatus::processing, 0.1, std::nullopt);
            submitItem(run, index, item, makeContext(run, index));
            return;
        } catch (const std::bad_alloc&) {
            refusal.memoryShort = true;
        } catch (const std::exception& error) {
            // No thread could be started for it: no memory for its stack, or
            // a process limit.
            try {
                refusal.message = fmt::format("Not enough memory to start processing {} ({})",
                                              item.sourcePath.filename().string(), error.what());
            } catch (const std::bad_alloc&) {
                refusal.memoryShort = true;
            }
        }
        if (run->outputNames) run->outputNames->release(item.sourcePath);
        // Told at once if memory allows; the lock is held, so no waiting for it.
        std::optional<Recorded> recorded;
        try {
            if (refusal.memoryShort) refusal.message = notEnoughMemory(item);
            recorded = prepareRecord(*run, index, refusal);
            reserveRecord(*run, refusal);
        } catch (const std::bad_alloc&) {
            recorded.reset();
        }
        commitRecord(run, index, refusal, std::move(recorded));
        --run->inFlight;
    }

    ProcessingContext makeContext(const std::shared_ptr<Run>& run, std::size_t index) {
        const BatchItem& item = run->items[index];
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
        return context;
    }

    static std::string notEnoughMemory(const BatchItem& item) {
        // Its own text ("std::bad_alloc") tells a user nothing.
        return fmt::format("Not enough memory to process {}; it was stopped", item.sourcePath.filename().string());
    }

    void submitItem(const std::shared_ptr<Run>& run, std::size_t index, const BatchItem& item, ProcessingContext context) {
        workers.submit([this, run, index, item = item, context = std::move(context),
                        preset = std::shared_ptr<BatchPreset>(run->preset->clone())]() mutable {
            Outcome outcome = runItem(preset, item, context, run->configuration.outputDirectory);
            endItem(run, index, std::move(outcome));
        });
    }

    // The item's work, all or nothing. Nothing leaves it: whatever goes wrong,
    // memory running out included, is the item's outcome.
    static Outcome runItem(std::shared_ptr<BatchPreset>& preset, const BatchItem& item, ProcessingContext& context,
                           const std::filesystem::path& outputFolder) noexcept {
        Outcome outcome;
        try {
            OutputTransaction published;
            try {
                outcome.outputs = preset->process(item, context);
            } catch (const BatchSkip& skip) {
                outcome.kind = Outcome::Kind::skip;
                outcome.message = skip.reason();
            } catch (const std::bad_alloc&) {
                // Its text waits until the item's memory is given back.
                outcome.kind = Outcome::Kind::failure;
                outcome.memoryShort = true;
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
                takeBack(published, outputFolder);
            }
        } catch (...) {
            // Memory ran out opening the transaction, copying a message or
            // taking the files back: the transaction's end removed them.
            outcome.kind = Outcome::Kind::failure;
            outcome.outputs.clear();
            outcome.message.clear();
            outcome.memoryShort = true;
        }
        preset.reset();
        if (outcome.kind != Outcome::Kind::success && context.outputNames) context.outputNames->release(item.sourcePath);
        return outcome;
    }

    // A failed or skipped item leaves nothing: its files go (and the folders
    // they emptied, up to the output folder), and its names are free again.
    static void takeBack(OutputTransaction& published, const std::filesystem::path& outputFolder) {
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
    }

    // An item's end on its worker. Never throws: the item's place in the
    // window must be given back and the run must end. What it tells is made
    // before the lock is taken, so memory running out can be waited for
    // without holding up the other items; where it does not come back, the
    // item is counted without being told.
    void endItem(const std::shared_ptr<Run>& run, std::size_t index, Outcome outcome) noexcept {
        std::optional<Recorded> recorded;
        std::unique_lock lock(mutex, std::defer_lock);
        try {
            retryWhileMemoryIsShort([&] {
                if (outcome.memoryShort && outcome.message.empty()) outcome.message = notEnoughMemory(run->items[index]);
                Recorded made = prepareRecord(*run, index, outcome);
                lock.lock();
                try {
                    reserveRecord(*run, outcome);
                } catch (...) {
                    lock.unlock();
                    throw;
                }
                recorded = std::move(made);
            });
        } catch (...) {
            if (!lock.owns_lock()) lock.lock();
        }
        commitRecord(run, index, outcome, std::move(recorded));
        --run->inFlight;
        if (run->cancelled) {
            if (!run->cancelLogged) {
                run->cancelLogged = true;
                try {
                    emitLog("Batch cancelled by user. Waiting for running items to finish.");
                } catch (...) {
                }
            }
        } else {
            fill(run);
        }
        if (run->inFlight == 0) finish(run);
    }

    // What telling an item's outcome needs, made ahead: the events and the
    // copies the run's record keeps.
    struct Recorded {
        PreparedWork events;
        std::vector<std::filesystem::path> outputs;
        std::optional<std::string> message;  // the job record's item
        std::optional<std::string> runError; // the run's list of errors
    };

    Recorded prepareRecord(const Run& run, std::size_t index, const Outcome& outcome) {
        const BatchItem& item = run.items[index];
        const std::string shortID = item.id.uuidString().substr(0, 6);
        Recorded recorded;
        const auto status = [&](ProcessingStatus value, const std::optional<std::string>& message) {
            recorded.events.add([this, jobID = run.jobID, itemID = item.id, value, message] {
                tell(statusListeners, jobID, itemID, value, 1.0, message);
            });
        };
        switch (outcome.kind) {
        case Outcome::Kind::success:
            recorded.outputs = outcome.outputs;
            recorded.events.add([this, itemID = item.id, outputs = outcome.outputs] {
                tell(outputListeners, itemID, outputs);
            });
            status(ProcessingStatus::completed, std::nullopt);
            break;
        case Outcome::Kind::skip:
            recorded.message = outcome.message;
            status(ProcessingStatus::skipped, outcome.message);
            prepareLog(recorded.events, fmt::format("Skipped item {}: {}", shortID, outcome.message));
            break;
        case Outcome::Kind::failure:
            recorded.message = outcome.message;
            recorded.runError = outcome.message;
            status(ProcessingStatus::failed, outcome.message);
            prepareLog(recorded.events, fmt::format("Error processing item {}: {}", shortID, outcome.message));
            break;
        }
        return recorded;
    }

    // Room in the run's lists for what commitRecord adds; under the lock.
    static void reserveRecord(Run& run, const Outcome& outcome) {
        if (outcome.kind == Outcome::Kind::success) run.outputs.reserve(run.outputs.size() + outcome.outputs.size());
        if (outcome.kind == Outcome::Kind::failure) run.errors.reserve(run.errors.size() + 1);
    }

    // Counts an item's outcome and tells it, under the lock; allocates
    // nothing. Without `recorded` (no memory to make it) the item is counted
    // and its record marked, but the listeners hear nothing of it.
    void commitRecord(const std::shared_ptr<Run>& run, std::size_t index, const Outcome& outcome,
                      std::optional<Recorded> recorded) noexcept {
        const BatchItem& item = run->items[index];
        run->bytes += item.fileSize;
        ProcessingStatus status = ProcessingStatus::completed;
        switch (outcome.kind) {
        case Outcome::Kind::success:
            ++run->successes;
            if (recorded)
                run->outputs.insert(run->outputs.end(), std::make_move_iterator(recorded->outputs.begin()),
                                    std::make_move_iterator(recorded->outputs.end()));
            break;
        case Outcome::Kind::skip:
            ++run->skips;
            status = ProcessingStatus::skipped;
            break;
        case Outcome::Kind::failure:
            ++run->failures;
            status = ProcessingStatus::failed;
            if (recorded && recorded->runError) run->errors.push_back(std::move(*recorded->runError));
            break;
        }
        if (BatchItem* kept = recordedItem(run->jobID, item.id); kept && !isTerminal(kept->status)) {
            kept->status = status;
            kept->progress = 1.0;
            if (recorded && recorded->message) kept->errorMessage = std::move(recorded->message);
            if (status == ProcessingStatus::completed) kept->completedAt = std::chrono::system_clock::now();
        }
        if (recorded) listenerThread.post(std::move(recorded->events));
    }

    // Under the lock; never throws. The end's event was made when the run
    // was submitted, so the run ends however little memory is left; the
    // report keeps at least its counts.
    void finish(const std::shared_ptr<Run>& run) noexcept {
        ExecutionReport& report = run->report;
        report.successCount = run->successes;
        report.failureCount = run->failures;
        report.skippedCount = run->skips;
        report.totalProcessed = run->successes + run->failures + run->skips;
        report.bytesProcessed = run->bytes;
        report.durationSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - run->started).count();
        report.timestamp = std::chrono::system_clock::now();
        try {
            report.outputFiles.reserve(run->outputs.size());
            for (const auto& output : run->outputs) report.outputFiles.push_back(output.filename().string());
            report.errors = run->errors;
        } catch (const std::bad_alloc&) {
        }
        try {
            reports.push_back(report);
        } catch (const std::bad_alloc&) {
        }
        processing = false;
        try {
            emitLog(fmt::format("Batch complete in {}s. Success: {}, Failures: {}, Skipped: {}. Throughput: {} MB of input per second",
                                formatFixed(report.durationSeconds, 2), report.successCount, report.failureCount,
                                report.skippedCount, formatFixed(report.throughputMegabytesPerSec(), 2)));
        } catch (...) {
        }
        runs.erase(std::remove(runs.begin(), runs.end(), run), runs.end());
        listenerThread.post(std::move(run->end));
    }

    // The run's end as told on the listener thread: made ready at submission.
    // Forgotten once the listeners have heard the end: they and the caller
    // have all there is to know, and a queue that runs for days must keep
    // nothing of the jobs it has finished.
    void prepareEnd(const std::shared_ptr<Run>& run, PreparedWork& end) {
        end.add([this, run] {
            ExecutionReport report = std::move(run->report);
            {
                const std::lock_guard lock(mutex);
                forget(*run, report.id);
            }
            if (run->onEnd) {
                try {
                    retryWhileMemoryIsShort([&] { run->onEnd(report); });
                } catch (...) {
                }
            }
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
    run->report.id = UUID::random();
    run->report.presetID = run->preset->id();
    run->report.presetName = run->preset->displayName();
    // Made before taking the lock, so no progress report waits on the disk.
    std::error_code ignored; // a folder that cannot be made fails the items, not the run
    std::filesystem::create_directories(run->configuration.outputDirectory, ignored);

    Core::JobRecord record{job, {}, 0};
    record.job.items = std::move(items);
    record.positions.reserve(record.job.items.size());
    for (std::size_t i = 0; i < record.job.items.size(); ++i) record.positions.emplace(record.job.items[i].id, i);

    // Everything that may fail for want of memory is done before the run is
    // registered: once it is, it runs to its end without throwing.
    PreparedWork starting;
    core_->prepareLog(starting, fmt::format("Starting batch job [{}] for preset: {}", run->jobID.uuidString().substr(0, 8),
                                            run->preset->displayName()));
    core_->prepareLog(starting, fmt::format("Discovered {} items. Max concurrency: {}", run->items.size(),
                                            run->configuration.maxConcurrentTasks));
    PreparedWork end;
    core_->prepareEnd(run, end);
    core_->listenerThread.start();

    const std::lock_guard lock(core_->mutex);
    const bool cancelled = cancelledBeforeStart && cancelledBeforeStart();
    core_->runs.reserve(core_->runs.size() + 1);
    // A job submitted again replaces its record; the record goes when its
    // last run ends.
    if (auto known = core_->jobs.find(job.id); known != core_->jobs.end()) record.runs = known->second.runs;
    ++record.runs;
    core_->jobs.insert_or_assign(job.id, std::move(record));
    ++core_->liveRuns;
    core_->processing = true;
    run->cancelled = cancelled;
    run->end = std::move(end);
    core_->runs.push_back(run);
    core_->listenerThread.post(std::move(starting));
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
