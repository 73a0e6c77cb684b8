// Photo to PBR material, and material sets grouped by name.

#include "ImageEngine/Texture/MaterialMaker.h"

#include "Foundation/Support/SRGB.h"
#include "Foundation/Support/System.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "ImageEngine/Core/ParallelBands.h"
#include "ImageEngine/Core/Resampler.h"
#include "ImageEngine/Texture/ChannelPackerNames.h"
#include "ImageEngine/Texture/MaterialFiles.h"
#include "ImageEngine/Texture/SeamlessMaker.h"
#include "ImageEngine/Texture/TextureTools.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

namespace tessary {

namespace fs = std::filesystem;
using PackingError = ChannelPacker::PackingError;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The first match wins, so the order counts: "_Base_Color" stands ahead of "_Color", or
// "wall_Base_Color" would give the stem "wall_Base" and part from the "wall" maps.
constexpr std::array<std::string_view, 7> kColourSuffixes = {"_BaseColor", "_Base_Color", "_Albedo", "_Diffuse",
                                                             "_Color",     "_Diff",       "_Col"};

constexpr int kBandRows = 32;

// A 256 × 256 plane has 65536 pixels and is the smallest to use every processor; smaller ones stay
// on one thread.
int threadsFor(std::size_t pixels) { return pixels < 65536 ? 1 : activeProcessorCount(); }

// The band count rounds up and the last band is cut short: 100 rows make four bands, the last from
// 96 to 100. Bands may run at the same time, so the body must write only to its own rows.
template <class Body> void forEachBand(int rows, std::size_t pixels, const Body& body) {
    const int bands = (rows + kBandRows - 1) / kBandRows;
    forEachPiece(bands, threadsFor(pixels), [&](int band) { body(band * kBandRows, std::min(rows, (band + 1) * kBandRows)); });
}

// One box pass of window 2r + 1 along every row, wrapping around.
void wrapRows(const float* in, float* out, int size, int radius) {
    const std::size_t n = static_cast<std::size_t>(size);
    const float divisor = static_cast<float>(2 * radius + 1);
    forEachBand(size, n * n, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const float* row = in + static_cast<std::size_t>(y) * n;
            float* target = out + static_cast<std::size_t>(y) * n;
            float sum = 0.0f;
            // In C++ a negative number keeps its sign under %, hence the second step: with size
            // 64, k = -1 gives -1, then 63. A radius wider than the plane counts pixels more than
            // once, which still fits the divisor.
            for (int k = -radius; k <= radius; ++k) sum += row[((k % size) + size) % size];
            for (int x = 0; x < size; ++x) {
                // The sum covers x - radius to x + radius here and is moved on only after the
                // write: x + radius + 1 enters, x - radius leaves. The sum starts afresh on each
                // row, so the split into bands can't change the result.
                target[x] = sum / divisor;
                sum += row[(x + radius + 1) % size];
                sum -= row[(((x - radius) % size) + size) % size];
            }
        }
    });
}

// The same along every column; columns run side by side so reads stay
// contiguous, each column seeing the additions of a column-by-column pass.
void wrapColumns(const float* in, float* out, int size, int radius) {
    const std::size_t n = static_cast<std::size_t>(size);
    const float divisor = static_cast<float>(2 * radius + 1);
    constexpr int kColumns = 256;
    // Each piece owns a strip of up to 256 columns with its own running sums, so no two pieces
    // write the same pixel. Size 600 makes three strips, the last 88 wide.
    const int pieces = (size + kColumns - 1) / kColumns;
    forEachPiece(pieces, threadsFor(n * n), [&](int piece) {
        const std::size_t x0 = static_cast<std::size_t>(piece) * kColumns;
        const std::size_t x1 = std::min(n, x0 + kColumns);
        std::vector<float> sums(x1 - x0, 0.0f);
        for (int k = -radius; k <= radius; ++k) {
            const float* row = in + static_cast<std::size_t>(((k % size) + size) % size) * n;
            for (std::size_t x = x0; x < x1; ++x) sums[x - x0] += row[x];
        }
        for (int y = 0; y < size; ++y) {
            float* target = out + static_cast<std::size_t>(y) * n;
            const float* entering = in + static_cast<std::size_t>((y + radius + 1) % size) * n;
            const float* leaving = in + static_cast<std::size_t>((((y - radius) % size) + size) % size) * n;
            for (std::size_t x = x0; x < x1; ++x) {
                float& sum = sums[x - x0];
                target[x] = sum / divisor;
                sum += entering[x];
                sum -= leaving[x];
            }
        }
    });
}

