#pragma once

// The metadata paths every container's stripping goes through, run over one
// input: the location check, the reader, and the location removal with a
// second look at what it wrote.

#include <span>

#include "Foundation/Metadata/MetadataIO.h"
#include "Fuzz/FuzzSupport.h"

namespace tessary::fuzz {

// `checkRemoval` sees every removal that succeeded, before the second look.
template <typename Check>
void readAndRemoveLocation(std::span<const std::byte> file, Check checkRemoval) {
    containsGPSMetadata(file);
    refusing<MetadataError>([&] { readImageMetadata(file); },
                            [&] {
                                const RewrittenImage clean = removeGPSMetadata(file);
                                checkRemoval(clean);
                                containsGPSMetadata(clean.joined());
                            });
}

} // namespace tessary::fuzz
