#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "BatchCore/Models/PresetProtocol.h"

namespace tessary::testing {

// What a preset says about itself, before it does anything. Every field has
// an initialiser, so a test names only the ones it needs.
struct PresetIdentity {
    std::string id{};
    std::string displayName{};
    std::string verticalName{};
    std::string description{};
    std::string systemIconName{};
    std::set<std::string> supportedExtensions{};
    std::string defaultNamingPattern = "{name}";
};

// A preset made up for a test: its identity is data, and the test's class
// (`Derived`, copied by clone()) adds only what it does with an item.
template <typename Derived>
class StandInPreset : public BatchPreset {
public:
    explicit StandInPreset(PresetIdentity identity) : identity_(std::move(identity)) {}

    std::string id() const override { return identity_.id; }
    std::string displayName() const override { return identity_.displayName; }
    std::string verticalName() const override { return identity_.verticalName; }
    std::string description() const override { return identity_.description; }
    std::string systemIconName() const override { return identity_.systemIconName; }
    std::set<std::string> supportedExtensions() const override { return identity_.supportedExtensions; }
    std::string defaultNamingPattern() const override { return identity_.defaultNamingPattern; }
    std::unique_ptr<BatchPreset> clone() const override {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }

private:
    PresetIdentity identity_;
};

} // namespace tessary::testing
