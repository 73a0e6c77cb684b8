// Running a batch: starting and cancelling runs, taking the queue manager's
// reports, and the bookkeeping when a run ends.
//
// Every run goes through the view model's one BatchSession, so no output of
// a run replaces an input or another output of the session, and the Output
// Preview's plan is the names the run takes.
//
// Order is what keeps a run honest. The manager reports from its own thread;
// every report goes into one queue (the run channel) in the order it was
// made, and the run's end goes into the same queue from the end listener,
// which the manager calls only after it has handed over every report of the
// run. The channel is drained on this object's thread, so the end of a run
// always sees the run's last statuses and outputs: an item that finished is
// never put back to Pending and run again by a chained run. No thread waits
// for a run.
#include "QuillonApp/ViewModels/BatchAppViewModel.h"

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <unistd.h>

#include "BatchCore/Models/ProcessingJob.h"
#include "BatchUI/Platform/Clock.h"
#include "BatchUI/Platform/FileViewer.h"
#include "BatchUI/Platform/ReplyChannel.h"
#include "BatchUI/Platform/Notifier.h"
#include "QuillonApp/Support/RunReportExporter.h"

namespace tessary::ui {

namespace fs = std::filesystem;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QString pathText(const fs::path& path) { return QString::fromStdString(path.string()); }

struct StatusReport {
    UUID itemID;
    ProcessingStatus status;
    double progress;
    std::optional<std::string> message;
};
struct OutputReport {
    UUID itemID;
    std::vector<fs::path> outputs;
};
struct LogReport {
    std::string line;
    BatchAppViewModel::LogKind kind = BatchAppViewModel::LogKind::note;
};
// What a run found when it looked at its output folder before it started.
struct FolderChecked {
    fs::path folder;
    std::optional<QString> problem;
};
struct RunEnd {
    ExecutionReport report;
    std::shared_ptr<const BatchPreset> preset;
    fs::path outputDirectory;
    // False when the run never started: nothing ran and nothing is reported.
    bool ran = true;
};
using RunEvent = std::variant<StatusReport, OutputReport, LogReport, FolderChecked, RunEnd>;

// What a failed item whose file has gone says.
constexpr const char* missingSourceMessage = "File not found: it was moved or deleted after it was added.";
// The queue manager's closing line of a run begins so.
constexpr const char* runSummaryWords = "Batch complete in ";

// A drain gives the event loop back after this long, so timers and input
// keep their pace while thousands of reports arrive.
constexpr auto drainSlice = std::chrono::milliseconds(8);
constexpr std::size_t drainBatch = 256;

// `name` itself when nothing exists at folder/name, else the first free
// "stem (2)ext", "stem (3)ext"...
fs::path firstFreeName(const fs::path& folder, const std::string& stem, const std::string& ext) {
    std::error_code error;
    fs::path candidate = folder / (stem + ext);
    for (int n = 2; fs::exists(candidate, error); ++n) candidate = folder / fmt::format("{} ({}){}", stem, n, ext);
    return candidate;
}

Date dateOf(const QDateTime& time) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::milliseconds(time.toMSecsSinceEpoch())));
}

} // namespace

// Coalesces the reports: however many arrive meanwhile, one drain is posted
// at a time, and it takes every report queued by its turn.
struct BatchAppViewModel::RunChannel {
    explicit RunChannel(BatchAppViewModel& owner) : owner(owner), reply(&owner) {}

    // From any thread.
    void push(RunEvent event) {
        bool first = false;
        {
            const std::lock_guard guard(lock);
            events.push_back(std::move(event));
            first = !drainPosted;
            drainPosted = true;
        }
        if (first) postDrain();
    }
    void postDrain() {
        reply.post([viewModel = &owner] { viewModel->drainRunChannel(); });
    }

    // Used only in the calls the reply channel runs on the owner's thread.
    BatchAppViewModel& owner;
    // Closed as the owner goes: a report heard during its destruction is dropped.
    ReplyChannel reply;
    std::mutex lock;
    std::deque<RunEvent> events; // guarded by lock
    bool drainPosted = false;    // guarded by lock
    // Set by a cancel; the manager reads it when it takes the run, so a
    // cancel made before the manager knew of the run still holds.
    std::atomic<bool> cancel = false;
    // Copies the run's items and hands the run to the session, which plans
    // its names first: work this thread is spared. Done once the run is
    // submitted; the run's end comes through the end listener.
    std::thread submitThread;
    // The source of each item of the current run, for the listener thread
    // to tell a file that has gone from one that could not be read.
    std::shared_ptr<const std::unordered_map<UUID, fs::path>> sources; // guarded by lock
};

