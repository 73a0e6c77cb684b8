// The engines module the programs load on first use (see
// Sources/EngineLoader); only this function is exported.
#include "BatchPresets/Registry/EngineEntryPoints.h"

extern "C" __attribute__((visibility("default"))) const tessary::EngineEntryPoints* tessary_engine_entry_points() {
    return &tessary::linkedEngineEntryPoints();
}
