#include "BatchPresets/Planner/OutputPlanner.h"

#include <algorithm>

namespace tessary {

// The vertical projections join with the verticals' processing; until then
// every item is listed with nothing projected.
std::vector<SimulatedItemReport> OutputPlanner::plan(const BatchPreset&, const std::vector<BatchItem>& items,
                                                     const BatchConfiguration& configuration, bool) {
    std::vector<SimulatedItemReport> reports;
    reports.reserve(items.size());
    for (const BatchItem& item : items)
        reports.push_back(SimulatedItemReport{item.id, item.sourceURL, {}, configuration.outputDirectory, {}});
    return reports;
}

bool OutputPlanner::hasCollisions(const std::vector<SimulatedItemReport>& reports) {
    return std::any_of(reports.begin(), reports.end(), [](const SimulatedItemReport& report) {
        return std::any_of(report.warnings.begin(), report.warnings.end(), [](const std::string& warning) {
            return warning.find("is also written by") != std::string::npos;
        });
    });
}

} // namespace tessary
