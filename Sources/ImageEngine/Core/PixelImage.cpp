/*
 * Converts between the engine's Image, whose samples may be bytes or floats in one to four
 * channels, and a packed four-byte-per-pixel buffer that analysis loops can walk directly.
 * Rendering scales first and converts to bytes afterwards, so float input is resampled before it
 * is rounded. The way back and the brightness plane both start from the public buffer, which
 * callers can resize, so each compares its length with the stored sides before reading.
 */
#include "ImageEngine/Core/PixelImage.h"

#include "Foundation/Support/SRGB.h"

#include "ImageEngine/Core/Resampler.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace tessary {
namespace {

constexpr std::int64_t smallestSide = 8;

std::uint8_t byteOf(float v) {
    // Written as a negated test so that NaN also gives 0; converting NaN to an integer would be
    // undefined.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    // Adding 0.5 makes the truncating cast round to nearest: 0.5 becomes 128.0 and gives 128.
    return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

std::uint8_t byteOf(std::uint8_t v) { return v; }

// Interleaved samples of any layout to R G B A bytes.
template <class T> void toRGBA(std::span<const T> in, int channels, std::uint8_t* out, std::size_t pixels) {
    const T* s = in.data();
    for (std::size_t i = 0; i < pixels; ++i, s += channels, out += 4) {
        if (channels <= 2) {
            out[0] = out[1] = out[2] = byteOf(s[0]);
            out[3] = channels == 2 ? byteOf(s[1]) : 255;
        } else {
            out[0] = byteOf(s[0]);
            out[1] = byteOf(s[1]);
            out[2] = byteOf(s[2]);
            out[3] = channels == 4 ? byteOf(s[3]) : 255;
        }
    }
}

} // namespace

std::optional<PixelImage> PixelImage::render(const Image& image, std::optional<std::int64_t> maxDimension) {
    const std::int64_t width = image.width();
    const std::int64_t height = image.height();
    if (width < smallestSide || height < smallestSide) return std::nullopt;
    const std::int64_t longer = std::max(width, height);

    const Image* source = &image;
    Image scaled;
    if (maxDimension && *maxDimension < longer) {
        const double scale = static_cast<double>(*maxDimension) / static_cast<double>(longer);
        const auto side = [&](std::int64_t s) {
            // The sides are clamped separately, so a very long picture loses its proportions: 4000
            // x 20 with a limit of 1000 has scale 0.25 and becomes 1000 x 8, not 1000 x 5. A limit
            // below 8 yields 8 x 8.
            return static_cast<int>(std::max<std::int64_t>(smallestSide, static_cast<std::int64_t>(std::round(scale * static_cast<double>(s)))));
        };
        scaled = resampled(image, side(width), side(height));
        source = &scaled;
    }

    const std::size_t pixels = static_cast<std::size_t>(source->width()) * static_cast<std::size_t>(source->height());
    std::vector<std::uint8_t> rgba(pixels * 4);
    if (source->pixelType() == PixelType::uint8) {
        if (source->channels() == 4) std::memcpy(rgba.data(), source->data().data(), rgba.size());
        else toRGBA(source->samples<std::uint8_t>(), source->channels(), rgba.data(), pixels);
    } else {
        toRGBA(source->samples<float>(), source->channels(), rgba.data(), pixels);
    }
    return PixelImage(source->width(), source->height(), std::move(rgba));
}

std::optional<Image> PixelImage::toImage() const {
    // Both sides must fit an int, since the casts below would otherwise cut them short.
    if (width_ <= 0 || height_ <= 0 || width_ > INT_MAX || height_ > INT_MAX) return std::nullopt;
    const auto pixels = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    // Dividing the length avoids a product that could overflow. A longer buffer passes and its
    // surplus is ignored.
    if (rgba.size() / 4 < pixels) return std::nullopt;
    Image image = Image::uninitialized(static_cast<int>(width_), static_cast<int>(height_), 3, PixelType::uint8);
    auto out = image.samples<std::uint8_t>();
    for (std::size_t i = 0; i < pixels; ++i) {
        out[i * 3] = rgba[i * 4];
        out[i * 3 + 1] = rgba[i * 4 + 1];
        out[i * 3 + 2] = rgba[i * 4 + 2];
    }
    return image;
}

std::vector<float> PixelImage::luminance() const {
    // A negative side would become a huge count in the unsigned casts.
    if (width_ <= 0 || height_ <= 0) return {};
    const auto pixels = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    std::vector<float> values(pixels, 0.0f);
    // Pixels the buffer does not hold stay 0 rather than being read past its end.
    const std::size_t available = std::min(pixels, rgba.size() / 4);
    const std::uint8_t* p = rgba.data();
    for (std::size_t i = 0; i < available; ++i, p += 4) {
        const float weighted = srgb::rec601Luma(p[0], p[1], p[2]);
        values[i] = weighted / 255.0f;
    }
    return values;
}

} // namespace tessary
