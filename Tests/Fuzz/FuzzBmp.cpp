// BMP: file and info headers, bit masks, palette and rows.

#include "ImageEngine/Core/Codecs/Codecs.h"
#include "Fuzz/FuzzSupport.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = fuzz::bytesOf(data, size);
    fuzz::refusing<ImagePipelineError>([&] { codecs::bmpHeader(file); }, [&] { codecs::decodeBMP(file); });
    return 0;
}
