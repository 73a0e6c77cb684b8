// Running a batch: starting and cancelling runs, taking the queue manager's
// reports, and the bookkeeping when a run ends.
//
// Every run goes through the part's one BatchSession, so no output of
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
#include "QuillonApp/ViewModels/RunsModel.h"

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
#include "BatchPresets/Registry/EngineEntryPoints.h"
#include "BatchUI/Platform/Clock.h"
#include "BatchUI/Platform/FileViewer.h"
#include "BatchUI/Platform/Notifier.h"
#include "BatchUI/Platform/ReplyChannel.h"
#include "QuillonApp/Support/RunReportExporter.h"
#include "QuillonApp/ViewModels/ConsoleModel.h"
#include "QuillonApp/ViewModels/QueueModel.h"

namespace tessary::ui {

namespace fs = std::filesystem;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QString pathText(const fs::path& path) { return QString::fromStdString(path.string()); }

using LogKind = ConsoleModel::LogKind;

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
    ConsoleModel::LogKind kind = ConsoleModel::LogKind::note;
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
struct RunsModel::RunChannel {
    explicit RunChannel(RunsModel& owner) : owner(owner), reply(&owner) {}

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
        reply.post([runs = &owner] { runs->drainRunChannel(); });
    }

    // Used only in the calls the reply channel runs on the owner's thread.
    RunsModel& owner;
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

RunsModel::RunsModel(QueueModel& queue, ConsoleModel& console, Services services, Context context, QObject* parent)
    : QObject(parent),
      queue_(queue),
      console_(console),
      services_(services),
      context_(std::move(context)),
      runChannel_(std::make_shared<RunChannel>(*this)),
      queueManager_(std::make_unique<BatchQueueManager>()),
      session_(std::make_shared<BatchSession>(
          *queueManager_,
          [](const BatchPreset& preset, const std::vector<BatchItem>& items, const BatchConfiguration& configuration,
             bool checkExistingFiles, const RunSeries& series) {
              return engineEntryPoints().plan(preset, items, configuration, checkExistingFiles, series);
          },
          // Heard on the items' threads, in the middle of an item: the line
          // goes to the console with the run's other lines, in order.
          [this](const std::string& warning) { postQueueLog("Warning: " + warning); })) {
    // Before anything can start a run, so no event of a run is missed.
    registerQueueListeners();
}

// The thread that hands a run over uses the session, which goes first of the
// fields; the manager then waits for the runs still going.
RunsModel::~RunsModel() {
    runChannel_->reply.close();
    joinSubmitThread();
}

void RunsModel::registerQueueListeners() {
    // The manager calls these on its own thread; each hands its values to
    // the run channel, which keeps their order and the run's end after them.
    queueManager_->addStatusListener(
        [this](const UUID&, const UUID& itemID, ProcessingStatus status, double progress,
               const std::optional<std::string>& message) { postQueueStatus(itemID, status, progress, message); });
    queueManager_->addOutputListener(
        [this](const UUID& itemID, const std::vector<fs::path>& outputs) { postQueueOutputs(itemID, outputs); });
    queueManager_->addLogListener([this](const std::string& line) { postQueueLog(line); });
}

void RunsModel::joinSubmitThread() {
    if (runChannel_->submitThread.joinable()) runChannel_->submitThread.join();
}

void RunsModel::postQueueStatus(const UUID& itemID, ProcessingStatus status, double progress,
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

void RunsModel::postQueueOutputs(const UUID& itemID, const std::vector<fs::path>& outputs) {
    runChannel_->push(OutputReport{itemID, outputs});
}

void RunsModel::postQueueLog(const std::string& line) { runChannel_->push(LogReport{line}); }

void RunsModel::drainRunChannel() {
    RunChannel& channel = *runChannel_;
    const auto deadline = std::chrono::steady_clock::now() + drainSlice;
    bool statusesChanged = false;
    bool outputsChanged = false;
    // The places of the items the reports changed.
    std::vector<std::size_t> changedRows;
    // What changed is announced once per stretch of reports, and always
    // before a run's end is handled.
    const auto announceChanges = [&] {
        queue_.announce({.rows = std::move(changedRows), .items = statusesChanged});
        changedRows.clear();
        if (statusesChanged) refreshRunProgress();
        if (outputsChanged) queue_.announce({.outputs = true});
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
                queue_.putOutputs(output->itemID, std::move(output->outputs));
                if (const std::optional<std::size_t> place = queue_.position(output->itemID))
                    changedRows.push_back(*place);
                outputsChanged = true;
            } else if (auto* line = std::get_if<LogReport>(&event)) {
                // The queue's closing line counts the failures among its
                // words ("Failures: 2"): those make it a failure's line.
                LogKind kind = line->kind;
                if (line->line.find(runSummaryWords) != std::string::npos && runFailedCount() > 0)
                    kind = LogKind::failure;
                console_.log(qs(line->line), kind);
            } else if (auto* check = std::get_if<FolderChecked>(&event)) {
                // The newest word on the configured folder; a refusal is
                // said once, here, rather than again as the folder's problem.
                const fs::path configuredFolder = context_.configuration().outputDirectory;
                const bool configured =
                    configuredFolder == check->folder || check->folder.parent_path() == configuredFolder;
                if (configured && outputFolderProblem_ != check->problem) {
                    checkedOutputFolder_ = configuredFolder;
                    write(outputFolderProblem_, check->problem, &RunsModel::outputFolderProblemChanged);
                }
                if (check->problem)
                    console_.log(QStringLiteral("Error: the batch did not start. ") + *check->problem,
                                 LogKind::failure);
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

fs::path RunsModel::runOutputDirectory(const BatchPreset& preset, const BatchConfiguration& configuration) const {
    const fs::path& configured = configuration.outputDirectory;
    if (!context_.preferences().datedRunFolders) return configured;
    // Named to the minute: a second run in the same minute gets a folder of
    // its own rather than writing into the first one's.
    const QString stamp = services_.clock.now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HHmm"));
    return firstFreeName(configured, stamp.toStdString() + " " + preset.displayName(), "");
}

BatchSession::Numbering RunsModel::nextRunNumbering() const {
    // While the watcher is on, each arrival's run numbers on from the runs
    // before it and from earlier watches into the same folder, so a later
    // photo never takes an earlier one's name.
    return context_.watcherActive() ? BatchSession::Numbering::watched : BatchSession::Numbering::fresh;
}

BatchConfiguration RunsModel::nextRunConfiguration(const BatchPreset& preset) const {
    BatchConfiguration configuration = context_.configuration();
    configuration.outputDirectory = runOutputDirectory(preset, configuration);
    return configuration;
}

std::unique_ptr<BatchPreset> RunsModel::runPreset() const {
    return runPresetSource_ ? runPresetSource_() : context_.preset();
}

RunsModel::NextRun RunsModel::nextRun() const {
    NextRun run;
    run.preset = runPreset();
    for (const BatchItem& item : queue_.items())
        if (item.status == ProcessingStatus::pending || item.status == ProcessingStatus::failed)
            run.items.push_back(item);
    run.configuration = nextRunConfiguration(*run.preset);
    run.checkExistingFiles = !context_.preferences().datedRunFolders;
    run.numbering = nextRunNumbering();
    return run;
}

RunsModel::RunPlanner RunsModel::runPlanner() const {
    return [session = session_](const NextRun& run) {
        return session->plan(*run.preset, run.items, run.configuration, run.checkExistingFiles, run.numbering);
    };
}

void RunsModel::start(std::optional<std::set<UUID>> itemIDs) {
    if (isProcessing_ || queue_.items().empty()) return;
    std::set<UUID> candidates;
    for (const BatchItem& item : queue_.items()) {
        const bool runnable = item.status == ProcessingStatus::pending || item.status == ProcessingStatus::failed;
        if (runnable && (!itemIDs || itemIDs->contains(item.id))) candidates.insert(item.id);
    }
    if (candidates.empty()) {
        console_.log(QStringLiteral("Nothing to run: every item is already processed. Use Retry or add files."));
        return;
    }
    // The previous run was handed over before its end came: its thread is
    // done or about to be.
    joinSubmitThread();

    setProcessing(true);
    cancelRequested_ = false;
    runChannel_->cancel = false;

    Q_EMIT runStarting();

    std::shared_ptr<const BatchPreset> preset = runPreset();
    BatchConfiguration configuration = nextRunConfiguration(*preset);
    const BatchSession::Numbering numbering = nextRunNumbering();
    setLastRunOutputDirectory(configuration.outputDirectory);

    QueueModel::Changes reset{.items = true, .outputs = true, .durations = true};
    reset.rows = queue_.resetToPending(candidates);
    queue_.forgetResults(candidates);
    for (const UUID& id : candidates) itemStartTimes_.erase(id);
    queue_.announce(std::move(reset));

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
    std::shared_ptr<const std::vector<BatchItem>> queue = queue_.snapshot();

    BatchSession* session = session_.get();
    RunChannel* channel = runChannel_.get();
    runChannel_->submitThread = std::thread([session, channel, queue = std::move(queue), inRun = std::move(inRun),
                                             runCount = currentRunIDs_.size(), jobID = UUID::random(), preset,
                                             configuration = std::move(configuration), numbering]() mutable {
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
        const auto onEnd = [channel, preset, folder](const ExecutionReport& report) {
            channel->push(RunEnd{report, preset, folder});
        };
        try {
            // A cancel made before the manager has the run holds: the flag is
            // set before cancel() takes the manager's lock, under which it is
            // read here.
            session->submit(std::move(job), *preset, numbering, onEnd, [channel] { return channel->cancel.load(); });
        } catch (const OutputFolderRefused& refusal) {
            // The folder went bad since the look above: refused like it.
            channel->push(FolderChecked{folder, QString::fromStdString(refusal.problem().message())});
            channel->push(RunEnd{{}, preset, folder, false});
        } catch (const std::exception& error) {
            // Nothing ran: the run ends here, its items left Pending.
            channel->push(
                LogReport{std::string("Error: the batch could not start: ") + error.what(), LogKind::failure});
            channel->push(RunEnd{{}, preset, folder, false});
        }
    });
}

void RunsModel::cancel() {
    if (!isProcessing_) return;
    cancelRequested_ = true;
    // Logged before the manager's own line, which comes through the channel.
    console_.log(QStringLiteral("Cancelling: items already running will finish, the rest stay in the queue."));
    runChannel_->cancel = true;
    queueManager_->cancel();
    updateStoppingText();
}

void RunsModel::updateStoppingText() {
    std::optional<QString> text;
    if (isProcessing_ && cancelRequested_) {
        const std::vector<char>& inRun = runMembership();
        std::int64_t running = 0;
        const std::vector<BatchItem>& queued = queue_.items();
        for (std::size_t i = 0; i < queued.size(); ++i)
            if (inRun[i] && queued[i].status == ProcessingStatus::processing) ++running;
        text = running == 0 ? QStringLiteral("Stopping\u2026")
                            : QStringLiteral("Stopping after %1 %2 in progress\u2026")
                                  .arg(running)
                                  .arg(running == 1 ? QStringLiteral("file") : QStringLiteral("files"));
    }
    if (text != stoppingText_) write(stoppingText_, std::move(text), &RunsModel::stoppingTextChanged);
}

std::int64_t RunsModel::runFailedCount() const {
    return std::count_if(queue_.items().begin(), queue_.items().end(), [this](const BatchItem& item) {
        return item.status == ProcessingStatus::failed && currentRunIDs_.contains(item.id);
    });
}

// --- Taking the manager's reports ---------------------------------------------------

std::optional<std::size_t> RunsModel::applyStatus(const UUID& itemID, ProcessingStatus status, double progress,
                                                  const std::optional<std::string>& error) {
    const std::optional<std::size_t> position = queue_.position(itemID);
    if (!position) return std::nullopt;
    if (isTerminal(queue_.items()[*position].status) && !isTerminal(status)) return std::nullopt;
    BatchItem& item = queue_.itemAt(*position);

    const std::chrono::milliseconds now = services_.clock.monotonic();
    if (status == ProcessingStatus::processing && !itemStartTimes_.contains(itemID)) itemStartTimes_[itemID] = now;
    item.status = status;
    item.progress = progress;
    if (error) item.errorMessage = *error;
    if (isTerminal(status)) {
        if (const auto started = itemStartTimes_.find(itemID); started != itemStartTimes_.end()) {
            queue_.putDuration(itemID, std::chrono::duration<double>(now - started->second).count());
            queue_.announce({.durations = true});
            if (status == ProcessingStatus::completed) item.completedAt = dateOf(services_.clock.now());
        }
    }
    return position;
}

void RunsModel::refreshRunProgress() {
    updateOverallProgress();
    updateETA();
    updateDockBadge();
    if (cancelRequested_) updateStoppingText();
}

QString RunsModel::formatDuration(double seconds) {
    const long long s = std::llround(seconds);
    if (s >= 3600) return QStringLiteral("about %1h %2m").arg(s / 3600).arg(s % 3600 / 60);
    if (s >= 60) return QStringLiteral("about %1m %2s").arg(s / 60).arg(s % 60);
    if (s >= 2) return QStringLiteral("about %1s").arg(s);
    return QStringLiteral("about 1s");
}

void RunsModel::updateETA() {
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

void RunsModel::updateDockBadge() {
    std::int64_t waiting = 0;
    const std::vector<char>& inRun = runMembership();
    const std::vector<BatchItem>& queued = queue_.items();
    for (std::size_t i = 0; i < queued.size(); ++i) {
        const ProcessingStatus status = queued[i].status;
        if ((status == ProcessingStatus::pending || status == ProcessingStatus::processing) && inRun[i]) ++waiting;
    }
    std::optional<std::int64_t> badge;
    if (isProcessing_ && waiting > 0) badge = waiting;
    if (badge != dockBadge_) write(dockBadge_, badge, &RunsModel::dockBadgeChanged);
}

// --- The end of a run ------------------------------------------------------------------

void RunsModel::finishRun(const ExecutionReport& report, const BatchPreset& preset, const fs::path& outputDirectory) {
    {
        const std::lock_guard guard(runChannel_->lock);
        runChannel_->sources.reset();
    }
    setLatestReport(report);
    executionReports_.push_back(report);
    Q_EMIT executionReportsChanged();
    setProcessing(false);
    setEtaText(std::nullopt);
    updateStoppingText();

    QueueModel::Changes reset;
    for (std::size_t i = 0; i < queue_.items().size(); ++i) {
        const BatchItem& item = queue_.items()[i];
        if (item.status == ProcessingStatus::processing && currentRunIDs_.contains(item.id)) {
            BatchItem& edited = queue_.itemAt(i);
            edited.status = ProcessingStatus::pending;
            edited.progress = 0.0;
            reset.rows.push_back(i);
        }
    }
    reset.items = !reset.rows.empty();
    queue_.announce(std::move(reset));
    context_.removeWaitingItemsTheVerticalCannotTake();
    updateOverallProgress();
    updateDockBadge();

    if (context_.preferences().writeReportAfterRun) {
        // Named to the minute like the folder: never replaces an earlier report.
        const std::string name =
            RunReportExporter::defaultFileName(preset.displayName(), dateOf(services_.clock.now()), "csv");
        const fs::path file = firstFreeName(outputDirectory, fs::path(name).stem().string(), ".csv");
        writeCSVReport(file, currentRunIDs_);
    }

    QString summary = QStringLiteral("%1 processed with %2").arg(report.successCount).arg(qs(preset.displayName()));
    if (report.failureCount > 0) summary += QStringLiteral(", %1 failed").arg(report.failureCount);
    if (report.skippedCount > 0) summary += QStringLiteral(", %1 skipped").arg(report.skippedCount);

    const bool failures = report.failureCount > 0;
    if (failures)
        console_.log(QStringLiteral("Failed: %1 of %2 %3; each one's row says why.")
                         .arg(report.failureCount)
                         .arg(report.totalProcessed)
                         .arg(report.totalProcessed == 1 ? QStringLiteral("file") : QStringLiteral("files")),
                     LogKind::failure);
    if (context_.preferences().playSound)
        Q_EMIT soundRequested(failures ? QStringLiteral("dialog-error") : QStringLiteral("complete"));
    if (context_.preferences().notifyOnCompletion) {
        Notifier::Notification notification;
        notification.summary =
            failures ? QStringLiteral("Batch finished with errors") : QStringLiteral("Batch finished");
        notification.body = summary + QStringLiteral(".");
        services_.notifier.notify(notification);
    }
    Q_EMIT attentionRequested();
    if (context_.preferences().revealWhenDone && report.successCount > 0)
        services_.fileViewer.showItems(QStringList{pathText(outputDirectory)});

    if (context_.watcherActive() && !cancelRequested_ && queue_.count(ProcessingStatus::pending) > 0) start();
}

void RunsModel::endRunThatNeverStarted() {
    {
        const std::lock_guard guard(runChannel_->lock);
        runChannel_->sources.reset();
    }
    setProcessing(false);
    setEtaText(std::nullopt);
    updateStoppingText();
    context_.removeWaitingItemsTheVerticalCannotTake();
    updateOverallProgress();
    updateDockBadge();
    if (context_.preferences().playSound) Q_EMIT soundRequested(QStringLiteral("dialog-error"));
    Q_EMIT attentionRequested();
}

// --- Plain fields, the progress and the run's membership ----------------------------

void RunsModel::setProcessing(bool processing) { write(isProcessing_, processing, &RunsModel::processingChanged); }

void RunsModel::setEtaText(std::optional<QString> text) {
    write(etaText_, std::move(text), &RunsModel::etaTextChanged);
}

void RunsModel::setExecutionReports(std::vector<ExecutionReport> reports) {
    write(executionReports_, std::move(reports), &RunsModel::executionReportsChanged);
}

void RunsModel::setLatestReport(std::optional<ExecutionReport> report) {
    write(latestReport_, std::move(report), &RunsModel::latestReportChanged);
}

void RunsModel::setLastRunOutputDirectory(std::optional<fs::path> folder) {
    write(lastRunOutputDirectory_, std::move(folder), &RunsModel::lastRunOutputDirectoryChanged);
}

void RunsModel::updateOverallProgress() {
    // While a run goes on, over its items; otherwise over the whole queue.
    const std::vector<char>& inRun = runMembership();
    const bool runScope = isProcessing_ && std::find(inRun.begin(), inRun.end(), 1) != inRun.end();
    const std::vector<BatchItem>& queued = queue_.items();
    double total = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < queued.size(); ++i) {
        const BatchItem& item = queued[i];
        if (runScope && !inRun[i]) continue;
        total += isTerminal(item.status) ? 1.0 : item.progress;
        ++count;
    }
    write(overallProgress_, count == 0 ? 0.0 : total / static_cast<double>(count), &RunsModel::overallProgressChanged);
}

const std::vector<char>& RunsModel::runMembership() {
    const std::vector<BatchItem>& queued = queue_.items();
    const bool sameQueue = !runMembershipStale_ && runMembershipIDs_.size() == queued.size() &&
                           std::equal(queued.begin(), queued.end(), runMembershipIDs_.begin(),
                                      [](const BatchItem& item, const UUID& id) { return item.id == id; });
    if (sameQueue) return runMembership_;
    runMembership_.resize(queued.size());
    runMembershipIDs_.resize(queued.size());
    for (std::size_t i = 0; i < queued.size(); ++i) {
        runMembershipIDs_[i] = queued[i].id;
        runMembership_[i] = currentRunIDs_.contains(queued[i].id) ? 1 : 0;
    }
    runMembershipStale_ = false;
    return runMembership_;
}

// --- The output folder -----------------------------------------------------------------

std::optional<QString> RunsModel::checkOutputFolder(const fs::path& folder) {
    // The run path's own check (BatchSession::submit makes it too), in its words.
    const std::optional<OutputFolderProblem> problem = tessary::checkOutputFolder(folder);
    if (!problem) return std::nullopt;
    return QString::fromStdString(problem->message());
}

void RunsModel::checkOutputFolderLater() {
    const fs::path folder = context_.configuration().outputDirectory;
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

void RunsModel::setOutputFolderProblem(std::optional<QString> problem) {
    if (problem == outputFolderProblem_) return;
    if (problem) console_.log(QStringLiteral("Error: ") + *problem, LogKind::failure);
    write(outputFolderProblem_, std::move(problem), &RunsModel::outputFolderProblemChanged);
}

void RunsModel::writeCSVReport(const fs::path& file, const std::optional<std::set<UUID>>& itemIDs) {
    std::vector<BatchItem> items;
    RunReportExporter::OutputMap outputs;
    RunReportExporter::DurationMap durations;
    for (const BatchItem& item : queue_.items()) {
        if (itemIDs && !itemIDs->contains(item.id)) continue;
        items.push_back(item);
        if (const auto found = queue_.outputs().find(item.id); found != queue_.outputs().end())
            outputs.emplace(item.id, found->second);
        if (const auto found = queue_.durations().find(item.id); found != queue_.durations().end())
            durations.emplace(item.id, found->second);
    }
    try {
        const std::string text = RunReportExporter::csv(RunReportExporter::rows(items, outputs, durations));
        RunReportExporter::write(file, text, RunReportExporter::Folder::create);
    } catch (const RunReportError& error) {
        console_.log(QStringLiteral("Error: could not write report: ") + QString::fromStdString(error.what()));
        return;
    }
    console_.log(QStringLiteral("Report saved: ") + pathText(file));
}

} // namespace tessary::ui
