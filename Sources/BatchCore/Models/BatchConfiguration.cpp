/*
 * Builds the settings of a run and converts them to and from JSON. The constructor passes the task
 * count through the clamp and stores the rest as given; the default settings take the same route.
 * Both JSON directions walk one shared field list, so a field missing from it is neither written
 * nor read.
 */
#include "BatchCore/Models/BatchConfiguration.h"

#include <algorithm>
#include <nlohmann/json.hpp>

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
    // The lower bound is applied last, so it wins even if the processor count came back as 0. With
    // 8 processors a request for 100 gives 16, 5 stays 5, and 0 or -3 gives 1.
    return std::max(1, std::min(requested, 2 * processors));
}

BatchConfiguration BatchConfiguration::defaultConfiguration() {
    std::filesystem::path base;
    if (auto downloads = downloadsDirectory()) {
        base = *downloads;
    } else {
        std::error_code ignored;
        // This overload reports failure by returning an empty path instead of throwing, which is
        // what the next test catches.
        base = std::filesystem::temp_directory_path(ignored);
        if (base.empty()) base = "/tmp";
    }
    // The folder is only named here, not created.
    return BatchConfiguration(base / "BatchOutput", true, "{name}_{index:02}", false, activeProcessorCount(), false,
                              true, {});
}

namespace {

// The JSON keys, in field order, for both directions.
constexpr auto eachField = [](auto& c, auto&& visit) {
    // `c` is deduced as const when writing and as mutable when reading, which lets one list serve
    // both.
    visit("outputDirectory", json_fields::directoryURL(c.outputDirectory));
    visit("createSubfolders", c.createSubfolders);
    visit("namingPattern", c.namingPattern);
    visit("overwriteExisting", c.overwriteExisting);
    visit("maxConcurrentTasks", c.maxConcurrentTasks);
    visit("deleteSourceAfterSuccess", c.deleteSourceAfterSuccess);
    visit("notifyOnCompletion", c.notifyOnCompletion);
    visit("customSettings", c.customSettings);
};

} // namespace

nlohmann::ordered_json toJSON(const BatchConfiguration& c) {
    return json_fields::writeRecord(c, eachField);
}

BatchConfiguration batchConfigurationFromJSON(const nlohmann::json& json) {
    json_fields::requireObject(json, "a batch configuration");
    // Declaring a constructor removed the default one, so decoding starts from placeholder
    // arguments; the 1 passes the clamp unchanged.
    BatchConfiguration c({}, true, {}, false, 1, false, true, {});
    json_fields::readRecord(json, c, eachField); // assigned as decoded: maxConcurrentTasks is never clamped
    return c;
}

} // namespace tessary
