// The shell's window queue: intake, runs, progress, the log and the queue commands.
#include "BatchUI/Standalone/StandaloneViewModel.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "BatchCore/Engine/BatchQueueManager.h"
#include "BatchCore/Engine/BatchSession.h"
#include "BatchCore/Engine/FileIngest.h"
#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/ProcessingJob.h"
#include "BatchPresets/Registry/EngineEntryPoints.h"
#include "BatchUI/Platform/FilePanels.h"
#include "BatchUI/Platform/FileViewer.h"
#include "BatchUI/Standalone/StandalonePaths.h"
#include "BatchUI/Standalone/StandaloneRuns.h"

namespace tessary::ui {

namespace fs = std::filesystem;

namespace {

using standalone::pathOf;
using standalone::pathText;
using standalone::standardised;

// A failed item counts as well as a pending one, so the next start() retries it without its being
// queued again; completed and skipped items do not.
bool isRunnable(const BatchItem& item) {
    return item.status == ProcessingStatus::pending || item.status == ProcessingStatus::failed;
}

} // namespace

// --- The run path ---------------------------------------------------------------------

StandaloneViewModel::Runs::Runs(const Replies& replies)
    : windowSession(std::make_shared<BatchSession>(window, planner(), warningsTo(replies))) {
    // Captures the shared statuses and not `this`, so the listener needs no pointer to Runs.
    // Progress and message are dropped, because the end of a quick run asks only for each item's
    // last status.
    quick.addStatusListener([statuses = quickStatuses](const UUID& jobID, const UUID& itemID, ProcessingStatus status,
                                                      double, const std::optional<std::string>&) {
        statuses->record(jobID, itemID, status);
    });
}

// The warning is copied into the posted call: the model logs it later on its own thread, when the
// reference may be gone.
OutputNameClaims::WarningHandler StandaloneViewModel::Runs::warningsTo(const Replies& replies) {
    return [replies](const std::string& warning) {
        replies.post([warning](StandaloneViewModel& model) { model.log(QString::fromStdString(warning)); });
    };
}

// The entry points are looked up at each call, so a plan uses those in place when the run is
// planned, not when the session was made.
BatchSession::Planner StandaloneViewModel::Runs::planner() {
    return [](const BatchPreset& preset, const std::vector<BatchItem>& items, const BatchConfiguration& configuration,
              bool checkExistingFiles, const RunSeries& series) {
        return engineEntryPoints().plan(preset, items, configuration, checkExistingFiles, series);
    };
}

// The thread holds its own share of `runs`, so the model can drop its share while the plan is
// still being made. The preset is shared as const and stays alive until the handover has ended.
void StandaloneViewModel::Runs::submit(const std::shared_ptr<Runs>& runs, std::shared_ptr<BatchSession> session,
                                       ProcessingJob job, std::shared_ptr<const BatchPreset> preset,
                                       BatchQueueManager::EndListener onEnd,
                                       std::function<bool()> cancelledBeforeStart) {
    // Holds the queues until the run is theirs; never waits for the run.
    std::thread([runs, session = std::move(session), job = std::move(job), preset = std::move(preset),
                 onEnd = std::move(onEnd), cancelledBeforeStart = std::move(cancelledBeforeStart)]() mutable {
        // Taken first because the job is moved into the session below, and the failure report
        // still needs its id.
        const UUID jobID = job.id;
        try {
            // `onEnd` is passed as a copy and not moved, since the catch block must still be able
            // to call it.
            session->submit(std::move(job), *preset, BatchSession::Numbering::fresh, onEnd,
                            std::move(cancelledBeforeStart));
        } catch (const std::exception& error) {
            // Nothing started (an output folder that takes no files, say):
            // the run ends at once, no item run and the reason its one error,
            // so the model is not left busy and says why.
            ExecutionReport report;
            // The counts are left as the report sets them: runEnded() knows a run that never
            // started by a totalProcessed of zero together with at least one error.
            report.id = jobID;
            report.presetID = preset->id();
            report.presetName = preset->displayName();
            report.errors.emplace_back(error.what());
            // Here the end is reported from this handover thread and not from the queue's listener
            // thread, so `onEnd` must not rely on either. The one start() passes only posts to the
            // model.
            if (onEnd) onEnd(report);
        }
    }).detach();
}

// A later status overwrites the earlier one, and the entries for a job and an item are made on
// first use.
void StandaloneViewModel::Runs::QuickStatuses::record(const UUID& jobID, const UUID& itemID,
                                                      ProcessingStatus status) {
    const std::lock_guard guard(lock);
    byJob[jobID][itemID] = status;
}

// Finding, moving out and erasing happen under one lock, so no status can be recorded between them
// and finished jobs do not pile up. An unknown job, or one already taken, gives an empty map.
std::unordered_map<UUID, ProcessingStatus> StandaloneViewModel::Runs::QuickStatuses::take(const UUID& jobID) {
    const std::lock_guard guard(lock);
    const auto found = byJob.find(jobID);
    if (found == byJob.end()) return {};
    std::unordered_map<UUID, ProcessingStatus> statuses = std::move(found->second);
    byJob.erase(found);
    return statuses;
}

// The returned function holds a copy of the injected expansion and not `this`, so it reads no
// member when the intake calls it. An injected expansion is not told which folder to leave out;
// only FileIngest::expand gets it.
StandaloneViewModel::Walk StandaloneViewModel::currentWalk() const {
    if (folderExpansion_)
        return [expansion = folderExpansion_](const std::vector<fs::path>& locations,
                                              const std::set<std::string>& extensions,
                                              const fs::path&) { return expansion(locations, extensions); };
    return [](const std::vector<fs::path>& locations, const std::set<std::string>& extensions,
              const fs::path& leaveOut) { return FileIngest::expand(locations, extensions, nullptr, leaveOut); };
}

// --- The window's queue ------------------------------------------------------------------

std::int64_t StandaloneViewModel::runnableCount() const {
    return std::count_if(queueItems_.begin(), queueItems_.end(), isRunnable);
}

void StandaloneViewModel::ingest(const std::vector<fs::path>& locations) { ingest(locations, {}); }

// Works in two steps. The outer lambda walks the folders using only the copies it captured, and
// merely passes `this` on; the inner one it returns then adds the files it found to the queue. The
// extensions and the output folder are those at the time of the call, so a later change of preset
// does not affect an intake under way.
void StandaloneViewModel::ingest(const std::vector<fs::path>& locations, std::function<void()> then) {
    // A folder that holds the output folder gives nothing from it: a second
    // run would take the first one's results as inputs.
    intake_.run([this, locations, extensions = preset().supportedExtensions(), walk = currentWalk(),
                 leaveOut = outputDirectory_, then = std::move(then)](const BackgroundIntake::Expansion&) {
        // Runs on this object's thread, only while it is alive.
        return [this, files = walk(locations, extensions, leaveOut), then] {
            // Built when the files arrive and not when they were asked for, so items queued during
            // the walk count too. With a.png in the queue, adding a.png and b.png appends only
            // b.png. Both sides are standardised so that they compare in the same form.
            std::set<fs::path> queued;
            for (const BatchItem& item : queueItems_) queued.insert(standardised(item.sourcePath));
            for (const fs::path& file : files) {
                if (queued.contains(standardised(file))) continue;
                queueItems_.emplace_back(UUID::random(), file);
                Q_EMIT queueItemsChanged();
            }
            // Called even if every file was queued already or none was found, so a caller waiting
            // to start a run is not left hanging.
            if (then) then();
        };
    });
}

// Resets the runnable items, marks the model busy and hands copies of the items to Runs::submit,
// which plans on a thread of its own. The call returns before the run has begun; its progress
// comes back through applyStatus() and its end through runEnded().
void StandaloneViewModel::start() {
    if (isProcessing_) return;
    std::vector<BatchItem> items;
    for (BatchItem& item : queueItems_) {
        if (!isRunnable(item)) continue;
        // Reset in the queue before the copy is taken, so the window and the job begin from the
        // same state and a retried item loses its old error.
        item.status = ProcessingStatus::pending;
        item.progress = 0.0;
        item.errorMessage.reset();
        items.push_back(item);
    }
    // Must come before the busy flag is set: with no run there would be no runEnded() to clear it.
    if (items.empty()) return;
    Q_EMIT queueItemsChanged();
    // Set before the handover, so a second start() returns at once even while the first run is
    // still being planned.
    isProcessing_ = true;
    Q_EMIT processingChanged();

    // The run works on copies: later edits of the settings leave it alone.
    const std::shared_ptr<const BatchPreset> runPreset = preset().clone();
    BatchConfiguration configuration(outputDirectory_, true, effectiveNamingPattern(*runPreset), false,
                                     processorCount(), false, true, {});
    // Set directly: the constructor's clamp asks the real machine, not the port.
    configuration.maxConcurrentTasks = processorCount();
    ProcessingJob job(UUID::random(), runPreset->id(), runPreset->displayName(), std::move(items), configuration);

    // Covers the time before the queue has the job. It is atomic because cancel() sets it on the
    // model's thread while the submission may read it on another, and each run gets a new one, so
    // an old cancel cannot stop a later run.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    runCancelled_ = cancelled;
    // A run of its own (numbered from 1) in the window's session; its end
    // reaches the model behind the run's last events.
    Runs::submit(
        runs_, runs_->windowSession, std::move(job), runPreset,
        [replies = replies_](const ExecutionReport& report) {
            replies.post([report](StandaloneViewModel& model) { model.runEnded(report); });
        },
        [cancelled] { return cancelled->load(); });
}

// Stops a run by two routes: the flag for one still being handed over, and the queue's own cancel
// for one it already holds. isProcessing_ stays true, and a repeated call signals nothing more.
void StandaloneViewModel::cancel() {
    // Until the cancelled run has returned the model counts as busy: a new
    // run would otherwise be handed items the cancelled one still holds.
    if (isProcessing_ && !isCancelling_) {
        if (runCancelled_) *runCancelled_ = true;
        isCancelling_ = true;
        Q_EMIT cancellingChanged();
    }
    runs_->window.cancel();
}

// Reached both by a run that went through the queue and by one that failed in Runs::submit, so the
// busy and cancelling flags are cleared before the two are told apart.
void StandaloneViewModel::runEnded(const ExecutionReport& report) {
    isProcessing_ = false;
    Q_EMIT processingChanged();
    if (isCancelling_) {
        isCancelling_ = false;
        Q_EMIT cancellingChanged();
    }
    runCancelled_.reset();
    // A run that could not start (Runs::submit) reports no item, only why.
    if (report.totalProcessed == 0 && !report.errors.empty()) {
        // Its items stay Pending; the reason says what to do.
        for (const std::string& error : report.errors)
            log(QStringLiteral("Could not start the run: ") + QString::fromStdString(error));
        // Leaves before the summary, which would otherwise add a "Done" line full of zeros.
        return;
    }
    // For example, 12.34 seconds with 3 finished, 1 failed and 0 skipped gives "Done in 12.3s: 3
    // finished, 1 failed, 0 skipped."
    log(QString::fromStdString(fmt::format("Done in {:.1f}s: {} finished, {} failed, {} skipped.",
                                           report.durationSeconds, report.successCount, report.failureCount,
                                           report.skippedCount)));
}

// An event can come for an item that is no longer queued, since clearFinished() also works during
// a run; it is then ignored.
void StandaloneViewModel::applyStatus(const UUID& itemID, ProcessingStatus status, double progress,
                                      const std::optional<std::string>& message) {
    const auto item = std::find_if(queueItems_.begin(), queueItems_.end(),
                                   [&](const BatchItem& candidate) { return candidate.id == itemID; });
    if (item == queueItems_.end()) return;
    item->status = status;
    item->progress = progress;
    item->errorMessage = message;
    Q_EMIT queueItemsChanged();
    updateProgress();
}

// Averages over the items that have begun, leaving out those still waiting. One finished item, one
// at 0.5 and one pending at 0 give (1.0 + 0.5) / 2 = 0.75. A terminal item counts as whole
// whatever progress it reported, and finished items left from an earlier run count as well. With
// nothing begun the result is 0, which also avoids dividing by zero.
void StandaloneViewModel::updateProgress() {
    double sum = 0.0;
    std::int64_t counted = 0;
    for (const BatchItem& item : queueItems_) {
        if (item.status == ProcessingStatus::pending && item.progress <= 0.0) continue;
        sum += isTerminal(item.status) ? 1.0 : item.progress;
        ++counted;
    }
    overallProgress_ = counted == 0 ? 0.0 : sum / static_cast<double>(counted);
    Q_EMIT overallProgressChanged();
}

// Keeps the newest logCapacity lines: once the limit is passed, the surplus is cut from the front,
// where the oldest lines are.
void StandaloneViewModel::log(const QString& line) {
    logLines_.append(line);
    Q_EMIT logLinesChanged();
    if (logLines_.size() > logCapacity) {
        logLines_.remove(0, logLines_.size() - logCapacity);
        Q_EMIT logLinesChanged();
    }
}

// Refused during a run, whose job holds copies of these items. The ids leave the selection too, so
// it does not name items that are gone.
void StandaloneViewModel::remove(std::set<UUID> ids) {
    if (isProcessing_) return;
    std::erase_if(queueItems_, [&](const BatchItem& item) { return ids.contains(item.id); });
    Q_EMIT queueItemsChanged();
    for (const UUID& id : ids) selection_.erase(id);
    Q_EMIT selectionChanged();
}

// Failed items stay, so that start() can retry them.
void StandaloneViewModel::clearFinished() {
    std::erase_if(queueItems_, [](const BatchItem& item) {
        return item.status == ProcessingStatus::completed || item.status == ProcessingStatus::skipped;
    });
    Q_EMIT queueItemsChanged();
}

// Shows the outputs that still exist, or the source file if there are none. The error_code form of
// exists() makes a path that cannot be checked count as missing instead of throwing.
void StandaloneViewModel::reveal(const BatchItem& item) {
    QStringList paths;
    if (const auto outputs = itemOutputs_.find(item.id); outputs != itemOutputs_.end()) {
        for (const fs::path& output : outputs->second) {
            std::error_code error;
            if (fs::exists(output, error)) paths.append(pathText(output));
        }
    }
    if (paths.isEmpty()) paths.append(pathText(item.sourcePath));
    services_.fileViewer.showItems(paths);
}

// The folder may not exist before a first run, so it is created here. A failure is ignored and the
// viewer is asked all the same.
void StandaloneViewModel::revealOutput() {
    std::error_code ignored;
    fs::create_directories(outputDirectory_, ignored);
    services_.fileViewer.showItems(QStringList{pathText(outputDirectory_)});
}

void StandaloneViewModel::browse() {
    const std::optional<QStringList> chosen =
        services_.filePanels.chooseFilesAndFolders(tr("Choose files or folders for %1").arg(editionName()));
    if (!chosen) return;
    std::vector<fs::path> locations;
    for (const QString& path : *chosen) locations.push_back(pathOf(path));
    ingest(locations);
}

// An empty answer is treated like a closed panel, so the output folder never becomes an empty path
// from here.
void StandaloneViewModel::chooseOutputDirectory() {
    const std::optional<QString> chosen =
        services_.filePanels.chooseFolder(tr("Use Folder"), pathText(outputDirectory_));
    if (!chosen || chosen->isEmpty()) return;
    setOutputDirectory(pathOf(*chosen));
}

} // namespace tessary::ui
