#include "BatchCore/Models/BatchConfiguration.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "Foundation/Support/FileURL.h"
#include "Foundation/Support/StrictJSON.h"
#include "Foundation/Support/System.h"
#include "Foundation/Support/UserDirectories.h"

namespace tessary {

BatchConfiguration::BatchConfiguration(std::filesystem::path outputDirectory_, bool createSubfolders_,
                                       std::string namingPattern_, bool overwriteExisting_, int maxConcurrentTasks_,
                                       bool deleteSourceAfterSuccess_, bool notifyOnCompletion_,
                                       std::map<std::string, std::string> customSettings_)
    : outputDirectory(std::move(outputDirectory_)),
      createSubfolders(createSubfolders_),
      namingPattern(std::move(namingPattern_)),
      overwriteExisting(overwriteExisting_),
      maxConcurrentTasks(clampConcurrency(maxConcurrentTasks_)),
      deleteSourceAfterSuccess(deleteSourceAfterSuccess_),
      notifyOnCompletion(notifyOnCompletion_),
      customSettings(std::move(customSettings_)) {}

int BatchConfiguration::clampConcurrency(int requested) {
    const int processors = activeProcessorCount();
    return std::max(1, std::min(requested, 2 * processors));
}

BatchConfiguration BatchConfiguration::defaultConfiguration() {
    std::filesystem::path base;
    if (auto downloads = downloadsDirectory()) {
        base = *downloads;
    } else {
        std::error_code ignored;
        base = std::filesystem::temp_directory_path(ignored);
        if (base.empty()) base = "/tmp";
    }
    return BatchConfiguration(base / "BatchOutput", true, "{name}_{index:02}", false, activeProcessorCount(), false,
                              true, {});
}

nlohmann::ordered_json toJSON(const BatchConfiguration& c) {
    nlohmann::ordered_json ordered;
    ordered["outputDirectory"] = fileURLString(std::filesystem::absolute(c.outputDirectory), true);
    ordered["createSubfolders"] = c.createSubfolders;
    ordered["namingPattern"] = c.namingPattern;
    ordered["overwriteExisting"] = c.overwriteExisting;
    ordered["maxConcurrentTasks"] = c.maxConcurrentTasks;
    ordered["deleteSourceAfterSuccess"] = c.deleteSourceAfterSuccess;
    ordered["notifyOnCompletion"] = c.notifyOnCompletion;
    ordered["customSettings"] = c.customSettings;
    return ordered;
}

BatchConfiguration batchConfigurationFromJSON(const nlohmann::json& json) {
    namespace f = json_fields;
    f::requireObject(json, "a batch configuration");
    const auto tasks = f::integer(json, "maxConcurrentTasks");
    if (tasks < std::numeric_limits<int>::min() || tasks > std::numeric_limits<int>::max())
        throw JSONDecodingError("Expected an integer that fits for key \"maxConcurrentTasks\"");
    BatchConfiguration c(f::fileURL(json, "outputDirectory"), f::boolean(json, "createSubfolders"),
                         f::string(json, "namingPattern"), f::boolean(json, "overwriteExisting"), 1,
                         f::boolean(json, "deleteSourceAfterSuccess"), f::boolean(json, "notifyOnCompletion"),
                         f::stringMap(json, "customSettings"));
    c.maxConcurrentTasks = static_cast<int>(tasks); // stored as decoded, never clamped
    return c;
}

} // namespace tessary
