// Alone in its object file on purpose: a program that defines its own
// engineEntryPoints() (the programs link the loader, which loads the engines on demand)
// never pulls this one, nor the engines, from the library.
#include "BatchPresets/Registry/EngineEntryPoints.h"

namespace tessary {

const EngineEntryPoints& engineEntryPoints() {
    return linkedEngineEntryPoints();
}

} // namespace tessary
