#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "BatchCore/Models/SimulatedItemReport.h"

namespace tessary {

// The dry-run plan for people: a header line, each source file's name with
// the entries it would write and its warnings, and a count line; texts are
// escaped for the terminal. Ends with a line feed.
std::string planText(const std::vector<SimulatedItemReport>& reports, const std::filesystem::path& outputDirectory);
// The plan for scripts: "outputFolder" and "items" with "source", "outputs"
// and "warnings" (see jsonReportText). No line feed at the end.
std::string planJSON(const std::vector<SimulatedItemReport>& reports, const std::filesystem::path& outputDirectory);

// Writes one of the two forms to standard output.
void printPlan(const std::vector<SimulatedItemReport>& reports, const std::filesystem::path& outputDirectory,
               bool json);

} // namespace tessary
