#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Foundation/Support/Dates.h"
#include "Foundation/Support/UUID.h"

namespace tessary {

// Totals of one finished run, built once by the queue manager.
struct ExecutionReport {
    UUID id;
    std::string presetID;
    std::string presetName;
    std::int64_t totalProcessed = 0;
    std::int64_t successCount = 0;
    std::int64_t failureCount = 0;
    std::int64_t skippedCount = 0;
    std::int64_t bytesProcessed = 0;
    double durationSeconds = 0.0;
    Date timestamp;
    std::vector<std::string> outputFiles;
    std::vector<std::string> errors;

    // MiB per second; 0 when the duration is not positive.
    double throughputMegabytesPerSec() const;
};

// JSON form: the twelve keys in field order; dates as seconds since 2001-01-01.
nlohmann::ordered_json toJSON(const ExecutionReport& report);
// Throws JSONDecodingError.
ExecutionReport executionReportFromJSON(const nlohmann::json& json);

} // namespace tessary
