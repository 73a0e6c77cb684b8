#pragma once

#include <vector>

#include "BatchCore/Engine/ItemNumbering.h"
#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/BatchItem.h"
#include "BatchCore/Models/PresetProtocol.h"
#include "BatchCore/Models/SimulatedItemReport.h"

namespace tessary {

// What a batch would write, before anything runs: per item, the files its
// processing would write (relative to the output folder), notes, and
// warnings about name collisions and files that would be replaced. Reads the
// file system, writes nothing.
class OutputPlanner {
public:
    OutputPlanner() = delete;

    // One report per item, in item order.
    static std::vector<SimulatedItemReport> plan(const BatchPreset& preset, const std::vector<BatchItem>& items,
                                                 const BatchConfiguration& configuration, bool checkExistingFiles);
    // The same for a later job of a session: numbered on from the session's
    // numbers, and with the names it already holds taken.
    static std::vector<SimulatedItemReport> plan(const BatchPreset& preset, const std::vector<BatchItem>& items,
                                                 const BatchConfiguration& configuration, bool checkExistingFiles,
                                                 const RunSeries& series);

    // True when any warning says a file "is also written by" another item.
    static bool hasCollisions(const std::vector<SimulatedItemReport>& reports);
};

} // namespace tessary
