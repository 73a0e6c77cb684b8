// Normal maps from height and the tiling check.

#include "ImageEngine/Texture/TextureTools.h"

#include "Foundation/Support/ErrorCause.h"
#include "Foundation/Support/System.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "ImageEngine/Core/ParallelBands.h"
#include "ImageEngine/Core/Resampler.h"
#include "ImageEngine/Texture/ChannelPackerNames.h"
#include "ImageEngine/Texture/MaterialFiles.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace tessary {

namespace fs = std::filesystem;
using PackingError = ChannelPacker::PackingError;
using NormalConvention = ChannelPacker::NormalConvention;

namespace {

// Derives normal maps from height images and measures how well an image tiles. For normals, a file
// is loaded as grey bytes, shrunk if it is too large, and passed to the overload working on bytes,
// which turns slopes into directions in parallel bands of rows. For tiling, the step across the
// wrap is divided by the usual step near the edges, once pixel by pixel and once over wide bands,
// and the larger ratio counts. Stem and folder lookups pair height files with normal maps, trying
// these suffixes in the order given.
constexpr std::array<std::string_view, 4> kHeightSuffixes = {"_Displacement", "_Height", "_Disp", "_Bump"};

// Normal-map byte of a component in −1…1.
std::uint8_t normalByte(double v) {
    // Maps −1 to 0, 0 to 128 and 1 to 255. The added 0.5 rounds to nearest when the cast cuts off
    // the fraction; at v = 1 it gives 255.5, which the clamp brings back into range.
    const double scaled = (v * 0.5 + 0.5) * 255.0 + 0.5;
    return static_cast<std::uint8_t>(std::clamp(scaled, 0.0, 255.0));
}

int roundHalfAway(double v) { return static_cast<int>(std::lround(v)); }

// Neighbour index tables: for each position its left (or upper) and right
// (or lower) neighbour, clamped or wrapped.
std::vector<int> neighbours(int size, int offset, bool wrap) {
    std::vector<int> table(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
        const int n = i + offset;
        // In C++ the remainder of a negative number is negative, hence the added size: for i = 0,
        // offset −1 and size 4, −1 becomes 3, the last position. Clamped, the same lookup gives 0,
        // so an edge pixel is its own neighbour.
        table[static_cast<std::size_t>(i)] = wrap ? ((n % size) + size) % size : std::clamp(n, 0, size - 1);
    }
    return table;
}

} // namespace

std::span<const std::string_view> NormalMapGenerator::heightSuffixes() { return kHeightSuffixes; }

PackedTexture NormalMapGenerator::fromHeight(const fs::path& url, double strength, NormalConvention convention,
                                             int maxSize, bool wrap) {
    const auto size = ChannelPacker::pixelSize(url);
    if (!size) throw PackingError::cannotRead(url);
    int w = size->width;
    int h = size->height;
    // A maxSize of 0 or less means no limit. A 4096 × 2048 image with maxSize 1024 gets f = 0.25
    // and becomes 1024 × 512; the lower bound of 1 keeps very thin images from losing a side.
    if (maxSize > 0 && std::max(w, h) > maxSize) {
        const double f = static_cast<double>(maxSize) / std::max(w, h);
        w = std::max(1, roundHalfAway(w * f));
        h = std::max(1, roundHalfAway(h * f));
    }
    const auto gray = ChannelPacker::loadGrayscale(url, w, h);
    if (!gray) throw PackingError::cannotRead(url);
    return fromHeight(*gray, w, h, strength, convention, wrap);
}