// Expects size × size values; the result is opaque.
PackedTexture greyTexture(const Bytes& values, int size) {
    Bytes rgba(values.size() * 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = values[i];
        rgba[i * 4 + 3] = 255;
    }
    return PackedTexture(size, size, std::move(rgba));
}

// The photo upright, its longer side at most maxDecodeSide.
Image decodePhoto(const fs::path& url) {
    auto decoded = image_files::decode(url);
    if (!decoded || decoded->image.empty()) throw PackingError::cannotRead(url);
    // Turning comes before measuring, since it can swap width and height, and the sizes used from
    // here on, also in error messages, are those of the upright picture.
    Image image = image_files::upright(std::move(decoded->image), decoded->orientation);
    const int longer = std::max(image.width(), image.height());
    if (longer > MaterialMaker::maxDecodeSide) {
        const double f = static_cast<double>(MaterialMaker::maxDecodeSide) / longer;
        // The lower limit of 1 keeps a very thin picture from rounding to a side of zero.
        const int w = std::max(1, static_cast<int>(std::lround(image.width() * f)));
        const int h = std::max(1, static_cast<int>(std::lround(image.height() * f)));
        image = resampled(image, w, h);
    }
    return image;
}

// The side must not exceed the width or height, or the offsets turn negative; make passes the
// shorter side. An odd remainder leaves the extra pixel at the right or bottom. Rows are copied as
// raw bytes, so the pixel type doesn't matter.
Image centredSquare(const Image& image, int side) {
    const int x0 = (image.width() - side) / 2;
    const int y0 = (image.height() - side) / 2;
    Image square = Image::uninitialized(side, side, image.channels(), image.pixelType());
    const std::size_t pixelBytes = image.bytesPerPixel();
    const auto source = image.data();
    auto target = square.data();
    const std::size_t rowBytes = pixelBytes * static_cast<std::size_t>(side);
    for (int y = 0; y < side; ++y) {
        const std::size_t from = (static_cast<std::size_t>(y0 + y) * static_cast<std::size_t>(image.width()) +
                                  static_cast<std::size_t>(x0)) * pixelBytes;
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(from), rowBytes,
                    target.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * rowBytes));
    }
    square.iccProfile = image.iccProfile;
    return square;
}

} // namespace

// MARK: - MaterialSet

std::span<const std::string_view> MaterialSet::colourSuffixes() { return kColourSuffixes; }

// Colour names are tried first, then single maps, normal maps and packed maps; the first
// recogniser that accepts the name supplies the stem. Only the colour branch sets isColour, which
// lead relies on.
std::optional<MaterialSet::Stem> MaterialSet::stem(const fs::path& url) {
    const std::string name = texture_names::nameWithoutExtension(url);
    for (const std::string_view suffix : kColourSuffixes)
        if (auto stem = texture_names::stemBefore(name, suffix)) return Stem{std::move(*stem), true};
    const ChannelPacker packer;
    if (const auto map = packer.identify(url)) return Stem{map->stem, false};
    if (const auto normal = packer.identifyNormal(url)) return Stem{normal->stem, false};
    // A packed map is cut along the same seams as the rest of its material.
    if (const auto packed = packer.identifyPacked(url)) return Stem{packed->stem, false};
    return std::nullopt;
}

