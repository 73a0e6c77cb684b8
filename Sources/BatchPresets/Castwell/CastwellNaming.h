#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>
#include <string>
#include <string_view>

#include "BatchCore/Models/BatchItem.h"
#include "BatchPresets/Castwell/CastwellPreset.h"

namespace tessary::castwell {

// The rules an episode's names and tags follow, shared by the processing and
// the output planner so a dry run lists the names a run writes.

// The preset's number for the first item of a job, one more for each later one.
int episodeNumber(const CastwellPreset& preset, std::int64_t itemIndex);

// The run's naming pattern resolved with "show", "ep" and "title", as one
// safe file-name stem; every deliverable's name starts with it.
std::string baseFileName(const CastwellPreset& preset, const BatchItem& item, std::string_view namingPattern,
                         std::int64_t itemIndex, std::int64_t totalItems);

// Every name an episode of this base can write in the folder, whichever
// deliverables are on: what a run claims for the episode, so that two
// episodes of one base never share a file.
std::vector<std::filesystem::path> deliverableFiles(const CastwellPreset& preset, const std::filesystem::path& folder,
                                                    const std::string& baseName);

// The item's file name with every "_" read as a space.
std::string episodeTitle(const BatchItem& item);

// The comment tag: the ACX text, or the loudness the episode is normalised to.
std::string episodeComment(const CastwellPreset& preset);

} // namespace tessary::castwell
