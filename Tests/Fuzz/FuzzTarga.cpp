// TGA: header, colour map, raw and run-length pixel data.

#include "ImageEngine/Core/Codecs/Codecs.h"
#include "Fuzz/FuzzSupport.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = fuzz::bytesOf(data, size);
    try {
        codecs::targaHeader(file);
    } catch (const ImagePipelineError&) {
    }
    try {
        codecs::decodeTarga(file);
    } catch (const ImagePipelineError&) {
    }
    return 0;
}
