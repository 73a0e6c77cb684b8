// TIFF: the strip reader (strips decompressed in parallel, rows assembled
// here) over the file libtiff opens, and the header read.

#include "ImageEngine/Core/Codecs/Codecs.h"
#include "Fuzz/FuzzSupport.h"

#include <tiffio.h>

using namespace tessary;

namespace {

// libtiff prints every warning; the decoder reports failures as exceptions.
const bool quiet = [] {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    return true;
}();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)quiet;
    static fuzz::ScratchFile scratch(".tif");
    const auto& file = scratch.write(data, size);
    fuzz::refusing<ImagePipelineError>([&] {
        // Strips are what is tried here: a picture stated larger than a
        // quarter megapixel (a deflated strip may claim one from a few bytes)
        // would make its decoding most of the time per input.
        const auto header = codecs::tiffHeader(file);
        if (header && std::int64_t{header->width} * header->height > (std::int64_t{1} << 18)) return;
        codecs::decodeTIFF(file, codecs::TIFFReader::strips);
    });
    return 0;
}