// A colour file leads its own set without a look at the folder. Other maps defer to the first
// colour file with the same stem, or, if there is none, to the first member by file name.
std::optional<fs::path> MaterialSet::lead(const fs::path& url) {
    const auto own = stem(url);
    if (!own) return std::nullopt;
    if (own->isColour) return url;

    std::vector<std::pair<std::string, fs::path>> members;
    for (fs::path& entry : material_files::listFolder(url.parent_path(), true)) {
        if (!material_files::isTextureImage(entry)) continue;
        const auto theirs = stem(entry);
        if (!theirs || !texture_names::equalIgnoringCase(theirs->stem, own->stem)) continue;
        // std::move is only a cast here: the name string is finished before emplace_back takes the
        // path over.
        members.emplace_back(entry.filename().string(), std::move(entry));
    }
    // Directory order is unspecified; sorting makes every member of a set arrive at the same lead.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& member : members) {
        const auto theirs = stem(member.second);
        if (theirs && theirs->isColour) return member.second;
    }
    if (members.empty()) return std::nullopt;
    return members.front().second;
}

// MARK: - MaterialMaker

int MaterialMaker::mapSize(int side, int size) {
    // The result is the largest power of two within both the requested size and 86% of the side,
    // but at least 64. Side 1000 with size 2048 gives m = 860 and so 512; side 140 gives m = 120
    // and so 64.
    const int m = std::min(size, static_cast<int>(0.86 * side));
    if (m < 128) return 64;
    int n = 128;
    while (n <= m / 2) n *= 2;
    return n;
}

// Three box passes come close to a Gaussian blur and reach 3 × radius pixels each way. Both
// directions wrap, so opposite edges still meet when the result is tiled.
std::vector<float> MaterialMaker::wrapBlur(std::span<const float> values, int size, int radius) {
    // The sign checks come first because a negative size would turn into a huge unsigned number in
    // the product.
    if (size < 0 || radius < 0 || values.size() != static_cast<std::size_t>(size) * static_cast<std::size_t>(size))
        throw std::invalid_argument("MaterialMaker::wrapBlur: the plane does not match its size");
    std::vector<float> result(values.begin(), values.end());
    if (size == 0) return result;
    std::vector<float> temporary(values.size());
    for (int pass = 0; pass < 3; ++pass) {
        wrapRows(result.data(), temporary.data(), size, radius);
        wrapColumns(temporary.data(), result.data(), size, radius);
    }
    return result;
}