std::shared_ptr<BatchAppViewModel::RunChannel> BatchAppViewModel::makeRunChannel(BatchAppViewModel& owner) {
    return std::make_shared<RunChannel>(owner);
}

void BatchAppViewModel::closeRunChannel() {
    runChannel_->reply.close();
    joinSubmitThread();
}

void BatchAppViewModel::joinSubmitThread() {
    if (runChannel_->submitThread.joinable()) runChannel_->submitThread.join();
}

void BatchAppViewModel::postQueueStatus(const UUID& itemID, ProcessingStatus status, double progress,
                                        const std::optional<std::string>& message) {
    RunChannel& channel = *runChannel_;
    // A file moved or deleted after it was queued fails with its reader's
    // complaint ("Could not decode"): say what happened instead. Looked at
    // here, on the manager's listener thread, not on the window's.
    if (status == ProcessingStatus::failed) {
        std::shared_ptr<const std::unordered_map<UUID, fs::path>> sources;
        {
            const std::lock_guard guard(channel.lock);
            sources = channel.sources;
        }
        const fs::path* source = nullptr;
        if (sources)
            if (const auto found = sources->find(itemID); found != sources->end()) source = &found->second;
        std::error_code error;
        if (source && fs::symlink_status(*source, error).type() == fs::file_type::not_found) {
            channel.push(StatusReport{itemID, status, progress, std::string(missingSourceMessage)});
            channel.push(
                LogReport{"Error: " + source->string() + " was not found: it was moved or deleted after it was added.",
                          LogKind::failure});
            return;
        }
    }
    channel.push(StatusReport{itemID, status, progress, message});
}

void BatchAppViewModel::postQueueOutputs(const UUID& itemID, const std::vector<fs::path>& outputs) {
    runChannel_->push(OutputReport{itemID, outputs});
}

void BatchAppViewModel::postQueueLog(const std::string& line) {
    runChannel_->push(LogReport{line});
}

void BatchAppViewModel::drainRunChannel() {
    RunChannel& channel = *runChannel_;
    const auto deadline = std::chrono::steady_clock::now() + drainSlice;
    bool statusesChanged = false;
    bool outputsChanged = false;
    // The places of the items the reports changed.
    std::vector<std::size_t> changedRows;
    // What changed is announced once per stretch of reports, and always
    // before a run's end is handled.
    const auto announceChanges = [&] {
        announceChangedRows(std::move(changedRows));
        changedRows.clear();
        if (statusesChanged) {
            announce(&BatchAppViewModel::queueItemsChanged);
            refreshRunProgress();
        }
        if (outputsChanged) announce(&BatchAppViewModel::itemOutputsChanged);
        statusesChanged = outputsChanged = false;
    };
    for (;;) {
        std::vector<RunEvent> batch;
        {
            const std::lock_guard guard(channel.lock);
            if (channel.events.empty()) {
                channel.drainPosted = false;
                break;
            }
            const std::size_t n = std::min(drainBatch, channel.events.size());
            batch.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                batch.push_back(std::move(channel.events.front()));
                channel.events.pop_front();
            }
        }
        for (RunEvent& event : batch) {
            if (auto* status = std::get_if<StatusReport>(&event)) {
                if (const std::optional<std::size_t> place =
                        applyStatus(status->itemID, status->status, status->progress, status->message)) {
                    changedRows.push_back(*place);
                    statusesChanged = true;
                }
            } else if (auto* output = std::get_if<OutputReport>(&event)) {
                itemOutputs_[output->itemID] = std::move(output->outputs);
                if (const std::optional<std::size_t> place = queuePosition(output->itemID)) changedRows.push_back(*place);
                outputsChanged = true;
            } else if (auto* line = std::get_if<LogReport>(&event)) {
                // The queue's closing line counts the failures among its
                // words ("Failures: 2"): those make it a failure's line.
                LogKind kind = line->kind;
                if (line->line.find(runSummaryWords) != std::string::npos && runFailedCount() > 0)
                    kind = LogKind::failure;
                log(qs(line->line), kind);
            } else if (auto* check = std::get_if<FolderChecked>(&event)) {
                // The newest word on the configured folder; a refusal is
                // said once, here, rather than again as the folder's problem.
                const bool configured = configuration_.outputDirectory == check->folder ||
                                        check->folder.parent_path() == configuration_.outputDirectory;
                if (configured && outputFolderProblem_ != check->problem) {
                    checkedOutputFolder_ = configuration_.outputDirectory;
                    write(outputFolderProblem_, check->problem, &BatchAppViewModel::outputFolderProblemChanged);
                }
                if (check->problem)
                    log(QStringLiteral("Error: the batch did not start. ") + *check->problem, LogKind::failure);
            } else if (auto* end = std::get_if<RunEnd>(&event)) {
                announceChanges();
                if (end->ran)
                    finishRun(end->report, *end->preset, end->outputDirectory);
                else
                    endRunThatNeverStarted();
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // The rest after whatever else waits on this thread; drainPosted
            // stays set, so no second drain is posted meanwhile.
            channel.postDrain();
            break;
        }
    }
    announceChanges();
}

