// JPEG segment walks: the header length, the end of the primary image, and
// the metadata reading and location removal that walk the segments.

#include "BatchCore/Metadata/MetadataIO.h"
#include "Fuzz/FuzzSupport.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = fuzz::bytesOf(data, size);
    if (const auto header = jpegHeaderLength(file); header && *header > size) __builtin_trap();
    if (const auto end = jpegPrimaryImageEnd(file); end && *end > size) __builtin_trap();
    containsGPSMetadata(file);
    try {
        readImageMetadata(file);
    } catch (const MetadataError&) {
    }
    try {
        const RewrittenImage clean = removeGPSMetadata(file);
        if (clean.tail.size() > size) __builtin_trap();
        containsGPSMetadata(clean.joined());
    } catch (const MetadataError&) {
    }
    return 0;
}
