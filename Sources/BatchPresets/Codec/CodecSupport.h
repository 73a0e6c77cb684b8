#pragma once

// Internal to the settings codec: the option descriptors each vertical
// declares its keys with, and the encode and apply every vertical shares.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "BatchPresets/Codec/PresetSettingsCodec.h"
#include "BatchPresets/Support/SettingsText.h"

namespace tessary::codec_detail {

using Settings = PresetSettingsCodec::Settings;
using CodecError = PresetSettingsCodec::CodecError;

// One option key of a vertical: its table row, the text `encode` writes and
// the reader `apply` sets the field or fields with.
template <class Preset>
struct OptionDescriptor {
    PresetSettingsCodec::Option option;
    std::function<std::string(const Preset&)> write;
    // Throws CodecError::invalidValue. `given` is every pair of the apply, for
    // the keys whose effect depends on another key being present.
    std::function<void(Preset&, const std::string& value, const Settings& given)> read;
};

// A field reached through a getter and a setter instead of as a member; the
// setter may also take the apply's pairs.
template <class Get, class Set>
struct Via {
    Get get;
    Set set;
};
template <class Get, class Set>
Via(Get, Set) -> Via<Get, Set>;

template <class T>
inline constexpr bool isVia = false;
template <class Get, class Set>
inline constexpr bool isVia<Via<Get, Set>> = true;

// A field is either a member, named by `[](auto& p) -> auto& { return p.field; }`,
// or a Via.
template <class Preset, class Field>
auto fieldValue(const Field& field, const Preset& preset) {
    if constexpr (isVia<Field>) return field.get(preset);
    else return field(preset);
}

template <class Preset, class Field, class T>
void storeField(const Field& field, Preset& preset, T value, const Settings& given) {
    if constexpr (!isVia<Field>) {
        field(preset) = static_cast<std::remove_cvref_t<decltype(field(preset))>>(std::move(value));
    } else if constexpr (std::invocable<const decltype(field.set)&, Preset&, T, const Settings&>) {
        field.set(preset, std::move(value), given);
    } else {
        field.set(preset, std::move(value));
    }
}

// A choice word and the case it selects.
template <class T>
struct Word {
    std::string_view word;
    T value;
};

// "a, b or c": the words a bad value's error names.
inline std::string alternatives(const std::vector<std::string_view>& words) {
    if (words.size() < 2) return fmt::format("{}", fmt::join(words, ""));
    return fmt::format("{} or {}", fmt::join(words.begin(), words.end() - 1, ", "), words.back());
}

// The descriptor makers, one per kind of value. Each takes the key, its help
// text, what the kind needs (range, words or reader) and the field.
template <class Preset>
struct Keys {
    using Descriptor = OptionDescriptor<Preset>;
    using Option = PresetSettingsCodec::Option;

    // "true"/"false"; reads the switch words.
    template <class Field>
    static Descriptor flag(std::string_view key, std::string_view help, Field field) {
        return {Option{key, help},
                [field](const Preset& p) -> std::string { return fieldValue(field, p) ? "true" : "false"; },
                [field, key](Preset& p, const std::string& value, const Settings& given) {
                    storeField(field, p, PresetSettingsCodec::boolean(std::string(key), value), given);
                }};
    }

    // Decimal digits; reads a whole number within [lower, upper].
    template <class Field>
    static Descriptor whole(std::string_view key, std::string_view help, std::int64_t lower, std::int64_t upper,
                            Field field) {
        return {Option{key, help},
                [field](const Preset& p) { return std::to_string(fieldValue(field, p)); },
                [field, key, lower, upper](Preset& p, const std::string& value, const Settings& given) {
                    storeField(field, p, PresetSettingsCodec::wholeNumber(std::string(key), value, lower, upper),
                               given);
                }};
    }

    // The shortest text that reads back; reads a number within [lower, upper].
    template <class Field>
    static Descriptor number(std::string_view key, std::string_view help, double lower, double upper, Field field) {
        return {Option{key, help},
                [field](const Preset& p) { return settings_text::fractional(fieldValue(field, p)); },
                [field, key, lower, upper](Preset& p, const std::string& value, const Settings& given) {
                    storeField(field, p, PresetSettingsCodec::number(std::string(key), value, lower, upper), given);
                }};
    }

    // Free text, stored and written as given.
    template <class Field>
    static Descriptor text(std::string_view key, std::string_view help, Field field) {
        return {Option{key, help},
                [field](const Preset& p) { return std::string(fieldValue(field, p)); },
                [field](Preset& p, const std::string& value, const Settings& given) {
                    storeField(field, p, value, given);
                }};
    }

    // An optional file: its path, "" for none; reads with the file-location reader.
    template <class Field>
    static Descriptor file(std::string_view key, std::string_view help, Field field) {
        return {Option{key, help},
                [field](const Preset& p) {
                    const std::optional<std::filesystem::path> path = fieldValue(field, p);
                    return path ? path->string() : std::string();
                },
                [field](Preset& p, const std::string& value, const Settings& given) {
                    storeField(field, p, PresetSettingsCodec::fileURL(value), given);
                }};
    }

