#include "BatchPresets/Registry/EngineEntryPoints.h"

#include "BatchPresets/Castwell/CastwellPreset.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchPresets/Planner/OutputPlanner.h"

namespace tessary {

const EngineEntryPoints& linkedEngineEntryPoints() {
    static const EngineEntryPoints table{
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
    };
    return table;
}

} // namespace tessary
