/*
 * Keeps the state of one batch in maps keyed by item id and turns it into terminal lines and a
 * JSON report. begin comes first, since ids it did not list are ignored when recording and get no
 * lines. Outputs have to be recorded before finish, which counts them into the item's line. The
 * first finish of an item fixes its result and ends its progress lines; the counts and the report
 * then read the same maps.
 */
#include "TessaryCLI/Runner/ItemTracker.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "TessaryCLI/Console/Terminal.h"

namespace tessary {

namespace {
// Five characters each, like "OK   ", so the counters line up.
constexpr std::string_view kSkipWord = "SKIP ";
constexpr std::string_view kFailWord = "FAIL ";
} // namespace

void ItemTracker::begin(const std::vector<BatchItem>& items) {
    const std::lock_guard guard(lock_);
    names_.clear();
    order_.clear();
    for (const BatchItem& item : items) {
        names_[item.id] = item.sourcePath;
        order_.push_back(item.id);
    }
    // Results and progress must go along with the names, or an id used again would count as
    // finished and get no line.
    outputs_.clear();
    results_.clear();
    warnings_.clear();
    tenthsShown_.clear();
    finished_ = 0;
}

void ItemTracker::recordOutputs(const UUID& id, std::vector<std::filesystem::path> outputs) {
    const std::lock_guard guard(lock_);
    // Outputs of an item outside the batch must never reach a line or the report.
    if (names_.contains(id)) outputs_[id] = std::move(outputs);
}

std::size_t ItemTracker::outputCount() const {
    const std::lock_guard guard(lock_);
    std::size_t count = 0;
    // Counts files, not items: two items with 3 and 1 outputs give 4.
    for (const auto& [id, outputs] : outputs_) count += outputs.size();
    return count;
}

std::size_t ItemTracker::notRunCount() const {
    const std::lock_guard guard(lock_);
    return notRunLocked();
}

// Takes no lock itself, because json calls it while holding lock_, which cannot be locked twice by
// one thread. Of 5 items with 3 completed, 1 cancelled and 1 without a result, it counts 2.
std::size_t ItemTracker::notRunLocked() const {
    std::size_t count = 0;
    for (const UUID& id : order_) {
        const auto result = results_.find(id);
        if (result == results_.end() || result->second.first == ProcessingStatus::cancelled) ++count;
    }
    return count;
}

std::optional<std::string> ItemTracker::finish(const UUID& id, ProcessingStatus status,
                                               const std::optional<std::string>& message) {
    const std::lock_guard guard(lock_);
    const auto name = names_.find(id);
    // A second end for the same item gives nothing, so the first result stands and the counter
    // cannot pass the batch size.
    if (name == names_.end() || results_.contains(id)) return std::nullopt;
    // The line is made before anything is recorded: where memory runs out,
    // the queue asks again and the item still gets its line.
    const std::string counter = fmt::format("[{}/{}]", finished_ + 1, names_.size());
    const std::string fileName = name->second.filename().string();
    std::string line;
    switch (status) {
    case ProcessingStatus::completed: {
        // An item that completed without recorded outputs still gets its line, ending in "-> 0
        // files".
        const auto found = outputs_.find(id);
        const std::size_t count = found == outputs_.end() ? 0 : found->second.size();
        line = fmt::format("OK   {} {} -> {} {}", counter, fileName, count, count == 1 ? "file" : "files");
        break;
    }
    case ProcessingStatus::skipped:
        line = fmt::format("{}{} {}: {}", kSkipWord, counter, fileName, message.value_or(""));
        break;
    // Every other status, cancelled included, is worded as a failure.
    default:
        line = fmt::format("{}{} {}: {}", kFailWord, counter, fileName,
                           message && !message->empty() ? *message : std::string("unknown error"));
        break;
    }
    // Stored before the counter moves: if this throws, finished_ is unchanged and a repeated call
    // gets the same number.
    results_.try_emplace(id, status, message);
    ++finished_;
    return line;
}

std::optional<std::string> ItemTracker::progress(const UUID& id, double fraction) {
    const std::lock_guard guard(lock_);
    const auto name = names_.find(id);
    // Written as a negation so that NaN is turned away too; converting it to int below would be
    // undefined.
    if (name == names_.end() || results_.contains(id) || !(fraction >= 0)) return std::nullopt;
    // 0.37 gives step 3 and a line showing 37%; 0.39 is still step 3 and gives nothing; 0.41 gives
    // step 4 and the next line.
    const int tenths = static_cast<int>(std::floor(std::min(fraction, 1.0) * 10.0));
    const auto shown = tenthsShown_.find(id);
    if (shown != tenthsShown_.end() && tenths <= shown->second) return std::nullopt;
    tenthsShown_[id] = tenths;
    return fmt::format("  \u2026 {} {}%", name->second.filename().string(),
                       static_cast<int>(std::lround(fraction * 100.0)));
}

void ItemTracker::recordWarning(const UUID& id, const std::string& warning) {
    const std::lock_guard guard(lock_);
    if (names_.contains(id)) warnings_[id].push_back(warning);
}

std::vector<std::string> ItemTracker::warningLines(const UUID& id) const {
    const std::lock_guard guard(lock_);
    std::vector<std::string> lines;
    if (const auto found = warnings_.find(id); found != warnings_.end())
        for (const std::string& warning : found->second) lines.push_back("  ! " + warning);
    return lines;
}

std::string ItemTracker::json(const std::string& preset, const std::filesystem::path& outputDirectory,
                              const ExecutionReport& report, bool compact) const {
    const std::lock_guard guard(lock_);
    nlohmann::json items = nlohmann::json::array();
    // Walks order_ because names_ is sorted by id and would lose the batch order.
    for (const UUID& id : order_) {
        const auto name = names_.find(id);
        if (name == names_.end()) continue;
        nlohmann::json item;
        putPath(item, "source", name->second.string());
        std::vector<std::string> outputs;
        if (const auto found = outputs_.find(id); found != outputs_.end())
            for (const auto& output : found->second) outputs.push_back(output.string());
        putPaths(item, "outputs", outputs);
        const auto result = results_.find(id);
        // An item without a result is reported as cancelled, in step with notRunLocked, which
        // counts it as not run.
        item["status"] = result == results_.end() ? "Cancelled" : std::string(rawValue(result->second.first));
        // The message and warnings keys are left out when there is nothing to put in them, so a
        // reader of the report must treat both as optional.
        if (result != results_.end() && result->second.second && !result->second.second->empty())
            item["message"] = *result->second.second;
        if (const auto found = warnings_.find(id); found != warnings_.end()) item["warnings"] = found->second;
        items.push_back(std::move(item));
    }
    nlohmann::json top;
    top["preset"] = preset;
    putPath(top, "outputFolder", outputDirectory.string());
    // These three counts come from the queue's report, while notRun is worked out from the results
    // recorded here.
    top["succeeded"] = report.successCount;
    top["failed"] = report.failureCount;
    top["skipped"] = report.skippedCount;
    top["notRun"] = notRunLocked();
    top["durationSeconds"] = std::round(report.durationSeconds * 100.0) / 100.0; // std::round: halves away from zero
    top["items"] = std::move(items);
    return jsonReportText(top, compact);
}

} // namespace tessary

namespace tessary {

// Returns a copy, so the caller keeps a valid path after the lock is released, even if begin
// clears names_.
std::optional<std::filesystem::path> ItemTracker::source(const UUID& id) const {
    const std::lock_guard guard(lock_);
    const auto found = names_.find(id);
    if (found == names_.end()) return std::nullopt;
    return found->second;
}

} // namespace tessary
