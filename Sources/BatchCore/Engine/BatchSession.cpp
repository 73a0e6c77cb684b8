#include "BatchCore/Engine/BatchSession.h"

#include <filesystem>

namespace tessary {
namespace fs = std::filesystem;

namespace {

std::string folderKey(const fs::path& folder) {
    std::error_code error;
    const fs::path absolute = fs::absolute(folder, error);
    return (error ? folder : absolute).lexically_normal().string();
}

} // namespace

BatchSession::BatchSession(BatchQueueManager& manager, Planner planner, OutputNameClaims::WarningHandler onWarning)
    : manager_(manager),
      planner_(std::move(planner)),
      outputNames_(std::make_shared<OutputNameClaims>(std::move(onWarning))) {}

std::string BatchSession::seriesKey(const BatchPreset& preset, const BatchConfiguration& configuration) {
    return preset.id() + "\n" + configuration.namingPattern;
}

std::shared_ptr<ItemNumbering> BatchSession::numberingFor(const BatchPreset& preset,
                                                          const BatchConfiguration& configuration,
                                                          Numbering numbering, bool adopt) const {
    switch (numbering) {
    case Numbering::fresh: {
        auto fresh = std::make_shared<ItemNumbering>();
        if (adopt) {
            numbering_ = fresh;
            recordsRead_.clear();
        }
        return fresh;
    }
    case Numbering::continued:
        return numbering_;
    case Numbering::watched:
        break;
    }
    const std::string key = folderKey(configuration.outputDirectory) + "\n" + seriesKey(preset, configuration);
    if (recordsRead_.contains(key)) return numbering_;
    const auto earlier = ItemNumbering::read(configuration.outputDirectory, seriesKey(preset, configuration));
    if (!adopt) {
        auto copy = std::make_shared<ItemNumbering>(*numbering_);
        if (earlier) copy->merge(*earlier);
        return copy;
    }
    if (earlier) numbering_->merge(*earlier);
    recordsRead_.insert(key);
    return numbering_;
}

std::vector<SimulatedItemReport> BatchSession::plan(const BatchPreset& preset, const std::vector<BatchItem>& items,
                                                    const BatchConfiguration& configuration, bool checkExistingFiles,
                                                    Numbering numbering) const {
    if (!planner_) return {};
    RunSeries series;
    {
        const std::lock_guard guard(mutex_);
        // A copy: the plan reads the numbers as they stand now.
        series.numbering = std::make_shared<const ItemNumbering>(*numberingFor(preset, configuration, numbering, false));
    }
    series.itemsBefore = series.numbering->highest();
    // As the run will find them: a failed item's names were released when it
    // failed, and a file that went well keeps its names, so running it again
    // numbers the new outputs rather than replace them.
    series.outputNames = outputNames_->snapshot();
    return planner_(preset, items, configuration, checkExistingFiles, series);
}

// Items finish in any order at -j above 1; holding each item's planned names
// first makes the run number clashing names as the plan shows them.
void BatchSession::reservePlannedNames(const BatchPreset& preset, const ProcessingJob& job) {
    // One at a time, items finish in plan order: nothing to hold.
    if (!planner_ || job.items.size() < 2 || job.configuration.maxConcurrentTasks <= 1) return;
    RunSeries series;
    series.itemsBefore = job.itemsBefore;
    series.numbering = job.numbering;
    series.outputNames = outputNames_->snapshot();
    try {
        for (const SimulatedItemReport& entry : planner_(preset, job.items, job.configuration, false, series))
            for (const std::string& name : entry.projectedFileNames)
                outputNames_->reserve(entry.projectedDirectory / name, entry.sourcePath);
    } catch (const std::exception&) {
        // Without a plan, names are numbered as items finish; each item
        // reports its own failure.
    }
}

std::future<ExecutionReport> BatchSession::submit(ProcessingJob job, const BatchPreset& preset, Numbering numbering,
                                                  BatchQueueManager::EndListener onEnd,
                                                  std::function<bool()> cancelledBeforeStart) {
    // Every item would fail alike on it; said once, before anything is held.
    if (auto problem = checkOutputFolder(job.configuration.outputDirectory))
        throw OutputFolderRefused(std::move(*problem));
    std::vector<fs::path> sources;
    sources.reserve(job.items.size());
    for (const BatchItem& item : job.items) sources.push_back(item.sourcePath);
    outputNames_->protectInputs(sources);
    {
        const std::lock_guard guard(mutex_);
        job.numbering = numberingFor(preset, job.configuration, numbering, true);
    }
    job.itemsBefore = job.numbering->highest();
    job.outputNames = outputNames_;
    reservePlannedNames(preset, job);

    if (numbering == Numbering::watched) {
        // Written once the run has ended, so a restart numbers on from it.
        // On the manager's listener thread, so the manager is there to log.
        onEnd = [manager = &manager_, numbers = job.numbering, folder = job.configuration.outputDirectory,
                 key = seriesKey(preset, job.configuration), onEnd = std::move(onEnd)](const ExecutionReport& report) {
            try {
                if (numbers->highest() > 0) numbers->write(folder, key);
            } catch (const std::exception& error) {
                // The watch goes on; a restart would number from an earlier point.
                manager->log(std::string("Could not keep the numbering record: ") + error.what());
            }
            if (onEnd) onEnd(report);
        };
    }
    return manager_.submitAndStart(job, preset, cancelledBeforeStart, std::move(onEnd));
}

} // namespace tessary
