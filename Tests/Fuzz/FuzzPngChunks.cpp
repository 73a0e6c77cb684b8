// PNG chunks: the chunk walk that drops text and Exif chunks, and the
// metadata reading around it.

#include "Foundation/Metadata/MetadataIO.h"
#include "Fuzz/FuzzSupport.h"
#include "Fuzz/LocationRemoval.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = fuzz::bytesOf(data, size);
    fuzz::readAndRemoveLocation(file, [](const RewrittenImage&) {});
    fuzz::refusing<MetadataError>([&] { replaceImageMetadata(file, ImageMetadata{}); });
    return 0;
}
