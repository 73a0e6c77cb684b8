/*
 * Turns a camera RAW file into an RGB image at a chosen exposure. A file passes the extension
 * check, is decoded by libraw into linear 16-bit samples, and then goes through a 65536-entry
 * lookup table that applies the exposure scale and the sRGB curve together. Rows are converted in
 * parallel bands that share the read-only table and write separate rows of the output. Failures
 * inside libraw end in an empty result, while unreadable metadata only leaves the properties
 * sparse.
 */
#include "ImageEngine/Photo/RawDevelopment.h"

#include "Foundation/Metadata/MetadataIO.h"
#include "Foundation/Support/SRGB.h"
#include "Foundation/Support/System.h"
#include "Foundation/Support/Text.h"
#include "ImageEngine/Core/Codecs/RawLibraryThreads.h"
#include "ImageEngine/Core/ParallelBands.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace tessary::RawDevelopment {
namespace fs = std::filesystem;

namespace {

// Memory from dcraw_make_mem_image must go back through libraw's own dcraw_clear_mem, not delete.
// It does not belong to the LibRaw object, so the image may outlive the decoder.
struct ProcessedImageFree {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};
using ProcessedImage = std::unique_ptr<libraw_processed_image_t, ProcessedImageFree>;

// The negated test sends NaN to 0 along with zero and negatives. NaN arises when a hugely negative
// stops value makes the scale infinite and sample 0 is multiplied by it.
float srgbEncoded(double linear) {
    if (!(linear > 0.0)) return 0.0f;
    if (linear >= 1.0) return 1.0f;
    return static_cast<float>(srgb::toEncoded(linear));
}

// Linear 16-bit sample → sRGB-encoded value after the exposure scale.
std::vector<float> encodingTable(double scale) {
    // One entry per possible 16-bit sample, so lookups need no bounds check. With stops = 1 the
    // scale is 0.5, and sample 65535 becomes the encoding of linear 0.5.
    std::vector<float> table(65536);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = srgbEncoded(static_cast<double>(i) / 65535.0 * scale);
    return table;
}

ProcessedImage developLinear(const fs::path& file) {
    // LibRaw holds several hundred kilobytes of state: never on the stack.
    auto raw = std::make_unique<LibRaw>(0u);
    auto& params = raw->imgdata.params;
    params.output_bps = 16;
    // A power and slope of 1 keep the output linear; the later multiplication is a true exposure
    // change only on linear samples.
    params.gamm[0] = 1.0;
    params.gamm[1] = 1.0;
    params.no_auto_bright = 1;
    params.use_camera_wb = 1;
    params.output_color = 1; // sRGB primaries
    params.highlight = 0;    // clip: blown areas stay white rather than tinted
    // libraw otherwise lowers the white level to the brightest value found,
    // which brightens frames that are not clipped: the darker frame must keep
    // the camera's own scale.
    params.adjust_maximum_thr = 0.0f;
    if (raw->open_file(file.c_str()) != LIBRAW_SUCCESS) return nullptr;
    {
        const codecs::RawLibraryThreads threads;
        if (raw->unpack() != LIBRAW_SUCCESS) return nullptr;
        if (raw->dcraw_process() != LIBRAW_SUCCESS) return nullptr;
    }
    int error = LIBRAW_SUCCESS;
    ProcessedImage image(raw->dcraw_make_mem_image(&error));
    if (!image || error != LIBRAW_SUCCESS) return nullptr;
    // Grey files yield one channel and are accepted; convert handles just these two layouts.
    if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 16 || (image->colors != 3 && image->colors != 1)) return nullptr;
    // Guards the row copies in convert against reading past the buffer: 6000 × 4000 with 3 colours
    // needs 144,000,000 bytes.
    const std::size_t expected = static_cast<std::size_t>(image->width) * image->height * image->colors * 2u;
    if (image->width == 0 || image->height == 0 || image->data_size < expected) return nullptr;
    return image;
}

template <class T> void convert(const libraw_processed_image_t& developed, const std::vector<float>& table, Image& out) {
    const int width = developed.width;
    const int height = developed.height;
    const int colors = developed.colors;
    // About 64 rows per band: 4000 rows give 62 bands, and fewer than 128 rows give one.
    const int bands = std::clamp(height / 64, 1, 256);
    forEachPiece(bands, activeProcessorCount(), [&](int band) {
        // Each band ends where the next begins, so every row is written exactly once even when the
        // height does not divide evenly.
        const int first = static_cast<int>(static_cast<std::int64_t>(height) * band / bands);
        const int last = static_cast<int>(static_cast<std::int64_t>(height) * (band + 1) / bands);
        std::vector<std::uint16_t> samples(static_cast<std::size_t>(width) * static_cast<std::size_t>(colors));
        for (int y = first; y < last; ++y) {
            // The buffer's bytes need not be aligned for 16-bit reads.
            std::memcpy(samples.data(), developed.data + static_cast<std::size_t>(y) * samples.size() * 2u, samples.size() * 2u);
            auto row = out.row<T>(y);
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    // A single-channel sample is repeated into red, green and blue.
                    const float v = table[samples[static_cast<std::size_t>(x * colors + (colors == 3 ? c : 0))]];
                    if constexpr (std::is_same_v<T, float>) row[static_cast<std::size_t>(x * 3 + c)] = v;
                    else row[static_cast<std::size_t>(x * 3 + c)] = static_cast<std::uint8_t>(v * 255.0f + 0.5f);
                }
            }
        }
    });
}

} // namespace

bool isRawFile(const fs::path& file) {
    const std::string extension = file.extension().string();
    // Covers a missing extension and a lone dot, so substr(1) below always leaves at least one
    // character.
    if (extension.size() < 2) return false;
    const std::string lower = asciiLowercase(std::string_view(extension).substr(1));
    return std::find(rawExtensions.begin(), rawExtensions.end(), lower) != rawExtensions.end();
}

std::optional<Image> develop(const fs::path& file, float stops, PixelType type) {
    if (!isRawFile(file) || !std::isfinite(stops)) return std::nullopt;
    ProcessedImage developed;
    try {
        developed = developLinear(file);
    } catch (const std::exception&) {
        // libraw reports broken files and exhausted memory by throwing.
        return std::nullopt;
    }
    if (!developed) return std::nullopt;

    const std::vector<float> table = encodingTable(std::exp2(-static_cast<double>(stops)));
    // Leaving the pixels uninitialized is sound because convert fills all three channels of every
    // row.
    Image image = Image::uninitialized(developed->width, developed->height, 3, type);
    if (type == PixelType::float32) convert<float>(*developed, table, image);
    else convert<std::uint8_t>(*developed, table, image);
    // Frees the large 16-bit buffer before the metadata is read.
    developed.reset();

    ImageMetadata metadata;
    try {
        metadata = readImageMetadata(file);
    } catch (const MetadataError&) {
        // A RAW file whose metadata cannot be read still develops.
    }
    // The size comes from the developed pixels, replacing whatever the file's metadata stated.
    metadata.pixelWidth = image.width();
    metadata.pixelHeight = image.height();
    image.properties = std::move(metadata);
    return image;
}

} // namespace tessary::RawDevelopment
