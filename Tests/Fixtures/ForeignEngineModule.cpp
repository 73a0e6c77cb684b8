// An engines module from another build of the program: its entry-point table
// has another version, so the program must refuse it before using it.
#include "BatchPresets/Registry/EngineEntryPoints.h"

extern "C" __attribute__((visibility("default"))) const tessary::EngineEntryPoints* tessary_engine_entry_points() {
    static const tessary::EngineEntryPoints table{tessary::kEngineEntryPointsVersion + 1};
    return &table;
}