PackedTexture NormalMapGenerator::fromHeight(std::span<const std::uint8_t> gray, int width, int height, double strength,
                                             NormalConvention convention, bool wrap) {
    // Negative sides are rejected before the casts, which would turn them into huge unsigned
    // numbers. The size match is what keeps the row pointers below inside the buffer.
    if (width < 0 || height < 0 || gray.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        throw std::invalid_argument("fromHeight: the height bytes do not match the size");
    std::vector<std::uint8_t> rgba(gray.size() * 4);
    if (gray.empty()) return PackedTexture(width, height, std::move(rgba));

    const auto left = neighbours(width, -1, wrap);
    const auto right = neighbours(width, 1, wrap);
    const auto up = neighbours(height, -1, wrap);
    const auto down = neighbours(height, 1, wrap);
    // Dividing by 255 puts byte differences on a 0…1 height scale, so strength does not depend on
    // the byte range.
    const double k = strength / 255.0;
    // Rows run downwards, so gy is positive where the height grows towards the bottom. The openGL
    // convention keeps that sign for green; the other convention flips it.
    const double yScale = convention == NormalConvention::openGL ? k : -k;
    const std::size_t w = static_cast<std::size_t>(width);

    constexpr int bandRows = 64;
    // Rounds up so a partial band is covered: 100 rows give 2 bands, rows 0–63 and 64–99.
    const int bands = (height + bandRows - 1) / bandRows;
    // Below 65536 pixels a single worker is requested. Bands need no locking, because each writes
    // just its own rows of rgba and the height bytes and neighbour tables are only read.
    forEachPiece(bands, gray.size() < 65536 ? 1 : activeProcessorCount(), [&](int band) {
        const int yEnd = std::min(height, (band + 1) * bandRows);
        for (int y = band * bandRows; y < yEnd; ++y) {
            const std::uint8_t* above = gray.data() + static_cast<std::size_t>(up[static_cast<std::size_t>(y)]) * w;
            const std::uint8_t* row = gray.data() + static_cast<std::size_t>(y) * w;
            const std::uint8_t* below = gray.data() + static_cast<std::size_t>(down[static_cast<std::size_t>(y)]) * w;
            std::uint8_t* out = rgba.data() + static_cast<std::size_t>(y) * w * 4;
            for (std::size_t x = 0; x < w; ++x, out += 4) {
                const std::size_t l = static_cast<std::size_t>(left[x]);
                const std::size_t r = static_cast<std::size_t>(right[x]);
                // Sobel slopes: neighbours on the two sides are subtracted, with the middle one
                // weighted double. With 100 on the left, 110 on the right and strength 2, gx is
                // 440 − 400 = 40, nx is about −0.314, and the pixel becomes (89, 128, 249).
                const int gx = (above[r] + 2 * row[r] + below[r]) - (above[l] + 2 * row[l] + below[l]);
                const int gy = (below[l] + 2 * below[x] + below[r]) - (above[l] + 2 * above[x] + above[r]);
                const double nx = -gx * k;
                const double ny = gy * yScale;
                // The fixed z of 1 keeps the length at 1 or more, so flat areas divide cleanly and
                // give (128, 128, 255).
                const double length = std::sqrt(nx * nx + ny * ny + 1.0);
                out[0] = normalByte(nx / length);
                out[1] = normalByte(ny / length);
                out[2] = normalByte(1.0 / length);
                out[3] = 255;
            }
        }
    });
    return PackedTexture(width, height, std::move(rgba));
}

// The first suffix that matches decides: "Brick_Height.png" gives "Brick" and true. Without a
// match the whole name is returned with false, so callers can tell a recognised height map from a
// plain name.
NormalMapGenerator::HeightName NormalMapGenerator::stem(const fs::path& url) {
    const std::string name = texture_names::nameWithoutExtension(url);
    for (const std::string_view suffix : kHeightSuffixes)
        if (auto stem = texture_names::stemBefore(name, suffix)) return {std::move(*stem), true};
    return {name, false};
}

// Stems are compared ignoring case, and the search stops at the first match.
bool NormalMapGenerator::hasNormalMap(std::string_view stem, const fs::path& folder) {
    const ChannelPacker packer;
    for (const fs::path& entry : material_files::listFolder(folder, true)) {
        if (!material_files::isTextureImage(entry)) continue;
        const auto normal = packer.identifyNormal(entry);
        if (normal && texture_names::equalIgnoringCase(normal->stem, stem)) return true;
    }
    return false;
}

// MARK: - Tiling check

namespace {

// Whole numbers from 10 on; below, one decimal, so a ratio just over the
// limit of 1.75 never reads as the limit or below it.
std::string ratioText(double ratio) { return ratio < 9.95 ? fmt::format("{:.1f}", ratio) : fmt::format("{:.0f}", ratio); }

} // namespace

std::string TilingChecker::Result::summary() const {
    if (isSeamless()) return "tiles seamlessly";
    std::string text = "Visible seam: ";
    if (horizontalSeam())
        text += fmt::format("left/right edges don't match ({}x the usual pixel difference)", ratioText(horizontalRatio));
    if (verticalSeam()) {
        if (horizontalSeam()) text += "; ";
        text += fmt::format("top/bottom edges don't match ({}x)", ratioText(verticalRatio));
    }
    return text;
}

namespace {

// The low-frequency side of the tiling check, across the seam between the
// first and last columns: per block of rows, the mean colour of the first
// band of columns against the last band's, compared with the same step
// between the two bands next to each other on either side. Grain as coarse
// as the step at the wrap hides a slow change in pixel differences, never
// in band means. `at(x, y)` reads the pixel in the seam's frame.
template <class At> double bandRatio(int across, int along, const At& at) {
    // A sixteenth of the width, between 1 and 32 pixels: 100 gives 6, 1024 gives 32.
    const int band = std::clamp(across / 16, 1, 32);
    // Reached when there is a single column. A ratio of 0 leaves the decision to the pixel ratio,
    // as check takes the larger of the two.
    if (2 * band > across) return 0.0;
    // About 32 blocks, each at least one row: 100 rows make blocks of 3, so there are 34 and the
    // last holds a single row. Its mean is divided by its own pixel count, yet it weighs as much
    // as the others.
    const int block = std::max(1, along / 32);
    const auto mean = [&](int x0, int y0, int y1, std::array<double, 3>& sums) {
        sums = {0, 0, 0};
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x0 + band; ++x) {
                const std::uint8_t* p = at(x, y);
                for (int c = 0; c < 3; ++c) sums[static_cast<std::size_t>(c)] += p[c];
            }
        const double count = static_cast<double>(band) * (y1 - y0);
        for (double& v : sums) v /= count;
    };
    const auto step = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2])) / 3.0;
    };
    double seam = 0, usual = 0;
    int blocks = 0;
    std::array<double, 3> first{}, second{}, beforeLast{}, last{};
    for (int y0 = 0; y0 < along; y0 += block, ++blocks) {
        const int y1 = std::min(along, y0 + block);
        mean(0, y0, y1, first);
        mean(band, y0, y1, second);
        mean(across - 2 * band, y0, y1, beforeLast);
        mean(across - band, y0, y1, last);
        seam += step(first, last);
        usual += step(first, second) + step(beforeLast, last);
    }
    // Band means of a flat surface barely move; a step of a few levels is
    // no seam anyone sees.
    constexpr double floor = 2.0;
    // Each block adds one seam step but two usual steps, hence the 2. A mean seam step of 6
    // against a usual step of 1 gives 6 / 2 = 3, because the floor applies; against a usual step
    // of 4 it gives 1.5.
    return (seam / blocks) / std::max(floor, usual / (2.0 * blocks));
}

} // namespace

