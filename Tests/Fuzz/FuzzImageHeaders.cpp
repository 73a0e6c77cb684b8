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
    hasHeifBrand(bytes);
    // The first 64 bytes hold every signature looked at (the pipeline reads
    // no more). A file type box's brands may run past them: not checked yet.
    const bool fileTypeBox = size >= 8 && std::memcmp(data + 4, "ftyp", 4) == 0;
    if (size > 64 && !fileTypeBox && imageFormatOfBytes(bytes.first(64)) != format) __builtin_trap();
    const auto file = scratch.write(data, size);
    fuzz::refusing<ImagePipelineError>([&] { codecs::pngHeader(bytes); }, [&] { codecs::jpegHeader(file); },
                                       [&] { codecs::webpHeader(bytes); }, [&] { codecs::targaHeader(bytes); },
                                       [&] { codecs::bmpHeader(bytes); });
    return 0;
}
