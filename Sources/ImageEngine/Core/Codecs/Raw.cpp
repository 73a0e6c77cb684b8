// Camera RAW through libraw: demosaiced with the camera's white balance into
// 16-bit sRGB, without automatic brightening (as cameras' own previews are
// not), and left unturned; the file's rotation is reported as an orientation.

#include "ImageEngine/Core/Codecs/Codecs.h"
#include "ImageEngine/Core/Codecs/RawLibraryThreads.h"

#include "Foundation/Support/SRGB.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <memory>

namespace tessary::codecs {
namespace fs = std::filesystem;

namespace {

// Images from dcraw_make_mem_image and dcraw_make_mem_thumb are allocated inside libraw, so they
// must go back through dcraw_clear_mem rather than delete.
struct ImageClear {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

// Callers go on to use the result straight after this call, so they rely on fail not returning.
void check(int result, std::string_view what) {
    if (result != LIBRAW_SUCCESS) fail(fmt::format("{}: {}", what, libraw_strerror(result)));
}

// libraw's flip (0, 3, 5, 6) as an Exif orientation.
int orientationOf(int flip) {
    switch (flip) {
    case 3: return 3;
    // A quarter turn counterclockwise is 5 to libraw but 8 to Exif; 3 and 6 mean the same in both.
    case 5: return 8;
    case 6: return 6;
    default: return 1;
    }
}

} // namespace

Decoded decodeRAW(const fs::path& file) {
    const auto raw = std::make_unique<LibRaw>();
    libraw_output_params_t& params = raw->imgdata.params;
    params.use_camera_wb = 1;
    params.no_auto_bright = 1;
    params.output_bps = 16;
    params.output_color = 1; // sRGB primaries
    // libraw wants the inverse of the exponent here, and the slope of the linear toe in the next
    // entry.
    params.gamm[0] = 1.0 / srgb::kGamma;
    params.gamm[1] = srgb::kLinearSlope;
    // Keeps libraw from turning the pixels itself; with the orientation also reported, a viewer
    // would otherwise rotate them twice.
    params.user_flip = 0;
    check(raw->open_file(file.c_str()), "Not a readable camera RAW image");
    // Judges the dimensions from the header, before unpack and development allocate buffers for
    // them.
    checkSize(raw->imgdata.sizes.width, raw->imgdata.sizes.height);
    // Even lossy camera files spend more than half a bit on each photosite:
    // a file smaller than that has lost its image data (libraw would
    // develop the missing data as a full-size flat picture).
    std::error_code sizeError;
    const auto fileSize = fs::file_size(file, sizeError);
    // Widened first, since the product of two 16-bit sizes can overflow int.
    const std::uint64_t photosites = static_cast<std::uint64_t>(raw->imgdata.sizes.raw_width) * raw->imgdata.sizes.raw_height;
    // Bytes times 16 is twice the bit count: 6000 × 4000 = 24,000,000 photosites need at least
    // 1,500,000 bytes. If the size can't be read, the test is skipped.
    if (!sizeError && fileSize * 16 < photosites)
        fail(fmt::format("Corrupt or truncated camera RAW data: {} bytes cannot hold {} × {} photosites", fileSize, raw->imgdata.sizes.raw_width,
                         raw->imgdata.sizes.raw_height));
    // Must be read before dcraw_process, which replaces sizes.flip with user_flip, here 0, and so
    // loses the file's rotation.
    const int flip = raw->imgdata.sizes.flip;
    {
        const RawLibraryThreads threads;
        check(raw->unpack(), "Corrupt or truncated camera RAW data");
        check(raw->dcraw_process(), "Cannot develop the camera RAW image");
    }
    int error = LIBRAW_SUCCESS;
    const std::unique_ptr<libraw_processed_image_t, ImageClear> developed(raw->dcraw_make_mem_image(&error));
    // A null image with a success code would slip through check and be dereferenced below, so it
    // is turned into an unspecified error.
    if (!developed) check(error == LIBRAW_SUCCESS ? LIBRAW_UNSPECIFIED_ERROR : error, "Cannot develop the camera RAW image");
    if (developed->type != LIBRAW_IMAGE_BITMAP || (developed->colors != 3 && developed->colors != 1) || developed->bits != 16)
        fail("Unexpected developed camera RAW layout");
    const int channels = developed->colors;
    Decoded decoded{Image::uninitialized(developed->width, developed->height, channels, PixelType::float32), orientationOf(flip), false, false};
    const auto* in = reinterpret_cast<const std::uint16_t*>(developed->data);
    auto out = decoded.image.samples<float>();
    // Maps 0 to 0.0 and 65535 to 1.0; the values stay encoded with the curve set in gamm.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(in[i]) * (1.0f / 65535.0f);
    return decoded;
}

std::optional<Decoded> decodeRAWPreview(const fs::path& file, int atLeast) {
    const auto raw = std::make_unique<LibRaw>();
    raw->imgdata.params.user_flip = 0;
    if (raw->open_file(file.c_str()) != LIBRAW_SUCCESS) return std::nullopt;
    const libraw_thumbnail_t& stored = raw->imgdata.thumbnail;
    // Compares the longer edge before unpacking: for atLeast 1024, a 1616 × 1080 preview goes on
    // and a 160 × 120 one is turned down.
    if (std::max<int>(stored.twidth, stored.theight) < atLeast) return std::nullopt;
    if (raw->unpack_thumb() != LIBRAW_SUCCESS) return std::nullopt;
    int error = LIBRAW_SUCCESS;
    const std::unique_ptr<libraw_processed_image_t, ImageClear> preview(raw->dcraw_make_mem_thumb(&error));
    if (!preview || error != LIBRAW_SUCCESS) return std::nullopt;
    // Nothing has been developed here, so flip still holds the file's own value.
    const int orientation = orientationOf(raw->imgdata.sizes.flip);
    if (preview->type == LIBRAW_IMAGE_JPEG) {
        Decoded decoded = decodeJPEG({reinterpret_cast<const std::byte*>(preview->data), preview->data_size}, DecodeOptions{atLeast});
        // The camera file's rotation wins over whatever orientation the JPEG decoder reported.
        decoded.orientation = orientation;
        return decoded;
    }
    if (preview->type != LIBRAW_IMAGE_BITMAP || preview->bits != 8 || (preview->colors != 3 && preview->colors != 1)) return std::nullopt;
    const std::size_t bytes = static_cast<std::size_t>(preview->width) * preview->height * preview->colors;
    // Guards the memcpy below, which would read past the end of a preview shorter than its
    // dimensions claim.
    if (preview->width < 1 || preview->height < 1 || preview->data_size < bytes) return std::nullopt;
    checkSize(preview->width, preview->height);
    Decoded decoded{Image::uninitialized(preview->width, preview->height, preview->colors), orientation, false, false};
    std::memcpy(decoded.image.data().data(), preview->data, bytes);
    return decoded;
}

// Opens the file without unpacking any pixels; a file libraw can't open, or one with an empty
// size, gives nullopt instead of an error.
std::optional<Header> rawHeader(const fs::path& file) {
    const auto raw = std::make_unique<LibRaw>();
    raw->imgdata.params.user_flip = 0;
    if (raw->open_file(file.c_str()) != LIBRAW_SUCCESS) return std::nullopt;
    const Header header{raw->imgdata.sizes.iwidth, raw->imgdata.sizes.iheight};
    if (header.width < 1 || header.height < 1) return std::nullopt;
    return header;
}

} // namespace tessary::codecs
