/*
 * Turns a source path into a batch item, maps statuses to and from their texts, and hashes items.
 * Name, extension and size are derived once, at construction, so a later change to sourcePath or
 * to the file on disk does not reach them. The hash also covers fields that can change during a
 * run, such as status and progress, so an item's hash can change with them.
 */
#include "BatchCore/Models/BatchItem.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "Foundation/Support/StrictJSON.h"
#include "Foundation/Support/Text.h"

namespace tessary {

namespace {
// Indexed by the enum's numeric value, so the order must match both ProcessingStatus and
// kAllProcessingStatuses: `failed` is 3 and gives "Failed".
constexpr std::array<std::string_view, 6> kRawValues{"Pending", "Processing", "Completed", "Failed", "Skipped", "Cancelled"};

std::int64_t sizeOfFile(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // Directories and other non-regular files count as 0 too. Symbolic links are followed, so a
    // link to a file reports its target's size.
    if (error || !std::filesystem::is_regular_file(status)) return 0;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return 0;
    return static_cast<std::int64_t>(size);
}
} // namespace

std::string_view rawValue(ProcessingStatus status) { return kRawValues[static_cast<std::size_t>(status)]; }

std::optional<ProcessingStatus> processingStatusFromRawValue(std::string_view text) {
    for (std::size_t i = 0; i < kRawValues.size(); ++i)
        if (kRawValues[i] == text) return kAllProcessingStatuses[i];
    return std::nullopt;
}

void to_json(nlohmann::json& json, ProcessingStatus status) { json = std::string(rawValue(status)); }

void from_json(const nlohmann::json& json, ProcessingStatus& status) {
    // Tested first because get_ref on a non-string would throw the JSON library's own exception
    // instead of JSONDecodingError.
    if (!json.is_string()) throw JSONDecodingError("Expected a status string");
    const auto parsed = processingStatusFromRawValue(json.get_ref<const std::string&>());
    if (!parsed) throw JSONDecodingError("Unknown status \"" + json.get<std::string>() + "\"");
    status = *parsed;
}

// Members are initialized in declaration order, so sourcePath must stay declared ahead of the
// three fields computed from it. "/in/Trip.Day1.JPG" gives the name "Trip.Day1" and the extension
// "jpg". completedAt starts empty whatever status is passed.
BatchItem::BatchItem(UUID id_, std::filesystem::path source, std::optional<std::filesystem::path> destination,
                     ProcessingStatus status_, double progress_, std::optional<std::string> error,
                     std::map<std::string, std::string> metadata_)
    : id(id_),
      sourcePath(std::move(source)),
      originalFileName(sourcePath.stem().string()),
      fileExtension(asciiLowercase(sourcePath.extension().string())),
      fileSize(sizeOfFile(sourcePath)),
      destinationPath(std::move(destination)),
      status(status_),
      progress(progress_),
      errorMessage(std::move(error)),
      metadata(std::move(metadata_)),
      queuedAt(std::chrono::system_clock::now()) {
    // extension() keeps its leading dot; a file without an extension yields an empty string, on
    // which front() would be undefined.
    if (!fileExtension.empty() && fileExtension.front() == '.') fileExtension.erase(0, 1);
}

BatchItem::BatchItem(std::filesystem::path source) : BatchItem(UUID::random(), std::move(source)) {}

std::string BatchItem::formattedFileSize() const { return formattedByteCount(fileSize); }

} // namespace tessary

std::size_t std::hash<tessary::BatchItem>::operator()(const tessary::BatchItem& item) const noexcept {
    std::size_t seed = std::hash<tessary::UUID>{}(item.id);
    // The shifted copies of the seed make the result depend on the order of the calls.
    auto mix = [&seed](std::size_t v) { seed ^= v + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2); };
    mix(std::hash<std::string>{}(item.sourcePath.string()));
    mix(std::hash<std::string>{}(item.originalFileName));
    mix(std::hash<std::string>{}(item.fileExtension));
    mix(std::hash<std::int64_t>{}(item.fileSize));
    // An absent optional mixes in a fixed number instead, here 1 and further down 2 and 3.
    mix(item.destinationPath ? std::hash<std::string>{}(item.destinationPath->string()) : 1);
    mix(std::hash<std::string_view>{}(tessary::rawValue(item.status)));
    mix(std::hash<double>{}(item.progress));
    mix(item.errorMessage ? std::hash<std::string>{}(*item.errorMessage) : 2);
    std::size_t metadataHash = 0; // order-free
    // Weighting the key by 31 keeps key and value from being interchangeable within a pair.
    for (const auto& [k, v] : item.metadata) metadataHash += std::hash<std::string>{}(k) * 31 + std::hash<std::string>{}(v);
    mix(metadataHash);
    mix(std::hash<std::int64_t>{}(item.queuedAt.time_since_epoch().count()));
    mix(item.completedAt ? std::hash<std::int64_t>{}(item.completedAt->time_since_epoch().count()) : 3);
    return seed;
}