// The base colour is made first and the other maps are derived from its brightness, so they line
// up with it pixel for pixel and inherit its tiling.
MaterialMaker::Maps MaterialMaker::make(const fs::path& url, int size, double strength,
                                        ChannelPacker::NormalConvention convention, bool evenLighting) {
    Image photo = decodePhoto(url);
    const int side = std::min(photo.width(), photo.height());
    if (side < minimumSide)
        throw PackingError::tooSmall(url, photo.width(), photo.height(),
                                     fmt::format("a material needs at least {} on the shorter side", minimumSide));
    const int N = mapSize(side, size);
    // Undoes the 0.86 of mapSize, rounding up with two pixels to spare: N = 512 gives 595.35, then
    // 596, then 598.
    const int working = static_cast<int>(std::ceil(N / 0.86)) + 2;

    auto pixels = ChannelPacker::loadRGB(centredSquare(photo, side), working, working);
    photo = Image(); // every later step works at about N × N
    if (!pixels) throw PackingError::cannotRead(url);
    // Evening out changes the pixels in place, so it must precede the plan, which is then applied
    // to the very pixels it was computed from.
    if (evenLighting) SeamlessMaker::evenOut(*pixels, working, working);

    const SeamlessMaker::Plan plan = SeamlessMaker::plan(*pixels, working, working, SeamlessMaker::standardOverlap);
    PackedTexture baseColor = SeamlessMaker::resized(SeamlessMaker::apply(plan, *pixels), N, N);
    pixels.reset();

    const std::size_t count = static_cast<std::size_t>(N) * static_cast<std::size_t>(N);
    std::vector<float> lum(count);
    const std::uint8_t* rgb = baseColor.rgba().data();
    for (std::size_t i = 0; i < count; ++i, rgb += 4)
        lum[i] = srgb::rec601Luma(rgb[0], rgb[1], rgb[2]) / 255.0f;

    // Subtracting a wide blur (radius 21 for N = 512) removes broad light and shade and leaves
    // fine detail around zero.
    std::vector<float> detail = wrapBlur(lum, N, N < 48 ? 2 : N / 24);
    for (std::size_t i = 0; i < count; ++i) detail[i] = lum[i] - detail[i];

    // The 1st and 99th percentiles; only these two ranks are needed, so
    // partial selection stands in for a full sort.
    std::vector<float> ranked = detail;
    // For N = 512 there are 262144 values, so the ranks are 2621 and 259522.
    const std::size_t loRank = count / 100;
    const std::size_t hiRank = count - count / 100 - 1;
    std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(loRank), ranked.end());
    const float lo = ranked[loRank];
    // The first selection left nothing smaller than lo from loRank onwards, so the upper rank can
    // be sought in that tail alone.
    std::nth_element(ranked.begin() + static_cast<std::ptrdiff_t>(loRank), ranked.begin() + static_cast<std::ptrdiff_t>(hiRank),
                     ranked.end());
    const float hi = ranked[hiRank];
    // The floor of 0.01 avoids division by zero on a flat photo and keeps faint noise from being
    // stretched to full height.
    const float range = std::max(0.01f, hi - lo);
    ranked = {};

    for (std::size_t i = 0; i < count; ++i) detail[i] = std::clamp((detail[i] - lo) / range, 0.0f, 1.0f);
    // Kept as floats because the occlusion step compares against it below; the normal map reads
    // the rounded bytes instead.
    const std::vector<float> heightB = wrapBlur(detail, N, 1);
    detail = {};
    Bytes heightBytes(count);
    for (std::size_t i = 0; i < count; ++i)
        heightBytes[i] = static_cast<std::uint8_t>(std::clamp(heightB[i] * 255.0f + 0.5f, 0.0f, 255.0f));

    PackedTexture normal = NormalMapGenerator::fromHeight(heightBytes, N, N, strength, convention, true);

    Bytes roughness(count);
    {
        // Pixels brighter than their surroundings become smoother. No difference gives 0.74, byte
        // 188; 0.1 brighter gives 0.65, byte 165. The clamp keeps bytes between 76 and 242.
        const std::vector<float> blurB = wrapBlur(lum, N, std::max(1, N / 64));
        for (std::size_t i = 0; i < count; ++i)
            roughness[i] = static_cast<std::uint8_t>(std::clamp(0.74f - 0.9f * (lum[i] - blurB[i]), 0.3f, 0.95f) * 255.0f);
    }
    lum = {};

    // A point lower than its blurred surroundings is darkened: 0.1 below gives o = 0.22 and byte
    // 198. Points level with or above them stay at 255, and the cap of 0.6 keeps deep pits from
    // going black.
    const std::vector<float> blurC = wrapBlur(heightB, N, N < 80 ? 2 : N / 40);
    Bytes occlusion(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float o = 2.2f * (blurC[i] - heightB[i]);
        occlusion[i] = o < 0.0f ? 255 : static_cast<std::uint8_t>((1.0f - std::min(o, 0.6f)) * 255.0f);
    }

    return Maps{N,
                std::move(baseColor),
                greyTexture(heightBytes, N),
                std::move(normal),
                greyTexture(roughness, N),
                greyTexture(occlusion, N)};
}

} // namespace tessary
