// PNG chunks: the chunk walk that drops text and Exif chunks, and the
// metadata reading around it.

#include "Foundation/Metadata/MetadataIO.h"
#include "Fuzz/FuzzSupport.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = fuzz::bytesOf(data, size);
    containsGPSMetadata(file);
    try {
        readImageMetadata(file);
    } catch (const MetadataError&) {
    }
    try {
        const RewrittenImage clean = removeGPSMetadata(file);
        containsGPSMetadata(clean.joined());
    } catch (const MetadataError&) {
    }
    try {
        replaceImageMetadata(file, ImageMetadata{});
    } catch (const MetadataError&) {
    }
    return 0;
}
