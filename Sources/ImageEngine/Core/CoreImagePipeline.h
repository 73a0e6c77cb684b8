#pragma once

// Image file input and output for the photo and texture engines: load a photo
// upright, scale it down to fit, encode JPEG bytes, write a file whose
// container follows its extension, and set a metadata record upright.
//
// Everything runs on the processor; there is no rendering context to share.
// The class holds no state: `shared()` exists so every caller goes through
// one object, and every operation may run on many threads at once.

#include "Foundation/Metadata/EXIFStripper.h"
#include "Foundation/Metadata/ImageMetadata.h"
#include "ImageEngine/Core/Image.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tessary {

// Bits per sample written to a file. Containers that cannot hold the depth
// asked for get the nearest they can (JPEG and HEIF: 8 bits; PNG: 8 or 16).
enum class SampleDepth {
    uint8,
    uint16,
    float16,
    float32,
};

// A folder that cannot be made or a file that cannot be written; what() is
// the text shown for the failed item.
class ImagePipelineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that cannot be decoded: what() names the file, reason() is the
// decoder's own account ("Corrupt or truncated JPEG data: ...", "The file is
// empty") for callers that name the file their own way.
class ImageDecodeError : public ImagePipelineError {
public:
    ImageDecodeError(const std::string& message, std::string reason)
        : ImagePipelineError(message), reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

// A picture's sides in pixels.
struct PictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize&) const = default;
};

class CoreImagePipeline {
public:
    static const CoreImagePipeline& shared();
    CoreImagePipeline() = default;

    // The file's first image, turned upright by its orientation tag, with the
    // file's metadata as its properties and its colour profile; none when the
    // file is missing, unreadable or no image. Linear-light sources (EXR, HDR)
    // are converted to sRGB encoding. See Image.h for channels and storage.
    std::optional<Image> loadImage(const std::filesystem::path& file) const;
    // The same, but a file that cannot be loaded (missing, no image, truncated
    // or corrupt, a header claiming more pixels than an image may have)
    // throws ImageDecodeError whose text names the file and the reason.
    // With a maxDimension above 0 the result is scaledToFit(image,
    // maxDimension); a JPEG then decodes at a half, quarter or eighth of its
    // size first (DCT scaling) while that stays at least maxDimension long,
    // which saves most of the decoding and resampling of a large photo.
    Image readImage(const std::filesystem::path& file, double maxDimension = 0) const;

    // A photo as readImage loads it (upright, metadata, profile), decoded
    // reduced where the decoder can do it cheaply: `atLeast` is given the
    // upright size at full resolution and answers the upright size the
    // pixels must keep; a JPEG then decodes at the smallest scale of 1/8 to
    // 8/8 (DCT scaling) whose sides stay at least that. No resize follows:
    // the caller makes the exact size once it has done its work. Other
    // formats load whole. Throws as readImage.
    struct ReducedImage {
        Image image;
        PictureSize fullSize;  // upright, at full resolution
        int scaleEighths = 8;  // 8: decoded whole
    };
    ReducedImage readImageAtLeast(const std::filesystem::path& file,
                                  const std::function<PictureSize(PictureSize fullSize)>& atLeast) const;

    // The sides scaledToFit gives a picture of `size` (itself when it fits).
    static PictureSize fittedSize(PictureSize size, double maxDimension);

    // The image itself when its longer side is at most maxDimension (never
    // enlarged); else a Lanczos-scaled copy whose sides are the old ones ×
    // maxDimension / longer side, each rounded to nearest with halves away
    // from zero (6000 × 4000 at 2048 gives 2048 × 1365).
    Image scaledToFit(const Image& image, double maxDimension) const;
    Image scaledToFit(Image&& image, double maxDimension) const;

    // A JPEG file in memory at quality 0…1, carrying `properties` (the
    // image's own when none) passed through uprightProperties, and the
    // image's colour profile. None when encoding fails.
    std::optional<std::vector<std::byte>> jpegData(const Image& image, double quality,
                                                   const std::optional<ImageMetadata>& properties = std::nullopt) const;
    // The same, but a failure throws ImagePipelineError with its cause.
    std::vector<std::byte> jpegBytes(const Image& image, double quality,
                                     const std::optional<ImageMetadata>& properties = std::nullopt) const;

    // Writes the image to `destination`, creating missing folders first. The
    // container follows the lower-cased extension: "png" PNG, "heic"/"heif"
    // HEIF (HEVC-coded), "avif" AVIF (AV1-coded; an error when no AV1 encoder
    // is installed), "tiff"/"tif" TIFF, anything else (also none) JPEG.
    // Quality (0…1) applies to JPEG, HEIF and AVIF only. Metadata: `properties` (the image's own
    // when none) through uprightProperties; the colour profile is embedded.
    // The file is written beside the destination and renamed into place, so
    // a failure leaves any earlier file whole. Throws ImagePipelineError.
    void write(const Image& image, const std::filesystem::path& destination, SampleDepth depth, double quality,
               const std::optional<ImageMetadata>& properties = std::nullopt) const;

    // The image as delivered files carry it, in sRGB: pixels converted from
    // the colour space its profile describes (wide-gamut RGB, grey, any ICC
    // profile) and tagged with the sRGB profile. Without a profile, a photo
    // whose Exif says Adobe RGB (colour space uncalibrated, interoperability
    // index "R03", as cameras write it) is converted from Adobe RGB; other
    // untagged photos are sRGB already. An sRGB image costs nothing and
    // keeps its tag; a profile that cannot be used is dropped.
    Image inSRGB(Image image) const;

    // Orientation 1 at the top level (added when missing) and in the TIFF
    // block when there is one (none is created); the top-level pixel sizes
    // removed; everything else, GPS included, unchanged.
    static ImageMetadata uprightProperties(ImageMetadata properties);

    // The re-encoder for EXIFStripper, for containers whose metadata cannot
    // be rewritten in place.
    static std::shared_ptr<const EXIFStripper::Reencoder> stripReencoder();
};

} // namespace tessary
