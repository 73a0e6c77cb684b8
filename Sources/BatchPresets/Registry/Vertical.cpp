/*
 * Translates between the text that names a vertical and the enum value, and from that value to its
 * keyword, display name, id and default preset. Ids and display names come from constants of the
 * preset classes, while keywords and aliases are written out here. In the switches the last case
 * breaks to the return below, so every path gives a result.
 */
#include "BatchPresets/Registry/Vertical.h"

#include "BatchPresets/Castwell/CastwellPreset.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchPresets/Support/SettingsText.h"
#include "Foundation/Support/EnumCases.h"


namespace tessary {

std::optional<Vertical> Vertical::fromName(std::string_view name) {
    // Just the typed word is lower-cased, so an alias holding a capital would never match.
    // "Podcast" finds castwell; " pod" with its leading space finds nothing.
    const std::string word = settings_text::asciiLowercased(name);
    struct Alias {
        Value vertical;
        std::string_view word;
    };
    // The preset ids are spelled out here apart from the constants that presetID() returns, so an
    // id changed there needs changing here too.
    static constexpr Alias aliases[] = {
        {estavue, "estavue"},    {estavue, "listing"},      {estavue, "realestate"},
        {estavue, "real-estate"}, {estavue, "photos"},      {estavue, "com.quillon.estavuepro"},
        {gridforge, "texture"},  {gridforge, "textures"},   {gridforge, "gridforge"},
        {gridforge, "tex"},      {gridforge, "game"},       {gridforge, "com.quillon.gridforge"},
        {castwell, "castwell"},  {castwell, "pod"},         {castwell, "podcast"},
        {castwell, "audio"},     {castwell, "com.quillon.castwell"},
    };
    for (const Alias& alias : aliases)
        if (word == alias.word) return Vertical(alias.vertical);
    return std::nullopt;
}

std::optional<Vertical> Vertical::fromPresetID(std::string_view presetID) {
    // Compares with what presetID() returns, so the two directions cannot disagree; unlike
    // fromName, case matters.
    for (const Value value : allCases)
        if (Vertical(value).presetID() == presetID) return Vertical(value);
    return std::nullopt;
}

std::optional<Vertical> Vertical::fromRawValue(std::string_view rawValue) {
    return caseWithRawValue<Vertical>(rawValue);
}

std::string_view Vertical::rawValue() const {
    switch (value_) {
    case estavue: return "estavue";
    // The keyword differs from the enumerator: "gridforge" is accepted by fromName but is not a
    // raw value.
    case gridforge: return "texture";
    case castwell: break;
    }
    return "castwell";
}

std::string_view Vertical::displayName() const {
    switch (value_) {
    case estavue: return EstavuePreset::presetDisplayName;
    case gridforge: return GridforgePreset::presetDisplayName;
    case castwell: break;
    }
    return CastwellPreset::presetDisplayName;
}

std::string_view Vertical::presetID() const {
    switch (value_) {
    case estavue: return EstavuePreset::presetID;
    case gridforge: return GridforgePreset::presetID;
    case castwell: break;
    }
    return CastwellPreset::presetID;
}

std::unique_ptr<BatchPreset> Vertical::defaultPreset() const {
    switch (value_) {
    case estavue: return std::make_unique<EstavuePreset>();
    case gridforge: return std::make_unique<GridforgePreset>();
    case castwell: break;
    }
    return std::make_unique<CastwellPreset>();
}

} // namespace tessary
