#include "BatchCore/Models/ExecutionReport.h"

#include <nlohmann/json.hpp>

#include "Foundation/Support/StrictJSON.h"

namespace tessary {

double ExecutionReport::throughputMegabytesPerSec() const {
    if (!(durationSeconds > 0.0)) return 0.0;
    return static_cast<double>(bytesProcessed) / 1048576.0 / durationSeconds;
}

nlohmann::ordered_json toJSON(const ExecutionReport& r) {
    nlohmann::ordered_json j;
    j["id"] = r.id.uuidString();
    j["presetID"] = r.presetID;
    j["presetName"] = r.presetName;
    j["totalProcessed"] = r.totalProcessed;
    j["successCount"] = r.successCount;
    j["failureCount"] = r.failureCount;
    j["skippedCount"] = r.skippedCount;
    j["bytesProcessed"] = r.bytesProcessed;
    j["durationSeconds"] = r.durationSeconds;
    j["timestamp"] = secondsSinceReferenceDate(r.timestamp);
    j["outputFiles"] = r.outputFiles;
    j["errors"] = r.errors;
    return j;
}

ExecutionReport executionReportFromJSON(const nlohmann::json& json) {
    namespace f = json_fields;
    f::requireObject(json, "an execution report");
    ExecutionReport r;
    r.id = f::uuid(json, "id");
    r.presetID = f::string(json, "presetID");
    r.presetName = f::string(json, "presetName");
    r.totalProcessed = f::integer(json, "totalProcessed");
    r.successCount = f::integer(json, "successCount");
    r.failureCount = f::integer(json, "failureCount");
    r.skippedCount = f::integer(json, "skippedCount");
    r.bytesProcessed = f::integer(json, "bytesProcessed");
    r.durationSeconds = f::number(json, "durationSeconds");
    r.timestamp = f::date(json, "timestamp");
    r.outputFiles = f::stringArray(json, "outputFiles");
    r.errors = f::stringArray(json, "errors");
    return r;
}

} // namespace tessary