// --- Starting and cancelling ----------------------------------------------------

std::int64_t BatchAppViewModel::runnableCount() const {
    return std::count_if(queueItems_.begin(), queueItems_.end(), [](const BatchItem& item) {
        return item.status == ProcessingStatus::pending || item.status == ProcessingStatus::failed;
    });
}

std::int64_t BatchAppViewModel::pendingCount() const {
    return std::count_if(queueItems_.begin(), queueItems_.end(),
                         [](const BatchItem& item) { return item.status == ProcessingStatus::pending; });
}

std::int64_t BatchAppViewModel::skippedCount() const {
    return std::count_if(queueItems_.begin(), queueItems_.end(),
                         [](const BatchItem& item) { return item.status == ProcessingStatus::skipped; });
}

fs::path BatchAppViewModel::runOutputDirectory(const BatchPreset& preset) const {
    const fs::path& configured = configuration_.outputDirectory;
    if (!preferences().datedRunFolders) return configured;
    // Named to the minute: a second run in the same minute gets a folder of
    // its own rather than writing into the first one's.
    const QString stamp = services_.clock.now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HHmm"));
    return firstFreeName(configured, stamp.toStdString() + " " + preset.displayName(), "");
}

BatchSession::Numbering BatchAppViewModel::nextRunNumbering() const {
    // While the watcher is on, each arrival's run numbers on from the runs
    // before it and from earlier watches into the same folder, so a later
    // photo never takes an earlier one's name.
    return isFolderWatcherActive() ? BatchSession::Numbering::watched : BatchSession::Numbering::fresh;
}

BatchConfiguration BatchAppViewModel::nextRunConfiguration(const BatchPreset& preset) const {
    BatchConfiguration configuration = configuration_;
    configuration.namingPattern = namingPattern_.value();
    configuration.outputDirectory = runOutputDirectory(preset);
    return configuration;
}

BatchAppViewModel::NextRun BatchAppViewModel::nextRun() const {
    NextRun run;
    run.preset = runPresetSource_ ? runPresetSource_() : currentPreset();
    for (const BatchItem& item : queueItems_)
        if (item.status == ProcessingStatus::pending || item.status == ProcessingStatus::failed)
            run.items.push_back(item);
    run.configuration = nextRunConfiguration(*run.preset);
    run.checkExistingFiles = !preferences().datedRunFolders;
    run.numbering = nextRunNumbering();
    return run;
}

BatchAppViewModel::RunPlanner BatchAppViewModel::runPlanner() const {
    return [session = session_](const NextRun& run) {
        return session->plan(*run.preset, run.items, run.configuration, run.checkExistingFiles, run.numbering);
    };
}

