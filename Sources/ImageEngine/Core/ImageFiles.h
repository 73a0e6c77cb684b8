#pragma once

// Decoding and encoding image files: the one place that talks to the image
// library. Nothing of the library shows here.

#include "BatchCore/Metadata/ImageMetadata.h"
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
    std::string format;   // the image library's format name ("jpeg", "png", "heif", ...)
};

// The first image of the file; none when it is missing or no readable image.
std::optional<Decoded> decode(const std::filesystem::path& file);

// The pixels turned upright for an Exif orientation (1 to 8; others leave
// the image as it is). Properties and profile are kept.
Image upright(Image image, int orientation);

struct EncodeSettings {
    std::string format;             // "jpeg", "png", "heif", "tiff", or another writer's name
    SampleDepth depth = SampleDepth::uint8;
    std::optional<double> quality;  // 0 to 1, for lossy formats
    const ImageMetadata* metadata = nullptr; // written as the file's only metadata
};

// The format name for a destination's extension: png, heif, tiff, else jpeg.
std::string formatForExtension(const std::filesystem::path& destination);
// True when the image library can write that format.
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
