#include "BatchPresets/Registry/EngineEntryPoints.h"

#include "BatchPresets/Castwell/CastwellPreset.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchPresets/Planner/OutputPlanner.h"
#include "ImageEngine/Photo/BracketMerger.h"

namespace tessary {

const EngineEntryPoints& linkedEngineEntryPoints() {
    static const EngineEntryPoints table{
        kEngineEntryPointsVersion,
        [](EstavuePreset& preset, const BatchItem& item, const ProcessingContext& context) {
            return preset.processWithEngines(item, context);
        },
        [](GridforgePreset& preset, const BatchItem& item, const ProcessingContext& context) {
            return preset.processWithEngines(item, context);
        },
        [](CastwellPreset& preset, const BatchItem& item, const ProcessingContext& context) {
            return preset.processWithEngines(item, context);
        },
        &OutputPlanner::plan,
        [](const std::filesystem::path& photo) -> std::optional<CaptureTiming> {
            const auto shot = BracketMerger::shot(photo);
            if (!shot || !shot->time || !shot->exposureValue) return std::nullopt;
            return CaptureTiming{*shot->time, shot->exposureTime};
        },
    };
    return table;
}

} // namespace tessary
