// TGA: header, colour map, raw and run-length pixel data.

#include "ImageEngine/Core/Codecs/Codecs.h"
#include "Fuzz/FuzzSupport.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = fuzz::bytesOf(data, size);
    fuzz::refusing<ImagePipelineError>([&] { codecs::targaHeader(file); }, [&] { codecs::decodeTarga(file); });
    return 0;
}
