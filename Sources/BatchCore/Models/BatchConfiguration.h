#pragma once

#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tessary {

// Settings of one run. Only outputDirectory, namingPattern and
// maxConcurrentTasks steer anything; the other fields are carried for callers.
struct BatchConfiguration {
    std::filesystem::path outputDirectory;
    bool createSubfolders = true;
    std::string namingPattern = "{name}_{index:02}";
    bool overwriteExisting = false;
    int maxConcurrentTasks = 1;
    bool deleteSourceAfterSuccess = false;
    bool notifyOnCompletion = true;
    std::map<std::string, std::string> customSettings;

    // Clamps maxConcurrentTasks to [1, 2 x active processors].
    BatchConfiguration(std::filesystem::path outputDirectory, bool createSubfolders, std::string namingPattern,
                       bool overwriteExisting, int maxConcurrentTasks, bool deleteSourceAfterSuccess,
                       bool notifyOnCompletion, std::map<std::string, std::string> customSettings);

    // Downloads/BatchOutput (temporary folder when there is no Downloads
    // folder), one task per active processor. Computed anew on every call.
    static BatchConfiguration defaultConfiguration();

    static int clampConcurrency(int requested);
};

// JSON form: the eight keys in field order; strict decoding without clamping.
nlohmann::ordered_json toJSON(const BatchConfiguration& configuration);
// Throws JSONDecodingError.
BatchConfiguration batchConfigurationFromJSON(const nlohmann::json& json);

} // namespace tessary