void BatchAppViewModel::startProcessing(std::optional<std::set<UUID>> itemIDs) {
    if (isProcessing_ || queueItems_.empty()) return;
    std::set<UUID> candidates;
    for (const BatchItem& item : queueItems_) {
        const bool runnable = item.status == ProcessingStatus::pending || item.status == ProcessingStatus::failed;
        if (runnable && (!itemIDs || itemIDs->contains(item.id))) candidates.insert(item.id);
    }
    if (candidates.empty()) {
        log(QStringLiteral("Nothing to run: every item is already processed. Use Retry or add files."));
        return;
    }
    // The previous run was handed over before its end came: its thread is
    // done or about to be.
    joinSubmitThread();

    setProcessing(true);
    cancelRequested_ = false;
    runChannel_->cancel = false;

    configuration_.namingPattern = namingPattern_.value();
    announce(&BatchAppViewModel::configurationChanged);

    std::shared_ptr<const BatchPreset> preset = runPresetSource_ ? runPresetSource_() : currentPreset();
    BatchConfiguration configuration = nextRunConfiguration(*preset);
    const BatchSession::Numbering numbering = nextRunNumbering();
    setLastRunOutputDirectory(configuration.outputDirectory);

    std::vector<std::size_t> reset;
    std::vector<BatchItem>& edited = queueItems_.edit();
    for (std::size_t i = 0; i < edited.size(); ++i) {
        BatchItem& item = edited[i];
        if (!candidates.contains(item.id)) continue;
        item.status = ProcessingStatus::pending;
        item.progress = 0.0;
        item.errorMessage.reset();
        reset.push_back(i);
    }
    for (const UUID& id : candidates) {
        itemOutputs_.erase(id);
        itemDurations_.erase(id);
        itemStartTimes_.erase(id);
    }
    announceChangedRows(std::move(reset));
    announce(&BatchAppViewModel::queueItemsChanged);
    announce(&BatchAppViewModel::itemOutputsChanged);
    announce(&BatchAppViewModel::itemDurationsChanged);

    currentRunIDs_ = std::move(candidates);
    runMembershipStale_ = true;
    runStartedAt_ = services_.clock.monotonic();
    setEtaText(std::nullopt);
    updateOverallProgress();
    updateDockBadge();

    // Copying ten thousand items costs this thread tens of milliseconds
    // (mostly fresh memory), and the session plans the run's names before it
    // starts: the submitting thread picks the items from a snapshot of the
    // queue instead, by the positions the run's membership marks.
    std::vector<char> inRun = runMembership();
    std::shared_ptr<const std::vector<BatchItem>> queue = queueItems_.snapshot();

    BatchSession* session = session_.get();
    RunChannel* channel = runChannel_.get();
    runChannel_->submitThread = std::thread([session, channel, queue = std::move(queue),
                                             inRun = std::move(inRun), runCount = currentRunIDs_.size(),
                                             jobID = UUID::random(), preset, configuration = std::move(configuration),
                                             numbering]() mutable {
        fs::path folder = configuration.outputDirectory;
        // Looked at again now, whatever was found when it was chosen: every
        // item would fail on a folder that cannot be written to.
        std::optional<QString> problem = checkOutputFolder(folder);
        const bool refused = problem.has_value();
        channel->push(FolderChecked{folder, std::move(problem)});
        if (refused) {
            channel->push(RunEnd{{}, preset, folder, false});
            return;
        }
        std::vector<BatchItem> items;
        items.reserve(runCount);
        auto sources = std::make_shared<std::unordered_map<UUID, fs::path>>();
        sources->reserve(runCount);
        for (std::size_t i = 0; i < queue->size(); ++i)
            if (inRun[i]) {
                items.push_back((*queue)[i]);
                // Only a file known to have been there (its size was read
                // when it was queued) can be said to have gone since.
                if (items.back().fileSize > 0) sources->emplace(items.back().id, items.back().sourcePath);
            }
        {
            const std::lock_guard guard(channel->lock);
            channel->sources = std::move(sources);
        }
        // Dropped before the first report: the queue's next write then needs no copy.
        queue.reset();
        ProcessingJob job(jobID, preset->id(), preset->displayName(), std::move(items), std::move(configuration));
        // Heard on the manager's listener thread after the run's last report:
        // the end is queued behind them.
        const auto onEnd = [channel, preset, folder = std::move(folder)](const ExecutionReport& report) {
            channel->push(RunEnd{report, preset, folder});
        };
        try {
            // A cancel made before the manager has the run holds: the flag is
            // set before cancel() takes the manager's lock, under which it is
            // read here.
            session->submit(std::move(job), *preset, numbering, onEnd, [channel] { return channel->cancel.load(); });
        } catch (const std::exception& error) {
            // Nothing ran: the run ends here, its items left Pending.
            channel->push(
                LogReport{std::string("Error: the batch could not start: ") + error.what(), LogKind::failure});
            channel->push(RunEnd{{}, preset, folder, false});
        }
    });
}

