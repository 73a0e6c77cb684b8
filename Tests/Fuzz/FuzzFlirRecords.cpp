// FLIR record files split over JPEG APP1 segments: finding and blanking the
// camera's position record.

#include "Foundation/Metadata/MetadataIO.h"
#include "Fuzz/FuzzSupport.h"

#include <cstdio>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = fuzz::bytesOf(data, size);
    containsGPSMetadata(file);
    try {
        const RewrittenImage clean = removeGPSMetadata(file);
        // A removal that reports success must leave no location behind.
        if (containsGPSMetadata(clean.joined())) {
            std::fputs("location left after a successful removal\n", stderr);
            std::abort();
        }
    } catch (const MetadataError&) {
    }
    return 0;
}
