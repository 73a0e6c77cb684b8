/*
 * Checks the normal maps made from height maps, the names that link the two, and the seam check
 * for textures meant to tile. The inputs are small synthetic images built by formula, handed over
 * as bytes or written to a temporary folder, so that the expected bytes and ratios can be worked
 * out by hand. One helper fills single-channel heights, another writes three-channel files, and a
 * third reads a result pixel back. The grainy surfaces come from a generator with a fixed seed, so
 * their bytes depend on the order in which the pixels are asked for. The tests share no state and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include "ImageEngine/Texture/TextureTools.h"
#include "ImageEngineTests/ChannelPackerTestImages.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/TemporaryDirectory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <ostream>
#include <cstdint>
#include <string>
#include <vector>

using namespace tessary;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

using NormalConvention = ChannelPacker::NormalConvention;
using Bytes = std::vector<std::uint8_t>;
using Pixel = std::array<int, 4>;

namespace {

// Reads one RGBA pixel from row-major bytes: pixel (3, 2) of a texture 10 wide starts at (2 × 10 +
// 3) × 4 = 92. The coordinates are not checked, so a caller must stay inside the texture. The
// bytes widen to int, which makes a failed comparison print numbers instead of characters.
Pixel pixelAt(const PackedTexture& texture, int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(texture.width()) + static_cast<std::size_t>(x)) * 4;
    const auto& p = texture.rgba();
    return {p[at], p[at + 1], p[at + 2], p[at + 3]};
}

// Calls value(x, y) row by row and keeps the low eight bits of the result, so a formula has to
// stay within 0 to 255. The steepest ramp here ends at 10 × 19 = 190.
Bytes heights(int width, int height, auto&& value) {
    Bytes out(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>(value(x, y));
    return out;
}

constexpr Pixel kFlat = {128, 128, 255, 255};

} // namespace

// Expected bytes are worked out by hand from the Sobel sums of each case
// (gx, gy) and n = normalize(−gx·k, ±gy·k, 1) with k = strength / 255.
TEST(NormalFromHeightTest, FlatRampsAndABumpGiveExactNormalsInBothConventions) {
    struct Case {
        const char* name;
        // A reference, not a copy: the named height maps below must outlive the table.
        const Bytes& gray;
        int width;
        int height;
        int x;
        int y;
        bool wrap;
        double strength;
        Pixel openGL;
        Pixel directX;
    };
    const Bytes flat = heights(6, 5, [](int, int) { return 77; });
    // Two columns apart the ramp differs by 20, and the Sobel weights 1 + 2 + 1 make that gx = 80.
    // With k = 1/255 the normal is (−0.314, 0, 1) before scaling, −0.299 and 0.954 after it, which
    // gives red 89 and blue 249.
    const Bytes rampRight = heights(20, 6, [](int x, int) { return 10 * x; });
    // The same slope turned downwards moves the tilt into green. OpenGL stores 127.5 + 38.2, so
    // 166, and DirectX 127.5 − 38.2, so 89.
    const Bytes rampDown = heights(6, 20, [](int, int y) { return 10 * y; });
    // A pixel directly beside the bump sees it with weight 2, a sum of 200, and one at its corner
    // sees it with weight 1 on both axes, 100 and 100. The bump pixel itself comes out flat, since
    // Sobel gives the centre no weight.
    const Bytes bump = heights(9, 9, [](int x, int y) { return x == 4 && y == 4 ? 100 : 0; });
    const Bytes cornerBump = heights(9, 9, [](int x, int y) { return x == 0 && y == 0 ? 100 : 0; });
    const std::vector<Case> cases = {
        {"flat", flat, 6, 5, 2, 2, false, 1.0, kFlat, kFlat},
        {"flat edge with wrap", flat, 6, 5, 0, 0, true, 1.0, kFlat, kFlat},
        {"ramp right, gx 80", rampRight, 20, 6, 10, 3, false, 1.0, {89, 128, 249, 255}, {89, 128, 249, 255}},
        {"ramp right, strength 2", rampRight, 20, 6, 10, 3, false, 2.0, {60, 128, 236, 255}, {60, 128, 236, 255}},
        {"ramp down, gy 80", rampDown, 6, 20, 3, 10, false, 1.0, {128, 166, 249, 255}, {128, 89, 249, 255}},
        {"left of bump", bump, 9, 9, 3, 4, false, 1.0, {49, 128, 228, 255}, {49, 128, 228, 255}},
        {"right of bump", bump, 9, 9, 5, 4, false, 1.0, {206, 128, 228, 255}, {206, 128, 228, 255}},
        {"above bump", bump, 9, 9, 4, 3, false, 1.0, {128, 206, 228, 255}, {128, 49, 228, 255}},
        {"below bump", bump, 9, 9, 4, 5, false, 1.0, {128, 49, 228, 255}, {128, 206, 228, 255}},
        {"up-left of bump", bump, 9, 9, 3, 3, false, 1.0, {84, 171, 239, 255}, {84, 84, 239, 255}},
        {"down-right of bump", bump, 9, 9, 5, 5, false, 1.0, {171, 84, 239, 255}, {171, 171, 239, 255}},
        {"top of bump", bump, 9, 9, 4, 4, false, 1.0, kFlat, kFlat},
        // Across the wrap-around edges the corner bump is the neighbour.
        {"left of corner bump, wrapped", cornerBump, 9, 9, 8, 0, true, 1.0, {49, 128, 228, 255}, {49, 128, 228, 255}},
        {"above corner bump, wrapped", cornerBump, 9, 9, 0, 8, true, 1.0, {128, 206, 228, 255}, {128, 49, 228, 255}},
        {"up-left of corner bump, wrapped", cornerBump, 9, 9, 8, 8, true, 1.0, {84, 171, 239, 255}, {84, 84, 239, 255}},
        {"opposite corner without wrap", cornerBump, 9, 9, 8, 8, false, 1.0, kFlat, kFlat},
        // Without wrap an edge pixel is its own outside neighbour: the ramp's
        // left column sees a half step (gx 40).
        {"ramp's left edge, clamped", rampRight, 20, 6, 0, 3, false, 1.0, {108, 128, 253, 255}, {108, 128, 253, 255}},
    };
    for (const Case& c : cases) {
        // Both conventions run on the same heights, so a sign mistake in green shows up in one
        // column of the table while the other still passes.
        const PackedTexture gl = NormalMapGenerator::fromHeight(c.gray, c.width, c.height, c.strength, NormalConvention::openGL, c.wrap);
        const PackedTexture dx = NormalMapGenerator::fromHeight(c.gray, c.width, c.height, c.strength, NormalConvention::directX, c.wrap);
        // The size is asserted before any pixel is read, because pixelAt would index outside a
        // texture of the wrong size.
        ASSERT_EQ(gl.width(), c.width) << c.name;
        ASSERT_EQ(gl.height(), c.height) << c.name;
        EXPECT_EQ(pixelAt(gl, c.x, c.y), c.openGL) << c.name;
        EXPECT_EQ(pixelAt(dx, c.x, c.y), c.directX) << c.name;
    }
}

TEST(NormalFromHeightTest, ConventionsDifferOnlyInGreenAndWrappingTilesLikeTheHeights) {
    // A height map that tiles: a whole period of a wave in each direction.
    const int side = 32;
    // The swings of 60 and 40 around 128 keep the heights between 28 and 228, inside a byte. Both
    // waves have a period of 32, the side of the map, so opposite edges continue each other.
    const Bytes wave = heights(side, side, [](int x, int y) {
        return 128 + static_cast<int>(60 * std::sin(2 * std::numbers::pi * x / 32) + 40 * std::cos(2 * std::numbers::pi * y / 32));
    });
    const PackedTexture gl = NormalMapGenerator::fromHeight(wave, side, side, 3.0, NormalConvention::openGL, true);
    const PackedTexture dx = NormalMapGenerator::fromHeight(wave, side, side, 3.0, NormalConvention::directX, true);
    for (std::size_t i = 0; i < gl.rgba().size(); i += 4) {
        EXPECT_EQ(gl.rgba()[i], dx.rgba()[i]);
        EXPECT_EQ(gl.rgba()[i + 2], dx.rgba()[i + 2]);
        // Green holds 127.5 + g in one convention and 127.5 − g in the other, 255 together before
        // rounding. A flat pixel rounds up twice to 128 + 128 = 256, while 166 + 89 gives 255,
        // hence the tolerance of 1.
        EXPECT_NEAR(gl.rgba()[i + 1] + dx.rgba()[i + 1], 256, 1);
        EXPECT_EQ(gl.rgba()[i + 3], 255);
    }
    // Shifting the heights by half a period shifts the normal map the same
    // way only when the edges wrap.
    const Bytes shifted = heights(side, side, [&](int x, int y) { return wave[static_cast<std::size_t>(y * side + (x + 16) % side)]; });
    // Column x of the shifted map holds wave column (x + 16) % 32, so its normals must be those of
    // that column. The loop includes columns 0 and 31, whose outside neighbours are found by
    // wrapping.
    const PackedTexture moved = NormalMapGenerator::fromHeight(shifted, side, side, 3.0, NormalConvention::openGL, true);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) ASSERT_EQ(pixelAt(moved, x, y), pixelAt(gl, (x + 16) % side, y)) << x << "," << y;
    const PackedTexture clamped = NormalMapGenerator::fromHeight(shifted, side, side, 3.0, NormalConvention::openGL, false);
    // Column 0 of the shifted map is wave column 16, where the sine crosses zero at its steepest.
    // Clamped, the pixel stands in for its own left neighbour and sees about half the slope, so
    // red must differ.
    EXPECT_NE(pixelAt(clamped, 0, 5), pixelAt(gl, 16, 5));

    // 32 × 32 heights do not fill the 32 × 33 that the arguments state, and the mismatch has to
    // throw instead of reading past the vector.
    EXPECT_THROW((void)NormalMapGenerator::fromHeight(wave, side, side + 1, 1.0, NormalConvention::openGL, true), std::invalid_argument);
    // Zero heights do match 0 × 0, so this is valid input and gives an empty texture, not an
    // exception.
    EXPECT_EQ(NormalMapGenerator::fromHeight({}, 0, 0, 1.0, NormalConvention::openGL, true).width(), 0);
}

TEST(NormalFromHeightTest, ReadsAHeightFileAtMostMaxSize) {
    TemporaryDirectory folder;
    const fs::path file = tessary::testing::writeImage(folder / "Rock_Height.png", 64, 32, 1,
                                                       heights(64, 32, [](int x, int) { return 2 * x; }));
    struct Case {
        // The limit for the longer side; 0 means no limit.
        int maxSize;
        int width;
        int height;
    };
    // A limit of 100 leaves 64 × 32 alone, since images are never enlarged here. At 16 both sides
    // shrink by four; at 5 the short side would be 32 × 5 / 64 = 2.5 and rounds to 3.
    for (const Case& c : {Case{0, 64, 32}, Case{64, 64, 32}, Case{100, 64, 32}, Case{16, 16, 8}, Case{5, 5, 3}}) {
        const PackedTexture normal = NormalMapGenerator::fromHeight(file, 1.0, NormalConvention::openGL, c.maxSize, true);
        EXPECT_EQ(normal.width(), c.width) << c.maxSize;
        EXPECT_EQ(normal.height(), c.height) << c.maxSize;
    }
    const PackedTexture full = NormalMapGenerator::fromHeight(file, 1.0, NormalConvention::openGL, 0, false);
    // Columns 29 and 31 differ by 4, which the weights turn into gx = 16. Red is 127.5 − 8.0,
    // rounded to 120, and blue is 254.7, rounded to 255.
    EXPECT_EQ(pixelAt(full, 30, 10), (Pixel{120, 128, 255, 255})); // gx 16 on a 2-per-pixel ramp

    const fs::path missing = folder / "Nothing_Height.png";
    // The exception is caught by hand because its kind and its exact text are both checked. The
    // text names the file without its folder.
    try {
        (void)NormalMapGenerator::fromHeight(missing, 1.0, NormalConvention::openGL, 0, true);
        FAIL() << "expected cannotRead";
    } catch (const ChannelPacker::PackingError& error) {
        EXPECT_EQ(error.kind(), ChannelPacker::PackingError::Kind::cannotRead);
        EXPECT_STREQ(error.what(), "Could not read texture map Nothing_Height.png.");
    }
    // A file that exists but holds no picture must end in the same exception type as a missing
    // one.
    const fs::path garbage = folder.write("Junk_Height.png", "not a picture");
    EXPECT_THROW((void)NormalMapGenerator::fromHeight(garbage, 1.0, NormalConvention::openGL, 0, true), ChannelPacker::PackingError);
}

TEST(NormalMapNamesTest, HeightStemsByTable) {
    struct Case {
        const char* file;
        // The stem, then whether a suffix was removed from it. Matching ignores case but the stem
        // keeps its own. One suffix at most comes off, so Rock_Displacement_Disp leaves
        // Rock_Displacement, and a name that is nothing but a suffix stays whole.
        NormalMapGenerator::HeightName expected;
    };
    const std::vector<Case> cases = {
        {"rock_height.png", {"rock", true}},
        {"Rock_Displacement.png", {"Rock", true}},
        {"Rock_DISP.tga", {"Rock", true}},
        {"Rock_bump.jpg", {"Rock", true}},
        {"Rock_Displacement_Disp.png", {"Rock_Displacement", true}},
        {"_Height.png", {"_Height", false}},
        {"rock.png", {"rock", false}},
        {"Rock_Heights.png", {"Rock_Heights", false}},
        {"folder/Wood_Height", {"Wood", true}},
    };
    // The order of the suffixes is compared as well as their spelling, so adding or moving one
    // means changing this list too.
    EXPECT_EQ(std::vector<std::string_view>(NormalMapGenerator::heightSuffixes().begin(), NormalMapGenerator::heightSuffixes().end()),
              (std::vector<std::string_view>{"_Displacement", "_Height", "_Disp", "_Bump"}));
    for (const Case& c : cases) EXPECT_EQ(NormalMapGenerator::stem(c.file), c.expected) << c.file;
}

TEST(NormalMapNamesTest, FindsANormalMapOfTheStemBesideIt) {
    TemporaryDirectory folder;
    // The files hold a single letter and no picture, so the answers below have to come from the
    // names.
    folder.write("Rock_Height.png", "x");
    folder.write("Rock_Normal.psd", "x");     // not an image extension
    folder.write("Rock_Roughness.png", "x");  // an image, not a normal map
    folder.write("Stone_NormalGL.png", "x");
    // The height map, the wrong extension, the roughness map and the normal map of another stem
    // must each fail to count for Rock.
    EXPECT_FALSE(NormalMapGenerator::hasNormalMap("Rock", folder.path()));
    EXPECT_TRUE(NormalMapGenerator::hasNormalMap("stone", folder.path()));
    folder.write("ROCK_nrm.TGA", "x");
    EXPECT_TRUE(NormalMapGenerator::hasNormalMap("Rock", folder.path()));
    // A folder that does not exist gives false, not an exception.
    EXPECT_FALSE(NormalMapGenerator::hasNormalMap("Rock", folder / "no such folder"));
}

namespace {

// Asks for the colours row by row, left to right, and calls colour once for each pixel. Callers
// that draw noise inside colour rely on that. The three values are cut to bytes without clamping,
// so they must already lie within 0 to 255.
fs::path writeRGB(const TemporaryDirectory& folder, const std::string& name, int width, int height, auto&& colour) {
    Bytes bytes;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::array<int, 3> c = colour(x, y);
            for (int v : c) bytes.push_back(static_cast<std::uint8_t>(v));
        }
    return tessary::testing::writeImage(folder / name, width, height, 3, bytes);
}

} // namespace

TEST(TilingCheckTest, MeasuresTheJumpAcrossEachWrapAroundEdge) {
    TemporaryDirectory folder;
    struct Case {
        const char* name;
        int width;
        int height;
        std::function<std::array<int, 3>(int, int)> colour;
        // The jump across the left/right wrap divided by the usual step between neighbouring
        // columns; vertical is the same for top and bottom. A ratio of 1 means the wrap looks like
        // any other step.
        double horizontal;
        double vertical;
    };
    // A ramp of 4 per pixel across 40 columns jumps by 156 at the wrap:
    // 156 / 4 = 39 times the usual step.
    const std::vector<Case> cases = {
        {"uniform", 16, 16, [](int, int) { return std::array<int, 3>{90, 90, 90}; }, 0.0, 0.0},
        {"horizontal ramp", 40, 12, [](int x, int) { return std::array<int, 3>{4 * x, 4 * x, 4 * x}; }, 39.0, 0.0},
        {"vertical ramp in red", 12, 40, [](int, int y) { return std::array<int, 3>{4 * y, 0, 0}; }, 0.0, 39.0},
        // Stripes of period 2 tile: the usual jump equals the wrap jump.
        {"checker", 16, 16, [](int x, int y) { int v = (x + y) % 2 ? 200 : 50; return std::array<int, 3>{v, v, v}; }, 1.0, 1.0},
        // A ramp of 1 over 4 columns jumps by 3 at the wrap: exactly 3 (band 1).
        {"ramp of four", 4, 6, [](int x, int) { return std::array<int, 3>{100 + x, 100 + x, 100 + x}; }, 3.0, 0.0},
        // A usual step below 0.7 counts as 0.7: a jump of 3 over a flat map
        // is 3 / 0.7.
        {"one odd column", 16, 16, [](int x, int) { int v = x == 15 ? 103 : 100; return std::array<int, 3>{v, v, v}; }, 3.0 / 0.7, 0.0},
    };
    for (const Case& c : cases) {
        const fs::path file = writeRGB(folder, std::string(c.name) + ".png", c.width, c.height, c.colour);
        const auto result = TilingChecker::check(file);
        EXPECT_EQ(result.width, c.width) << c.name;
        EXPECT_EQ(result.height, c.height) << c.name;
        // The ratios are quotients such as 3 / 0.7, so they are compared with a small tolerance,
        // not bit for bit.
        EXPECT_NEAR(result.horizontalRatio, c.horizontal, 1e-9) << c.name;
        EXPECT_NEAR(result.verticalRatio, c.vertical, 1e-9) << c.name;
    }
}

// Detailed surfaces: pixel-to-pixel grain as large as the step at the wrap
// hides a slow change of brightness across the texture, which still shows
// as a seam once tiled. Noise that tiles must stay seamless.
struct DetailedSurface {
    const char* name;
    // The grain added later reaches 40 either way, so a base must stay within 40 to 215 to fit a
    // byte. The ramps span 70 to 150 and the waves 50 to 170.
    std::function<int(int, int)> base; // 256 × 256, before noise
    bool horizontalSeam;
    bool verticalSeam;
};

void PrintTo(const DetailedSurface& c, std::ostream* out) { *out << c.name; }

class TilingOfDetailedSurfaces : public ::testing::TestWithParam<DetailedSurface> {};

TEST_P(TilingOfDetailedSurfaces, LowFrequencySeamsAreFound) {
    const DetailedSurface& c = GetParam();
    TemporaryDirectory folder;
    // A fixed seed gives the same grain on each run, so a result near the threshold cannot flip
    // between runs.
    std::uint32_t state = 12345;
    const auto noise = [&] {
        // The multiplication overflows on purpose: unsigned arithmetic wraps modulo 2^32. The top
        // eight bits are used because the low bits of such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        return static_cast<int>(state >> 24) % 81 - 40; // -40 ... 40
    };
    // The grain is drawn once per pixel and shared by the three channels, which keeps the surface
    // grey.
    const fs::path file = writeRGB(folder, "surface.png", 256, 256, [&](int x, int y) {
        const int v = c.base(x, y) + noise();
        return std::array<int, 3>{v, v, v};
    });
    const auto result = TilingChecker::check(file);
    EXPECT_EQ(result.horizontalSeam(), c.horizontalSeam) << result.horizontalRatio;
    EXPECT_EQ(result.verticalSeam(), c.verticalSeam) << result.verticalRatio;
}

// A ramp climbs 80 over 255 steps, about 0.3 a pixel, then falls the whole 80 at the wrap. The
// grain alone differs by about 27 between neighbours, which buries the slope but must not hide the
// fall.
INSTANTIATE_TEST_SUITE_P(
    Surfaces, TilingOfDetailedSurfaces,
    ::testing::Values(DetailedSurface{"RampAcross", [](int x, int) { return 70 + 80 * x / 255; }, true, false},
                      DetailedSurface{"RampDown", [](int, int y) { return 70 + 80 * y / 255; }, false, true},
                      DetailedSurface{"FlatGrain", [](int, int) { return 110; }, false, false},
                      DetailedSurface{"PeriodicWaves", [](int x, int y) {
                          // One full wave fits the width of 256 and two fit the height, so both
                          // directions continue across the wrap.
                          return 110 + static_cast<int>(30 * std::sin(2 * std::numbers::pi * x / 256.0) +
                                                        30 * std::cos(2 * std::numbers::pi * y / 128.0));
                      }, false, false}),
    tessary::testing::CaseName());

// A tiling map cut at an offset that is not its period shows a seam even
// where its grain is as strong as the step across it; shifted round by a
// pixel it still tiles. The surface is value noise on lattices that wrap
// at 256, with grain, like ground or rock.
struct CutSurface {
    const char* name;
    // Columns and rows beyond 256 come round again to the start of the surface.
    int x0, y0, width, height; // the window read from the 256-periodic surface
    bool horizontalSeam;
    bool verticalSeam;
};

void PrintTo(const CutSurface& c, std::ostream* out) { *out << c.name; }

class TilingOfCutSurfaces : public ::testing::TestWithParam<CutSurface> {};

TEST_P(TilingOfCutSurfaces, OffPeriodCutsShowASeam) {
    const CutSurface& c = GetParam();
    constexpr int period = 256;
    // Hashes a lattice point to a value from 0 to 1. The indices wrap first, so with 8 cells point
    // 8 is point 0, which is what makes the surface repeat. The seed keeps the two noise layers
    // apart.
    const auto lattice = [](int i, int j, int cells, std::uint32_t seed) {
        i = ((i % cells) + cells) % cells;
        j = ((j % cells) + cells) % cells;
        std::uint32_t h = static_cast<std::uint32_t>(i) * 374761393u + static_cast<std::uint32_t>(j) * 668265263u + seed * 2246822519u;
        h = (h ^ (h >> 13)) * 1274126177u;
        return static_cast<double>((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
    };
    // Blends the four lattice points around a pixel. The cell size must divide 256: with cells of
    // 32, column 255 lies in cell 7 and blends towards point 8, which wraps to point 0 and so
    // meets column 0.
    const auto valueNoise = [&](int x, int y, int cell, std::uint32_t seed) {
        const int i = x / cell, j = y / cell, cells = period / cell;
        // Flattens the blend at both ends of a cell, so that cells join without a crease: 0.25
        // becomes 0.0625 × 2.5 = 0.156.
        const auto smooth = [](double t) { return t * t * (3 - 2 * t); };
        const double fx = smooth(static_cast<double>(x % cell) / cell), fy = smooth(static_cast<double>(y % cell) / cell);
        const double top = lattice(i, j, cells, seed) * (1 - fx) + lattice(i + 1, j, cells, seed) * fx;
        const double bottom = lattice(i, j + 1, cells, seed) * (1 - fx) + lattice(i + 1, j + 1, cells, seed) * fx;
        return top * (1 - fy) + bottom * fy;
    };
    std::vector<int> surface(static_cast<std::size_t>(period * period));
    std::uint32_t state = 99;
    for (int y = 0; y < period; ++y)
        for (int x = 0; x < period; ++x) {
            state = state * 1664525u + 1013904223u;
            const int grain = static_cast<int>(state >> 24) % 25 - 12;
            // The two layers add at most 160 to the 60 and the grain 12 either way, so values stay
            // within 48 to 232 and even the channel raised by 20 fits a byte.
            surface[static_cast<std::size_t>(y * period + x)] =
                60 + static_cast<int>(120 * valueNoise(x, y, 32, 1) + 40 * valueNoise(x, y, 8, 2)) + grain;
        }
    TemporaryDirectory folder;
    const fs::path file = writeRGB(folder, "ground.png", c.width, c.height, [&](int x, int y) {
        // A window that starts at column 77 and is 256 wide ends at column 332 % 256 = 76, the
        // true neighbour of its first column. One 240 wide ends at column 239 and lacks the 16
        // columns before the repeat.
        const int v = surface[static_cast<std::size_t>(((y + c.y0) % period) * period + (x + c.x0) % period)];
        return std::array<int, 3>{std::clamp(v, 0, 255), std::clamp(v + 10, 0, 255), std::clamp(v + 20, 0, 255)};
    });
    const auto result = TilingChecker::check(file);
    EXPECT_EQ(result.horizontalSeam(), c.horizontalSeam) << result.horizontalRatio;
    EXPECT_EQ(result.verticalSeam(), c.verticalSeam) << result.verticalRatio;
}

INSTANTIATE_TEST_SUITE_P(Cuts, TilingOfCutSurfaces,
                         ::testing::Values(CutSurface{"WholePeriod", 0, 0, 256, 256, false, false},
                                           CutSurface{"ShiftedOnePixel", 1, 1, 256, 256, false, false},
                                           CutSurface{"ShiftedFar", 77, 140, 256, 256, false, false},
                                           CutSurface{"CutSixteenShort", 0, 0, 240, 256, true, false},
                                           CutSurface{"CutToOneHundredFifty", 0, 0, 150, 256, true, false},
                                           CutSurface{"CutShortDown", 0, 0, 256, 240, false, true}),
                         tessary::testing::CaseName());

TEST(TilingCheckTest, SummaryAndThreshold) {
    struct Case {
        double horizontal;
        double vertical;
        bool seamless;
        const char* summary;
    };
    const std::vector<Case> cases = {
        {0, 0, true, "tiles seamlessly"},
        {1.75, 1.75, true, "tiles seamlessly"},
        // Below 10 a rounded whole number could read as the limit itself.
        {1.76, 0, false, "Visible seam: left/right edges don't match (1.8x the usual pixel difference)"},
        {3.4, 0, false, "Visible seam: left/right edges don't match (3.4x the usual pixel difference)"},
        {3.22, 0, false, "Visible seam: left/right edges don't match (3.2x the usual pixel difference)"},
        {0, 9.96, false, "Visible seam: top/bottom edges don't match (10x)"},
        {0, 12.6, false, "Visible seam: top/bottom edges don't match (13x)"},
        {39, 13, false, "Visible seam: left/right edges don't match (39x the usual pixel difference); top/bottom edges don't match (13x)"},
    };
    for (const Case& c : cases) {
        // Built directly from ratios, without an image, so the threshold and the wording can be
        // tested at exact values.
        const TilingChecker::Result result{c.horizontal, c.vertical, 10, 10};
        EXPECT_EQ(result.isSeamless(), c.seamless);
        // The limit itself still counts as seamless: 1.75 passes and 1.76 is a seam.
        EXPECT_EQ(result.horizontalSeam(), c.horizontal > 1.75);
        EXPECT_EQ(result.verticalSeam(), c.vertical > 1.75);
        // The wording is compared in full. Below 10 one decimal is kept, so 1.76 reads 1.8x, but
        // 9.96 would round to 10.0 and reads 10x.
        EXPECT_EQ(result.summary(), c.summary);
    }
}

TEST(TilingCheckTest, TinyAndLargeImages) {
    TemporaryDirectory folder;
    // 1 × 1 is analysed at 2 × 2 with a band of 1: the wrap jump is the
    // usual jump, so a single pixel is uniform.
    const auto one = TilingChecker::check(writeRGB(folder, "one.png", 1, 1, [](int, int) { return std::array<int, 3>{9, 9, 9}; }));
    // The size reported is the file's own, not the 2 × 2 used for the analysis.
    EXPECT_EQ(one.width, 1);
    EXPECT_EQ(one.horizontalRatio, 0.0);
    // Large images are analysed at 2048 on the longer side; the size reported is the file's.
    const auto wide = TilingChecker::check(writeRGB(folder, "wide.png", 4100, 20, [](int x, int) {
        const int v = x * 255 / 4099;
        return std::array<int, 3>{v, v, v};
    }));
    EXPECT_EQ(wide.width, 4100);
    EXPECT_EQ(wide.height, 20);
    // Spread over 2048 columns the ramp rises about 0.12 a pixel, which counts as 0.7, while the
    // wrap falls by nearly 255. The ratio lies near 360, so 100 leaves ample room for the scaling.
    EXPECT_GT(wide.horizontalRatio, 100.0);
    EXPECT_THROW((void)TilingChecker::check(folder / "missing.png"), ChannelPacker::PackingError);
}

TEST(TilingCheckTest, PreviewShowsTheWholeImageFourTimes) {
    TemporaryDirectory folder;
    const fs::path file = writeRGB(folder, "quad.png", 8, 4, [](int x, int y) { return std::array<int, 3>{x * 30, y * 60, 7}; });
    // The limit applies to one copy, not to the whole preview. At 1024 the 8 × 4 image is kept as
    // it is, and two copies each way make 16 × 8.
    const Image same = TilingChecker::tiledPreview(file, 1024);
    ASSERT_EQ(same.width(), 16);
    ASSERT_EQ(same.height(), 8);
    ASSERT_EQ(same.channels(), 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const auto row = same.row<std::uint8_t>(y);
            // The remainders fold the four copies back onto the source, so a copy that was
            // mirrored or shifted would fail.
            EXPECT_EQ(row[static_cast<std::size_t>(x) * 4], (x % 8) * 30);
            EXPECT_EQ(row[static_cast<std::size_t>(x) * 4 + 1], (y % 4) * 60);
            EXPECT_EQ(row[static_cast<std::size_t>(x) * 4 + 3], 255);
        }
    // A limit of 4 shrinks each copy to 4 × 2.
    const Image small = TilingChecker::tiledPreview(file, 4);
    EXPECT_EQ(small.width(), 8);
    EXPECT_EQ(small.height(), 4);
    // At a limit of 1 the short side would fall to half a pixel; it is held at 1, so four single
    // pixels make 2 × 2.
    const Image tiny = TilingChecker::tiledPreview(file, 1);
    EXPECT_EQ(tiny.width(), 2);
    EXPECT_EQ(tiny.height(), 2);
    EXPECT_THROW((void)TilingChecker::tiledPreview(folder / "none.png", 64), ChannelPacker::PackingError);
}
