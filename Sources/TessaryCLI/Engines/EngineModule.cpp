// The engines module the `tessary` program loads on first use (see
// EngineLoader.cpp); only this function is exported.
#include "BatchPresets/Registry/EngineEntryPoints.h"

extern "C" __attribute__((visibility("default"))) const tessary::EngineEntryPoints* tessary_engine_entry_points() {
    return &tessary::linkedEngineEntryPoints();
}
