/*
 * Builds repeatable synthetic surfaces in memory, writes pixels out as images and reads results
 * back for checking. One seed fixes the whole surface, because grain, pebble places, sizes and
 * colours are drawn from a single random stream in a fixed order. The tiling measure goes through
 * a file: a packed texture loses its alpha, is written to a scratch path, and that path is handed
 * to the checker.
 */
#pragma once

// Generated surfaces and the tiling oracle shared by the seamless, material
// and preview tests.

#include "ImageEngine/Texture/ChannelPacker.h"
#include "ImageEngine/Texture/TextureTools.h"
#include "ImageEngineTests/ChannelPackerTestImages.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessary::testing {

// A repeatable pseudo-random byte stream.
class Noise {
public:
    // Setting the lowest bit keeps the state from being zero, which the shifts and XORs below
    // could never leave. Seeds 2 and 3 therefore give the same stream.
    explicit Noise(std::uint32_t seed) : state_(seed | 1u) {}
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Gives 0 to n - 1; n must be positive, as the remainder by zero is undefined.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }

private:
    std::uint32_t state_;
};

// An RGB "photo" of a surface that does not tile: pebbles of random colour
// on grain, under lighting that brightens from left to right and top to
// bottom. RGBA bytes, alpha 255.
inline std::vector<std::uint8_t> surfacePhoto(int width, int height, std::uint32_t seed) {
    Noise noise(seed);
    std::vector<float> base(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (std::size_t i = 0; i < base.size(); i += 3) {
        // One draw serves all three channels, so grain changes brightness by 0 to 39 without
        // changing the tint much.
        const float grain = static_cast<float>(noise.below(40));
        base[i] = 90 + grain;
        base[i + 1] = 80 + grain;
        base[i + 2] = 70 + grain;
    }
    // The count follows the area: 64 x 64 gives 4096 / 300 = 13 pebbles, and an image under 300
    // pixels gets none.
    const int pebbles = width * height / 300;
    for (int p = 0; p < pebbles; ++p) {
        const int cx = noise.below(width);
        const int cy = noise.below(height);
        const int r = 2 + noise.below(7);
        const std::array<float, 3> colour = {static_cast<float>(60 + noise.below(150)), static_cast<float>(60 + noise.below(150)),
                                             static_cast<float>(60 + noise.below(150))};
        // The square around the centre is cut at the image edges, not wrapped to the far side, so
        // pebbles break off at the borders. Later pebbles cover earlier ones.
        for (int y = std::max(0, cy - r); y < std::min(height, cy + r + 1); ++y)
            for (int x = std::max(0, cx - r); x < std::min(width, cx + r + 1); ++x) {
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
                const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
                for (int k = 0; k < 3; ++k) base[at + static_cast<std::size_t>(k)] = colour[static_cast<std::size_t>(k)];
            }
    }
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Light runs from 0.55 at the top left to just under 1.10 at the bottom right, so
            // opposite edges differ. The brightest pebble value, 209, reaches about 229, below the
            // clamp.
            const float light = 0.55f + 0.3f * static_cast<float>(x) / static_cast<float>(width) +
                                0.25f * static_cast<float>(y) / static_cast<float>(height);
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            for (int k = 0; k < 3; ++k)
                rgba[i * 4 + static_cast<std::size_t>(k)] =
                    static_cast<std::uint8_t>(std::min(255.0f, base[i * 3 + static_cast<std::size_t>(k)] * light));
            rgba[i * 4 + 3] = 255;
        }
    return rgba;
}

// Writes RGBA bytes as an RGB file.
inline std::filesystem::path writeRGBA(const std::filesystem::path& path, int width, int height,
                                       const std::vector<std::uint8_t>& rgba) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(rgba.size() / 4 * 3);
    // Steps four bytes at a time and reads three, so the buffer must hold whole RGBA pixels.
    for (std::size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    return writeImage(path, width, height, 3, rgb);
}

// The larger of the two wrap-around ratios of the tiling check.
inline double worstTilingRatio(const PackedTexture& texture, const std::filesystem::path& scratch) {
    const auto file = writeRGBA(scratch, texture.width(), texture.height(), texture.rgba());
    const auto result = TilingChecker::check(file);
    // Taking the larger ratio lets one bound cover both directions.
    return std::max(result.horizontalRatio, result.verticalRatio);
}

inline std::array<int, 4> pixelAt(const PackedTexture& texture, int x, int y) {
    // Coordinates are not checked and must lie inside the texture. At width 4, pixel (1, 2) starts
    // at byte (2 * 4 + 1) * 4 = 36.
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(texture.width()) + static_cast<std::size_t>(x)) * 4;
    const auto& p = texture.rgba();
    return {p[at], p[at + 1], p[at + 2], p[at + 3]};
}

} // namespace tessary::testing
