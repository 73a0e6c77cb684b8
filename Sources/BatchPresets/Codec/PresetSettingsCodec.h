#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "AudioVideoEngine/Podcast/ExportChoices.h"
#include "BatchCore/Models/PresetStore.h"
#include "BatchPresets/Castwell/CastwellPreset.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchPresets/Registry/Vertical.h"

namespace tessary {

// The one external form of a preset: key=value pairs, shared by `--set`,
// preset files and stored settings. Numbers are written and read without the
// user's locale; words are lower-cased ASCII-only. Pure functions.
class PresetSettingsCodec {
public:
    PresetSettingsCodec() = delete;

    // Ordered by key (character codes), which is the order pairs are applied in.
    using Settings = std::map<std::string, std::string>;

    struct Option {
        std::string_view key;
        std::string_view help;
    };

    // Carries the naming pattern beside the option keys; every apply skips it.
    static constexpr std::string_view namingPatternKey = "namingPattern";

    // what() is the user-facing description.
    class CodecError : public std::runtime_error {
    public:
        enum class Kind { unknownKey, invalidValue };
        // "Unknown option '<key>'. Options: <allowed, joined with ", ">"
        static CodecError unknownKey(std::string key, std::vector<std::string> allowed);
        // "Invalid value '<value>' for '<key>' (expected <expected>)"
        static CodecError invalidValue(std::string key, std::string value, std::string expected);

        Kind kind() const noexcept { return kind_; }
        const std::string& key() const noexcept { return key_; }
        const std::string& value() const noexcept { return value_; }
        const std::string& expected() const noexcept { return expected_; }
        const std::vector<std::string>& allowed() const noexcept { return allowed_; }
        friend bool operator==(const CodecError& a, const CodecError& b) {
            return a.kind_ == b.kind_ && a.key_ == b.key_ && a.value_ == b.value_ && a.expected_ == b.expected_ &&
                   a.allowed_ == b.allowed_;
        }

    private:
        CodecError(Kind kind, std::string key, std::string value, std::string expected,
                   std::vector<std::string> allowed, const std::string& message);
        Kind kind_;
        std::string key_;
        std::string value_;
        std::string expected_;
        std::vector<std::string> allowed_;
    };

    // The vertical's option keys with their help texts, in listing order.
    static std::span<const Option> options(Vertical vertical);
    static std::vector<std::string> optionKeys(Vertical vertical);

    // Every option key of the preset's vertical; empty for a preset of no known vertical.
    static Settings encode(const BatchPreset& preset);
    static Settings encode(const EstavuePreset& preset);
    static Settings encode(const GridforgePreset& preset);
    static Settings encode(const CastwellPreset& preset);

    // Sets the preset's fields from the pairs. Strict: the first bad pair (in
    // application order) is thrown and the pairs before it stay applied.
    // Lenient: bad pairs are skipped silently. Throws CodecError.
    static void apply(const Settings& values, EstavuePreset& preset, bool strict);
    static void apply(const Settings& values, GridforgePreset& preset, bool strict);
    static void apply(const Settings& values, CastwellPreset& preset, bool strict);

    // The vertical's defaults with the pairs applied. Throws CodecError in strict mode.
    static std::unique_ptr<BatchPreset> makePreset(Vertical vertical, const Settings& values, bool strict);

    // The preset file of a preset: every option key plus "namingPattern".
    static ExportablePresetBundle bundle(std::string name, const BatchPreset& preset, std::string namingPattern);

    // Value readers; each throws CodecError::invalidValue naming key and value as given.
    static bool boolean(const std::string& key, const std::string& value);
    static double number(const std::string& key, const std::string& value, double lower, double upper);
    static std::int64_t wholeNumber(const std::string& key, const std::string& value, std::int64_t lower,
                                    std::int64_t upper);
    // Never fails: empty (after trimming) is no file; "~" is expanded; relative
    // paths are taken from the current directory.
    static std::optional<std::filesystem::path> fileURL(const std::string& value);

    // Choice readers of the texture and podcast keys; nothing for an unknown word.
    static std::optional<GridforgePreset::OperationalMode> mode(const std::string& value);
    static std::optional<PowerOfTwoScaler::ScaleMode> scaleMode(const std::string& value);
    static std::optional<ClipChoice> clip(const std::string& value);

    // The clock text the "clip" key writes for a start time.
    static std::string clipText(const ClipChoice& choice);
};

} // namespace tessary
