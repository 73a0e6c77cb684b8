#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "BatchCore/Models/PresetProtocol.h"

namespace tessary {

// The three verticals. Lower-casing of typed words is ASCII-only.
class Vertical {
public:
    enum Value { estavue, gridforge, castwell };
    constexpr Vertical(Value value) : value_(value) {} // NOLINT: converts like the enum
    constexpr operator Value() const { return value_; }

    // Hidden: the program and the engines module each keep a copy of
    // their own instead of both defining one object.
    [[gnu::visibility("hidden")]] static constexpr std::array<Value, 3> allCases{estavue, gridforge, castwell};

    // A typed word or preset id, lower-cased (not trimmed), against each
    // vertical's aliases in case order.
    static std::optional<Vertical> fromName(std::string_view name);
    // The vertical whose preset id equals `presetID` exactly.
    static std::optional<Vertical> fromPresetID(std::string_view presetID);
    // Exactly "estavue", "texture" or "castwell".
    static std::optional<Vertical> fromRawValue(std::string_view rawValue);

    std::string_view rawValue() const; // the command-line keyword
    std::string_view displayName() const;
    std::string_view presetID() const;
    // A new preset with every default.
    std::unique_ptr<BatchPreset> defaultPreset() const;

private:
    Value value_;
};

} // namespace tessary
