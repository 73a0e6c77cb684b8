#pragma once

// Decoding and encoding image files: the one place that talks to the codec
// libraries (in Codecs/, one file per format). Nothing of them shows here.

#include "Foundation/Metadata/ImageMetadata.h"
#include "Foundation/Support/MemoryBudget.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/Image.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessary::image_files {

struct Decoded {
    Image image;          // pixels as stored (not turned), straight alpha, sRGB-encoded, with the ICC profile
    int orientation = 1;  // the orientation the pixels need, 1 to 8
    std::string format;   // "jpeg", "png", "tiff", "webp", "heif", "openexr" or "raw"
    int fileWidth = 0;    // the picture's size in the file, before any reduction on loading
    int fileHeight = 0;
    int scaleEighths = 8; // the decoded size in eighths of the file's (8: full size)
    // The process's memory budget taken for decoding it and its working
    // copies, given back when this is freed.
    MemoryBudget::Reservation memory;
};

// The first image of the file. A missing, unreadable, truncated or corrupt
// file, or one whose header claims more pixels than any image may have,
// throws ImageDecodeError whose text names the file and the reason. Before
// decoding, the memory its header states is taken from the process's
// budget (MemoryBudget::shared()), waiting while other decodes hold it; a
// file that alone needs more than the budget throws MemoryBudgetExceeded,
// which no caller turns into "no image".
// With `reduceToAtLeast` the decoder may deliver the picture reduced by a
// power of two (JPEG's DCT scaling) while its longer side stays at least
// that long.
Decoded read(const std::filesystem::path& file, int reduceToAtLeast = 0);
// With a minimum width and height (as stored, not turned) a JPEG decodes at
// the smallest of the scales 1/8 to 8/8 whose sides stay at least those;
// other formats decode whole.
Decoded readAtLeast(const std::filesystem::path& file, int minWidth, int minHeight);
// The same, none instead of the error.
std::optional<Decoded> decode(const std::filesystem::path& file);

struct PixelSize {
    int width = 0;
    int height = 0;
};
// The picture's size from the file's header alone, without decoding the
// pixels; none when it is no readable image.
std::optional<PixelSize> readPixelSize(const std::filesystem::path& file);

// The pixels turned upright for an Exif orientation (1 to 8; others leave
// the image as it is). Properties and profile are kept.
Image upright(Image image, int orientation);

struct EncodeSettings {
    std::string format;             // "jpeg", "png", "heif", "avif", "tiff", or another writer's name
    SampleDepth depth = SampleDepth::uint8;
    std::optional<double> quality;  // 0 to 1, for lossy formats
    const ImageMetadata* metadata = nullptr; // written as the file's only metadata
};

// The format name for a destination's extension: png, heif, avif (HEIF
// coded with AV1), tiff, else jpeg.
std::string formatForExtension(const std::filesystem::path& destination);
// True when that format can be written.
bool canEncode(const std::string& format);

// Writes the image to `file` (created or truncated). Throws
// ImagePipelineError whose text is the reason alone (callers name the file).
void encode(const Image& image, const std::filesystem::path& file, const EncodeSettings& settings);
// The encoded file in memory. Throws ImagePipelineError.
std::vector<std::byte> encodeToMemory(const Image& image, const EncodeSettings& settings);

// Re-encodes whole files for the metadata stripper: pixels as stored, the
// same format, the given metadata, lossy formats at the given quality.
std::shared_ptr<const EXIFStripper::Reencoder> reencoder();

} // namespace tessary::image_files