TilingChecker::Result TilingChecker::check(const fs::path& url) {
    const auto decoded = image_files::decode(url);
    if (!decoded || decoded->image.empty()) throw PackingError::cannotRead(url);
    const int w = decoded->image.width();
    const int h = decoded->image.height();
    // Shrinks the longer side to at most 2048 and does not enlarge: 4096 × 1024 is sampled at 2048
    // × 512.
    const double f = std::min(1.0, 2048.0 / std::max(w, h));
    int W = static_cast<int>(w * f);
    int H = static_cast<int>(h * f);
    // Each side needs two pixels, or the neighbour pairs below would index outside the image.
    if (W < 3) W = 2;
    if (H < 3) H = 2;
    const auto pixels = ChannelPacker::loadRGB(decoded->image, W, H);
    if (!pixels) throw PackingError::cannotRead(url);

    const int m = std::min(W, H);
    // The number of neighbour pairs sampled inwards from each edge. It shrinks with the shorter
    // side: 8 or more gives 3, 6 gives 2, 4 gives 1. From 4 up the pairs of the two edges share no
    // pixel; with 8 columns they cover 0–3 and 4–7.
    const int n = m >= 8 ? 3 : (m < 4 ? 1 : (m - 2) / 2);
    const std::uint8_t* p = pixels->data();
    // Pixels are 4 bytes apart, though the difference below compares just the first three.
    const auto at = [&](int x, int y) { return p + (static_cast<std::size_t>(y) * static_cast<std::size_t>(W) + x) * 4; };
    const auto d = [](const std::uint8_t* a, const std::uint8_t* b) {
        return (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2])) / 3.0;
    };

    // Swapping the coordinates lets bandRatio measure the top/bottom seam with the same code.
    const auto transposedAt = [&](int x, int y) { return at(y, x); };
    double seam = 0;
    double usual = 0;
    for (int y = 0; y < H; ++y) {
        // When the image repeats, the last column lies next to the first, so their difference is
        // the step seen at the seam.
        seam += d(at(0, y), at(W - 1, y));
        for (int t = 0; t < n; ++t) usual += d(at(t, y), at(t + 1, y)) + d(at(W - 2 - t, y), at(W - 1 - t, y));
    }
    // The usual step is averaged over the 2 · n pairs in each row. The floor of 0.7 prevents a
    // division by zero on flat images and keeps tiny steps from looking large: a seam of 7 gives
    // 3.5 against a usual step of 2, and 10 against 0.1.
    const double horizontal = (seam / H) / std::max(0.7, usual / (2.0 * n * H));

    seam = 0;
    usual = 0;
    for (int x = 0; x < W; ++x) {
        seam += d(at(x, 0), at(x, H - 1));
        for (int t = 0; t < n; ++t) usual += d(at(x, t), at(x, t + 1)) + d(at(x, H - 2 - t), at(x, H - 1 - t));
    }
    const double vertical = (seam / W) / std::max(0.7, usual / (2.0 * n * W));
    // The reported size is that of the decoded image, not of the sampled copy.
    return Result{std::max(horizontal, bandRatio(W, H, at)), std::max(vertical, bandRatio(H, W, transposedAt)), w, h};
}

