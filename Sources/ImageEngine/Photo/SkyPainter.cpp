/*
 * Builds a float RGB sky row by row: the row's distance to the horizon picks one base colour from
 * a gradient, and the cloudy styles blend a cloud colour over it wherever summed noise passes a
 * threshold. The noise is a pure function of seed and coordinates, so no state passes between
 * pixels or rows. That independence lets pieces of the image be painted in any order into one
 * shared buffer. The remaining functions translate styles to and from their text names.
 */
#include "ImageEngine/Photo/SkyPainter.h"

#include "ImageEngine/Core/ParallelBands.h"
#include "ImageEngine/Photo/SkyMath.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tessary {

namespace {

using sky_math::clamp01;
using sky_math::smoothCurve;
using sky_math::smoothstep;
using Colour = SkyPainter::Colour;
using Stop = SkyPainter::Stop;

// Positions must strictly increase, since gradient divides by the distance between neighbouring
// stops. Position 0 is the top row and 1 the horizon.
constexpr std::array<Stop, 3> blueGradient{{
    {0.0f, {0.17f, 0.39f, 0.78f}},
    {0.55f, {0.34f, 0.58f, 0.89f}},
    {1.0f, {0.69f, 0.82f, 0.95f}},
}};

constexpr std::array<Stop, 5> twilightGradient{{
    {0.0f, {0.09f, 0.12f, 0.29f}},
    {0.35f, {0.22f, 0.22f, 0.43f}},
    {0.6f, {0.5f, 0.36f, 0.5f}},
    {0.82f, {0.9f, 0.58f, 0.47f}},
    {1.0f, {1.0f, 0.8f, 0.56f}},
}};

// a + (b − a) × t per channel; b − a is the single-precision difference.
Colour mix(const Colour& a, const Colour& b, float t) {
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

} // namespace

// Hashes the lattice point with the seed, so corners shared by neighbouring cells get the same
// value without a stored table. With seed 0, point (0, 0) gives exactly 0.
float ValueNoise::lattice(std::int64_t i, std::int64_t j) const {
    // Unsigned 64-bit arithmetic wraps; signed coordinates enter in two's complement.
    std::uint64_t k = seed ^ (static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull) ^ (static_cast<std::uint64_t>(j) * 0xC2B2AE3D27D4EB4Full);
    k = (k ^ (k >> 33)) * 0xFF51AFD7ED558CCDull;
    // The shift folds high bits into the 24 that are kept. A float holds any 24-bit integer
    // exactly, so the quotient runs from 0 to 1 inclusive.
    const std::uint64_t v = ((k >> 33) ^ k) & 0xFFFFFFull;
    return static_cast<float>(v) / 16777215.0f;
}

// Blends the four lattice values around the point, first along x on both edges, then along y. The
// smooth curve is flat at both ends, so cells join without visible creases.
float ValueNoise::value(float x, float y) const {
    // Floor, not truncation, keeps the fraction in range for negative coordinates: -0.25 gives
    // cell -1 and fraction 0.75.
    const float fxFloor = std::floor(x);
    const float fyFloor = std::floor(y);
    const auto xi = static_cast<std::int64_t>(fxFloor);
    const auto yi = static_cast<std::int64_t>(fyFloor);
    const float fx = x - static_cast<float>(xi);
    const float fy = y - static_cast<float>(yi);
    const float a = lattice(xi, yi);
    const float b = lattice(xi + 1, yi);
    const float c = lattice(xi, yi + 1);
    const float d = lattice(xi + 1, yi + 1);
    const float sx = smoothCurve(fx);
    const float sy = smoothCurve(fy);
    const float top = a + (b - a) * sx;
    const float bottom = c + (d - c) * sx;
    return top * (1.0f - sy) + bottom * sy;
}

std::string_view SkyPainter::rawValue(Style style) {
    switch (style) {
    case Style::clear: return "clear";
    case Style::clouds: return "clouds";
    case Style::twilight: return "twilight";
    }
    // Reached only by a value outside the enumerators.
    return "clear";
}

// Searches through rawValue, so parsing and naming cannot drift apart; a new style must also be
// added to allStyles to be found.
std::optional<SkyPainter::Style> SkyPainter::style(std::string_view text) {
    for (Style s : allStyles)
        if (rawValue(s) == text) return s;
    return std::nullopt;
}

std::string_view SkyPainter::displayName(Style style) {
    switch (style) {
    case Style::clear: return "Clear blue";
    case Style::clouds: return "Blue with light clouds";
    case Style::twilight: return "Twilight";
    }
    return "Clear blue";
}

SkyPainter::Colour SkyPainter::gradient(float t, std::span<const Stop> stops) {
    if (stops.empty()) throw std::invalid_argument("SkyPainter::gradient: empty gradient");
    for (std::size_t k = 1; k < stops.size(); ++k) {
        // The first stop at or past t closes the segment. A t before the first stop is clamped to
        // u = 0 and yields the first colour. In the blue gradient, t = 0.275 gives u = 0.5,
        // halfway between the first two colours.
        if (stops[k].position >= t) {
            const float u = clamp01((t - stops[k - 1].position) / (stops[k].position - stops[k - 1].position));
            return mix(stops[k - 1].colour, stops[k].colour, smoothCurve(u));
        }
    }
    return stops.back().colour;
}

std::vector<float> SkyPainter::paint(Style style, std::int64_t width, std::int64_t height, std::int64_t horizonRow, std::uint64_t seed,
                                     int threads) {
    if (width < 0 || height < 0) throw std::invalid_argument("SkyPainter::paint: negative size");
    std::int64_t count = 0;
    // Checked before allocating, because signed overflow is undefined; the row offsets computed
    // later stay within this count.
    if (__builtin_mul_overflow(width, height, &count) || __builtin_mul_overflow(count, std::int64_t{3}, &count))
        throw std::invalid_argument("SkyPainter::paint: size too large");
    std::vector<float> sky(static_cast<std::size_t>(count), 0.0f);
    if (height == 0 || width == 0) return sky;

    const std::span<const Stop> stops = style == Style::twilight ? std::span<const Stop>(twilightGradient) : std::span<const Stop>(blueGradient);
    const bool cloudy = style != Style::clear;
    const float coverage = style == Style::twilight ? 0.5f : 0.62f;
    const float threshold = style == Style::twilight ? 0.54f : 0.58f;
    // At least 1, so the divisions by it are defined even when the horizon lies at or above the
    // top row.
    const auto horizon = static_cast<float>(std::max<std::int64_t>(horizonRow, 1));
    const auto W = static_cast<float>(width);
    const float aspect = W / horizon;
    const ValueNoise noise{seed};
    constexpr float weights[5] = {0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f};

    const auto paintRow = [&](std::int64_t y) {
        float* row = sky.data() + static_cast<std::size_t>(y * width * 3);
        // The cap gives rows below the horizon its colour and keeps the divisor 1.3 - t at 0.3 or
        // more.
        const float t = std::min(static_cast<float>(y) / horizon, 1.0f);
        const Colour base = gradient(t, stops);
        if (!cloudy) {
            for (std::int64_t x = 0; x < width; ++x) std::copy(base.begin(), base.end(), row + x * 3);
            return;
        }
        // The cloud plane is stretched towards the horizon.
        const float k0 = 1.0f / (1.3f - t);
        float noiseRows[5];
        noiseRows[0] = k0 * 2.6f;
        // The noise row of each octave is constant along an image row, so it is worked out once
        // here. The factor must match the one applied to nx below, or the octaves would stretch
        // differently in x and y.
        for (int o = 1; o < 5; ++o) noiseRows[o] = noiseRows[o - 1] * 2.03f + 9.7f;
        const float fade = t * 0.55f + 0.45f;
        const float s = smoothstep(0.3f, 0.95f, t);
        const Colour lit = mix({0.8f, 0.52f, 0.56f}, {1.0f, 0.72f, 0.48f}, s);
        const Colour shadow = mix({0.24f, 0.21f, 0.38f}, {0.58f, 0.36f, 0.44f}, s);

        for (std::int64_t x = 0; x < width; ++x) {
            float nx = ((static_cast<float>(x) / W * aspect) * 1.5f) * k0;
            float n = 0.0f;
            for (int o = 0; o < 5; ++o) {
                // nx carries over from the previous octave, so the octaves must run in order.
                if (o > 0) nx = nx * 2.03f + 17.1f;
                n = weights[o] * noise.value(nx, noiseRows[o]) + n;
            }
            // 0.96875 is the sum of the five weights and brings n back to 0 … 1; it must change
            // with them.
            n = n / 0.96875f;
            // Cloud opacity. For the clouds style, n = 0.72 lies midway between 0.58 and 0.86,
            // giving 0.5 × 0.62 = 0.31 at the horizon and about 0.14 at the top, where fade is
            // 0.45.
            const float m = (smoothstep(threshold, 0.86f, n) * coverage) * fade;
            float* pixel = row + x * 3;
            if (m > 0.0f) {
                const float d = smoothstep(0.55f, 0.9f, n);
                Colour cloud;
                if (style == Style::clouds) {
                    cloud = mix({0.88f, 0.91f, 0.96f}, {1.0f, 1.0f, 1.0f}, d);
                } else {
                    const float toward = 0.8f * d; // denser cloud moves towards the shadow colour
                    for (int c = 0; c < 3; ++c) cloud[c] = lit[c] + (shadow[c] - lit[c]) * toward;
                }
                for (int c = 0; c < 3; ++c) pixel[c] = base[c] + (cloud[c] - base[c]) * m;
            } else {
                std::copy(base.begin(), base.end(), pixel);
            }
        }
    };
    // Rows are independent, so bands of them may be painted at once.
    const int pieces = threads <= 1 ? 1 : static_cast<int>(std::min<std::int64_t>(height, std::int64_t{threads} * 4));
    forEachPiece(pieces, threads, [&](int piece) {
        // Neighbouring pieces share a boundary, so each row is painted exactly once even when the
        // division leaves a remainder: 10 rows in 8 pieces start at 0, 1, 2, 3, 5, 6, 7 and 8.
        const std::int64_t first = height * piece / pieces, last = height * (piece + 1) / pieces;
        for (std::int64_t y = first; y < last; ++y) paintRow(y);
    });
    return sky;
}

} // namespace tessary
