#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BatchCore/Models/BatchItem.h"
#include "BatchCore/Models/ExecutionReport.h"

namespace tessary {

// Per-file state of the batch in progress, fed by the queue's listeners from
// any thread. Every operation holds the tracker's lock for its whole length.
class ItemTracker {
public:
    // Forgets the previous batch and tracks these items, in this order.
    void begin(const std::vector<BatchItem>& items);
    // Replaces the outputs recorded for an item of the batch.
    void recordOutputs(const UUID& id, std::vector<std::filesystem::path> outputs);
    // The item's progress line (not yet escaped for the terminal), or nothing
    // when the item is not in the batch or has already finished.
    std::optional<std::string> finish(const UUID& id, ProcessingStatus status, const std::optional<std::string>& message);
    // The source file of an item of the batch.
    std::optional<std::filesystem::path> source(const UUID& id) const;
    // How many output files the batch's items reported.
    std::size_t outputCount() const;
    // How many items of the batch never ran to an end of their own (a
    // stopped run leaves them): not started, or cancelled.
    std::size_t notRunCount() const;
    // "  … <file> <n>%" when an unfinished item of the batch reaches a further
    // tenth of its work (its start counts), else nothing.
    std::optional<std::string> progress(const UUID& id, double fraction);
    // Keeps a warning of an item of the batch for its lines and the report.
    void recordWarning(const UUID& id, const std::string& warning);
    // The item's warnings as lines to show under its progress line ("  ! <warning>").
    std::vector<std::string> warningLines(const UUID& id) const;
    // The JSON report of the batch (see jsonReportText): the preset, the
    // output folder, the counts ("succeeded", "failed", "skipped", "notRun"),
    // the duration and each item in batch order; on one line when `compact`.
    std::string json(const std::string& preset, const std::filesystem::path& outputDirectory,
                     const ExecutionReport& report, bool compact = false) const;

private:
    std::size_t notRunLocked() const; // under lock_

    mutable std::mutex lock_;
    std::map<UUID, std::filesystem::path> names_;
    std::map<UUID, std::vector<std::filesystem::path>> outputs_;
    std::map<UUID, std::pair<ProcessingStatus, std::optional<std::string>>> results_;
    std::map<UUID, std::vector<std::string>> warnings_;
    std::map<UUID, int> tenthsShown_;
    std::vector<UUID> order_;
    std::size_t finished_ = 0;
};

} // namespace tessary
