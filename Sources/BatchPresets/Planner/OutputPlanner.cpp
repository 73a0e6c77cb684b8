/*
 * Projects a whole batch without running it. plan() first finds what items share (exposure
 * brackets or texture channel sets) once for the job, then builds an ItemContext per item and lets
 * project() hand it to the vertical's projection, which fills an ItemPlan. Reports and plans are
 * parallel vectors, one element per item. checkConflicts() runs last because a clash shows only
 * when every item's entries are known; it claims names in item order, rewrites the listed names
 * with their numbers and appends warnings. The public overloads supply the live machine facts.
 */
#include "BatchPresets/Planner/OutputPlanner.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_map>

#include "AudioVideoEngine/Podcast/AudioVideoPipeline.h"
#include "AudioVideoEngine/Speech/Transcriber.h"
#include "BatchCore/Engine/OutputNameClaims.h"
#include "BatchCore/Engine/TokenRenamer.h"
#include "BatchPresets/Castwell/CastwellPreset.h"
#include "BatchPresets/Estavue/EstavueJob.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchPresets/Planner/PlanProjection.h"
#include "ImageEngine/Photo/BracketMerger.h"
#include "ImageEngine/Texture/ChannelPacker.h"

namespace fs = std::filesystem;

namespace tessary {
namespace planner {

// The initializers follow the struct's declaration order, MP3 first and transcription second. They
// are lambdas so that an engine is asked only when a projection calls them, not when the facts are
// built.
MachineFacts MachineFacts::live() {
    return MachineFacts{
        [] { return AudioVideoPipeline::shared().producesMP3(); },
        [] { return Transcriber::isSupported(); },
    };
}

namespace {

// Chooses the projection by the preset's dynamic type. A preset of none of the three types leaves
// the plan empty, so its items are reported with neither files nor warnings.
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

// The key is purely lexical, so it also works for files that do not exist yet: "out" with
// "a/../x.png" gives the same key as "out" with "x.png". Symbolic links and differences in letter
// case are not resolved.
std::string collisionKey(const fs::path& directory, const std::string& file) {
    return (directory / file).lexically_normal().string();
}

// The entry as the run names it with the number n (see Entry).
Entry numberedEntry(const Entry& entry, int n) {
    // Number 1 stands for the name as planned, and so does 0.
    if (n <= 1) return entry;
    Entry out = entry;
    const std::string number = OutputNameClaims::numberText(n);
    // The same offset serves text and file because the text begins with the file. It is clamped to
    // the length, as insert() throws for a position past the end.
    if (entry.numberAt) {
        out.text.insert(std::min(*entry.numberAt, out.text.size()), number);
        if (out.file) out.file->insert(std::min(*entry.numberAt, out.file->size()), number);
        return out;
    }
    // A descriptive line without a position has nowhere to put a number and stays as it is.
    if (!entry.file) return out;
    const fs::path file(*entry.file);
    // Only the last path component is numbered, so the subfolder is kept; generic_string() keeps
    // the forward slashes.
    out.file = (file.parent_path() / OutputNameClaims::numbered(file.filename().string(), n)).generic_string();
    // Whatever follows the file name in the text is carried over: for "Web/a.jpg (note)" the path
    // is swapped for the numbered one and " (note)" is appended again.
    if (entry.text.starts_with(*entry.file)) out.text = *out.file + entry.text.substr(entry.file->size());
    return out;
}

// Numbers the entries as the run will (an item's files that an earlier item
// writes get the next free number) and appends the collision, input and
// replaced-file warnings. A collision is reported in preference to an
// existing file; descriptive lines without a file take no part.
void checkConflicts(std::vector<SimulatedItemReport>& reports, std::vector<ItemPlan>& plans,
                    bool checkExistingFiles, const std::shared_ptr<OutputNameClaims>& sessionNames) {
    // Maps each planned path, before numbering, to the items that write it. Items are added in
    // ascending order, and an item that plans a path twice is listed twice.
    std::unordered_map<std::string, std::vector<std::size_t>> writers;
    std::vector<fs::path> sources;
    for (std::size_t r = 0; r < plans.size(); ++r) {
        sources.push_back(reports[r].sourcePath);
        for (const Entry& entry : plans[r].entries)
            if (entry.file) writers[collisionKey(reports[r].projectedDirectory, *entry.file)].push_back(r);
    }
    // A later job of a session finds the names its earlier jobs hold taken.
    const std::shared_ptr<OutputNameClaims> held = sessionNames ? sessionNames : std::make_shared<OutputNameClaims>();
    // With a session, the calls below work on the session's own claims object; without one, on a
    // fresh object that lives for this call only.
    OutputNameClaims& claims = *held;
    // All sources are registered before the first claim, since an early item's output may fall on
    // the source of a later item.
    claims.protectInputs(sources);

    for (std::size_t r = 0; r < plans.size(); ++r) {
        const fs::path& directory = reports[r].projectedDirectory;
        std::vector<Entry>& entries = plans[r].entries;
        // The number of each entry: one claim per group, as the processing makes them.
        std::vector<int> numbers(entries.size(), 0);
        // Zero marks an entry without a number yet. A group is numbered as a whole at its first
        // member, so its later members are passed over here.
        for (std::size_t e = 0; e < entries.size(); ++e) {
            if (numbers[e] != 0) continue;
            // Searching forward from e is enough: had an earlier entry been in this group, e would
            // already carry a number.
            std::vector<std::size_t> members{e};
            if (entries[e].group >= 0)
                for (std::size_t m = e + 1; m < entries.size(); ++m)
                    if (entries[m].group == entries[e].group) members.push_back(m);
            // Stays 1 when the claim throws, so a refused entry is still listed under its planned
            // name.
            int number = 1;
            try {
                number = claims.claim(
                    [&](int n) {
                        // Builds the files of the whole group for a candidate number n, so that
                        // one number is judged against all of them. Descriptive entries add no
                        // path.
                        std::vector<fs::path> files;
                        for (const std::size_t m : members)
                            if (const Entry numbered = numberedEntry(entries[m], n); numbered.file)
                                files.push_back(directory / *numbered.file);
                        return files;
                    },
                    reports[r].sourcePath);
            } catch (const OutputReplacesInputError&) {
                // One warning per group, naming its first entry.
                reports[r].warnings.push_back(
                    (entries[e].file ? *entries[e].file : entries[e].text) +
                    " would replace a file this run reads; the item will fail (choose another output folder or "
                    "naming pattern)");
            }
            for (const std::size_t m : members) numbers[m] = number;
        }

        // A second pass, because the names can be written only after each group of this item has
        // its number.
        for (std::size_t e = 0; e < entries.size(); ++e) {
            const Entry& planned = entries[e];
            const Entry written = numberedEntry(planned, numbers[e]);
            // Index e is valid because plan() pushed one projected name per entry, in the same
            // order.
            reports[r].projectedFileNames[e] = written.text;
            if (!planned.file) continue;
            // Looked up by the planned name, not the numbered one, so both sides of a clash are
            // warned, including the item that keeps the plain name.
            const auto& positions = writers[collisionKey(directory, *planned.file)];
            // Finds the first other writer. If items 0, 1 and 2 all plan x.png, item 0 names item
            // 1, while items 1 and 2 name item 0.
            const auto other = std::find_if(positions.begin(), positions.end(), [r](std::size_t p) { return p != r; });
            if (other != positions.end()) {
                const std::string otherName = reports[*other].sourcePath.filename().string();
                reports[r].warnings.push_back(
                    *planned.file + " is also written by " + otherName +
                    (numbers[e] > 1 ? "; this one is written as " + *written.file : std::string()) + "; " +
                    planned.advice);
                continue;
            }
            std::error_code error;
            // Tests the numbered name, the one that would be written. The error_code overload
            // makes an unreadable location count as absent instead of throwing.
            if (checkExistingFiles && fs::exists(directory / *written.file, error))
                reports[r].warnings.push_back(*written.file + " already exists and will be replaced");
        }
    }
}

} // namespace

std::vector<SimulatedItemReport> plan(const BatchPreset& preset, const std::vector<BatchItem>& items,
                                      const BatchConfiguration& configuration, bool checkExistingFiles,
                                      const MachineFacts& facts, const RunSeries& series) {
    std::vector<SimulatedItemReport> reports;
    std::vector<ItemPlan> plans;
    reports.reserve(items.size());
    plans.reserve(items.size());
    const TokenRenamer renamer;
    // Counts the session's earlier items too: with 10 before and 5 in this job the total is 15,
    // and the third item is proposed number 13.
    const auto total = series.itemsBefore + static_cast<std::int64_t>(items.size());

    // Groups that the items find among the files of their folder, found for
    // all items at once; brackets are grouped over the whole job, as the run
    // groups them.
    std::vector<fs::path> sources;
    sources.reserve(items.size());
    for (const BatchItem& item : items) sources.push_back(item.sourcePath);
    std::vector<std::vector<fs::path>> brackets;
    std::vector<std::optional<ChannelPacker::ChannelSources>> channels;
    std::shared_ptr<const estavue::JobBrackets> photoBrackets;
    if (const auto* photo = dynamic_cast<const EstavuePreset*>(&preset); photo && photo->mergeBrackets) {
        // Holds one element per item, in item order; the loop below indexes it by i.
        brackets = BracketMerger::brackets(sources, photo->supportedExtensions());
        photoBrackets = estavue::jobBrackets(sources, brackets);
    }
    if (const auto* texture = dynamic_cast<const GridforgePreset*>(&preset);
        texture && texture->operationalMode == GridforgePreset::OperationalMode::channelPackingORM)
        channels = ChannelPacker().discoverChannels(sources);

    for (std::size_t i = 0; i < items.size(); ++i) {
        const BatchItem& item = items[i];
        // Numbered as the run numbers: on from the session's earlier jobs, and
        // a file the session numbered before keeps its number.
        const auto place = static_cast<std::int64_t>(i) + 1;
        const std::int64_t index = series.numbering ? series.numbering->peek(item.sourcePath, series.itemsBefore + place)
                                                    : series.itemsBefore + place;
        // Positional initialization, so the order must match ItemContext's fields. The resolver
        // captures this iteration's item and index by reference and must not be kept beyond it.
        ItemContext context{item, index, total, configuration,
                            [&](const std::map<std::string, std::string>& variables) {
                                return TokenRenamer::safeFileNameStem(
                                    renamer.resolve(configuration.namingPattern, item, index, total, variables));
                            },
                            photoBrackets.get(), nullptr, nullptr, &series};
        // Points into a vector that is not changed again, so the pointer stays valid during the
        // projection. When the vector is empty the pointer stays null and the projection looks up
        // for itself if it needs to.
        if (!brackets.empty()) context.bracket = &brackets[i];
        if (!channels.empty()) context.channels = &channels[i];
        context.jobSources = &sources;
        ItemPlan itemPlan = project(preset, context, facts);
        SimulatedItemReport report;
        report.id = item.id;
        report.sourcePath = item.sourcePath;
        report.projectedDirectory = configuration.outputDirectory;
        for (const Entry& entry : itemPlan.entries) report.projectedFileNames.push_back(entry.text);
        report.warnings = itemPlan.warnings;
        // Report and plan are pushed together, since checkConflicts() pairs them by index.
        reports.push_back(std::move(report));
        plans.push_back(std::move(itemPlan));
    }
    checkConflicts(reports, plans, checkExistingFiles, series.outputNames);
    return reports;
}

} // namespace planner

std::vector<SimulatedItemReport> OutputPlanner::plan(const BatchPreset& preset, const std::vector<BatchItem>& items,
                                                     const BatchConfiguration& configuration,
                                                     bool checkExistingFiles) {
    // Passes no series, so the default one of the planner's declaration applies.
    return planner::plan(preset, items, configuration, checkExistingFiles, planner::MachineFacts::live());
}

std::vector<SimulatedItemReport> OutputPlanner::plan(const BatchPreset& preset, const std::vector<BatchItem>& items,
                                                     const BatchConfiguration& configuration, bool checkExistingFiles,
                                                     const RunSeries& series) {
    return planner::plan(preset, items, configuration, checkExistingFiles, planner::MachineFacts::live(), series);
}

} // namespace tessary
