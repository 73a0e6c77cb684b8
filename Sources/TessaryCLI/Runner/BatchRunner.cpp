#include "TessaryCLI/Runner/BatchRunner.h"

#include "BatchCore/Engine/OutputFolderCheck.h"
#include "TessaryCLI/Console/OutputFolderText.h"

#include <algorithm>
#include <fmt/format.h>
#include <unistd.h>
#include <unordered_set>

#include "BatchCore/Models/ProcessingJob.h"
#include "BatchPresets/Registry/EngineEntryPoints.h"
#include "Foundation/Support/Text.h"

namespace tessary {
namespace fs = std::filesystem;

BatchRunner::BatchRunner(std::unique_ptr<BatchPreset> preset, BatchConfiguration configuration, Console console,
                         bool printJSON, bool watching)
    : preset_(std::move(preset)),
      configuration_(std::move(configuration)),
      console_(console),
      printJSON_(printJSON),
      watching_(watching),
      session_(
          manager_,
          [](const BatchPreset& planned, const std::vector<BatchItem>& items, const BatchConfiguration& settings,
             bool checkExistingFiles, const RunSeries& series) {
              return engineEntryPoints().plan(planned, items, settings, checkExistingFiles, series);
          },
          // Shown however quiet the console is, as the other warnings are:
          // the file is not where the user will look for it.
          [](const std::string& warning) { printWarning(warning); }) {}

// The queue manager's destructor waits for items still running.
BatchRunner::~BatchRunner() = default;

int BatchRunner::run(const std::vector<fs::path>& files) {
    std::unique_lock lock(mutex_);
    if (cancelled_) return 0;
    std::unordered_set<std::string> waiting;
    for (const fs::path& file : pending_) waiting.insert(file.native());
    for (const fs::path& file : files)
        if (!waiting.contains(file.native())) pending_.push_back(file);
    if (isRunning_) return 0;

    isRunning_ = true;
    int failed = 0;
    try {
        while (!pending_.empty() && !cancelled_) {
            const std::vector<fs::path> batch = std::exchange(pending_, {});
            lock.unlock();
            failed += runBatch(batch);
            lock.lock();
        }
    } catch (...) {
        // Whatever ended this call, a later one must still run its files.
        if (!lock.owns_lock()) lock.lock();
        pending_.clear();
        isRunning_ = false;
        throw;
    }
    pending_.clear();
    isRunning_ = false;
    return failed;
}

void BatchRunner::cancel() {
    const std::lock_guard guard(mutex_);
    cancelled_ = true;
    pending_.clear();
    manager_.cancel();
}

void BatchRunner::observeItems(ItemObserver observer) {
    const std::lock_guard guard(observer_->mutex);
    observer_->observer = std::move(observer);
}

bool BatchRunner::isCancelled() const {
    const std::lock_guard guard(mutex_);
    return cancelled_;
}

void BatchRunner::installListeners() {
    {
        const std::lock_guard guard(mutex_);
        if (listenersInstalled_) return;
        listenersInstalled_ = true;
    }
    // Each listener holds the tracker and the console flags, never the runner.
    manager_.addOutputListener([tracker = tracker_](const UUID& itemID, const std::vector<fs::path>& outputs) {
        tracker->recordOutputs(itemID, outputs);
    });
    manager_.addStatusListener([tracker = tracker_, console = console_, observer = observer_](
                                   const UUID&, const UUID& itemID, ProcessingStatus status, double progress,
                                   const std::optional<std::string>& message) {
        if (!isTerminal(status)) {
            if (status != ProcessingStatus::processing || !console.progress || console.quiet) return;
            if (const auto line = tracker->progress(itemID, progress)) errorLine(*line);
            return;
        }
        // What the end shows is made before the tracker records it: where
        // memory runs out the queue asks again, and the item keeps its lines.
        const std::vector<std::string> warnings = console.quiet ? std::vector<std::string>{} : tracker->warningLines(itemID);
        const auto source = tracker->source(itemID);
        const auto line = tracker->finish(itemID, status, message);
        if (!line) return;
        if (!console.quiet) {
            errorLine(*line);
            // Warnings come before the end of their item, and show under its line.
            for (const std::string& warning : warnings) errorLine(warning);
        }
        const std::lock_guard guard(observer->mutex);
        if (!observer->observer) return;
        if (source) observer->observer(*source, status);
    });
    manager_.addWarningListener([tracker = tracker_](const UUID& itemID, const std::string& warning) {
        tracker->recordWarning(itemID, warning);
    });
    manager_.addLogListener([console = console_](const std::string& line) {
        if (console.verbose && !console.quiet) errorLine("  " + line);
    });
}

int BatchRunner::runBatch(const std::vector<fs::path>& files) {
    if (isCancelled()) return 0;
    installListeners();
    std::vector<BatchItem> items;
    items.reserve(files.size());
    for (const fs::path& file : files) items.emplace_back(file);
    tracker_->begin(items);
    if (!console_.quiet)
        errorLine(fmt::format("{}: {} {} -> {}", preset_->displayName(), items.size(),
                              items.size() == 1 ? "file" : "files", configuration_.outputDirectory.string()));

    ExecutionReport report;
    {
        ProcessingJob job(UUID::random(), preset_->id(), preset_->displayName(), std::move(items), configuration_);
        const auto numbering = watching_  ? BatchSession::Numbering::watched
                               : ranBatch_ ? BatchSession::Numbering::continued
                                           : BatchSession::Numbering::fresh;
        ranBatch_ = true;
        // Asked for through the environment by whoever runs the tool: shown
        // however quiet the console is, and never on standard output.
        job.debugLog = [](const std::string& line) { errorLine(line); };
        std::future<ExecutionReport> future;
        std::vector<fs::path> sources;
        if (watching_) sources = files;
        try {
            // Submitted under the lock, so a cancel either comes first (and
            // nothing starts) or reaches this batch.
            const std::lock_guard guard(mutex_);
            if (cancelled_) return 0;
            future = session_.submit(std::move(job), *preset_, numbering);
        } catch (const OutputFolderRefused& refusal) {
            if (!watching_) throw;
            // A watch runs for days and its output folder may come back (a
            // disk remounted): this batch fails with the cause, the watch
            // goes on, and its files are taken again when they change, as
            // any failed file is.
            printError(outputFolderText(refusal.problem()));
            const std::lock_guard guard(observer_->mutex);
            if (observer_->observer)
                for (const fs::path& source : sources) observer_->observer(source, ProcessingStatus::failed);
            return static_cast<int>(sources.size());
        }
        report = future.get();
    }

    if (!console_.quiet) {
        // A stopped run says how much of it never ran, so it is not taken for the whole.
        const std::size_t notRun = tracker_->notRunCount();
        errorLine(fmt::format("Done in {}s: {} succeeded, {} failed, {} skipped{}.",
                              formatFixed(report.durationSeconds, 1), report.successCount, report.failureCount,
                              report.skippedCount, notRun == 0 ? "" : fmt::format(", {} not run (stopped)", notRun)));
    }
    // Without a failure the exit status is 0; a run that produced nothing
    // (every file skipped, say) must not pass for a successful one.
    if (!console_.quiet && report.failureCount == 0 && tracker_->outputCount() == 0)
        errorLine("No files were written.");
    // A watch prints a report per batch: one document a line, so a script
    // reading the stream takes each report as it comes.
    if (printJSON_)
        writeLine(STDOUT_FILENO,
                  tracker_->json(preset_->displayName(), configuration_.outputDirectory, report, watching_));
    return static_cast<int>(report.failureCount);
}

} // namespace tessary
