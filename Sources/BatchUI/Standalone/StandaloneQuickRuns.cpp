// Quick runs: files from outside the window (quick actions, camera cards),
// each run on a queue manager of its own.
#include "BatchUI/Standalone/StandaloneViewModel.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>

#include <mutex>
#include <thread>
#include <unordered_map>

#include "BatchCore/Engine/BatchQueueManager.h"
#include "BatchCore/Engine/FileIngest.h"
#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/ProcessingJob.h"
#include "BatchUI/AppServices/QuickActionCenter.h"
#include "BatchUI/Platform/Clock.h"
#include "BatchUI/Platform/FileViewer.h"
#include "BatchUI/Platform/Notifier.h"
#include "BatchUI/QuickSetup/QuickSetup.h"
#include "BatchUI/Standalone/StandaloneInbox.h"
#include "BatchUI/Standalone/StandalonePaths.h"

namespace tessary::ui {

namespace fs = std::filesystem;

namespace {

using standalone::pathOf;
using standalone::pathText;
using standalone::standardised;

bool isInside(const fs::path& file, const fs::path& folder) {
    const fs::path relative = standardised(file).lexically_relative(standardised(folder));
    return !relative.empty() && *relative.begin() != "..";
}

// The folder the results go to when the caller names none: beside the one
// folder handed over, or beside the first thing handed over.
fs::path quickRunBase(const std::vector<fs::path>& locations) {
    std::error_code error;
    if (locations.size() == 1 && fs::is_directory(locations.front(), error)) return standardised(locations.front());
    return standardised(locations.front()).parent_path();
}

} // namespace

void StandaloneViewModel::quickRun(const std::vector<fs::path>& locations, const std::string& variant,
                                   std::optional<fs::path> outputFolder, QuickRunCompletion completion) {
    PresetSettingsCodec::Settings settings = PresetSettingsCodec::encode(preset());
    QuickSetup::applyVariant(variant, settings);
    const std::shared_ptr<const BatchPreset> runPreset = PresetSettingsCodec::makePreset(vertical_, settings, false);

    // Counted from now: a quick-action launch does not quit while its folders are walked.
    ++quickRunsActive_;
    intake_.run([this, locations, outputFolder = std::move(outputFolder), folderName = QuickSetup::outputFolderName(vertical_),
                 runPreset, completion = std::move(completion)](const BackgroundIntake::Expansion& expand) {
        // On a worker: where the results go and what there is to run both read the disk.
        std::optional<fs::path> destination = outputFolder;
        if (!destination && !locations.empty()) destination = quickRunBase(locations) / pathOf(folderName);
        std::vector<fs::path> files = expand(locations, runPreset->supportedExtensions());
        // Earlier results in the destination are never taken as inputs: a second
        // quick action on the same folder would process (and overwrite) them.
        if (destination) std::erase_if(files, [&](const fs::path& file) { return isInside(file, *destination); });
        return [this, files = std::move(files), destination = destination.value_or(fs::path()), runPreset,
                completion]() mutable { startQuickRun(std::move(files), destination, runPreset, std::move(completion)); };
    });
}

void StandaloneViewModel::startQuickRun(std::vector<fs::path> files, const fs::path& destination,
                                        std::shared_ptr<const BatchPreset> runPreset, QuickRunCompletion completion) {
    const QString edition = editionName();
    if (files.empty()) {
        --quickRunsActive_;
        Notifier::Notification notification;
        notification.summary = edition;
        notification.body = tr("None of the selected files are a type %1 works with.").arg(edition);
        services_.notifier.notify(notification);
        finishQuickAction();
        return;
    }

    std::vector<BatchItem> items;
    items.reserve(files.size());
    for (const fs::path& file : files) items.emplace_back(UUID::random(), file);
    BatchConfiguration configuration(destination, true, effectiveNamingPattern(*runPreset), false, processorCount(),
                                     false, true, {});
    configuration.maxConcurrentTasks = processorCount();
    ProcessingJob job(UUID::random(), runPreset->id(), runPreset->displayName(), std::move(items), configuration);

    const auto count = static_cast<qsizetype>(files.size());
    // Log lines are not translated.
    log(count == 1 ? QStringLiteral("Quick action: 1 file -> %1").arg(pathText(destination))
                   : QStringLiteral("Quick action: %1 files -> %2").arg(count).arg(pathText(destination)));

    std::thread([inbox = inbox_, job = std::move(job), runPreset, destination,
                 completion = std::move(completion)] {
        // A manager of the run's own: the window hears nothing of the run.
        BatchQueueManager manager;
        std::mutex lock;
        std::unordered_map<UUID, ProcessingStatus> statuses;
        manager.addStatusListener([&](const UUID&, const UUID& itemID, ProcessingStatus status, double,
                                      const std::optional<std::string>&) {
            const std::lock_guard guard(lock);
            statuses[itemID] = status;
        });
        QuickRunResult result;
        result.report = manager.submitAndStart(job, *runPreset).get();
        result.destination = destination;
        {
            const std::lock_guard guard(lock);
            for (const BatchItem& item : job.items) {
                const auto status = statuses.find(item.id);
                result.inputs.push_back(
                    {item.sourcePath, status == statuses.end() ? ProcessingStatus::pending : status->second});
            }
        }
        inbox->post([result = std::move(result), completion](StandaloneViewModel& model) {
            model.quickRunEnded(result, completion);
        });
    }).detach();
}

void StandaloneViewModel::quickRunEnded(const QuickRunResult& result, const QuickRunCompletion& completion) {
    --quickRunsActive_;
    QString summary = tr("%1 done").arg(result.report.successCount);
    if (result.report.failureCount > 0) summary += tr(", %1 failed").arg(result.report.failureCount);
    Notifier::Notification notification;
    notification.summary = tr("%1 finished").arg(editionName());
    notification.body = tr("%1. Saved in %2.").arg(summary, pathText(result.destination.filename()));
    services_.notifier.notify(notification);
    if (result.report.successCount > 0) services_.fileViewer.showItems(QStringList{pathText(result.destination)});
    if (completion) completion(result);
    finishQuickAction();
}

void StandaloneViewModel::finishQuickAction() {
    if (!quickActions_.startedByQuickAction() || quickRunsActive_ != 0 || isProcessing_ || !queueItems_.empty()) return;
    const QPointer<StandaloneViewModel> self(this);
    services_.timers.schedule(quitDelay, [self] {
        if (self) Q_EMIT self->terminationRequested();
    });
}

void StandaloneViewModel::openFiles(const std::vector<fs::path>& files) {
    Q_EMIT activationRequested();
    ingest(files);
}

void StandaloneViewModel::handleCard(const QString& label, const std::vector<fs::path>& photos,
                                     QuickRunCompletion completion) {
    const QString stamp = services_.clock.now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HHmm"));
    const fs::path folder = outputDirectory_ / pathOf(label + QLatin1Char(' ') + stamp);
    quickRun(photos, "card", folder, std::move(completion));
}

} // namespace tessary::ui
