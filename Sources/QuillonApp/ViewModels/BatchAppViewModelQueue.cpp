// Commands on picked queue items, on the whole queue and on a run's results.
#include "QuillonApp/ViewModels/BatchAppViewModel.h"

#include <algorithm>
#include <exception>
#include <unordered_map>

#include "BatchCore/Engine/FileIngest.h"
#include "BatchUI/Platform/Clock.h"
#include "BatchUI/Platform/FilePanels.h"
#include "BatchUI/Platform/FileViewer.h"
#include "Foundation/Support/ErrorCause.h"
#include "QuillonApp/Support/RunReportExporter.h"

namespace tessary::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
QString pathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

bool existsOnDisk(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

Date dateOf(const QDateTime& time) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::milliseconds(time.toMSecsSinceEpoch())));
}

} // namespace

const std::set<std::string>& BatchAppViewModel::imageExtensions() {
    static const std::set<std::string> extensions{"jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "tga", "bmp"};
    return extensions;
}

std::vector<const BatchItem*> BatchAppViewModel::items(const std::set<UUID>& ids) const {
    std::vector<const BatchItem*> matching;
    for (const BatchItem& item : queueItems_)
        if (ids.contains(item.id)) matching.push_back(&item);
    return matching;
}

std::vector<std::filesystem::path> BatchAppViewModel::outputs(const std::set<UUID>& ids) const {
    std::vector<std::filesystem::path> files;
    for (const BatchItem* item : items(ids))
        if (const auto entry = itemOutputs_.find(item->id); entry != itemOutputs_.end())
            files.insert(files.end(), entry->second.begin(), entry->second.end());
    return files;
}

std::int64_t BatchAppViewModel::failedCount() const {
    return std::count_if(queueItems_.begin(), queueItems_.end(),
                         [](const BatchItem& item) { return item.status == ProcessingStatus::failed; });
}

void BatchAppViewModel::retryFailed() {
    std::set<UUID> failed;
    for (const BatchItem& item : queueItems_)
        if (item.status == ProcessingStatus::failed) failed.insert(item.id);
    retry(failed);
}

void BatchAppViewModel::retry(const std::set<UUID>& ids) {
    if (isProcessing_) return;
    std::set<UUID> runnable;
    for (const BatchItem& item : queueItems_)
        if (ids.contains(item.id) && item.status != ProcessingStatus::processing) runnable.insert(item.id);
    if (runnable.empty()) return;
    std::vector<std::size_t> reset;
    std::vector<BatchItem>& edited = queueItems_.edit();
    for (std::size_t i = 0; i < edited.size(); ++i) {
        BatchItem& item = edited[i];
        if (!runnable.contains(item.id)) continue;
        item.status = ProcessingStatus::pending;
        item.progress = 0.0;
        item.errorMessage.reset();
        reset.push_back(i);
    }
    announceChangedRows(std::move(reset));
    announce(&BatchAppViewModel::queueItemsChanged);
    startProcessing(runnable);
}

void BatchAppViewModel::removeItems(const std::set<UUID>& ids) {
    std::set<UUID> leaving;
    for (const UUID& id : ids) {
        const auto item = std::find_if(queueItems_.begin(), queueItems_.end(),
                                       [&](const BatchItem& candidate) { return candidate.id == id; });
        if (item == queueItems_.end() || item->status != ProcessingStatus::processing) leaving.insert(id);
    }
    if (leaving.empty()) return;
    removeQueueItemsWhere([&](const BatchItem& item) { return leaving.contains(item.id); });
    announce(&BatchAppViewModel::queueItemsChanged);
    for (const UUID& id : leaving) {
        itemOutputs_.erase(id);
        itemDurations_.erase(id);
    }
    announce(&BatchAppViewModel::itemOutputsChanged);
    announce(&BatchAppViewModel::itemDurationsChanged);
    std::erase_if(selection_, [&](const UUID& id) { return leaving.contains(id); });
    announce(&BatchAppViewModel::selectionChanged);
    updateOverallProgress();
}

void BatchAppViewModel::clearCompleted() {
    std::set<UUID> done;
    for (const BatchItem& item : queueItems_)
        if (item.status == ProcessingStatus::completed || item.status == ProcessingStatus::skipped) done.insert(item.id);
    removeItems(done);
}

void BatchAppViewModel::clearAllQueue() {
    if (isProcessing_) return;
    setQueueItems({});
    setItemOutputs({});
    setItemDurations({});
    setSelection({});
    overallProgress_ = 0.0;
    announce(&BatchAppViewModel::overallProgressChanged);
}

void BatchAppViewModel::quickLook(const std::set<UUID>& ids) {
    std::vector<std::filesystem::path> files = outputs(ids);
    std::erase_if(files, [](const std::filesystem::path& file) { return !existsOnDisk(file); });
    if (files.empty())
        for (const BatchItem* item : items(ids)) files.push_back(item->sourcePath);
    if (files.empty()) return;
    std::filesystem::path first = files.front();
    setQuickLookURLs(std::move(files));
    setQuickLookURL(std::move(first));
}

void BatchAppViewModel::revealSources(const std::set<UUID>& ids) {
    QStringList paths;
    for (const BatchItem* item : items(ids)) paths << pathText(item->sourcePath);
    if (!paths.isEmpty()) services_.fileViewer.showItems(paths);
}

void BatchAppViewModel::revealOutputs(const std::set<UUID>& ids) {
    QStringList paths;
    for (const auto& file : outputs(ids))
        if (existsOnDisk(file)) paths << pathText(file);
    if (!paths.isEmpty()) services_.fileViewer.showItems(paths);
}

void BatchAppViewModel::openOutputs(const std::set<UUID>& ids) {
    const std::vector<std::filesystem::path> files = outputs(ids);
    const std::size_t count = std::min(files.size(), maxOpenedOutputs);
    for (std::size_t index = 0; index < count; ++index) services_.fileViewer.openFile(pathText(files[index]));
}

std::filesystem::path BatchAppViewModel::outputFolder() const {
    return lastRunOutputDirectory_ ? *lastRunOutputDirectory_ : configuration_.outputDirectory;
}

void BatchAppViewModel::revealOutputFolder() {
    const std::filesystem::path folder = outputFolder();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    services_.fileViewer.showItems({pathText(folder)});
}

void BatchAppViewModel::previewFirst() {
    const auto selected = std::find_if(queueItems_.begin(), queueItems_.end(),
                                       [&](const BatchItem& item) { return selection_.contains(item.id); });
    const BatchItem* item = selected != queueItems_.end() ? &*selected
                            : queueItems_.empty()         ? nullptr
                                                          : &queueItems_.front();
    if (!item) return;
    std::shared_ptr<const BatchPreset> preset = currentPreset();
    std::string pattern = namingPattern_.value().empty() ? preset->defaultNamingPattern() : namingPattern_.value();
    setPreviewRequest(PreviewRequest(std::move(preset), item->sourcePath, std::move(pattern)));
}

bool BatchAppViewModel::canCompare(const UUID& id) const {
    const auto item = std::find_if(queueItems_.begin(), queueItems_.end(),
                                   [&](const BatchItem& candidate) { return candidate.id == id; });
    if (item == queueItems_.end() || item->status != ProcessingStatus::completed) return false;
    const auto entry = itemOutputs_.find(id);
    if (entry == itemOutputs_.end()) return false;
    return std::any_of(entry->second.begin(), entry->second.end(), [](const std::filesystem::path& file) {
        return imageExtensions().contains(FileIngest::lowercasedExtension(file));
    });
}

void BatchAppViewModel::compare(const UUID& id) {
    if (!canCompare(id)) return;
    const auto item = std::find_if(queueItems_.begin(), queueItems_.end(),
                                   [&](const BatchItem& candidate) { return candidate.id == id; });
    const std::vector<std::filesystem::path>& files = itemOutputs_.at(id);
    const auto image = std::find_if(files.begin(), files.end(), [](const std::filesystem::path& file) {
        return imageExtensions().contains(FileIngest::lowercasedExtension(file));
    });
    setComparePair(ComparePair{UUID::random(), item->sourcePath, *image});
}

void BatchAppViewModel::setComparePair(std::optional<ComparePair> pair) {
    write(comparePair_, std::move(pair), &BatchAppViewModel::comparePairChanged);
}

void BatchAppViewModel::setPreviewRequest(std::optional<PreviewRequest> request) {
    write(previewRequest_, std::move(request), &BatchAppViewModel::previewRequestChanged);
}

// --- Report export --------------------------------------------------------------

void BatchAppViewModel::exportReport(bool json) {
    const QString ext = json ? QStringLiteral("json") : QStringLiteral("csv");
    const std::string name = RunReportExporter::defaultFileName(currentPreset()->displayName(),
                                                                dateOf(services_.clock.now()), ext.toStdString());
    const std::optional<QString> chosen =
        services_.filePanels.chooseSaveFile(ext, qs(name), pathText(outputFolder()));
    if (!chosen || chosen->isEmpty()) return;
    const std::filesystem::path destination(chosen->toStdString());
    if (json)
        writeJSONReport(destination);
    else
        writeCSVReport(destination, std::nullopt);
}

namespace {

struct ReportMaps {
    RunReportExporter::OutputMap outputs;
    RunReportExporter::DurationMap durations;
};

ReportMaps reportMaps(const std::map<UUID, std::vector<std::filesystem::path>>& outputs,
                      const std::map<UUID, double>& durations) {
    ReportMaps maps;
    maps.outputs.insert(outputs.begin(), outputs.end());
    maps.durations.insert(durations.begin(), durations.end());
    return maps;
}

} // namespace

void BatchAppViewModel::writeJSONReport(const std::filesystem::path& destination) {
    try {
        const ReportMaps maps = reportMaps(itemOutputs_, itemDurations_);
        // After a run the report names the preset that ran, with its counts:
        // the vertical selected since may be another.
        const RunReportExporter::Document document = RunReportExporter::document(
            RunReportExporter::rows(queueItems_, maps.outputs, maps.durations),
            latestReport_ ? &*latestReport_ : nullptr, currentPreset()->displayName(), dateOf(services_.clock.now()),
            outputFolder().string());
        RunReportExporter::write(destination, RunReportExporter::json(document), RunReportExporter::Folder::mustExist);
    } catch (const std::exception& error) {
        log(QStringLiteral("Error: could not write report: ") + qs(errorCause(error)));
        return;
    }
    log(QStringLiteral("Report saved: ") + pathText(destination));
}


} // namespace tessary::ui