// Lays out two by two copies, so both seams cross the middle of the picture. A 2048 × 1024 source
// with maxTile 512 gives a 512 × 256 tile and a 1024 × 512 canvas; smaller sources keep their
// size.
Image TilingChecker::tiledPreview(const fs::path& url, int maxTile) {
    const auto decoded = image_files::decode(url);
    if (!decoded || decoded->image.empty()) throw PackingError::cannotRead(url);
    const Image& source = decoded->image;
    const double f = std::min(1.0, static_cast<double>(maxTile) / std::max(source.width(), source.height()));
    const int tw = std::max(1, static_cast<int>(source.width() * f));
    const int th = std::max(1, static_cast<int>(source.height() * f));
    Image tile;
    Image canvas;
    try {
        // Converted to four 8-bit channels to match the canvas, since whole rows are copied as
        // bytes below.
        tile = resampled(source.converted(4, PixelType::uint8), tw, th);
        // The canvas may start uninitialized because the loop below fills both halves of every
        // row.
        canvas = Image::uninitialized(2 * tw, 2 * th, 4);
    } catch (const std::exception& error) {
        throw PackingError::compositionFailed(errorCause(error));
    }
    for (int y = 0; y < 2 * th; ++y) {
        const auto from = tile.row<std::uint8_t>(y % th);
        auto to = canvas.row<std::uint8_t>(y);
        std::copy(from.begin(), from.end(), to.begin());
        std::copy(from.begin(), from.end(), to.begin() + static_cast<std::ptrdiff_t>(from.size()));
    }
    // The canvas is created from its dimensions alone, so the source's colour profile has to be
    // carried over for the preview to keep it.
    canvas.iccProfile = source.iccProfile;
    return canvas;
}

} // namespace tessary
