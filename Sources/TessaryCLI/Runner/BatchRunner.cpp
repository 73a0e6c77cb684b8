#include "TessaryCLI/Runner/BatchRunner.h"

#include <algorithm>
#include <fmt/format.h>
#include <unistd.h>
#include <unordered_set>

#include "BatchCore/Models/ProcessingJob.h"
#include "BatchCore/Support/Text.h"

namespace tessary {
namespace fs = std::filesystem;

BatchRunner::BatchRunner(std::unique_ptr<BatchPreset> preset, BatchConfiguration configuration, Console console,
                         bool printJSON)
    : preset_(std::move(preset)),
      configuration_(std::move(configuration)),
      console_(console),
      printJSON_(printJSON) {}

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
    while (!pending_.empty() && !cancelled_) {
        const std::vector<fs::path> batch = std::exchange(pending_, {});
        lock.unlock();
        failed += runBatch(batch);
        lock.lock();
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
    manager_.addStatusListener([tracker = tracker_, console = console_](const UUID&, const UUID& itemID,
                                                                         ProcessingStatus status, double progress,
                                                                         const std::optional<std::string>& message) {
        if (!isTerminal(status)) {
            if (status != ProcessingStatus::processing || !console.progress || console.quiet) return;
            if (const auto line = tracker->progress(itemID, progress)) errorLine(*line);
            return;
        }
        const auto line = tracker->finish(itemID, status, message);
        if (!line || console.quiet) return;
        errorLine(*line);
        // Warnings come before the end of their item, and show under its line.
        for (const std::string& warning : tracker->warningLines(itemID)) errorLine(warning);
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
        std::future<ExecutionReport> future;
        {
            // Submitted under the lock, so a cancel either comes first (and
            // nothing starts) or reaches this batch.
            const std::lock_guard guard(mutex_);
            if (cancelled_) return 0;
            future = manager_.submitAndStart(job, *preset_);
        }
        report = future.get();
    }

    if (!console_.quiet)
        errorLine(fmt::format("Done in {}s: {} succeeded, {} failed, {} skipped.",
                              formatFixed(report.durationSeconds, 1), report.successCount, report.failureCount,
                              report.skippedCount));
    if (printJSON_)
        writeLine(STDOUT_FILENO, tracker_->json(preset_->displayName(), configuration_.outputDirectory, report));
    return static_cast<int>(report.failureCount);
}

} // namespace tessary
