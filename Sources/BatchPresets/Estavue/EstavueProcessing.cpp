#include "BatchPresets/Estavue/EstavuePreset.h"

#include <stdexcept>

namespace tessary {

// The vertical's pipeline joins in its own step; until then an item fails
// with a plain message instead of writing anything.
std::vector<std::filesystem::path> EstavuePreset::process(const BatchItem&, const ProcessingContext&) {
    throw std::runtime_error("Listing-photo processing is not part of this build yet.");
}

} // namespace tessary
