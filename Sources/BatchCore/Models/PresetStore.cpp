/*
 * Turns preset bundles into JSON files and back. Export builds the whole text in memory before the
 * atomic write begins, while import reads the file under a byte cap, parses it within the same
 * limits and then checks each field. File trouble surfaces as filesystem_error and bad content as
 * JSONDecodingError, so callers can tell the two apart.
 */
#include "BatchCore/Models/PresetStore.h"

#include <cerrno>
#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <system_error>

#include "Foundation/Support/AtomicFile.h"
#include "Foundation/Support/LimitedJSON.h"
#include "Foundation/Support/StrictJSON.h"
#include "Foundation/Support/WholeFile.h"

namespace tessary {
namespace fs = std::filesystem;

namespace {

// Expects an errno-style number, since it is wrapped in the generic category. Being noreturn, it
// lets readPresetFile end its catch block without returning a value.
[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// A preset is a few kilobytes of settings, two levels deep; far more is no
// preset. A megabyte of JSON may still build some 35 MB of values.
constexpr JSONLimits kPresetLimits{std::size_t{1} << 20, 64};

// Translates WholeFileError into the filesystem_error that importPreset promises, keeping the
// path, the error number and whether opening or reading failed.
std::string readPresetFile(const fs::path& path) {
    try {
        return readWholeTextFile(path, kPresetLimits.maxBytes);
    } catch (const WholeFileError& error) {
        fail(error.step() == WholeFileError::Step::opening ? "Cannot open the preset file" : "Cannot read the preset file", path,
             error.code().value());
    }
}

// Seconds since 2001 that a Date can hold (about the years 1678 to 2261);
// beyond them the conversion would overflow.
Date boundedDate(const nlohmann::json& object, const char* key) {
    const double seconds = json_fields::number(object, key);
    using Seconds = std::chrono::duration<double>;
    // The file counts from 2001 but Date counts from its clock's epoch, so this offset shifts the
    // clock's limits onto the file's scale. With 64-bit nanoseconds since 1970, the maximum is
    // about 9,223,372,036 s and the offset 978,307,200 s, so the highest accepted value is about
    // 8,245,064,835.
    static const double reference = Seconds(kReferenceDate.time_since_epoch()).count();
    // Doubles of this size are spaced about a microsecond apart, so rounding could carry a value
    // at the very edge past the limit. The second taken off each end absorbs that.
    static const double lowest = Seconds(Date::min().time_since_epoch()).count() - reference + 1.0;
    static const double highest = Seconds(Date::max().time_since_epoch()).count() - reference - 1.0;
    // NaN compares false with both bounds, so only the isfinite test stops it.
    if (!std::isfinite(seconds) || seconds < lowest || seconds > highest)
        throw JSONDecodingError(fmt::format("Date out of range for key \"{}\"", key));
    return dateFromReferenceSeconds(seconds);
}

} // namespace

ExportablePresetBundle::ExportablePresetBundle(std::string version, std::string presetID, std::string presetName,
                                               std::string verticalName, std::string defaultNamingPattern,
                                               std::map<std::string, std::string> configuration, Date exportedAt)
    : version_(std::move(version)),
      presetID_(std::move(presetID)),
      presetName_(std::move(presetName)),
      verticalName_(std::move(verticalName)),
      defaultNamingPattern_(std::move(defaultNamingPattern)),
      configuration_(std::move(configuration)),
      exportedAt_(exportedAt) {}

nlohmann::ordered_json toJSON(const ExportablePresetBundle& bundle) {
    nlohmann::ordered_json json;
    json["version"] = bundle.version();
    json["presetID"] = bundle.presetID();
    json["presetName"] = bundle.presetName();
    json["verticalName"] = bundle.verticalName();
    json["defaultNamingPattern"] = bundle.defaultNamingPattern();
    // Created before the loop so that an empty configuration is still written as {}; otherwise the
    // key would be absent and import, which requires it, would refuse the file.
    json["configuration"] = nlohmann::ordered_json::object();
    for (const auto& [key, value] : bundle.configuration()) json["configuration"][key] = value;
    json["exportedAt"] = secondsSinceReferenceDate(bundle.exportedAt());
    return json;
}

ExportablePresetBundle exportablePresetBundleFromJSON(const nlohmann::json& json) {
    namespace f = json_fields;
    f::requireObject(json, "a preset file");
    // C++ leaves the order of these argument calls open, so when several fields are bad, which one
    // the error names is not fixed.
    return ExportablePresetBundle(f::string(json, "version"), f::string(json, "presetID"), f::string(json, "presetName"),
                                  f::string(json, "verticalName"), f::string(json, "defaultNamingPattern"),
                                  f::stringMap(json, "configuration"), boundedDate(json, "exportedAt"));
}

PresetStore& PresetStore::shared() {
    // Trivially destructible: nothing is torn down at exit.
    static PresetStore store;
    return store;
}

void PresetStore::exportBundle(const ExportablePresetBundle& bundle, const fs::path& destination) const {
    std::string text;
    try {
        // dump throws on text that is not valid UTF-8. As this happens before the write, a failed
        // encoding leaves an existing destination file as it was.
        text = toJSON(bundle).dump(2);
    } catch (const nlohmann::json::exception& error) {
        throw PresetEncodingError(fmt::format("The preset could not be encoded: {}", error.what()));
    }
    text.push_back('\n');
    writeFileAtomically(destination, text);
}

ExportablePresetBundle PresetStore::importPreset(const fs::path& source) const {
    const std::string contents = readPresetFile(source);
    nlohmann::json json;
    try {
        // Only parse errors gain the prefix below; field errors raised after this block already
        // name their key and pass through unchanged.
        json = parseLimitedJSON(contents, kPresetLimits);
    } catch (const JSONDecodingError& error) {
        throw JSONDecodingError(fmt::format("The preset file is {}", error.what()));
    }
    return exportablePresetBundleFromJSON(json);
}

} // namespace tessary
