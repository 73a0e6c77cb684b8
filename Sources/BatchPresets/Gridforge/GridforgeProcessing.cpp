#include "BatchPresets/Gridforge/GridforgePreset.h"

#include <stdexcept>

namespace tessary {

// The vertical's pipeline joins in its own step; until then an item fails
// with a plain message instead of writing anything.
std::vector<std::filesystem::path> GridforgePreset::process(const BatchItem&, const ProcessingContext&) {
    throw std::runtime_error("Game-texture processing is not part of this build yet.");
}

} // namespace tessary
