// Apart from the planning itself, which reads photos and asks the engines:
// reading a plan's warnings needs neither.
#include "BatchPresets/Planner/OutputPlanner.h"

#include <algorithm>
#include <string>

namespace tessary {

bool OutputPlanner::hasCollisions(const std::vector<SimulatedItemReport>& reports) {
    return std::any_of(reports.begin(), reports.end(), [](const SimulatedItemReport& report) {
        return std::any_of(report.warnings.begin(), report.warnings.end(), [](const std::string& warning) {
            return warning.find("is also written by") != std::string::npos;
        });
    });
}

} // namespace tessary
