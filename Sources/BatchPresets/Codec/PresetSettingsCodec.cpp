/*
 * Holds the parts of the settings codec that the verticals share: picking the option table,
 * building a preset from pairs, packing one for export, reading single values and forming errors.
 * Pairs go through makePreset to the apply overload of the concrete type, and come back through
 * encode, which finds that type at run time. The value readers accept surrounding spaces and tabs
 * but report the text untouched, so an error shows what the user typed.
 */
#include "BatchPresets/Codec/PresetSettingsCodec.h"

#include "BatchPresets/Codec/CodecSupport.h"
#include "BatchPresets/Support/SettingsText.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace tessary {

namespace fs = std::filesystem;
using settings_text::fractional;

// Private, so errors are made by the two factories, which supply the finished message for what().
PresetSettingsCodec::CodecError::CodecError(Kind kind, std::string key, std::string value, std::string expected,
                                            std::vector<std::string> allowed, const std::string& message)
    : std::runtime_error(message),
      kind_(kind),
      key_(std::move(key)),
      value_(std::move(value)),
      expected_(std::move(expected)),
      allowed_(std::move(allowed)) {}

PresetSettingsCodec::CodecError PresetSettingsCodec::CodecError::unknownKey(std::string key,
                                                                            std::vector<std::string> allowed) {
    // The message must be built before key and allowed are moved from, or it could print them
    // empty.
    const std::string message = fmt::format("Unknown option '{}'. Options: {}", key, fmt::join(allowed, ", "));
    return CodecError(Kind::unknownKey, std::move(key), {}, {}, std::move(allowed), message);
}

PresetSettingsCodec::CodecError PresetSettingsCodec::CodecError::invalidValue(std::string key, std::string value,
                                                                              std::string expected) {
    // Formatted ahead of the moves for the same reason. For example: Invalid value 'maybe' for
    // 'web' (expected true or false).
    const std::string message = fmt::format("Invalid value '{}' for '{}' (expected {})", value, key, expected);
    return CodecError(Kind::invalidValue, std::move(key), std::move(value), std::move(expected), {}, message);
}

std::span<const PresetSettingsCodec::Option> PresetSettingsCodec::options(Vertical vertical) {
    // The returned span looks into a table that the vertical's accessor owns; nothing is copied.
    // Castwell leaves the switch and is served by the final return.
    switch (vertical) {
    case Vertical::estavue: return estavueOptionTable().options;
    case Vertical::gridforge: return gridforgeOptionTable().options;
    case Vertical::castwell: break;
    }
    return castwellOptionTable().options;
}

std::vector<std::string> PresetSettingsCodec::optionKeys(Vertical vertical) {
    // The class name is needed because the local variable hides the function of the same name.
    const auto options = PresetSettingsCodec::options(vertical);
    std::vector<std::string> keys;
    for (const Option& option : options) keys.emplace_back(option.key);
    return keys;
}

PresetSettingsCodec::Settings PresetSettingsCodec::encode(const BatchPreset& preset) {
    // The pointer form of dynamic_cast gives null on a mismatch, so the types can be tried in
    // turn. Passing the concrete type on selects its own overload; passing the base reference
    // would call this function again.
    if (const auto* photo = dynamic_cast<const EstavuePreset*>(&preset)) return encode(*photo);
    if (const auto* texture = dynamic_cast<const GridforgePreset*>(&preset)) return encode(*texture);
    if (const auto* podcast = dynamic_cast<const CastwellPreset*>(&preset)) return encode(*podcast);
    return {};
}

std::unique_ptr<BatchPreset> PresetSettingsCodec::makePreset(Vertical vertical, const Settings& values, bool strict) {
    switch (vertical) {
    case Vertical::estavue: {
        // The concrete type is kept until after apply so that the right overload is chosen. If
        // apply throws, the unique_ptr frees the half-filled preset and the caller receives none.
        auto preset = std::make_unique<EstavuePreset>();
        apply(values, *preset, strict);
        return preset;
    }
    case Vertical::gridforge: {
        auto preset = std::make_unique<GridforgePreset>();
        apply(values, *preset, strict);
        return preset;
    }
    case Vertical::castwell: break;
    }
    auto preset = std::make_unique<CastwellPreset>();
    apply(values, *preset, strict);
    return preset;
}

