#pragma once

// Paints the replacement sky that the sky editor blends into a photo: rows
// running from a colour gradient at the top of the frame to the horizon,
// optionally overlaid with procedural clouds from a seeded value noise.
//
// Everything is single-precision arithmetic in a fixed order, with integer
// hashing for the noise: the same style, size, horizon row and seed give the
// same values on every machine. Every constant in SkyPainter.cpp is part of
// the look of the painted sky.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tessary {

// Smooth 2D value noise on the integer lattice, 0 … 1.
struct ValueNoise {
    std::uint64_t seed = 0;

    // Defined for finite coordinates whose floor fits a signed 64-bit integer.
    float value(float x, float y) const;
    // The hashed value at a lattice point.
    float lattice(std::int64_t i, std::int64_t j) const;
};

class SkyPainter {
public:
    SkyPainter() = delete;

    enum class Style { clear, clouds, twilight };
    static constexpr std::array<Style, 3> allStyles{Style::clear, Style::clouds, Style::twilight};

    // "clear", "clouds", "twilight"; parsing is exact (case-sensitive).
    static std::string_view rawValue(Style style);
    static std::optional<Style> style(std::string_view rawValue);
    // "Clear blue", "Blue with light clouds", "Twilight".
    static std::string_view displayName(Style style);

    using Colour = std::array<float, 3>;
    struct Stop {
        float position;
        Colour colour;
    };

    // Colour at position t of a non-empty gradient with increasing positions:
    // a smooth step between the stops around t; the first colour before the
    // first stop, the last after the last.
    static Colour gradient(float t, std::span<const Stop> stops);

    // width × height × 3 values (R G B per pixel, rows from the top), 0 … 1 on
    // the scale of sRGB-encoded bytes / 255. Rows at and below `horizonRow`
    // get the gradient's horizon colour. Sizes must not be negative. Rows are
    // spread over up to `threads` threads; the values do not depend on it.
    static std::vector<float> paint(Style style, std::int64_t width, std::int64_t height, std::int64_t horizonRow, std::uint64_t seed,
                                    int threads = 1);
};

} // namespace tessary
