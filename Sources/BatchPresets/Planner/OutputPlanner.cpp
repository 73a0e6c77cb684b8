#include "BatchPresets/Planner/OutputPlanner.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_map>

#include "AudioVideoEngine/Podcast/AudioVideoPipeline.h"
#include "AudioVideoEngine/Speech/Transcriber.h"
#include "BatchCore/Engine/TokenRenamer.h"
#include "BatchPresets/Castwell/CastwellPreset.h"
#include "BatchPresets/Estavue/EstavueJob.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchPresets/Planner/PlanProjection.h"

namespace fs = std::filesystem;

namespace tessary {
namespace planner {

MachineFacts MachineFacts::live() {
    return MachineFacts{
        [] { return AudioVideoPipeline::shared().producesMP3(); },
        [] { return Transcriber::isSupported(); },
    };
}

namespace {

ItemPlan project(const BatchPreset& preset, const ItemContext& context, const MachineFacts& facts) {
    ItemPlan result;
    if (const auto* photo = dynamic_cast<const EstavuePreset*>(&preset))
        planPhoto(*photo, context, result);
    else if (const auto* texture = dynamic_cast<const GridforgePreset*>(&preset))
        planTexture(*texture, context, result);
    else if (const auto* podcast = dynamic_cast<const CastwellPreset*>(&preset))
        planPodcast(*podcast, context, facts, result);
    return result;
}

std::string collisionKey(const fs::path& directory, const std::string& file) {
    return (directory / file).lexically_normal().string();
}

// Appends the collision and replaced-file warnings. Only entries that name a
// file take part; a collision is reported in preference to an existing file.
void checkConflicts(std::vector<SimulatedItemReport>& reports, const std::vector<ItemPlan>& plans,
                    bool checkExistingFiles) {
    std::unordered_map<std::string, std::vector<std::size_t>> writers;
    for (std::size_t r = 0; r < plans.size(); ++r)
        for (const Entry& entry : plans[r].entries)
            if (entry.file) writers[collisionKey(reports[r].projectedDirectory, *entry.file)].push_back(r);

    for (std::size_t r = 0; r < plans.size(); ++r) {
        for (const Entry& entry : plans[r].entries) {
            if (!entry.file) continue;
            const std::string key = collisionKey(reports[r].projectedDirectory, *entry.file);
            const auto& positions = writers[key];
            const auto other = std::find_if(positions.begin(), positions.end(), [r](std::size_t p) { return p != r; });
            if (other != positions.end()) {
                reports[r].warnings.push_back(*entry.file + " is also written by " +
                                              reports[*other].sourceURL.filename().string() +
                                              "; add {index} or {name} to the pattern");
                continue;
            }
            std::error_code error;
            if (checkExistingFiles && fs::exists(fs::path(key), error))
                reports[r].warnings.push_back(*entry.file + " already exists and will be replaced");
        }
    }
}

} // namespace

std::vector<SimulatedItemReport> plan(const BatchPreset& preset, const std::vector<BatchItem>& items,
                                      const BatchConfiguration& configuration, bool checkExistingFiles,
                                      const MachineFacts& facts) {
    std::vector<SimulatedItemReport> reports;
    std::vector<ItemPlan> plans;
    reports.reserve(items.size());
    plans.reserve(items.size());
    const TokenRenamer renamer;
    const auto total = static_cast<std::int64_t>(items.size());
    // Brackets are grouped over the whole job, as the run groups them.
    std::shared_ptr<const estavue::JobBrackets> photoBrackets;
    if (const auto* photo = dynamic_cast<const EstavuePreset*>(&preset); photo && photo->mergeBrackets) {
        auto sources = std::make_shared<std::vector<fs::path>>();
        for (const BatchItem& item : items) sources->push_back(item.sourceURL);
        photoBrackets = estavue::jobBrackets(sources, photo->supportedExtensions());
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const BatchItem& item = items[i];
        const auto index = static_cast<std::int64_t>(i) + 1;
        const ItemContext context{item, index, total, configuration,
                                  [&](const std::map<std::string, std::string>& variables) {
                                      return TokenRenamer::safeFileNameStem(
                                          renamer.resolve(configuration.namingPattern, item, index, total, variables));
                                  },
                                  photoBrackets.get()};
        ItemPlan itemPlan = project(preset, context, facts);
        SimulatedItemReport report;
        report.id = item.id;
        report.sourceURL = item.sourceURL;
        report.projectedDirectory = configuration.outputDirectory;
        for (const Entry& entry : itemPlan.entries) report.projectedFileNames.push_back(entry.text);
        report.warnings = itemPlan.warnings;
        reports.push_back(std::move(report));
        plans.push_back(std::move(itemPlan));
    }
    checkConflicts(reports, plans, checkExistingFiles);
    return reports;
}

} // namespace planner

std::vector<SimulatedItemReport> OutputPlanner::plan(const BatchPreset& preset, const std::vector<BatchItem>& items,
                                                     const BatchConfiguration& configuration,
                                                     bool checkExistingFiles) {
    return planner::plan(preset, items, configuration, checkExistingFiles, planner::MachineFacts::live());
}

} // namespace tessary
