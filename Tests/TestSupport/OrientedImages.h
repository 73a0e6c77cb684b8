#pragma once
// Pictures whose orientation can be seen: four flat quarters, and JPEGs
// written with an Exif orientation, for tests of readers that turn images
// upright.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Core/ImageFiles.h"

namespace tessary::testing {

using Colour = std::array<int, 3>;
inline constexpr Colour red{230, 20, 20}, green{20, 230, 20}, blue{20, 20, 230}, white{240, 240, 240};

// Four flat quarters, as stored: red top left, green top right, blue bottom
// left, white bottom right. Each orientation moves a known quarter into
// each corner.
inline Image quarters(int width, int height) {
    Image image(width, height, 3);
    for (int y = 0; y < height; ++y) {
        auto row = image.row<std::uint8_t>(y);
        for (int x = 0; x < width; ++x) {
            const Colour& c = y < height / 2 ? (x < width / 2 ? red : green) : (x < width / 2 ? blue : white);
            for (std::size_t k = 0; k < 3; ++k) row[static_cast<std::size_t>(x) * 3 + k] = static_cast<std::uint8_t>(c[k]);
        }
    }
    return image;
}

// The image as a JPEG whose Exif orientation is `orientation`.
inline void writeOrientedJPEG(const Image& image, const std::filesystem::path& file, int orientation = 1) {
    ImageMetadata metadata;
    metadata.orientation = orientation;
    metadata.tiff.emplace();
    metadata.tiff->set("Orientation", MetadataValue::integer(orientation));
    image_files::encode(image, file, {"jpeg", SampleDepth::uint8, 0.95, &metadata});
}

} // namespace tessary::testing
