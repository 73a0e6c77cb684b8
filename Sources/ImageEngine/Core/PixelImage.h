#pragma once

// A photo as an 8-bit RGBA buffer for the analyses' own pixel loops:
// width × height × 4 bytes, R G B A interleaved, rows from the top, packed,
// sRGB-encoded. The alpha byte is carried but nothing here interprets it.

#include "ImageEngine/Core/Image.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tessary {

class PixelImage {
public:
    // Nothing checks that rgba holds width × height × 4 bytes.
    PixelImage(std::int64_t width, std::int64_t height, std::vector<std::uint8_t> rgba)
        : rgba(std::move(rgba)), width_(width), height_(height) {}

    // The image as RGBA bytes, scaled with the shared resampler so its longer
    // side is at most maxDimension (never enlarged; neither side drops below
    // 8 through scaling). None when the image is below 8 pixels on either
    // side. Float images are clamped to 0…1 and rounded; images without alpha
    // get 255.
    static std::optional<PixelImage> render(const Image& image, std::optional<std::int64_t> maxDimension = std::nullopt);

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }

    // The pixels as an 8-bit RGB image (the alpha byte ignored), for writing
    // or further operations. None when the sides are not positive or rgba is
    // shorter than they say.
    std::optional<Image> toImage() const;

    // (0.299 R + 0.587 G + 0.114 B) / 255 per pixel on the encoded bytes, in
    // single precision; width × height values.
    std::vector<float> luminance() const;

    std::vector<std::uint8_t> rgba;

private:
    std::int64_t width_;
    std::int64_t height_;
};

} // namespace tessary
