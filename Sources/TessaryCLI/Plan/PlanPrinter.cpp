/*
 * Turns the reports of a dry run into one string, lines for a reader or JSON for a script, and
 * writes it to standard output. printPlan picks the form and passes the same reports and folder
 * on. Both forms keep the reports in the order given.
 */
#include "TessaryCLI/Plan/PlanPrinter.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "TessaryCLI/Console/Terminal.h"

namespace tessary {

namespace {
constexpr std::string_view kEntryPrefix = "  -> "; // five characters: two spaces, two marks, one space
}

std::string planText(const std::vector<SimulatedItemReport>& reports, const std::filesystem::path& outputDirectory) {
    std::string out = fmt::format("Dry run: nothing is written. Output folder: {}\n", terminalSafe(outputDirectory.string()));
    // Counts entries, not warnings: two reports with three entries and none end in "2 source
    // files, 3 output files."
    std::size_t entries = 0;
    for (const SimulatedItemReport& report : reports) {
        out += terminalSafe(report.sourcePath.filename().string());
        out += '\n';
        for (const std::string& entry : report.projectedFileNames) {
            out += fmt::format("{}{}\n", kEntryPrefix, terminalSafe(entry));
            ++entries;
        }
        for (const std::string& warning : report.warnings) out += fmt::format("  !  {}\n", terminalSafe(warning));
    }
    out += fmt::format("{} source files, {} output files.\n", reports.size(), entries);
    return out;
}

std::string planJSON(const std::vector<SimulatedItemReport>& reports, const std::filesystem::path& outputDirectory) {
    // Made an array at once, so a plan without reports gives [] where a default json value would
    // give null.
    nlohmann::json items = nlohmann::json::array();
    for (const SimulatedItemReport& report : reports) {
        nlohmann::json item;
        putPath(item, "source", report.sourcePath.string());
        putPaths(item, "outputs", report.projectedFileNames);
        item["warnings"] = report.warnings;
        items.push_back(std::move(item));
    }
    nlohmann::json top;
    putPath(top, "outputFolder", outputDirectory.string());
    top["items"] = std::move(items);
    return jsonReportText(top);
}

void printPlan(const std::vector<SimulatedItemReport>& reports, const std::filesystem::path& outputDirectory,
               bool json) {
    // The JSON has no final line feed while the text ends with one, hence the two different calls.
    if (json) writeLine(STDOUT_FILENO, planJSON(reports, outputDirectory));
    else writeText(STDOUT_FILENO, planText(reports, outputDirectory));
}

} // namespace tessary
