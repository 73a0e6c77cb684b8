#include "BatchPresets/Castwell/CastwellPreset.h"

#include <stdexcept>

namespace tessary {

// The vertical's pipeline joins in its own step; until then an item fails
// with a plain message instead of writing anything.
std::vector<std::filesystem::path> CastwellPreset::process(const BatchItem&, const ProcessingContext&) {
    throw std::runtime_error("Podcast processing is not part of this build yet.");
}

} // namespace tessary
