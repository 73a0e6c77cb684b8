/*
 * Turns decoded images into premultiplied RGBA buffers, measures, cuts, turns and composites them,
 * and turns them back into straight alpha for PNG output. Pixels enter through make(), which
 * read() and load() share and differ around only in how failures surface. From there on the code
 * counts on no colour byte exceeding its alpha, which keeps the sums in drawOver() within a byte.
 * writePNG() goes through straightImage(), which undoes the multiplication.
 */
#include "ImageEngine/Texture/Sprites/RGBAImage.h"

#include "Foundation/Support/AtomicFile.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "ImageEngine/Core/Resampler.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

namespace tessary {
namespace fs = std::filesystem;

namespace {

constexpr int kLargestSide = 32768;
constexpr std::int64_t kLargestPixelCount = std::int64_t{1} << 28;

// round(value × alpha / 255) for bytes, exact, without a division.
inline std::uint8_t multiplyByAlpha(unsigned value, unsigned alpha) {
    // 200 at alpha 128 gives t = 25728, then (25728 + 100) >> 8 = 100, the rounded value of
    // 100.39.
    const unsigned t = value * alpha + 128u;
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

int scaledSide(int side, double scale) {
    const double scaled = std::round(static_cast<double>(side) * scale);
    if (!(scaled >= 1.0)) return 1; // also NaN
    // Tested before the cast, because converting a double that int cannot hold is undefined. One
    // more than the limit is enough for make() to refuse the image.
    if (scaled > kLargestSide) return kLargestSide + 1;
    return static_cast<int>(scaled);
}

} // namespace

SpriteRect SpriteRect::intersection(const SpriteRect& other) const {
    const int left = std::max(x, other.x);
    const int top = std::max(y, other.y);
    const int right = std::min(maxX(), other.maxX());
    const int bottom = std::min(maxY(), other.maxY());
    // Rectangles that merely touch count as disjoint too and give the all-zero rectangle, not one
    // of zero width at the shared edge.
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

RGBAImage::RGBAImage(int width_, int height_) : width(width_), height(height_) {
    // Has to come before the casts below, which would turn a negative side into a huge count.
    if (width_ < 0 || height_ < 0) throw std::invalid_argument("negative image side");
    pixels.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4u, 0);
}

std::optional<RGBAImage> RGBAImage::make(const Image& image, double scale) {
    if (image.empty()) return std::nullopt;
    const int width = scaledSide(image.width(), scale);
    const int height = scaledSide(image.height(), scale);
    // Both limits are checked before any pixel is converted or resampled, so a refused image costs
    // no large buffer. 16384 × 16384 is exactly 2^28 and still passes.
    if (width > kLargestSide || height > kLargestSide ||
        static_cast<std::int64_t>(width) * static_cast<std::int64_t>(height) > kLargestPixelCount)
        return std::nullopt;

    Image rgba = image.converted(4, PixelType::uint8);
    // Resampling works on straight colour; the multiplication by alpha follows in the loop below,
    // once the final pixels are known.
    if (rgba.width() != width || rgba.height() != height) rgba = resampled(rgba, width, height);

    RGBAImage result;
    result.width = width;
    result.height = height;
    const auto samples = rgba.samples<std::uint8_t>();
    result.pixels.resize(samples.size());
    const std::uint8_t* in = samples.data();
    std::uint8_t* out = result.pixels.data();
    for (std::size_t i = 0; i < samples.size(); i += 4) {
        const unsigned alpha = in[i + 3];
        // Alpha 0 turns any colour into 0 and alpha 255 leaves it as it was, so hidden colour
        // under transparent pixels is gone from here on.
        out[i] = multiplyByAlpha(in[i], alpha);
        out[i + 1] = multiplyByAlpha(in[i + 1], alpha);
        out[i + 2] = multiplyByAlpha(in[i + 2], alpha);
        out[i + 3] = static_cast<std::uint8_t>(alpha);
    }
    return result;
}

std::optional<RGBAImage> RGBAImage::read(const fs::path& file, double scale) {
    return make(image_files::read(file).image, scale);
}

std::optional<RGBAImage> RGBAImage::load(const fs::path& file, double scale) {
    std::optional<image_files::Decoded> decoded;
    // Handlers are tried in order, so MemoryBudgetExceeded has to be named before std::exception
    // to reach the caller; other standard exceptions from decoding end as no value.
    try {
        decoded = image_files::decode(file);
    } catch (const MemoryBudgetExceeded&) {
        throw; // no unreadable frame: the sheet cannot be made on this computer
    } catch (const std::exception&) {
        // Sides too large to hold count as undecodable.
        return std::nullopt;
    }
    if (!decoded) return std::nullopt;
    // A separate try, because here nothing but std::bad_alloc means a skipped frame; exceptions of
    // other types from make() go on to the caller.
    try {
        return make(decoded->image, scale);
    } catch (const std::bad_alloc&) {
        // No memory for the scaled surface: the frame is skipped like an
        // unreadable one.
        return std::nullopt;
    }
}

std::optional<SpriteRect> RGBAImage::opaqueBounds() const {
    // The minimums start past the far edges and the maximums at −1, so the first row with a
    // visible pixel replaces them all; a maxY still at −1 means there was none.
    int minX = width, minY = height, maxX = -1, maxY = -1;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4u;
        int first = -1;
        for (int x = 0; x < width; ++x) {
            if (row[x * 4 + 3] != 0) {
                first = x;
                break;
            }
        }
        if (first < 0) continue;
        int last = first;
        // Scans inwards from the right and stops at the last visible pixel, so the pixels between
        // the two are not read. With visible pixels at 3 and 7 the row spans 3 to 7, a width of 5.
        for (int x = width - 1; x > first; --x) {
            if (row[x * 4 + 3] != 0) {
                last = x;
                break;
            }
        }
        minX = std::min(minX, first);
        maxX = std::max(maxX, last);
        if (minY > y) minY = y;
        maxY = y;
    }
    if (maxY < 0) return std::nullopt;
    return SpriteRect{minX, minY, maxX - minX + 1, maxY - minY + 1};
}

RGBAImage RGBAImage::cropped(const SpriteRect& rect) const {
    // A rectangle of zero width or height passes if it lies within the edges, and gives an image
    // without pixels.
    if (rect.x < 0 || rect.y < 0 || rect.width < 0 || rect.height < 0 || rect.maxX() > width || rect.maxY() > height)
        throw std::invalid_argument("crop rectangle outside the image");
    RGBAImage result(rect.width, rect.height);
    const std::size_t rowBytes = static_cast<std::size_t>(rect.width) * 4u;
    for (int row = 0; row < rect.height; ++row) {
        const std::size_t from = (static_cast<std::size_t>(rect.y + row) * static_cast<std::size_t>(width) +
                                  static_cast<std::size_t>(rect.x)) * 4u;
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (rowBytes > 0) std::memcpy(result.pixels.data() + static_cast<std::size_t>(row) * rowBytes, pixels.data() + from, rowBytes);
    }
    return result;
}

RGBAImage RGBAImage::rotatedClockwise() const {
    // The sides swap, so a row of the result is as long as the old image was high; the index into
    // the turned pixels below multiplies by height for that reason.
    RGBAImage result(height, width);
    const auto* in = reinterpret_cast<const std::uint32_t*>(pixels.data());
    std::vector<std::uint32_t> turned(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // New pixel (x, y) is old pixel (y, height − 1 − x): walk the old rows
    // and write them as new columns.
    for (int oldY = 0; oldY < height; ++oldY) {
        const int newX = height - 1 - oldY;
        for (int oldX = 0; oldX < width; ++oldX) {
            std::uint32_t value;
            // The cast pointer serves to step by whole pixels; the bytes themselves are read
            // through memcpy, so no uint32_t is accessed where none was created. In a 3 × 2 image
            // old (2, 0) goes to new (1, 2), index 2 × 2 + 1 = 5.
            std::memcpy(&value, in + static_cast<std::size_t>(oldY) * static_cast<std::size_t>(width) + static_cast<std::size_t>(oldX), 4);
            turned[static_cast<std::size_t>(oldX) * static_cast<std::size_t>(height) + static_cast<std::size_t>(newX)] = value;
        }
    }
    if (!turned.empty()) std::memcpy(result.pixels.data(), turned.data(), result.pixels.size());
    return result;
}

namespace {

// Calls rows(source pixels, destination pixels, pixel count) for each row of
// `source` placed at (x, y) on `target`, clipped to the target.
template <typename Rows>
void forEachPlacedRow(RGBAImage& target, const RGBAImage& source, int x, int y, Rows rows) {
    const int left = std::max(0, x), top = std::max(0, y);
    const int right = std::min(target.width, x + source.width), bottom = std::min(target.height, y + source.height);
    // Must precede the cast to an unsigned count, which a negative width would turn into a huge
    // one.
    if (right <= left || bottom <= top) return;
    const std::size_t count = static_cast<std::size_t>(right - left);
    for (int row = top; row < bottom; ++row) {
        // left − x is the number of source columns cut off: a source 10 wide at x = −4 starts at
        // its column 4 and fills target columns 0 to 5.
        const std::uint8_t* s = source.pixels.data() +
                                (static_cast<std::size_t>(row - y) * static_cast<std::size_t>(source.width) +
                                 static_cast<std::size_t>(left - x)) * 4u;
        std::uint8_t* d = target.pixels.data() + (static_cast<std::size_t>(row) * static_cast<std::size_t>(target.width) +
                                                  static_cast<std::size_t>(left)) * 4u;
        rows(s, d, count);
    }
}

} // namespace

void RGBAImage::drawOver(const RGBAImage& source, int x, int y) {
    forEachPlacedRow(*this, source, x, y, [](const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i, s += 4, d += 4) {
            const unsigned alpha = s[3];
            // Opaque and fully transparent pixels are shortcuts; the general formula would give
            // the same result for both.
            if (alpha == 255) {
                std::memcpy(d, s, 4);
            } else if (alpha != 0) {
                const unsigned keep = 255u - alpha;
                // Alpha is blended by the same formula as colour. Source (128, 0, 0, 128) over
                // opaque blue keeps 127 of the blue and gives (128, 0, 127, 255).
                for (int c = 0; c < 4; ++c) d[c] = static_cast<std::uint8_t>(s[c] + multiplyByAlpha(d[c], keep));
            }
        }
    });
}

// The source must be another image than this one, as memcpy does not allow overlapping ranges.
void RGBAImage::copyIn(const RGBAImage& source, int x, int y) {
    forEachPlacedRow(*this, source, x, y,
                     [](const std::uint8_t* s, std::uint8_t* d, std::size_t count) { std::memcpy(d, s, count * 4u); });
}

Image RGBAImage::straightImage() const {
    // The buffer starts with undefined contents, so each branch below has to write all three
    // colour bytes.
    Image image = Image::uninitialized(width, height, 4);
    auto out = image.samples<std::uint8_t>();
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const unsigned alpha = pixels[i + 3];
        out[i + 3] = static_cast<std::uint8_t>(alpha);
        if (alpha == 255) {
            out[i] = pixels[i];
            out[i + 1] = pixels[i + 1];
            out[i + 2] = pixels[i + 2];
        } else if (alpha == 0) {
            out[i] = out[i + 1] = out[i + 2] = 0;
        } else {
            // Adding half of alpha rounds the quotient: 100 at alpha 128 becomes (25500 + 64) /
            // 128 = 199, which make() would turn back into 100. The cap matters for a colour above
            // its alpha, whose quotient would not fit a byte.
            for (std::size_t c = 0; c < 3; ++c)
                out[i + c] = static_cast<std::uint8_t>(std::min(255u, (pixels[i + c] * 255u + alpha / 2u) / alpha));
        }
    }
    return image;
}

void RGBAImage::writePNG(const fs::path& file) const {
    try {
        // Encoding comes first, so when it fails no folder has been made and the file has not been
        // touched.
        const std::vector<std::byte> bytes =
            image_files::encodeToMemory(straightImage(), {"png", SampleDepth::uint8, std::nullopt, nullptr});
        const fs::path folder = file.parent_path();
        // A bare file name has an empty parent path, for which there is no folder to make.
        if (!folder.empty()) fs::create_directories(folder);
        writeFileAtomically(file, bytes);
    } catch (const fs::filesystem_error& error) {
        throw ImagePipelineError(fmt::format("Cannot write image to {}: {}", file.string(), error.code().message()));
    } catch (const ImagePipelineError& error) {
        // Wrapped again so that the message names the file, which the encoder is not given.
        throw ImagePipelineError(fmt::format("Cannot write image to {}: {}", file.string(), error.what()));
    }
}

} // namespace tessary
