#pragma once

// Pictures of image files for display (thumbnails, side-by-side previews):
// small, upright and in sRGB, decoded as cheaply as each format allows.

#include "ImageEngine/Core/Image.h"

#include <filesystem>
#include <optional>

namespace tessary::image_preview {

enum class Source {
    // A picture the file already holds when it is large enough: a HEIF's
    // stored thumbnail, a camera RAW's embedded preview.
    storedWhenLargeEnough,
    // Always the image itself (what the file shows, never an older preview).
    imageItself,
};

// The file's first image as 8-bit sRGB, RGB or RGBA (grey widened), turned
// upright for its orientation, its longer side at most `maxSide` (never
// enlarged). JPEGs decode reduced by DCT scaling while still larger than
// `maxSide`. Throws ImageDecodeError naming the file and the reason.
Image read(const std::filesystem::path& file, int maxSide, Source source = Source::storedWhenLargeEnough);
// The same, none instead of the error.
std::optional<Image> load(const std::filesystem::path& file, int maxSide, Source source = Source::storedWhenLargeEnough);

} // namespace tessary::image_preview
