// Quick runs: files from outside the window (quick actions, camera cards),
// each a session of its own on the quick runs' queue, which the window does
// not listen to.
#include "BatchUI/Standalone/StandaloneViewModel.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>

#include "BatchCore/Engine/BatchQueueManager.h"
#include "BatchCore/Engine/BatchSession.h"
#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/ProcessingJob.h"
#include "BatchUI/AppServices/QuickActionCenter.h"
#include "BatchUI/Platform/Clock.h"
#include "BatchUI/Platform/FileViewer.h"
#include "BatchUI/Platform/Notifier.h"
#include "BatchUI/QuickSetup/QuickSetup.h"
#include "BatchUI/Standalone/StandalonePaths.h"
#include "BatchUI/Standalone/StandaloneRuns.h"

namespace tessary::ui {

namespace fs = std::filesystem;

namespace {

using standalone::pathOf;
using standalone::pathText;
using standalone::standardised;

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
                 runPreset, walk = currentWalk(), completion = std::move(completion)](const BackgroundIntake::Expansion&) {
        // On a worker: where the results go and what there is to run both read the disk.
        std::optional<fs::path> destination = outputFolder;
        if (!destination && !locations.empty()) destination = quickRunBase(locations) / pathOf(folderName);
        // Earlier results in the destination are never taken as inputs: a second
        // quick action on the same folder would process them again.
        std::vector<fs::path> files =
            walk(locations, runPreset->supportedExtensions(), destination.value_or(fs::path()));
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

    // Claims and numbers of its own: a quick run is no part of the window's
    // runs nor of other quick runs. Its statuses are gathered on the quick
    // queue's listener thread, where its end then arrives after them.
    std::vector<QuickRunResult::Input> inputs;
    inputs.reserve(job.items.size());
    std::vector<UUID> itemIDs;
    itemIDs.reserve(job.items.size());
    for (const BatchItem& item : job.items) {
        inputs.push_back({item.sourcePath, ProcessingStatus::pending});
        itemIDs.push_back(item.id);
    }
    const UUID jobID = job.id;
    auto session = std::make_shared<BatchSession>(runs_->quick, Runs::planner(), Runs::warningsTo(replies_));
    Runs::submit(runs_, std::move(session), std::move(job), std::move(runPreset),
                 [replies = replies_, statuses = runs_->quickStatuses, jobID, itemIDs = std::move(itemIDs),
                  inputs = std::move(inputs), destination,
                  completion = std::move(completion)](const ExecutionReport& report) mutable {
                     QuickRunResult result;
                     result.report = report;
                     result.destination = destination;
                     const auto heard = statuses->take(jobID);
                     for (std::size_t i = 0; i < itemIDs.size(); ++i)
                         if (const auto status = heard.find(itemIDs[i]); status != heard.end())
                             inputs[i].status = status->second;
                     result.inputs = std::move(inputs);
                     replies.post([result = std::move(result), completion](StandaloneViewModel& model) {
                         model.quickRunEnded(result, completion);
                     });
                 });
}

void StandaloneViewModel::quickRunEnded(const QuickRunResult& result, const QuickRunCompletion& completion) {
    --quickRunsActive_;
    if (result.report.totalProcessed == 0 && !result.report.errors.empty()) {
        // It could not start (Runs::submit): nothing was saved, and the
        // notification says why instead.
        Notifier::Notification notification;
        notification.summary = tr("%1 could not start").arg(editionName());
        notification.body = QString::fromStdString(result.report.errors.front());
        services_.notifier.notify(notification);
        if (completion) completion(result);
        finishQuickAction();
        return;
    }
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
