#pragma once

// Internal to the settings codec: the application loop and the choice reader
// the three verticals share.

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BatchPresets/Codec/PresetSettingsCodec.h"
#include "BatchPresets/Support/SettingsText.h"

namespace tessary {
// Each vertical's option table, defined beside its keys.
std::span<const PresetSettingsCodec::Option> estavueOptionTable();
std::span<const PresetSettingsCodec::Option> gridforgeOptionTable();
std::span<const PresetSettingsCodec::Option> castwellOptionTable();
} // namespace tessary

namespace tessary::codec_detail {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The pairs in application order: `first` (when present) ahead of the rest,
// the rest ascending by key.
inline Pairs ordered(const PresetSettingsCodec::Settings& values, std::string_view first) {
    Pairs pairs;
    if (!first.empty()) {
        if (const auto it = values.find(std::string(first)); it != values.end()) pairs.emplace_back(*it);
    }
    for (const auto& pair : values)
        if (first.empty() || pair.first != first) pairs.emplace_back(pair);
    return pairs;
}

// Sets one field; false when the key is none of the vertical's. Throws CodecError for a bad value.
using Setter = std::function<bool(const std::string& key, const std::string& value)>;

// The shared loop: the pattern key and `ignored` keys skipped, unknown keys
// and bad values thrown in strict mode and skipped in lenient mode.
inline void applyPairs(const Pairs& pairs, Vertical vertical, bool strict, const Setter& set,
                       std::initializer_list<std::string_view> ignored = {}) {
    for (const auto& [key, value] : pairs) {
        if (key == PresetSettingsCodec::namingPatternKey) continue;
        bool skip = false;
        for (const std::string_view word : ignored) skip = skip || key == word;
        if (skip) continue;
        try {
            if (!set(key, value)) throw PresetSettingsCodec::CodecError::unknownKey(key, PresetSettingsCodec::optionKeys(vertical));
        } catch (const PresetSettingsCodec::CodecError&) {
            if (strict) throw;
        }
    }
}

// The case of a lower-cased word from the key's list; invalidValue otherwise.
template <class T>
T choice(const std::string& key, const std::string& value, std::initializer_list<std::pair<std::string_view, T>> words,
         const std::string& expected) {
    const std::string word = settings_text::asciiLowercased(value);
    for (const auto& [text, result] : words)
        if (word == text) return result;
    throw PresetSettingsCodec::CodecError::invalidValue(key, value, expected);
}

} // namespace tessary::codec_detail
