/*
 * Loads pictures upright together with their metadata, scales them to a limit, converts them to
 * sRGB and writes them out. Reading decodes the file, reads its metadata separately, settles on
 * one orientation from the two, turns the pixels and only then resamples. Writing first derives
 * metadata that matches the upright pixels and the size written, then hands both to the encoder.
 * Loaded properties keep the orientation the file had, so a writer must pass them through
 * uprightProperties or the picture would be turned twice.
 */
#include "ImageEngine/Core/CoreImagePipeline.h"

#include "Foundation/Metadata/MetadataIO.h"
#include "Foundation/Support/AtomicFile.h"
#include "ImageEngine/Core/Codecs/Codecs.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "ImageEngine/Core/Resampler.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <system_error>

namespace tessary {
namespace fs = std::filesystem;

namespace {

// The metadata a writer puts into the file: upright, and with the Exif
// pixel sizes (when the block has them) telling the size actually written.
ImageMetadata metadataForWriting(const Image& image, const std::optional<ImageMetadata>& properties) {
    // Properties passed in replace those of the image completely; the two are not merged.
    ImageMetadata metadata = CoreImagePipeline::uprightProperties(properties ? *properties : image.properties);
    if (metadata.exif) {
        if (metadata.exif->contains("PixelXDimension"))
            metadata.exif->set("PixelXDimension", MetadataValue::integer(image.width(), MetadataType::longInteger));
        if (metadata.exif->contains("PixelYDimension"))
            metadata.exif->set("PixelYDimension", MetadataValue::integer(image.height(), MetadataType::longInteger));
    }
    return metadata;
}

// Rounds to the nearest pixel but never to zero: a side of 2 at scale 0.1 gives 0.2, rounds to 0
// and is raised to 1.
int sideAfterScale(int side, double scale) {
    return std::max(1, static_cast<int>(std::round(static_cast<double>(side) * scale)));
}

} // namespace

const CoreImagePipeline& CoreImagePipeline::shared() {
    static const CoreImagePipeline pipeline;
    return pipeline;
}

// Only an ImagePipelineError turns into an empty result; other exceptions still reach the caller.
std::optional<Image> CoreImagePipeline::loadImage(const fs::path& file) const {
    try {
        return readImage(file);
    } catch (const ImagePipelineError&) {
        return std::nullopt;
    }
}

namespace {

ImageMetadata metadataOf(const fs::path& file) {
    try {
        return readImageMetadata(file);
    } catch (const MetadataError&) {
        return {}; // formats without readable metadata load with none
    }
}

// The metadata given the file's size, and the orientation its pixels need.
int takeOrientation(const image_files::Decoded& decoded, ImageMetadata& metadata) {
    // These are the sizes as stored, before turning, even when the decoder delivered reduced
    // pixels.
    metadata.pixelWidth = decoded.fileWidth;
    metadata.pixelHeight = decoded.fileHeight;
    // An orientation other than 1 from the decoder wins over the tag. The tag counts only when it
    // lies between 2 and 8, so a value of 0 or 9 leaves the pixels as they are.
    int orientation = decoded.orientation;
    // HEIF readers apply the container's own rotation; its Exif tag must not
    // turn the pixels a second time.
    if (orientation == 1 && decoded.format != "heif" && metadata.orientation && *metadata.orientation >= 2 && *metadata.orientation <= 8)
        orientation = static_cast<int>(*metadata.orientation);
    if (!metadata.orientation && orientation != 1) metadata.orientation = orientation;
    return orientation;
}

// Moves the pixels out of decoded, so callers may afterwards use only its plain fields, such as
// the file sizes.
Image uprightWithMetadata(image_files::Decoded& decoded, int orientation, ImageMetadata metadata) {
    Image image = std::move(decoded.image);
    // Grey becomes RGB and grey with alpha becomes RGBA: 1 channel turns into 3, and 2 into 4. The
    // sample type stays the same.
    if (image.channels() <= 2) image = std::move(image).converted(image.channels() + 2, image.pixelType());
    image = image_files::upright(std::move(image), orientation);
    image.properties = std::move(metadata);
    return image;
}

// Orientations 5 to 8 exchange the axes: a file stored as 4000 by 3000 with orientation 6 is 3000
// by 4000 when upright.
bool turns(int orientation) { return orientation >= 5 && orientation <= 8; }

} // namespace

// A limit of zero or less means full size. Otherwise the longest side is brought down to the
// limit, and smaller pictures are not enlarged.
Image CoreImagePipeline::readImage(const fs::path& file, double maxDimension) const {
    const bool fit = maxDimension > 0;
    // The limit is rounded up so that the decoder is not asked for less than needed: 99.5 asks for
    // 100. From 1.0e9 on, 0 is passed as for no limit, which keeps the cast within the range of
    // int.
    image_files::Decoded decoded =
        image_files::read(file, fit && maxDimension < 1.0e9 ? static_cast<int>(std::ceil(maxDimension)) : 0);
    ImageMetadata metadata = metadataOf(file);
    const int orientation = takeOrientation(decoded, metadata);
    Image image = uprightWithMetadata(decoded, orientation, std::move(metadata));
    if (!fit) return image;
    // The sides follow the file's own size, whatever size the decoder delivered.
    const PictureSize full = turns(orientation) ? PictureSize{decoded.fileHeight, decoded.fileWidth}
                                                : PictureSize{decoded.fileWidth, decoded.fileHeight};
    const PictureSize fitted = fittedSize(full, maxDimension);
    // Equal sizes alone are not enough: the pixels are at full size only when the decoder kept all
    // eight eighths.
    if (fitted == full && decoded.scaleEighths == 8) return image;
    // A reduced decode can already hit the target. With 4000 by 3000 and a limit of 1000, two
    // eighths give exactly 1000 by 750, and no resampling is needed.
    if (image.width() == fitted.width && image.height() == fitted.height) return image;
    Image scaled = resampled(image, fitted.width, fitted.height);
    // The metadata and colour profile are moved across because image is not used again.
    scaled.properties = std::move(image.properties);
    scaled.iccProfile = std::move(image.iccProfile);
    return scaled;
}

// Calls atLeast with the upright full size and decodes no smaller than its answer where a
// reduction is possible. The result carries the upright full size and the eighths used beside the
// pixels, so callers can relate the two.
CoreImagePipeline::ReducedImage CoreImagePipeline::readImageAtLeast(const fs::path& file,
                                                                     const std::function<PictureSize(PictureSize)>& atLeast) const {
    // The orientation comes first: the least size asked for is upright, the
    // decoder's is as stored. Only a JPEG reduces, and its codec never
    // reports an orientation of its own.
    ImageMetadata metadata = metadataOf(file);
    const int tagged = metadata.orientation ? static_cast<int>(*metadata.orientation) : 1;
    const std::optional<image_files::PixelSize> stored = image_files::readPixelSize(file);
    PictureSize least;
    // Without a known stored size atLeast is not called, and least keeps its default.
    if (stored && stored->width > 0 && stored->height > 0) {
        const PictureSize full = turns(tagged) ? PictureSize{stored->height, stored->width} : PictureSize{stored->width, stored->height};
        least = atLeast(full);
        // Turns the answer back to the stored axes. For 4000 by 3000 with orientation 6, atLeast
        // sees 3000 by 4000, and its answer of 300 by 400 goes to the decoder as 400 by 300.
        if (turns(tagged)) std::swap(least.width, least.height);
    }
    // One positive side is enough to ask for a reduced decode; with none the file is read in full.
    image_files::Decoded decoded = least.width > 0 || least.height > 0
                                       ? image_files::readAtLeast(file, least.width, least.height)
                                       : image_files::read(file);
    // Settled again after decoding, since the decoder's own orientation can differ from the tag
    // used above. The full size below follows this final value.
    const int orientation = takeOrientation(decoded, metadata);
    const PictureSize full = turns(orientation) ? PictureSize{decoded.fileHeight, decoded.fileWidth}
                                                : PictureSize{decoded.fileWidth, decoded.fileHeight};
    const int eighths = decoded.scaleEighths;
    return {uprightWithMetadata(decoded, orientation, std::move(metadata)), full, eighths};
}

// Keeps the proportions apart from rounding: 4000 by 3000 with a limit of 1000 has scale 0.25 and
// gives 1000 by 750. A limit of zero or less would end at 1 by 1, which is why readImage tests for
// it first.
PictureSize CoreImagePipeline::fittedSize(PictureSize size, double maxDimension) {
    const double longest = std::max(size.width, size.height);
    // Written as a negation so that a limit that is not a number also returns the size unchanged.
    if (!(longest > maxDimension)) return size;
    const double scale = maxDimension / longest;
    return {sideAfterScale(size.width, scale), sideAfterScale(size.height, scale)};
}

Image CoreImagePipeline::scaledToFit(const Image& image, double maxDimension) const {
    const PictureSize size{image.width(), image.height()};
    const PictureSize fitted = fittedSize(size, maxDimension);
    if (fitted == size) return image;
    return resampled(image, fitted.width, fitted.height);
}

// For temporaries: a picture that already fits is moved through instead of copied, and only a
// larger one goes to the other overload.
Image CoreImagePipeline::scaledToFit(Image&& image, double maxDimension) const {
    const double longest = std::max(image.width(), image.height());
    if (!(longest > maxDimension)) return std::move(image);
    return scaledToFit(static_cast<const Image&>(image), maxDimension);
}

// Like jpegBytes, but an ImagePipelineError becomes an empty result. Other exceptions pass
// through.
std::optional<std::vector<std::byte>> CoreImagePipeline::jpegData(const Image& image, double quality,
                                                                  const std::optional<ImageMetadata>& properties) const {
    try {
        return jpegBytes(image, quality, properties);
    } catch (const ImagePipelineError&) {
        return std::nullopt;
    }
}

std::vector<std::byte> CoreImagePipeline::jpegBytes(const Image& image, double quality,
                                                    const std::optional<ImageMetadata>& properties) const {
    // The encoder options hold only a pointer to this object, so it must live until the encoding
    // returns.
    const ImageMetadata metadata = metadataForWriting(image, properties);
    return image_files::encodeToMemory(image, {"jpeg", SampleDepth::uint8, quality, &metadata});
}

void CoreImagePipeline::write(const Image& image, const fs::path& destination, SampleDepth depth, double quality,
                              const std::optional<ImageMetadata>& properties) const {
    const fs::path folder = destination.parent_path();
    // A bare file name has an empty parent path, and there is no folder to create for it.
    if (!folder.empty()) {
        std::error_code error;
        // A folder that already exists is not an error here.
        fs::create_directories(folder, error);
        if (error) throw ImagePipelineError(fmt::format("Cannot create the folder {}: {}", folder.string(), error.message()));
    }
    const ImageMetadata metadata = metadataForWriting(image, properties);
    // The format comes from the destination's extension, before any temporary file is opened.
    const std::string format = image_files::formatForExtension(destination);
    try {
        // The temporary file keeps the destination's extension beside it and
        // replaces the destination only once complete.
        AtomicOutputFile output(destination);
        image_files::encode(image, output.path(), {format, depth, quality, &metadata});
        // An exception from the encoder skips the commit, so an earlier file at the destination
        // stays in place.
        output.commit();
    } catch (const fs::filesystem_error& error) {
        // File system errors are rethrown as ImagePipelineError, so callers meet one type for both
        // kinds of failure, with the destination named.
        throw ImagePipelineError(fmt::format("Cannot write image to {}: {}", destination.string(), error.code().message()));
    } catch (const ImagePipelineError& error) {
        throw ImagePipelineError(fmt::format("Cannot write image to {}: {}", destination.string(), error.what()));
    }
}

namespace {

// Adobe RGB as cameras signal it without a profile: the Exif colour space
// "uncalibrated" and the interoperability index "R03".
bool exifSaysAdobeRGB(const ImageMetadata& metadata) {
    // Both blocks and both values are required; one sign alone leaves the picture treated as
    // untagged.
    if (!metadata.exif || !metadata.interoperability) return false;
    const MetadataValue* space = metadata.exif->find("ColorSpace");
    const MetadataValue* index = metadata.interoperability->find("InteroperabilityIndex");
    return space && space->asInteger() == 0xFFFF && index && index->asText() == "R03";
}

// The Exif colour tags of converted pixels say sRGB too, so no reader
// takes them for what they were.
void tagSRGB(Image& image) {
    // Call only after the pixels have been converted, since this changes the labels and not the
    // samples.
    image.iccProfile = codecs::sRGBProfile();
    ImageMetadata& metadata = image.properties;
    // Only tags already present are rewritten, and none is added. The value 1 is Exif's code for
    // sRGB.
    if (metadata.exif && metadata.exif->contains("ColorSpace")) metadata.exif->set("ColorSpace", MetadataValue::integer(1));
    if (metadata.interoperability && metadata.interoperability->contains("InteroperabilityIndex"))
        metadata.interoperability->set("InteroperabilityIndex", MetadataValue::ascii("R98"));
}

} // namespace

// Takes the image by value, converts it in place and returns it. An image with neither a profile
// nor the Adobe RGB signs is returned as it is, in effect taken for sRGB.
Image CoreImagePipeline::inSRGB(Image image) const {
    if (image.iccProfile.empty()) {
        // The order matters: conversion runs only when the Exif tags ask for it, and the new tags
        // are set only when it succeeded.
        if (exifSaysAdobeRGB(image.properties) && codecs::convertToSRGB(image, codecs::adobeRGBProfile())) tagSRGB(image);
        return image;
    }
    if (codecs::isSRGBProfile(image.iccProfile)) return image;
    // When the profile cannot be used for conversion it is dropped, so the image then counts as
    // having none; its Exif tags stay as they were.
    if (codecs::convertToSRGB(image, image.iccProfile)) tagSRGB(image);
    else image.iccProfile.clear();
    return image;
}

// The orientation is stored twice, in the general field and in the TIFF block, and both must say
// 1. The pixel sizes are cleared because they describe the file that was read, which may differ
// from the image after turning or scaling.
ImageMetadata CoreImagePipeline::uprightProperties(ImageMetadata properties) {
    properties.orientation = 1;
    if (properties.tiff) properties.tiff->set("Orientation", MetadataValue::integer(1));
    properties.pixelWidth.reset();
    properties.pixelHeight.reset();
    return properties;
}

std::shared_ptr<const EXIFStripper::Reencoder> CoreImagePipeline::stripReencoder() {
    return image_files::reencoder();
}

} // namespace tessary
