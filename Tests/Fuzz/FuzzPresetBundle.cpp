// Preset files: the JSON bundle reader, then the settings codec applying the
// bundle's pairs to its vertical's preset, strictly and leniently.

#include "BatchCore/Models/PresetStore.h"
#include "Foundation/Support/StrictJSON.h"
#include "BatchPresets/Codec/PresetSettingsCodec.h"
#include "BatchPresets/Registry/Vertical.h"
#include "Fuzz/FuzzSupport.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFile scratch(".json");
    const auto& file = scratch.write(data, size);
    try {
        const ExportablePresetBundle bundle = PresetStore().importPreset(file);
        // The bundle's own vertical; for an id that names none, one vertical
        // chosen by the input, so each input costs one preset's work.
        const Vertical v = Vertical::fromPresetID(bundle.presetID())
                               .value_or(Vertical::allCases[size % Vertical::allCases.size()]);
        const auto lenient = PresetSettingsCodec::makePreset(v, bundle.configuration(), false);
        PresetSettingsCodec::encode(*lenient);
        try {
            PresetSettingsCodec::makePreset(v, bundle.configuration(), true);
        } catch (const PresetSettingsCodec::CodecError&) {
        }
    } catch (const JSONDecodingError&) {
    }
    return 0;
}
