#pragma once

#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "BatchCore/Models/PresetProtocol.h"

namespace tessary {

// What a vertical's preset says about itself: fixed texts, the same for every
// copy whatever its options.
struct PresetTexts {
    std::string_view id;
    std::string_view displayName;
    std::string_view verticalName;
    std::string_view description;
    std::string_view systemIconName;
    std::span<const std::string_view> supportedExtensions; // lower case, without the dot
    std::string_view defaultNamingPattern;
};

// The part of BatchPreset every vertical's preset answers the same way: its
// texts from `Preset::texts()`, and copies of itself. `Preset` derives from it.
template <class Preset>
class VerticalPreset : public BatchPreset {
public:
    std::string id() const override { return std::string(Preset::texts().id); }
    std::string displayName() const override { return std::string(Preset::texts().displayName); }
    std::string verticalName() const override { return std::string(Preset::texts().verticalName); }
    std::string description() const override { return std::string(Preset::texts().description); }
    std::string systemIconName() const override { return std::string(Preset::texts().systemIconName); }
    std::set<std::string> supportedExtensions() const override {
        return {Preset::texts().supportedExtensions.begin(), Preset::texts().supportedExtensions.end()};
    }
    std::string defaultNamingPattern() const override { return std::string(Preset::texts().defaultNamingPattern); }
    std::unique_ptr<BatchPreset> clone() const override {
        return std::make_unique<Preset>(static_cast<const Preset&>(*this));
    }

protected:
    VerticalPreset() = default;
};

} // namespace tessary
