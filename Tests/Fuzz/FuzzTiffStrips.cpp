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
    fuzz::refusing<ImagePipelineError>([&] { codecs::tiffHeader(file); },
                                       [&] { codecs::decodeTIFF(file, codecs::TIFFReader::strips); });
    return 0;
}
