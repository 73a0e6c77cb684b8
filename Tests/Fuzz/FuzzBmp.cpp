// BMP: file and info headers, bit masks, palette and rows.

#include "ImageEngine/Core/Codecs/Codecs.h"
#include "Fuzz/FuzzSupport.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = fuzz::bytesOf(data, size);
    try {
        codecs::bmpHeader(file);
    } catch (const ImagePipelineError&) {
    }
    try {
        codecs::decodeBMP(file);
    } catch (const ImagePipelineError&) {
    }
    return 0;
}
