#pragma once

// Running a preset on one item the way the queue does, keeping what it
// reports.

#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/BatchItem.h"
#include "BatchCore/Models/BatchSkip.h"
#include "BatchCore/Models/PresetProtocol.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::testing {

struct ItemOutcome {
    std::vector<std::filesystem::path> outputs;
    std::optional<std::string> skipped;
    std::optional<std::string> failed;
    std::vector<std::string> logs;
    std::vector<std::pair<double, std::string>> progress;
    std::vector<std::string> warnings;

    bool logged(std::string_view text) const {
        return std::any_of(logs.begin(), logs.end(), [&](const std::string& line) { return line == text; });
    }
    std::vector<std::string> outputNames() const {
        std::vector<std::string> names;
        for (const auto& file : outputs) names.push_back(file.filename().string());
        return names;
    }
};

// A copy of `preset` processes `file` as item `index` of `total`: the files
// it wrote, or why it skipped or failed, with its log lines and progress.
template <class Preset>
ItemOutcome runOnce(const Preset& preset, const std::filesystem::path& file, const BatchConfiguration& configuration,
                    std::int64_t index = 1, std::int64_t total = 1) {
    ItemOutcome outcome;
    const ProcessingContext context(
        UUID::random(), configuration, index, total,
        [&](double fraction, const std::optional<std::string>& message) {
            outcome.progress.emplace_back(fraction, message.value_or(""));
        },
        [&](const std::string& line) { outcome.logs.push_back(line); },
        [&](const std::string& line) { outcome.warnings.push_back(line); });
    Preset copy = preset;
    try {
        outcome.outputs = copy.process(BatchItem(file), context);
    } catch (const BatchSkip& skip) {
        outcome.skipped = skip.reason();
    } catch (const std::exception& error) {
        outcome.failed = error.what();
    }
    return outcome;
}

} // namespace tessary::testing
