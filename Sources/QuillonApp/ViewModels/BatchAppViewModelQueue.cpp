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

// The error_code overload keeps a filesystem error from throwing; callers only need a yes or no.
bool existsOnDisk(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

Date dateOf(const QDateTime& time) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::milliseconds(time.toMSecsSinceEpoch())));
}

} // namespace

// Entries are lower case and have no dot, so a file's extension must go through
// FileIngest::lowercasedExtension before it is looked up here. The set is built on the first call
// and shared afterwards.
const std::set<std::string>& BatchAppViewModel::imageExtensions() {
    static const std::set<std::string> extensions{"jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "tga", "bmp"};
    return extensions;
}

// The result follows queue order, not the order of the ids, and ids that are not queued are passed
// over. The pointers lead into the queue's own storage: use them before the queue is changed, and
// do not keep them.
std::vector<const BatchItem*> BatchAppViewModel::items(const std::set<UUID>& ids) const {
    std::vector<const BatchItem*> matching;
    for (const BatchItem& item : queue_.items())
        if (ids.contains(item.id)) matching.push_back(&item);
    return matching;
}

// Flattens the outputs of the picked items, in queue order and then in each item's own order. An
// item with no recorded outputs adds nothing: with two files for A, none for B and one for C, the
// result has three paths.
std::vector<std::filesystem::path> BatchAppViewModel::outputs(const std::set<UUID>& ids) const {
    std::vector<std::filesystem::path> files;
    for (const BatchItem* item : items(ids))
        if (const auto entry = queue_.outputs().find(item->id); entry != queue_.outputs().end())
            files.insert(files.end(), entry->second.begin(), entry->second.end());
    return files;
}

std::int64_t BatchAppViewModel::failedCount() const {
    return queue_.count(ProcessingStatus::failed);
}

// Only gathers the ids; retry decides whether a run may start, and does nothing while one is going
// or when no item has failed.
void BatchAppViewModel::retryFailed() {
    std::set<UUID> failed;
    for (const BatchItem& item : queue_.items())
        if (item.status == ProcessingStatus::failed) failed.insert(item.id);
    retry(failed);
}

// Takes items in any state but processing, so a completed or skipped item can be run again too.
// They must be put back to Pending first, because startProcessing picks up only pending and failed
// items and would pass over a completed one.
void BatchAppViewModel::retry(const std::set<UUID>& ids) {
    if (isProcessing()) return;
    std::set<UUID> runnable;
    for (const BatchItem& item : queue_.items())
        if (ids.contains(item.id) && item.status != ProcessingStatus::processing) runnable.insert(item.id);
    if (runnable.empty()) return;
    // The changed rows are announced before the run starts, so listeners hear of the reset ahead
    // of the run's own changes.
    QueueModel::Changes reset{.items = true};
    reset.rows = queue_.resetToPending(runnable);
    queue_.announce(std::move(reset));
    startProcessing(runnable);
}

void BatchAppViewModel::removeItems(const std::set<UUID>& ids) {
    if (queue_.remove(ids)) updateOverallProgress();
}

// Skipped items count as done here; failed and pending ones stay in the queue, so they can still
// be run.
void BatchAppViewModel::clearCompleted() {
    std::set<UUID> done;
    for (const BatchItem& item : queue_.items())
        if (item.status == ProcessingStatus::completed || item.status == ProcessingStatus::skipped) done.insert(item.id);
    removeItems(done);
}

// Refused during a run, whose reports are matched to queued items by id.
void BatchAppViewModel::clearAllQueue() {
    if (isProcessing()) return;
    queue_.clear();
    updateOverallProgress();
}

// Shows the outputs that still exist, and falls back to the sources only when none is left. If A's
// output was deleted and B's is there, only B's is shown; if both are gone, both sources are
// shown.
void BatchAppViewModel::quickLook(const std::set<UUID>& ids) {
    std::vector<std::filesystem::path> files = outputs(ids);
    std::erase_if(files, [](const std::filesystem::path& file) { return !existsOnDisk(file); });
    if (files.empty())
        for (const BatchItem* item : items(ids)) files.push_back(item->sourcePath);
    if (files.empty()) return;
    // Copied out before the list is moved away, since the moved-from vector can no longer be
    // relied on for its first entry. The list is set before the current file that belongs to it.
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

// Opens files one by one from the front of the list, up to maxOpenedOutputs, so a large selection
// does not open a window for every file. Those beyond the limit are left out without a message.
void BatchAppViewModel::openOutputs(const std::set<UUID>& ids) {
    const std::vector<std::filesystem::path> files = outputs(ids);
    const std::size_t count = std::min(files.size(), maxOpenedOutputs);
    for (std::size_t index = 0; index < count; ++index) services_.fileViewer.openFile(pathText(files[index]));
}

// The last run's folder wins over the configured one, as the two differ when runs get dated
// folders or the setting was changed since. Before the first run the configured folder is used.
std::filesystem::path BatchAppViewModel::outputFolder() const {
    const std::optional<std::filesystem::path>& lastRun = runs_.lastRunOutputDirectory();
    return lastRun ? *lastRun : configuration_.outputDirectory;
}

void BatchAppViewModel::revealOutputFolder() {
    const std::filesystem::path folder = outputFolder();
    std::error_code ignored;
    // The folder may not have been made yet, for instance before the first run. A failure is
    // ignored and the viewer is asked to show the path all the same.
    std::filesystem::create_directories(folder, ignored);
    services_.fileViewer.showItems({pathText(folder)});
}

// Previews the first selected item in queue order, or the front of the queue when nothing is
// selected. With A, B, C queued and C and B selected, it takes B; an empty queue gives no preview.
void BatchAppViewModel::previewFirst() {
    const std::vector<BatchItem>& queued = queue_.items();
    const auto selected = std::find_if(queued.begin(), queued.end(),
                                       [&](const BatchItem& item) { return queue_.selection().contains(item.id); });
    const BatchItem* item = selected != queued.end() ? &*selected : queued.empty() ? nullptr : &queued.front();
    if (!item) return;
    std::shared_ptr<const BatchPreset> preset = currentPreset();
    // An empty pattern means the preset's default. It is worked out before the next line moves the
    // preset away.
    std::string pattern = namingPattern_.value().empty() ? preset->defaultNamingPattern() : namingPattern_.value();
    setPreviewRequest(PreviewRequest(std::move(preset), item->sourcePath, std::move(pattern)));
}

// True only for a queued, completed item with at least one output whose extension is in
// imageExtensions. compare relies on each of these checks.
bool BatchAppViewModel::canCompare(const UUID& id) const {
    const std::optional<std::size_t> place = queue_.position(id);
    if (!place || queue_.items()[*place].status != ProcessingStatus::completed) return false;
    const auto entry = queue_.outputs().find(id);
    if (entry == queue_.outputs().end()) return false;
    return std::any_of(entry->second.begin(), entry->second.end(), [](const std::filesystem::path& file) {
        return imageExtensions().contains(FileIngest::lowercasedExtension(file));
    });
}

void BatchAppViewModel::compare(const UUID& id) {
    if (!canCompare(id)) return;
    // After canCompare the position, the outputs entry and a matching image are known to exist, so
    // the lookups below are used without testing them again.
    const BatchItem& item = queue_.items()[*queue_.position(id)];
    const std::vector<std::filesystem::path>& files = queue_.outputs().at(id);
    const auto image = std::find_if(files.begin(), files.end(), [](const std::filesystem::path& file) {
        return imageExtensions().contains(FileIngest::lowercasedExtension(file));
    });
    // The source is paired with the first image among the outputs, so for a PDF followed by two
    // PNGs it is the first PNG. Each call makes a new id, even for the same item.
    setComparePair(ComparePair{UUID::random(), item.sourcePath, *image});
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
    // No value or an empty path means nothing was chosen, and no report is written.
    const std::optional<QString> chosen =
        services_.filePanels.chooseSaveFile(ext, qs(name), pathText(outputFolder()));
    if (!chosen || chosen->isEmpty()) return;
    const std::filesystem::path destination(chosen->toStdString());
    if (json)
        writeJSONReport(destination);
    else
        runs_.writeCSVReport(destination, std::nullopt);
}

namespace {

struct ReportMaps {
    RunReportExporter::OutputMap outputs;
    RunReportExporter::DurationMap durations;
};

// Copies the queue's ordered maps into the map types the exporter takes.
ReportMaps reportMaps(const std::map<UUID, std::vector<std::filesystem::path>>& outputs,
                      const std::map<UUID, double>& durations) {
    ReportMaps maps;
    maps.outputs.insert(outputs.begin(), outputs.end());
    maps.durations.insert(durations.begin(), durations.end());
    return maps;
}

} // namespace

// Covers the whole queue, not just the last run's items. Before any run there is no latest report
// and a null pointer is passed in its place. A failure while building or writing is logged and
// returns early, so the "saved" line appears only after a write that did not throw.
void BatchAppViewModel::writeJSONReport(const std::filesystem::path& destination) {
    try {
        const ReportMaps maps = reportMaps(queue_.outputs(), queue_.durations());
        // After a run the report names the preset that ran, with its counts:
        // the vertical selected since may be another.
        const RunReportExporter::Document document = RunReportExporter::document(
            RunReportExporter::rows(queue_.items(), maps.outputs, maps.durations),
            latestReport() ? &*latestReport() : nullptr, currentPreset()->displayName(), dateOf(services_.clock.now()),
            outputFolder().string());
        // The destination's folder must already be there, unlike the CSV report, which may create
        // its own.
        RunReportExporter::write(destination, RunReportExporter::json(document), RunReportExporter::Folder::mustExist);
    } catch (const std::exception& error) {
        log(QStringLiteral("Error: could not write report: ") + qs(errorCause(error)));
        return;
    }
    log(QStringLiteral("Report saved: ") + pathText(destination));
}


} // namespace tessary::ui
