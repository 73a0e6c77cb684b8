#pragma once

#include <cstdint>

#include "AudioVideoEngine/Podcast/AudioVideoPipeline.h"
#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/BatchItem.h"
#include "BatchPresets/Castwell/CastwellPreset.h"

namespace tessary::castwell {

// The episode pipeline's request for one item: the preset's options, the
// item's names and tags, written into the run's output folder itself.
MultiFormatExportRequest exportRequest(const CastwellPreset& preset, const BatchItem& item,
                                       const BatchConfiguration& configuration, std::int64_t itemIndex,
                                       std::int64_t totalItems, int releaseYear);

// The current year in the user's local time.
int currentYear();

} // namespace tessary::castwell
