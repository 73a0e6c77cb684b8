#pragma once

// The 24-megapixel exterior the sky benchmarks share (6000 x 4000, 8-bit
// RGB, in memory), made once per process.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ImageEngine/Core/Image.h"

namespace tessary::bench {

inline constexpr int photoWidth = 6000;
inline constexpr int photoHeight = 4000;

// Blue sky with a soft gradient over the upper 45 %, a leafy tree crown
// rising into it, a light facade with dark windows and a lawn, all with grain.
inline const Image& skyPhoto() {
    static const Image image = [] {
        Image picture = Image::uninitialized(photoWidth, photoHeight, 3);
        std::uint32_t noise = 2024;
        for (int y = 0; y < photoHeight; ++y) {
            auto row = picture.row<std::uint8_t>(y);
            for (int x = 0; x < photoWidth; ++x) {
                double r = 0.74, g = 0.71, b = 0.66; // light facade
                const double fy = static_cast<double>(y) / photoHeight;
                const double fx = static_cast<double>(x) / photoWidth;
                const double crownX = (fx - 0.25) / 0.15, crownY = (fy - 0.5) / 0.3;
                if (crownX * crownX + crownY * crownY < 1.0) {
                    const bool light = ((x / 12 + y / 12) % 2) == 0;
                    r = light ? 0.18 : 0.06;
                    g = light ? 0.33 : 0.16;
                    b = light ? 0.12 : 0.05;
                } else if (fy < 0.45) {
                    r = 0.30 + 0.10 * fy;
                    g = 0.50 + 0.10 * fy;
                    b = 0.82 + 0.05 * fy;
                } else if (fy > 0.8) {
                    r = 0.15, g = 0.30, b = 0.10; // lawn
                } else if ((x / 400) % 3 == 1 && fy > 0.55 && fy < 0.68) {
                    r = g = b = 0.12; // windows
                }
                const double rgb[3] = {r, g, b};
                for (int c = 0; c < 3; ++c) {
                    noise = noise * 1664525u + 1013904223u;
                    const double grain = (static_cast<double>(noise >> 29) - 3.5) / 255.0;
                    row[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] =
                        static_cast<std::uint8_t>(std::lround(std::clamp(rgb[c] + grain, 0.0, 1.0) * 255.0));
                }
            }
        }
        return picture;
    }();
    return image;
}

} // namespace tessary::bench