void BatchAppViewModel::cancelProcessing() {
    if (!isProcessing_) return;
    cancelRequested_ = true;
    // Logged before the manager's own line, which comes through the channel.
    log(QStringLiteral("Cancelling: items already running will finish, the rest stay in the queue."));
    runChannel_->cancel = true;
    queueManager_->cancel();
    updateStoppingText();
}

void BatchAppViewModel::updateStoppingText() {
    std::optional<QString> text;
    if (isProcessing_ && cancelRequested_) {
        const std::vector<char>& inRun = runMembership();
        std::int64_t running = 0;
        for (std::size_t i = 0; i < queueItems_.size(); ++i)
            if (inRun[i] && std::as_const(queueItems_)[i].status == ProcessingStatus::processing) ++running;
        text = running == 0 ? QStringLiteral("Stopping\u2026")
                            : QStringLiteral("Stopping after %1 %2 in progress\u2026")
                                  .arg(running)
                                  .arg(running == 1 ? QStringLiteral("file") : QStringLiteral("files"));
    }
    if (text != stoppingText_) write(stoppingText_, std::move(text), &BatchAppViewModel::stoppingTextChanged);
}

std::int64_t BatchAppViewModel::runFailedCount() const {
    return std::count_if(queueItems_.begin(), queueItems_.end(), [this](const BatchItem& item) {
        return item.status == ProcessingStatus::failed && currentRunIDs_.contains(item.id);
    });
}

// --- Taking the manager's reports ---------------------------------------------------

std::optional<std::size_t> BatchAppViewModel::applyStatus(const UUID& itemID, ProcessingStatus status,
                                                          double progress, const std::optional<std::string>& error) {
    const std::optional<std::size_t> position = queuePosition(itemID);
    if (!position) return std::nullopt;
    if (isTerminal(queueItems_.items()[*position].status) && !isTerminal(status)) return std::nullopt;
    BatchItem& item = queueItems_[*position];

    const std::chrono::milliseconds now = services_.clock.monotonic();
    if (status == ProcessingStatus::processing && !itemStartTimes_.contains(itemID)) itemStartTimes_[itemID] = now;
    item.status = status;
    item.progress = progress;
    if (error) item.errorMessage = *error;
    if (isTerminal(status)) {
        if (const auto started = itemStartTimes_.find(itemID); started != itemStartTimes_.end()) {
            itemDurations_[itemID] = std::chrono::duration<double>(now - started->second).count();
            announce(&BatchAppViewModel::itemDurationsChanged);
            if (status == ProcessingStatus::completed) item.completedAt = dateOf(services_.clock.now());
        }
    }
    return position;
}

void BatchAppViewModel::refreshRunProgress() {
    updateOverallProgress();
    updateETA();
    updateDockBadge();
    if (cancelRequested_) updateStoppingText();
}

QString BatchAppViewModel::formatDuration(double seconds) {
    const long long s = std::llround(seconds);
    if (s >= 3600) return QStringLiteral("about %1h %2m").arg(s / 3600).arg(s % 3600 / 60);
    if (s >= 60) return QStringLiteral("about %1m %2s").arg(s / 60).arg(s % 60);
    if (s >= 2) return QStringLiteral("about %1s").arg(s);
    return QStringLiteral("about 1s");
}

void BatchAppViewModel::updateETA() {
    if (!isProcessing_ || !runStartedAt_) {
        if (etaText_) setEtaText(std::nullopt);
        return;
    }
    const double elapsed = std::chrono::duration<double>(services_.clock.monotonic() - *runStartedAt_).count();
    const double p = overallProgress_;
    if (p > 0.03 && elapsed > 2.0)
        setEtaText(formatDuration(elapsed * (1.0 - p) / p) + QStringLiteral(" left"));
    else
        setEtaText(QStringLiteral("Estimating time\u2026"));
}

void BatchAppViewModel::updateDockBadge() {
    std::int64_t waiting = 0;
    const std::vector<char>& inRun = runMembership();
    for (std::size_t i = 0; i < queueItems_.size(); ++i) {
        const ProcessingStatus status = queueItems_[i].status;
        if ((status == ProcessingStatus::pending || status == ProcessingStatus::processing) && inRun[i]) ++waiting;
    }
    std::optional<std::int64_t> badge;
    if (isProcessing_ && waiting > 0) badge = waiting;
    if (badge != dockBadge_) write(dockBadge_, badge, &BatchAppViewModel::dockBadgeChanged);
}

