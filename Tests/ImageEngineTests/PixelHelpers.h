#pragma once

// Building 8-bit test images pixel by pixel and reading one pixel back.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ImageEngine/Core/Image.h"

namespace tessary::testing {

// An 8-bit image with every pixel `pixel` (its size is the channel count).
inline Image filled(int width, int height, const std::vector<std::uint8_t>& pixel) {
    Image image(width, height, static_cast<int>(pixel.size()));
    auto s = image.samples<std::uint8_t>();
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = pixel[i % pixel.size()];
    return image;
}

// The channels of one pixel of an 8-bit image.
inline std::vector<std::uint8_t> pixelAt(const Image& image, int x, int y) {
    const auto row = image.row<std::uint8_t>(y);
    const auto c = static_cast<std::size_t>(image.channels());
    return {row.begin() + static_cast<std::ptrdiff_t>(x * c), row.begin() + static_cast<std::ptrdiff_t>((x + 1) * c)};
}

} // namespace tessary::testing