    // One of the words, matched after lower-casing; each case is written as
    // its first word. A bad value names every case's first word ("a, b or c")
    // unless `expected` says otherwise.
    template <class T, class Field>
    static Descriptor choice(std::string_view key, std::string_view help, std::vector<Word<T>> words, Field field,
                             std::string expected = {}) {
        if (expected.empty()) {
            std::vector<std::string_view> written;
            for (std::size_t i = 0; i < words.size(); ++i) {
                bool first = true;
                for (std::size_t j = 0; j < i; ++j) first = first && !(words[j].value == words[i].value);
                if (first) written.push_back(words[i].word);
            }
            expected = alternatives(written);
        }
        return {Option{key, help},
                [field, words](const Preset& p) {
                    const T current = fieldValue(field, p);
                    for (const auto& [word, value] : words)
                        if (value == current) return std::string(word);
                    return std::string(words.front().word);
                },
                [field, key, words, expected](Preset& p, const std::string& value, const Settings& given) {
                    const std::string lowered = settings_text::asciiLowercased(value);
                    for (const auto& [word, choice] : words) {
                        if (lowered == word) {
                            storeField(field, p, choice, given);
                            return;
                        }
                    }
                    throw CodecError::invalidValue(std::string(key), value, expected);
                }};
    }

    // A value with a reader and writer of its own (aliases, numbers or clock
    // times beside words); a text the reader refuses names `expected`.
    template <class Read, class Write, class Field>
    static Descriptor custom(std::string_view key, std::string_view help, std::string expected, Read reader,
                             Write writer, Field field) {
        return {Option{key, help},
                [field, writer](const Preset& p) { return std::string(writer(fieldValue(field, p))); },
                [field, key, expected, reader](Preset& p, const std::string& value, const Settings& given) {
                    auto chosen = reader(value);
                    if (!chosen) throw CodecError::invalidValue(std::string(key), value, expected);
                    storeField(field, p, std::move(*chosen), given);
                }};
    }
};

// A vertical's declared options and the rules of its apply.
template <class Preset>
struct OptionTable {
    std::vector<OptionDescriptor<Preset>> descriptors;
    // Applied ahead of the others when present.
    std::string_view firstKey;
    // Accepted with any value and ignored, in strict mode too; in no listing.
    std::vector<std::string_view> ignoredKeys;
    // Runs before any pair is applied, in both modes.
    std::function<void(Preset&, const Settings&)> beforeApply;

    std::vector<PresetSettingsCodec::Option> options;
    std::vector<std::string> keys;

    OptionTable(std::vector<OptionDescriptor<Preset>> descriptors_, std::string_view firstKey_ = {},
                std::vector<std::string_view> ignoredKeys_ = {},
                std::function<void(Preset&, const Settings&)> beforeApply_ = {})
        : descriptors(std::move(descriptors_)),
          firstKey(firstKey_),
          ignoredKeys(std::move(ignoredKeys_)),
          beforeApply(std::move(beforeApply_)) {
        for (const auto& descriptor : descriptors) {
            options.push_back(descriptor.option);
            keys.emplace_back(descriptor.option.key);
        }
    }

    const OptionDescriptor<Preset>* find(std::string_view key) const {
        for (const auto& descriptor : descriptors)
            if (descriptor.option.key == key) return &descriptor;
        return nullptr;
    }

    bool ignores(std::string_view key) const {
        for (const std::string_view word : ignoredKeys)
            if (word == key) return true;
        return false;
    }
};

// Every key of the table, whatever its value.
template <class Preset>
Settings encode(const OptionTable<Preset>& table, const Preset& preset) {
    Settings values;
    for (const auto& descriptor : table.descriptors)
        values.emplace(std::string(descriptor.option.key), descriptor.write(preset));
    return values;
}

// The pairs in application order: the first key (when present) ahead of the
// rest, the rest ascending by key. The pattern key and ignored keys are
// skipped; unknown keys and bad values are thrown in strict mode and skipped
// in lenient mode.
template <class Preset>
void apply(const OptionTable<Preset>& table, const Settings& values, Preset& preset, bool strict) {
    if (table.beforeApply) table.beforeApply(preset, values);
    std::vector<const Settings::value_type*> ordered;
    if (!table.firstKey.empty()) {
        if (const auto it = values.find(std::string(table.firstKey)); it != values.end()) ordered.push_back(&*it);
    }
    for (const auto& pair : values)
        if (table.firstKey.empty() || pair.first != table.firstKey) ordered.push_back(&pair);

    for (const auto* pair : ordered) {
        const auto& [key, value] = *pair;
        if (key == PresetSettingsCodec::namingPatternKey || table.ignores(key)) continue;
        try {
            const auto* descriptor = table.find(key);
            if (!descriptor) throw CodecError::unknownKey(key, table.keys);
            descriptor->read(preset, value, values);
        } catch (const CodecError&) {
            if (strict) throw;
        }
    }
}

} // namespace tessary::codec_detail

namespace tessary {
// Each vertical's option table, declared beside its keys.
const codec_detail::OptionTable<EstavuePreset>& estavueOptionTable();
const codec_detail::OptionTable<GridforgePreset>& gridforgeOptionTable();
const codec_detail::OptionTable<CastwellPreset>& castwellOptionTable();
} // namespace tessary