// --- The end of a run ------------------------------------------------------------------

void BatchAppViewModel::finishRun(const ExecutionReport& report, const BatchPreset& preset,
                                  const fs::path& outputDirectory) {
    {
        const std::lock_guard guard(runChannel_->lock);
        runChannel_->sources.reset();
    }
    setLatestReport(report);
    executionReports_.push_back(report);
    announce(&BatchAppViewModel::executionReportsChanged);
    setProcessing(false);
    setEtaText(std::nullopt);
    updateStoppingText();

    std::vector<std::size_t> reset;
    for (std::size_t i = 0; i < queueItems_.size(); ++i) {
        const BatchItem& item = queueItems_.items()[i];
        if (item.status == ProcessingStatus::processing && currentRunIDs_.contains(item.id)) {
            BatchItem& edited = queueItems_[i];
            edited.status = ProcessingStatus::pending;
            edited.progress = 0.0;
            reset.push_back(i);
        }
    }
    if (!reset.empty()) {
        announceChangedRows(std::move(reset));
        announce(&BatchAppViewModel::queueItemsChanged);
    }
    removeWaitingItemsTheVerticalCannotTake();
    updateOverallProgress();
    updateDockBadge();

    if (preferences().writeReportAfterRun) {
        // Named to the minute like the folder: never replaces an earlier report.
        const std::string name = RunReportExporter::defaultFileName(preset.displayName(),
                                                                     dateOf(services_.clock.now()), "csv");
        const fs::path file = firstFreeName(outputDirectory, fs::path(name).stem().string(), ".csv");
        writeCSVReport(file, currentRunIDs_);
    }

    QString summary = QStringLiteral("%1 processed with %2").arg(report.successCount).arg(qs(preset.displayName()));
    if (report.failureCount > 0) summary += QStringLiteral(", %1 failed").arg(report.failureCount);
    if (report.skippedCount > 0) summary += QStringLiteral(", %1 skipped").arg(report.skippedCount);

    const bool failures = report.failureCount > 0;
    if (failures)
        log(QStringLiteral("Failed: %1 of %2 %3; each one's row says why.")
                .arg(report.failureCount)
                .arg(report.totalProcessed)
                .arg(report.totalProcessed == 1 ? QStringLiteral("file") : QStringLiteral("files")),
            LogKind::failure);
    if (preferences().playSound)
        Q_EMIT soundRequested(failures ? QStringLiteral("dialog-error") : QStringLiteral("complete"));
    if (preferences().notifyOnCompletion) {
        Notifier::Notification notification;
        notification.summary = failures ? QStringLiteral("Batch finished with errors") : QStringLiteral("Batch finished");
        notification.body = summary + QStringLiteral(".");
        services_.notifier.notify(notification);
    }
    Q_EMIT attentionRequested();
    if (preferences().revealWhenDone && report.successCount > 0)
        services_.fileViewer.showItems(QStringList{pathText(outputDirectory)});

    if (isFolderWatcherActive() && !cancelRequested_ && pendingCount() > 0) startProcessing();
}

void BatchAppViewModel::endRunThatNeverStarted() {
    {
        const std::lock_guard guard(runChannel_->lock);
        runChannel_->sources.reset();
    }
    setProcessing(false);
    setEtaText(std::nullopt);
    updateStoppingText();
    removeWaitingItemsTheVerticalCannotTake();
    updateOverallProgress();
    updateDockBadge();
    if (preferences().playSound) Q_EMIT soundRequested(QStringLiteral("dialog-error"));
    Q_EMIT attentionRequested();
}

// --- The output folder -----------------------------------------------------------------

