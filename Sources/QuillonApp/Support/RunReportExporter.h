#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "BatchCore/Models/BatchItem.h"
#include "Foundation/Support/Dates.h"
#include "Foundation/Support/UUID.h"

namespace tessary {
struct ExecutionReport;
}

namespace tessary::ui {

// A report that could not be encoded or written. what() is the cause, worded
// to follow "could not write report: ".
class RunReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The run report of a queue: a CSV table with one line per item, or a JSON
// document with the run's totals and the same rows; and the report's default
// file name. Only write() touches a file.
class RunReportExporter {
public:
    RunReportExporter() = delete;

    // One item's line.
    struct Row {
        std::string source;
        std::string status; // the status's raw value, "Completed" etc.
        std::vector<std::string> outputs;
        std::optional<double> seconds; // rounded to hundredths
        std::optional<std::string> message;

        friend bool operator==(const Row&, const Row&) = default;
    };

    // The JSON report of a run.
    struct Document {
        std::string preset;
        Date finishedAt;
        std::optional<std::string> outputFolder;
        std::int64_t succeeded = 0;
        std::int64_t failed = 0;
        std::int64_t skipped = 0;
        double durationSeconds = 0.0;
        std::vector<Row> items;
    };

    using OutputMap = std::unordered_map<UUID, std::vector<std::filesystem::path>>;
    using DurationMap = std::unordered_map<UUID, double>;

    // One row per item, in the order given.
    static std::vector<Row> rows(std::span<const BatchItem> items, const OutputMap& outputs, const DurationMap& durations);

    // Header and one line per row, each ended by a line feed; UTF-8 without a
    // byte-order mark. Seconds always with a full stop, whatever the locale.
    static std::string csv(std::span<const Row> rows);

    // Pretty-printed UTF-8 JSON: sorted keys, two-space indent, `"key" : value`,
    // slashes escaped, absent optionals left out. Throws RunReportError for a
    // number that is not finite or a text that is not valid UTF-8.
    static std::string json(const Document& document);

    // The JSON report's document over `rows`. After a run it names the run's
    // preset with the run's counts, finish time and duration: the vertical
    // selected since may not be the one that ran. Before any run, the current
    // preset, the rows' own counts, `now` and a duration of 0.
    static Document document(std::vector<Row> rows, const ExecutionReport* lastRun, std::string_view currentPreset,
                             Date now, std::optional<std::string> outputFolder);

    // "Batch Report yyyy-MM-dd HHmm <preset>.<ext>", the date in local time.
    static std::string defaultFileName(std::string_view preset, Date date, std::string_view ext);

    enum class Folder { mustExist, create };
    // Writes the report beside `destination` and renames it into place, so a
    // reader never sees half a report. With Folder::create the missing parent
    // folders are made first. Throws RunReportError.
    static void write(const std::filesystem::path& destination, std::string_view bytes, Folder folder);
};

} // namespace tessary::ui
