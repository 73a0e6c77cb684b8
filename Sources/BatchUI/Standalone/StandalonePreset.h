#pragma once
#include <memory>
#include <typeinfo>
#include <utility>

#include "BatchCore/Models/PresetProtocol.h"
#include "BatchPresets/Codec/PresetSettingsCodec.h"
#include "BatchUI/OptionForms/PresetBinding.h"

namespace tessary::ui {

// The shell's one preset, behind the preset interface: the view model works
// on any preset type, and the typed holder below gives the option panes the
// binding of the real type. Every assignment, and every edit through the
// binding, sends the binding's changed().
class StandalonePreset {
public:
    virtual ~StandalonePreset() = default;
    virtual const BatchPreset& value() const = 0;
    // Whether `preset` is of exactly the holder's type.
    virtual bool accepts(const BatchPreset& preset) const = 0;
    // Takes a copy of `preset` when accepts() it; otherwise changes nothing
    // and returns false.
    virtual bool assign(const BatchPreset& preset) = 0;
    // The current preset with the pairs applied leniently (pairs that name no
    // option or do not parse are skipped); a plain copy for a preset type the
    // settings codec does not know.
    virtual std::unique_ptr<BatchPreset> applying(const PresetSettingsCodec::Settings& settings) const = 0;
    virtual BindingSignals& changes() = 0;
};

template <class P>
class TypedStandalonePreset final : public StandalonePreset {
public:
    explicit TypedStandalonePreset(P initial) : binding_(std::move(initial)) {}

    const P& typedValue() const { return binding_.value(); }
    ValueBinding<P>& binding() { return binding_; }

    const BatchPreset& value() const override { return binding_.value(); }
    bool accepts(const BatchPreset& preset) const override { return typeid(preset) == typeid(P); }
    bool assign(const BatchPreset& preset) override {
        if (!accepts(preset)) return false;
        binding_.set(static_cast<const P&>(preset));
        return true;
    }
    std::unique_ptr<BatchPreset> applying(const PresetSettingsCodec::Settings& settings) const override {
        auto copy = std::make_unique<P>(binding_.value());
        if constexpr (requires(P& p) { PresetSettingsCodec::apply(settings, p, false); })
            PresetSettingsCodec::apply(settings, *copy, false);
        return copy;
    }
    BindingSignals& changes() override { return binding_; }

private:
    ValueBinding<P> binding_;
};

} // namespace tessary::ui