std::optional<QString> BatchAppViewModel::checkOutputFolder(const fs::path& folder) {
    const auto problem = [&folder](const QString& why) {
        return QStringLiteral("The output folder %1 can't be written to: %2 Choose another output folder.")
            .arg(pathText(folder), why);
    };
    if (folder.empty()) return QStringLiteral("No output folder is set. Choose an output folder.");
    std::error_code error;
    fs::path existing = fs::absolute(folder, error).lexically_normal();
    if (error) return problem(QString::fromStdString(error.message()) + QStringLiteral("."));
    // The run makes the folders that are missing: the nearest one that
    // exists must take new entries.
    for (;;) {
        const fs::file_status status = fs::status(existing, error);
        if (!error && fs::is_directory(status)) break;
        if (!error && fs::exists(status))
            return problem(QStringLiteral("%1 is a file, not a folder.").arg(pathText(existing)));
        if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
            return problem(QString::fromStdString(error.message()) + QStringLiteral("."));
        if (existing == existing.root_path() || !existing.has_relative_path())
            return problem(QStringLiteral("no part of it exists."));
        existing = existing.parent_path();
    }
    // Made and removed at once: the only sure test, as permissions, a
    // read-only disk and the system's own folders all say no here.
    std::string probe = (existing / ".tessary-write-check-XXXXXX").string();
    const int descriptor = ::mkstemp(probe.data());
    if (descriptor < 0) {
        const int cause = errno;
        switch (cause) {
        case EACCES:
        case EPERM: return problem(QStringLiteral("you don't have permission to write there."));
        case EROFS: return problem(QStringLiteral("it is on a read-only disk."));
        case ENOSPC:
        case EDQUOT: return problem(QStringLiteral("the disk is full."));
        default:
            return problem(QStringLiteral("it takes no new files (%1).")
                               .arg(QString::fromStdString(std::generic_category().message(cause))));
        }
    }
    ::close(descriptor);
    ::unlink(probe.c_str());
    return std::nullopt;
}

void BatchAppViewModel::checkOutputFolderLater() {
    const fs::path folder = configuration_.outputDirectory;
    if (checkedOutputFolder_ == folder) return;
    checkedOutputFolder_ = folder;
    outputFolderCheck_.run([this, folder](const BackgroundIntake::Expansion&) -> BackgroundIntake::Delivery {
        std::optional<QString> problem = checkOutputFolder(folder);
        return [this, folder, problem = std::move(problem)] {
            // A later choice has its own check coming.
            if (checkedOutputFolder_ == folder) setOutputFolderProblem(problem);
        };
    });
}

void BatchAppViewModel::setOutputFolderProblem(std::optional<QString> problem) {
    if (problem == outputFolderProblem_) return;
    if (problem) log(QStringLiteral("Error: ") + *problem, LogKind::failure);
    write(outputFolderProblem_, std::move(problem), &BatchAppViewModel::outputFolderProblemChanged);
}

void BatchAppViewModel::removeWaitingItemsTheVerticalCannotTake() {
    // A vertical switch during a run leaves the queue alone; what the new
    // vertical cannot take goes now, before it is run and fails.
    const std::unique_ptr<BatchPreset> preset = currentPreset();
    const std::size_t removed = removeQueueItemsWhere([&](const BatchItem& item) {
        const bool waiting = item.status == ProcessingStatus::pending || item.status == ProcessingStatus::processing;
        return waiting && !preset->canProcess(item);
    });
    if (removed == 0) return;
    announce(&BatchAppViewModel::queueItemsChanged);
    log(QStringLiteral("Removed %1 queued files that %2 can't process.")
            .arg(removed)
            .arg(qs(preset->displayName())));
}

void BatchAppViewModel::writeCSVReport(const fs::path& file, const std::optional<std::set<UUID>>& itemIDs) {
    std::vector<BatchItem> items;
    RunReportExporter::OutputMap outputs;
    RunReportExporter::DurationMap durations;
    for (const BatchItem& item : queueItems_) {
        if (itemIDs && !itemIDs->contains(item.id)) continue;
        items.push_back(item);
        if (const auto found = itemOutputs_.find(item.id); found != itemOutputs_.end())
            outputs.emplace(item.id, found->second);
        if (const auto found = itemDurations_.find(item.id); found != itemDurations_.end())
            durations.emplace(item.id, found->second);
    }
    try {
        const std::string text = RunReportExporter::csv(RunReportExporter::rows(items, outputs, durations));
        RunReportExporter::write(file, text, RunReportExporter::Folder::create);
    } catch (const RunReportError& error) {
        log(QStringLiteral("Error: could not write report: ") + QString::fromStdString(error.what()));
        return;
    }
    log(QStringLiteral("Report saved: ") + pathText(file));
}

} // namespace tessary::ui
