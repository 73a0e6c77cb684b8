/*
 * Works out the whole-pixel rectangle a watermark takes on a photo, scales the watermark to
 * exactly that size and blends it into a copy of the photo. The cases that draw nothing return
 * early, before the costly conversion and resampling. The blend is a template over the sample
 * type, so byte and float photos share the same arithmetic. It indexes the watermark by the
 * rectangle's width, so the two sizes must agree before it runs.
 */
#include "ImageEngine/Photo/WatermarkRenderer.h"

#include "ImageEngine/Core/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tessary {

namespace {

constexpr double fullStrength = 0.999;
// Far beyond any photo; keeps the rounding inside long long.
constexpr double largestCoordinate = 1e15;

// Checked before llround, whose result is unspecified for values that are not finite or do not
// fit.
bool usable(double v) { return std::isfinite(v) && std::fabs(v) < largestCoordinate; }

template <class T> float readSample(T v) {
    if constexpr (std::is_same_v<T, float>) return v;
    else return static_cast<float>(v) / 255.0f;
}

// Adding 0.5 before the truncating cast rounds to nearest, so 0.5 becomes 128. Float samples are
// stored unclamped.
template <class T> T writeSample(float v) {
    if constexpr (std::is_same_v<T, float>) return v;
    else return static_cast<T>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// Draws `mark` (straight-alpha RGBA floats, placement-sized) over the
// photo's pixels it covers.
template <class T> void composite(Image& photo, const Image& mark, const WatermarkRenderer::Placement& at, float opacity) {
    // Clips the rectangle to the photo, since the placement may reach past any edge.
    const long long left = std::max(at.x, 0LL);
    const long long top = std::max(at.y, 0LL);
    const long long right = std::min(at.x + at.width, static_cast<long long>(photo.width()));
    const long long bottom = std::min(at.y + at.height, static_cast<long long>(photo.height()));
    const int channels = photo.channels();
    const bool photoAlpha = photo.hasAlpha();
    const auto markSamples = mark.samples<float>();
    for (long long y = top; y < bottom; ++y) {
        auto row = photo.row<T>(static_cast<int>(y));
        // Skips the watermark's clipped rows and columns: with at.x = -10, each row starts at the
        // watermark's column 10.
        const float* m = markSamples.data() + static_cast<std::size_t>(((y - at.y) * at.width + (left - at.x)) * 4);
        for (long long x = left; x < right; ++x, m += 4) {
            const float a = std::clamp(m[3], 0.0f, 1.0f) * opacity;
            // Leaves uncovered pixels bit for bit as they were and keeps a zero alpha out of the
            // division by outAlpha.
            if (!(a > 0.0f)) continue;
            T* p = row.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(channels);
            const float below = photoAlpha ? readSample(p[3]) : 1.0f;
            const float outAlpha = a + below * (1.0f - a);
            for (int c = 0; c < 3; ++c) {
                const float over = std::clamp(m[c], 0.0f, 1.0f);
                const float under = readSample(p[c]);
                // Straight-alpha "over": the colours are weighted by their alphas, then divided by
                // the resulting alpha. On an opaque photo with a = 0.25, over = 1 and under = 0.2,
                // this gives 0.25 + 0.15 = 0.4.
                p[c] = writeSample<T>((over * a + under * below * (1.0f - a)) / outAlpha);
            }
            if (photoAlpha) p[3] = writeSample<T>(outAlpha);
        }
    }
}

} // namespace

WatermarkRenderer::Placement WatermarkRenderer::placement(int photoWidth, int photoHeight, int watermarkWidth, int watermarkHeight,
                                                          const WatermarkOptions& options) {
    if (photoWidth <= 0 || photoHeight <= 0 || watermarkWidth <= 0 || watermarkHeight <= 0) return {};
    const double w = photoWidth;
    const double h = photoHeight;
    // One factor for both axes, which keeps the watermark's aspect.
    const double scale = options.scaleFraction * w / watermarkWidth;
    const double scaledWidth = watermarkWidth * scale;
    const double scaledHeight = watermarkHeight * scale;
    const double mx = options.marginFraction * w;
    const double my = options.marginFraction * h;

    // Lower-left corner on a y-up canvas.
    double x = 0;
    double y = 0;
    switch (options.position) {
    case WatermarkPosition::bottomRight: x = w - scaledWidth - mx; y = my; break;
    case WatermarkPosition::bottomLeft: x = mx; y = my; break;
    case WatermarkPosition::topRight: x = w - scaledWidth - mx; y = h - scaledHeight - my; break;
    case WatermarkPosition::topLeft: x = mx; y = h - scaledHeight - my; break;
    // The margins play no part here, and both coordinates go negative when the watermark is larger
    // than the photo.
    case WatermarkPosition::center: x = (w - scaledWidth) * 0.5; y = (h - scaledHeight) * 0.5; break;
    }
    if (!usable(scaledWidth) || !usable(scaledHeight) || !usable(x) || !usable(y)) return {};
    Placement placed;
    placed.width = std::llround(scaledWidth);
    placed.height = std::llround(scaledHeight);
    // A side under half a pixel rounds to 0, which callers read as nothing to draw.
    if (placed.width <= 0 || placed.height <= 0) return {};
    placed.x = std::llround(x);
    // Turns the y-up bottom edge into a top row. For a 6000 × 4000 photo, a 1000 × 500 watermark,
    // scale 0.25 and margin 0.05 at bottom right, the size is 1500 × 750, x is 4200 and the top
    // row is 4000 - 200 - 750 = 3050.
    placed.y = photoHeight - std::llround(y) - placed.height;
    return placed;
}

Image WatermarkRenderer::applyWatermark(const Image& photo, const Image& watermark, const WatermarkOptions& options) const {
    if (photo.empty() || watermark.empty()) return photo;
    const Placement at = placement(photo.width(), photo.height(), watermark.width(), watermark.height(), options);
    if (at.width <= 0 || at.height <= 0) return photo;
    // A watermark too large to rasterise is left out rather than failing the photo.
    if (at.width > std::numeric_limits<int>::max() || at.height > std::numeric_limits<int>::max()) return photo;
    // Nothing of the watermark lands on the photo.
    if (at.x >= photo.width() || at.y >= photo.height() || at.x + at.width <= 0 || at.y + at.height <= 0) return photo;

    const float opacity = options.opacity < fullStrength ? static_cast<float>(std::clamp(options.opacity, 0.0, 1.0)) : 1.0f;
    if (!(opacity > 0.0f)) return photo;

    // The blend steps through the watermark four floats at a time, whatever format it came in.
    Image mark = watermark.converted(4, PixelType::float32);
    if (mark.width() != at.width || mark.height() != at.height)
        mark = resampled(mark, static_cast<int>(at.width), static_cast<int>(at.height));

    // Adding two channels turns grey into RGB and grey with alpha into RGBA, so the blend finds
    // three colours and any alpha at index 3.
    Image result = photo.channels() < 3 ? photo.converted(photo.channels() + 2, photo.pixelType()) : photo;
    if (result.pixelType() == PixelType::float32) composite<float>(result, mark, at, opacity);
    else composite<std::uint8_t>(result, mark, at, opacity);
    return result;
}

} // namespace tessary
