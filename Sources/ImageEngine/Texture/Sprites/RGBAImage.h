#pragma once

// The pixel buffer of sprite-sheet packing: 8-bit RGBA with colour
// premultiplied by alpha, sRGB, rows from the top, 4 × width bytes per row.
// Premultiplied colour makes page compositing a multiply-add per channel and
// keeps fully transparent pixels all zero, so equal-looking frames hash equal.

#include "ImageEngine/Core/Image.h"

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tessary {

// Sheet coordinates: whole pixels, origin top-left, y downwards.
struct SpriteRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int maxX() const { return x + width; }
    int maxY() const { return y + height; }
    // True when the two share at least one pixel (touching edges do not).
    bool intersects(const SpriteRect& other) const {
        return x < other.maxX() && other.x < maxX() && y < other.maxY() && other.y < maxY();
    }
    bool contains(const SpriteRect& other) const {
        return other.x >= x && other.y >= y && other.maxX() <= maxX() && other.maxY() <= maxY();
    }
    SpriteRect intersection(const SpriteRect& other) const;
    friend bool operator==(const SpriteRect&, const SpriteRect&) = default;
};

struct SpriteSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const SpriteSize&, const SpriteSize&) = default;
};

struct RGBAImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // exactly 4 × width × height bytes

    RGBAImage() = default;
    // width × height transparent pixels.
    RGBAImage(int width, int height);

    // The image resampled (Lanczos, alpha-weighted) to its sides × scale,
    // each rounded with halves away from zero and at least 1, then
    // premultiplied. Grey, RGB and float images are widened to 8-bit RGBA.
    // None when the scaled surface would be unreasonably large (a side above
    // 32768 or more than 2^28 pixels) or the image is empty.
    static std::optional<RGBAImage> make(const Image& image, double scale);
    // The first image of a file through make(); none when the file cannot be
    // read or decoded.
    static std::optional<RGBAImage> load(const std::filesystem::path& file, double scale);
    // The same, but a file that cannot be read or decoded throws the
    // decoder's ImageDecodeError (its reason says why), and running out of
    // memory throws std::bad_alloc; none only where make() gives none.
    static std::optional<RGBAImage> read(const std::filesystem::path& file, double scale);

    // The smallest rectangle holding every pixel whose alpha is not 0; none
    // when there is no such pixel.
    std::optional<SpriteRect> opaqueBounds() const;
    // The pixels of a rectangle that lies inside the image.
    RGBAImage cropped(const SpriteRect& rect) const;
    // Turned 90 degrees clockwise: new (x, y) = old (y, oldHeight − 1 − x).
    RGBAImage rotatedClockwise() const;

    // Composites `source` over this image with its top-left pixel at (x, y),
    // source-over on premultiplied colour, clipped to this image.
    void drawOver(const RGBAImage& source, int x, int y);
    // Replaces the pixels under `source` (top-left at (x, y)) with its own,
    // transparent ones included, clipped to this image.
    void copyIn(const RGBAImage& source, int x, int y);

    // The pixels with straight alpha, as the image files hold them.
    Image straightImage() const;
    // Writes an 8-bit RGBA PNG (whatever the extension), atomically, making
    // missing folders first. Throws ImagePipelineError naming the file.
    void writePNG(const std::filesystem::path& file) const;

    friend bool operator==(const RGBAImage&, const RGBAImage&) = default;
};

} // namespace tessary
