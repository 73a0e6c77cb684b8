/*
 * Computes a run's throughput and converts its report to and from JSON through one field list, so
 * a field left out of that list is lost in both directions.
 */
#include "BatchCore/Models/ExecutionReport.h"

#include <nlohmann/json.hpp>

#include "Foundation/Support/StrictJSON.h"

namespace tessary {

double ExecutionReport::throughputMegabytesPerSec() const {
    // The negated comparison also catches NaN, which `<= 0.0` would let through.
    if (!(durationSeconds > 0.0)) return 0.0;
    // Converting before dividing keeps the fraction: 10485760 bytes in 4 seconds are 10 MiB / 4 =
    // 2.5.
    return static_cast<double>(bytesProcessed) / 1048576.0 / durationSeconds;
}

namespace {

// The JSON keys, in field order, for both directions.
constexpr auto eachField = [](auto& r, auto&& visit) {
    visit("id", r.id);
    visit("presetID", r.presetID);
    visit("presetName", r.presetName);
    visit("totalProcessed", r.totalProcessed);
    visit("successCount", r.successCount);
    visit("failureCount", r.failureCount);
    visit("skippedCount", r.skippedCount);
    visit("bytesProcessed", r.bytesProcessed);
    visit("durationSeconds", r.durationSeconds);
    visit("timestamp", r.timestamp);
    visit("outputFiles", r.outputFiles);
    visit("errors", r.errors);
};

} // namespace

nlohmann::ordered_json toJSON(const ExecutionReport& r) {
    return json_fields::writeRecord(r, eachField);
}

ExecutionReport executionReportFromJSON(const nlohmann::json& json) {
    json_fields::requireObject(json, "an execution report");
    ExecutionReport r;
    json_fields::readRecord(json, r, eachField);
    return r;
}

} // namespace tessary
