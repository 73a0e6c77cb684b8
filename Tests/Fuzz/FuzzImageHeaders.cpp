// The header peeks: the format a file's first bytes show (PNG, JPEG, TIFF,
// HEIF brands and the rest), and the sizes the codecs read from a header
// before any decoder sees the file.

#include "Foundation/Support/ImageFormat.h"
#include "ImageEngine/Core/Codecs/Codecs.h"
#include "Fuzz/FuzzSupport.h"

#include <cstring>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFile scratch(".jpg");
    const auto bytes = fuzz::bytesOf(data, size);
    const ImageFormat format = imageFormatOfBytes(bytes);
    imageFormatName(format);
    // The pipeline reads no more than the peek: the leading bytes alone must
    // decide as the whole input does.
    if (size > imageFormatPeekBytes) {
        const auto leading = bytes.first(imageFormatPeekBytes);
        if (imageFormatOfBytes(leading) != format || hasHeifBrand(leading) != hasHeifBrand(bytes)) __builtin_trap();
    }
    const auto file = scratch.write(data, size);
    fuzz::refusing<ImagePipelineError>([&] { codecs::pngHeader(bytes); }, [&] { codecs::jpegHeader(file); },
                                       [&] { codecs::webpHeader(bytes); }, [&] { codecs::targaHeader(bytes); },
                                       [&] { codecs::bmpHeader(bytes); });
    return 0;
}
