#pragma once

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Foundation/Support/Dates.h"

namespace tessary {

// One preset file: a vertical's saved options. Fixed once made; it has no
// equality or identity.
class ExportablePresetBundle {
public:
    ExportablePresetBundle(std::string version, std::string presetID, std::string presetName, std::string verticalName,
                           std::string defaultNamingPattern, std::map<std::string, std::string> configuration,
                           Date exportedAt);

    const std::string& version() const { return version_; }
    const std::string& presetID() const { return presetID_; }
    const std::string& presetName() const { return presetName_; }
    const std::string& verticalName() const { return verticalName_; }
    const std::string& defaultNamingPattern() const { return defaultNamingPattern_; }
    // Option keys to value texts, plus "namingPattern" for the pattern in use.
    const std::map<std::string, std::string>& configuration() const { return configuration_; }
    Date exportedAt() const { return exportedAt_; }

private:
    std::string version_;
    std::string presetID_;
    std::string presetName_;
    std::string verticalName_;
    std::string defaultNamingPattern_;
    std::map<std::string, std::string> configuration_;
    Date exportedAt_;
};

// JSON form: the seven keys in field order, exportedAt as seconds since
// 2001-01-01.
nlohmann::ordered_json toJSON(const ExportablePresetBundle& bundle);
// Every key required with its JSON type; unknown keys ignored; version not
// examined. Throws JSONDecodingError.
ExportablePresetBundle exportablePresetBundleFromJSON(const nlohmann::json& json);

// A bundle that cannot be written as JSON (a text that is not valid UTF-8).
class PresetEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads and writes preset files. Holds no state; any thread may call it.
class PresetStore {
public:
    PresetStore() = default;

    // The process-wide store, made once on first use and never released.
    static PresetStore& shared();

    // Writes the bundle as pretty-printed JSON, replacing any file at the
    // destination atomically. Creates no folders. Throws PresetEncodingError
    // or std::filesystem::filesystem_error.
    void exportBundle(const ExportablePresetBundle& bundle, const std::filesystem::path& destination) const;

    // Throws std::filesystem::filesystem_error when the file cannot be read,
    // JSONDecodingError when it is not a preset file.
    ExportablePresetBundle importPreset(const std::filesystem::path& source) const;
};

} // namespace tessary
