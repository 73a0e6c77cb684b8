/*
 * Accepts items by extension, lower-cased again since the public field can be reassigned.
 */
#include "BatchCore/Models/PresetProtocol.h"

#include "Foundation/Support/Text.h"

namespace tessary {

bool BatchPreset::canProcess(const BatchItem& item) const {
    return supportedExtensions().contains(asciiLowercase(item.fileExtension));
}

} // namespace tessary
