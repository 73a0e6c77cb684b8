#pragma once

// Internal to the output planner: what the projections of the three verticals
// share, and the facts about this machine they depend on.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "BatchCore/Engine/ItemNumbering.h"
#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/BatchItem.h"
#include "BatchCore/Models/PresetProtocol.h"
#include "BatchCore/Models/SimulatedItemReport.h"
#include "ImageEngine/Texture/ChannelPacker.h"

namespace tessary {

class EstavuePreset;
class GridforgePreset;
class CastwellPreset;

namespace estavue {
class JobBrackets;
}

namespace planner {

// What the machine can do, asked afresh each time a projection needs it.
// Tests replace them so both answers can be checked anywhere.
struct MachineFacts {
    std::function<bool()> producesMP3;            // the RSS master would be MP3 rather than .m4a
    std::function<bool()> transcriptionAvailable; // on-device speech recognition works

    // The live answers of the episode pipeline and the speech engine.
    static MachineFacts live();
};

// One projected line. `file` is the path the run would write, relative to
// the output folder, and takes part in the collision and existing-file
// checks; a descriptive line (a folder of files the run counts only when it
// runs) has none. `text` is what the report lists.
//
// When an earlier item of the run writes the same file, the run numbers this
// one (see OutputNameClaims) and so does the plan: entries of one `group`
// (0 and up) take one number together, as files that name one another do;
// the number goes at `numberAt` of the text (and of the file, which the text
// begins with) when set, else before the file's extension. `advice` says what
// gives the items names of their own.
struct Entry {
    std::string text;
    std::optional<std::string> file;
    int group = -1; // alone
    std::optional<std::size_t> numberAt;
    std::string advice = "add {index} or {name} to the pattern";

    static Entry plain(std::string name) { return Entry{name, name, -1, std::nullopt}; }
    // A file that is written only under a condition the planner cannot know.
    static Entry noted(const std::string& name, const std::string& note) {
        return Entry{name + " (" + note + ")", name, -1, std::nullopt};
    }
    static Entry descriptive(std::string text) { return Entry{std::move(text), std::nullopt, -1, std::nullopt}; }
};

struct ItemPlan {
    std::vector<Entry> entries;
    std::vector<std::string> warnings;
};

// The run's naming pattern resolved for one item, as the processing does it:
// a safe file-name stem.
using Resolver = std::function<std::string(const std::map<std::string, std::string>& variables)>;

struct ItemContext {
    const BatchItem& item;
    std::int64_t index; // 1-based, as the queue passes it
    std::int64_t total;
    const BatchConfiguration& configuration;
    Resolver resolve;
    // The photo vertical's grouping of the job's brackets, when it merges them.
    const estavue::JobBrackets* photoBrackets = nullptr;
    // Found for every item at once, one folder listing each, when the
    // projection needs them (a folder of thousands would be listed once per
    // item otherwise); looked up per item when absent.
    const std::vector<std::filesystem::path>* bracket = nullptr;
    const std::optional<ChannelPacker::ChannelSources>* channels = nullptr;
    // The session the job belongs to, for numbers a projection counts itself.
    const RunSeries* series = nullptr;
    // The source files of every item of the job, in job order, as the run's
    // ProcessingContext::jobSources gives them.
    const std::vector<std::filesystem::path>* jobSources = nullptr;

    // The number of the delivered file at `place` (from 1) among the job's,
    // as the run gives it (see itemNumber).
    std::int64_t numberAt(std::int64_t place) const {
        if (!series) return place;
        const std::int64_t proposed = series->itemsBefore + place;
        return series->numbering ? series->numbering->peek(item.sourcePath, proposed) : proposed;
    }
    std::int64_t itemsBefore() const { return series ? series->itemsBefore : 0; }
};

void planPhoto(const EstavuePreset& preset, const ItemContext& context, ItemPlan& plan);
void planPodcast(const CastwellPreset& preset, const ItemContext& context, const MachineFacts& facts, ItemPlan& plan);
void planTexture(const GridforgePreset& preset, const ItemContext& context, ItemPlan& plan);

// OutputPlanner::plan with the given facts.
std::vector<SimulatedItemReport> plan(const BatchPreset& preset, const std::vector<BatchItem>& items,
                                      const BatchConfiguration& configuration, bool checkExistingFiles,
                                      const MachineFacts& facts, const RunSeries& series = {});

} // namespace planner
} // namespace tessary
