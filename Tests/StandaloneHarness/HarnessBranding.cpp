/*
 * Maps a command-line word to a vertical, and a vertical to the texts, icon name and naming tokens
 * its shell shows. The harness looks up the word first and asks for a branding once it has a
 * vertical.
 */
#include "HarnessBranding.h"

#include "BatchUI/OptionForms/CastwellOptionsForm.h"
#include "BatchUI/OptionForms/EstavueOptionsForm.h"
#include "BatchUI/OptionForms/GridforgeOptionsForm.h"

namespace tessary::harness {

// The match is exact, so "Estavue" or an empty word gives nullopt.
std::optional<Vertical> verticalNamed(std::string_view word) {
    if (word == "estavue") return Vertical::estavue;
    if (word == "gridforge") return Vertical::gridforge;
    if (word == "castwell") return Vertical::castwell;
    return std::nullopt;
}

ui::StandaloneBranding testBranding(Vertical vertical) {
    switch (vertical) {
    case Vertical::gridforge:
        // The values fill the branding by position. Neighbouring ones are plain strings, so two
        // swapped texts would still compile and show up in the wrong place.
        return {QStringLiteral("Gridforge Harness"), QStringLiteral("Game-ready texture sets from photos and scans"),
                QStringLiteral("cube"), QStringLiteral("Drop textures or scans"),
                QStringLiteral("PNG, JPEG, TGA and EXR files, or folders of them"), QStringLiteral("Pack Textures"),
                QStringLiteral("texture"), ui::GridforgeOptionsForm::tokens};
    case Vertical::castwell:
        return {QStringLiteral("Castwell Harness"), QStringLiteral("Episodes cleaned, levelled and tagged"),
                QStringLiteral("waveform"), QStringLiteral("Drop episode recordings"),
                QStringLiteral("WAV, MP3, M4A, FLAC and AIFF files, or folders of them"),
                QStringLiteral("Master Episodes"), QStringLiteral("episode"), ui::CastwellOptionsForm::tokens};
    // Estavue shares its branch with default, so each path through the switch returns a branding.
    case Vertical::estavue:
    default:
        return {QStringLiteral("Estavue Harness"), QStringLiteral("Listing photos, straightened and sized"),
                QStringLiteral("house"), QStringLiteral("Drop listing photos"),
                QStringLiteral("JPEG, HEIC, PNG, TIFF and camera RAW files, or folders of them"),
                QStringLiteral("Process Photos"), QStringLiteral("photo"), ui::EstavueOptionsForm::tokens};
    }
}

} // namespace tessary::harness
