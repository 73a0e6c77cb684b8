#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "Foundation/Support/Dates.h"
#include "Foundation/Support/UUID.h"

namespace tessary {

enum class ProcessingStatus { pending, processing, completed, failed, skipped, cancelled };

inline constexpr std::array<ProcessingStatus, 6> kAllProcessingStatuses{
    ProcessingStatus::pending, ProcessingStatus::processing, ProcessingStatus::completed,
    ProcessingStatus::failed, ProcessingStatus::skipped, ProcessingStatus::cancelled};

// "Pending", "Processing", ...
std::string_view rawValue(ProcessingStatus status);
// Exact, case-sensitive match of one of the six texts.
std::optional<ProcessingStatus> processingStatusFromRawValue(std::string_view text);
constexpr bool isTerminal(ProcessingStatus status) {
    return status == ProcessingStatus::completed || status == ProcessingStatus::failed ||
           status == ProcessingStatus::skipped || status == ProcessingStatus::cancelled;
}

// JSON form: the text value as a string; any other text is a JSONDecodingError.
void to_json(nlohmann::json& json, ProcessingStatus status);
void from_json(const nlohmann::json& json, ProcessingStatus& status);

// One input file of a batch. Identity is `id`; equality covers every field.
struct BatchItem {
    UUID id;
    std::filesystem::path sourcePath;
    std::string originalFileName;
    std::string fileExtension;
    std::int64_t fileSize = 0;
    std::optional<std::filesystem::path> destinationPath;
    ProcessingStatus status = ProcessingStatus::pending;
    double progress = 0.0;
    std::optional<std::string> errorMessage;
    std::map<std::string, std::string> metadata;
    Date queuedAt;
    std::optional<Date> completedAt;

    // Reads the file's size now (0 when it cannot be read) and stamps queuedAt.
    BatchItem(UUID id, std::filesystem::path sourcePath, std::optional<std::filesystem::path> destinationPath = std::nullopt,
              ProcessingStatus status = ProcessingStatus::pending, double progress = 0.0,
              std::optional<std::string> errorMessage = std::nullopt, std::map<std::string, std::string> metadata = {});
    // A new pending item with a fresh id, as every front end makes them.
    explicit BatchItem(std::filesystem::path sourcePath);

    std::string formattedFileSize() const;

    friend bool operator==(const BatchItem&, const BatchItem&) = default;
};

} // namespace tessary

template <>
struct std::hash<tessary::BatchItem> {
    std::size_t operator()(const tessary::BatchItem& item) const noexcept;
};