ExportablePresetBundle PresetSettingsCodec::bundle(std::string name, const BatchPreset& preset,
                                                   std::string namingPattern) {
    Settings configuration = encode(preset);
    // Set after encode so that it replaces any entry of that name. The pattern chosen by the
    // caller travels in the configuration, while the preset's default pattern is passed
    // separately.
    configuration[std::string(namingPatternKey)] = std::move(namingPattern);
    return ExportablePresetBundle("1.0", preset.id(), std::move(name), preset.verticalName(),
                                  preset.defaultNamingPattern(), std::move(configuration),
                                  std::chrono::system_clock::now());
}

bool PresetSettingsCodec::boolean(const std::string& key, const std::string& value) {
    // " Yes\t" becomes "yes" and counts as true. Empty text matches no word and throws.
    const std::string word = settings_text::asciiLowercased(settings_text::trimmedSpacesAndTabs(value));
    if (word == "true" || word == "yes" || word == "on" || word == "1") return true;
    if (word == "false" || word == "no" || word == "off" || word == "0") return false;
    throw CodecError::invalidValue(key, value, "true or false");
}

double PresetSettingsCodec::number(const std::string& key, const std::string& value, double lower, double upper) {
    const auto parsed = settings_text::parseDouble(settings_text::trimmedSpacesAndTabs(value));
    // Both bounds are inclusive. NaN fails every comparison, so it is refused whatever the bounds
    // are.
    if (parsed && *parsed >= lower && *parsed <= upper) return *parsed;
    throw CodecError::invalidValue(key, value, fmt::format("a number {} to {}", fractional(lower), fractional(upper)));
}

std::int64_t PresetSettingsCodec::wholeNumber(const std::string& key, const std::string& value, std::int64_t lower,
                                              std::int64_t upper) {
    const auto parsed = settings_text::parseWholeNumber(settings_text::trimmedSpacesAndTabs(value));
    // Both ends are allowed: with bounds 0 and 16, "16" is returned and "17" throws, expecting "a
    // whole number 0-16".
    if (parsed && *parsed >= lower && *parsed <= upper) return *parsed;
    throw CodecError::invalidValue(key, value, fmt::format("a whole number {}-{}", lower, upper));
}

std::optional<fs::path> PresetSettingsCodec::fileURL(const std::string& value) {
    std::string text(settings_text::trimmedSpacesAndTabs(value));
    // Must come before front(), which is undefined on an empty string.
    if (text.empty()) return std::nullopt;
    if (text.front() == '~') {
        const std::size_t slash = text.find('/');
        // The name between "~" and the first slash: "~user/logo.png" gives "user", while "~" and
        // "~/logo.png" give an empty name, meaning the current user.
        const std::string user = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        std::string home;
        if (user.empty()) {
            // HOME wins when it is set and not empty; the password database is asked only
            // otherwise.
            if (const char* variable = std::getenv("HOME"); variable && *variable) home = variable;
            else if (const passwd* entry = ::getpwuid(::getuid())) home = entry->pw_dir;
        } else if (const passwd* entry = ::getpwnam(user.c_str())) {
            // Copied into a string because the entry lies in storage that a later lookup may
            // overwrite.
            home = entry->pw_dir;
        }
        // An unknown user keeps the text as written, like the shell.
        if (!home.empty()) text = home + (slash == std::string::npos ? std::string() : text.substr(slash));
    }
    fs::path path(text);
    // An unexpanded "~" path also counts as relative and is joined to the current directory.
    if (path.is_relative()) {
        std::error_code error;
        // The error_code form does not throw; if the directory cannot be read, the relative path
        // is returned as it is.
        const fs::path current = fs::current_path(error);
        if (!error) path = current / path;
    }
    // The path is neither normalised nor checked for existence, so "../logo.png" keeps its "..".
    return path;
}

} // namespace tessary
