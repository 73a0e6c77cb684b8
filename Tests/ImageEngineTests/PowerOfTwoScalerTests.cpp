/*
 * Checks how PowerOfTwoScaler chooses target sizes, resizes images and builds mipmap chains. The
 * size tests need no pixels and go through tables of sides and expected results. The scaling and
 * chain tests build small images with filled and fromBytes and compare dimensions, or exact bytes
 * through bytesOf. Expected averages are worked out by hand for plain, alpha-weighted and
 * linear-light averaging, so a change in rounding shows up as a different byte.
 */
#include <gtest/gtest.h>

#include "ImageEngine/Texture/PowerOfTwoScaler.h"

#include <algorithm>
#include <climits>

using namespace tessary;
using ScaleMode = PowerOfTwoScaler::ScaleMode;
using Size = PowerOfTwoScaler::Size;

namespace {

Image filled(int width, int height, int channels, std::uint8_t value) {
    Image image(width, height, channels);
    std::ranges::fill(image.samples<std::uint8_t>(), value);
    return image;
}

// Takes interleaved samples row by row. The copy does not check lengths, so bytes must hold no
// more than width × height × channels values; any samples beyond them keep what the constructor
// left.
Image fromBytes(int width, int height, int channels, const std::vector<std::uint8_t>& bytes) {
    Image image(width, height, channels);
    std::ranges::copy(bytes, image.samples<std::uint8_t>().begin());
    return image;
}

// Copies the samples into a vector, which GoogleTest can compare and print as a whole.
std::vector<std::uint8_t> bytesOf(const Image& image) {
    const auto samples = image.samples<std::uint8_t>();
    return {samples.begin(), samples.end()};
}

} // namespace

TEST(PowerOfTwoSizeTest, EachModeMapsSidesToItsTarget) {
    struct Row {
        ScaleMode mode;
        int side;
        int expected;
    };
    // Nearest goes by plain distance: 700 is 188 from 512 and 324 from 1024, so it goes down. A
    // tie goes up, as 3 does to 4. Sides of 0 or less give 1 in the power-of-two modes, while a
    // fixed target is returned as given, whatever the side and even when it is no power of two.
    const std::vector<Row> rows = {
        {ScaleMode::nearestPowerOfTwo, 1000, 1024},
        {ScaleMode::nearestPowerOfTwo, 700, 512},
        {ScaleMode::nearestPowerOfTwo, 768, 1024}, // equally far from 512 and 1024
        {ScaleMode::nearestPowerOfTwo, 1024, 1024},
        {ScaleMode::nearestPowerOfTwo, 3, 4},
        {ScaleMode::nearestPowerOfTwo, 5, 4},
        {ScaleMode::nearestPowerOfTwo, 2, 2},
        {ScaleMode::nearestPowerOfTwo, 1, 1},
        {ScaleMode::nearestPowerOfTwo, 0, 1},
        {ScaleMode::nearestPowerOfTwo, -5, 1},
        {ScaleMode::roundUpPowerOfTwo, 1000, 1024},
        {ScaleMode::roundUpPowerOfTwo, 1025, 2048},
        {ScaleMode::roundUpPowerOfTwo, 1024, 1024},
        {ScaleMode::roundUpPowerOfTwo, 3, 4},
        {ScaleMode::roundUpPowerOfTwo, 0, 1},
        {ScaleMode::roundDownPowerOfTwo, 1000, 512},
        {ScaleMode::roundDownPowerOfTwo, 1023, 512},
        {ScaleMode::roundDownPowerOfTwo, 1024, 1024},
        {ScaleMode::roundDownPowerOfTwo, 3, 2},
        {ScaleMode::roundDownPowerOfTwo, -1, 1},
        {ScaleMode::fixedTarget(300), 1, 300},
        {ScaleMode::fixedTarget(300), 1000, 300},
        {ScaleMode::fixedTarget(300), -7, 300},
        // Powers above 2^30 do not fit: the largest that does stands in.
        {ScaleMode::roundUpPowerOfTwo, (1 << 30) + 1, 1 << 30},
        {ScaleMode::nearestPowerOfTwo, INT_MAX, 1 << 30},
        {ScaleMode::roundDownPowerOfTwo, INT_MAX, 1 << 30},
    };
    const PowerOfTwoScaler scaler;
    for (const Row& row : rows)
        EXPECT_EQ(scaler.computePOTDimension(row.side, row.mode), row.expected)
            << "kind " << static_cast<int>(row.mode.kind()) << " side " << row.side;
}

TEST(PowerOfTwoSizeTest, BothSidesAndForcedSquare) {
    const PowerOfTwoScaler scaler;
    // Each side is rounded on its own: 300 is 44 from 256 and 212 from 512. The proportions of the
    // image may therefore change.
    EXPECT_EQ(scaler.potSize(1000, 300, ScaleMode::nearestPowerOfTwo, false), (Size{1024, 256}));
    EXPECT_EQ(scaler.potSize(1000, 300, ScaleMode::nearestPowerOfTwo, true), (Size{1024, 1024}));
    // A forced square takes the larger of the two rounded sides. Here 300 goes down to 256 and
    // 1000 to 512, so both become 512.
    EXPECT_EQ(scaler.potSize(300, 1000, ScaleMode::roundDownPowerOfTwo, true), (Size{512, 512}));
    EXPECT_EQ(scaler.potSize(1000, 300, ScaleMode::fixedTarget(300), true), (Size{300, 300}));
}

TEST(PowerOfTwoScaleTest, ScalesToExactlyTheTargetWithEdgesExtended) {
    const PowerOfTwoScaler scaler;
    const Image source = filled(100, 30, 3, 77);
    struct Row {
        int width;
        int height;
    };
    // Covers enlarging, shrinking with uneven factors, a single pixel, and an exact factor of
    // three. The targets need not be powers of two, since scale takes them as given.
    for (const Row& row : std::vector<Row>{{128, 32}, {37, 5}, {1, 1}, {300, 90}}) {
        const Image scaled = scaler.scale(source, row.width, row.height);
        EXPECT_EQ(scaled.width(), row.width);
        EXPECT_EQ(scaled.height(), row.height);
        EXPECT_EQ(scaled.channels(), 3);
        // No faded border: a flat image stays flat to its edges.
        for (const std::uint8_t value : scaled.samples<std::uint8_t>()) ASSERT_EQ(value, 77) << row.width;
    }
    // A side of 0 or less, or a source without pixels, gives an empty image.
    EXPECT_TRUE(scaler.scale(source, 0, 10).empty());
    EXPECT_TRUE(scaler.scale(source, 10, -1).empty());
    EXPECT_TRUE(scaler.scale(Image(), 10, 10).empty());

    // Goes from mode to pixels in one call and must reach the sizes the size test expects of
    // potSize: 1024 × 256, or 1024 × 1024 when square.
    const Image pot = scaler.scaleToPOT(filled(1000, 300, 4, 9), ScaleMode::nearestPowerOfTwo, false);
    EXPECT_EQ(pot.width(), 1024);
    EXPECT_EQ(pot.height(), 256);
    const Image square = scaler.scaleToPOT(filled(1000, 300, 1, 9), ScaleMode::nearestPowerOfTwo, true);
    EXPECT_EQ(square.width(), 1024);
    EXPECT_EQ(square.height(), 1024);
}

TEST(MipmapChainTest, DimensionsAndPixelSizesHalveDownToTheMinimum) {
    // The expected dimension starts as the longer side and halves with each level, rounding down,
    // next to the real width and height.
    struct Level {
        int dimension;
        int width;
        int height;
    };
    struct Row {
        int width;
        int height;
        int minDimension;
        std::vector<Level> levels;
    };
    // Another level follows while the dimension is above the minimum. With a minimum of 16, a side
    // of 1024 stops at 16 itself, but 1000 reaches 31, which is still above, and so ends at 15.
    // Sides halve rounding down and never fall below 1: a height of 3 becomes 1 and stays there.
    // The source is level 0 even when it is already below the minimum.
    const std::vector<Row> rows = {
        {1024, 512, 16, {{1024, 1024, 512}, {512, 512, 256}, {256, 256, 128}, {128, 128, 64},
                         {64, 64, 32}, {32, 32, 16}, {16, 16, 8}}},
        // The last level falls below the minimum.
        {1000, 1000, 16, {{1000, 1000, 1000}, {500, 500, 500}, {250, 250, 250}, {125, 125, 125},
                          {62, 62, 62}, {31, 31, 31}, {15, 15, 15}}},
        {1024, 512, 1024, {{1024, 1024, 512}}},
        {1024, 512, 5000, {{1024, 1024, 512}}},
        {40, 3, 10, {{40, 40, 3}, {20, 20, 1}, {10, 10, 1}}},
        // A minimum below 1 ends the chain at dimension 1 instead of never.
        {8, 4, -1, {{8, 8, 4}, {4, 4, 2}, {2, 2, 1}, {1, 1, 1}}},
        {8, 4, INT_MIN, {{8, 8, 4}, {4, 4, 2}, {2, 2, 1}, {1, 1, 1}}},
        {8, 4, 0, {{8, 8, 4}, {4, 4, 2}, {2, 2, 1}, {1, 1, 1}}},
        {1, 1, -3, {{1, 1, 1}}},
    };
    const PowerOfTwoScaler scaler;
    for (const Row& row : rows) {
        const auto levels = scaler.generateMipmaps(Image(row.width, row.height, 1), row.minDimension);
        // Must stop the test on a mismatch, because the loop below indexes both lists by the same
        // i.
        ASSERT_EQ(levels.size(), row.levels.size()) << row.width << "x" << row.height << " min " << row.minDimension;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            EXPECT_EQ(levels[i].level, static_cast<int>(i));
            EXPECT_EQ(levels[i].dimension, row.levels[i].dimension) << row.width << " level " << i;
            EXPECT_EQ(levels[i].image.width(), row.levels[i].width) << row.width << " level " << i;
            EXPECT_EQ(levels[i].image.height(), row.levels[i].height) << row.width << " level " << i;
        }
    }
}

TEST(MipmapChainTest, LevelsAreBoxAveragedWithColourWeightedByAlpha) {
    const PowerOfTwoScaler scaler;
    // Grey 4 × 2: blocks (0, 10, 20, 31) and (100, 101, 102, 103).
    const auto grey = scaler.generateMipmaps(fromBytes(4, 2, 1, {0, 10, 100, 101, 20, 31, 102, 103}), 1);
    // Widths 4, 2 and 1. The second block sums to 406, and 406 / 4 = 101.5 rounds up to 102.
    ASSERT_EQ(grey.size(), 3u);
    EXPECT_EQ(bytesOf(grey[1].image), (std::vector<std::uint8_t>{15, 102})); // 61 / 4 rounds to 15
    // The level is made from the rounded one above it, (15 + 102) / 2 = 58.5. Averaging the eight
    // source pixels directly would give 467 / 8, which rounds to 58.
    EXPECT_EQ(bytesOf(grey[2].image), (std::vector<std::uint8_t>{59}));      // 117 / 2 rounds up

    // One opaque red pixel among transparent blue ones: the level is red,
    // a quarter opaque; a fully transparent block keeps the plain average.
    const Image rgba = fromBytes(4, 2, 4,
                                 {255, 0, 0, 255, 0, 0, 255, 0, 10, 20, 30, 0, 30, 40, 50, 0,
                                  0, 0, 255, 0, 0, 0, 255, 0, 10, 20, 30, 0, 30, 40, 50, 0});
    const auto levels = scaler.generateMipmaps(rgba, 2);
    ASSERT_EQ(levels.size(), 2u);
    // Alpha is 255 / 4 = 63.75, rounded to 64. Weighting by alpha keeps the invisible blue out of
    // the red. The second block has no weight at all, so dividing by it is impossible and the
    // colours average as 20, 30, 40.
    EXPECT_EQ(bytesOf(levels[1].image), (std::vector<std::uint8_t>{255, 0, 0, 64, 20, 30, 40, 0}));

    Image floats(2, 2, 1, PixelType::float32);
    std::ranges::copy(std::vector<float>{0.0f, 1.0f, 0.5f, 0.25f}, floats.samples<float>().begin());
    const auto floatLevels = scaler.generateMipmaps(std::move(floats), 1);
    ASSERT_EQ(floatLevels.size(), 2u);
    // 1.75 / 4, exact in float: these samples are not rounded to byte steps.
    EXPECT_FLOAT_EQ(floatLevels[1].image.samples<float>()[0], 0.4375f);
}

// Colour maps average in linear light: a black and white checker holds half
// the light, which sRGB codes as 188, not 128. Data maps average the numbers
// as they are. Alpha is a number in both, and still weights the colour.
TEST(MipmapChainTest, ColourAveragesInLinearLightDataAsStored) {
    using Averaging = PowerOfTwoScaler::Averaging;
    struct Case {
        const char* name;
        Image image;
        Averaging averaging;
        std::vector<std::uint8_t> firstLevel;
    };
    const auto checker = [](int channels) {
        Image image(4, 4, channels);
        auto s = image.samples<std::uint8_t>();
        for (std::size_t i = 0; i < s.size(); ++i) {
            const std::size_t pixel = i / static_cast<std::size_t>(channels);
            // White where column plus row is odd, the same in all channels, so each 2 × 2 block
            // holds two white and two black pixels.
            s[i] = (pixel % 4 + pixel / 4) % 2 ? 255 : 0;
        }
        return image;
    };
    // Half the light is 1.055 × 0.5^(1 / 2.4) − 0.055 = 0.7354, or 188 of 255, and three quarters
    // of it gives 225. As data the same blocks give 127.5, rounded to 128, and 765 / 4 = 191.25,
    // rounded to 191. The 4 × 4 checkers shrink to 2 × 2, hence 12 bytes for three channels and 4
    // for one.
    const std::vector<Case> cases = {
        {"colour checker", checker(3), Averaging::linearLight, std::vector<std::uint8_t>(12, 188)},
        {"data checker", checker(3), Averaging::plain, std::vector<std::uint8_t>(12, 128)},
        {"grey colour checker", checker(1), Averaging::linearLight, std::vector<std::uint8_t>(4, 188)},
        // Black in a quarter of the light-weighted block: (3 × 1 + 0) / 4 of the light.
        {"three white one black", fromBytes(2, 2, 1, {255, 255, 255, 0}), Averaging::linearLight, {225}},
        {"three white one black as data", fromBytes(2, 2, 1, {255, 255, 255, 0}), Averaging::plain, {191}},
        // Alpha averages plainly; transparent pixels lend no colour either way.
        {"opaque white beside transparent black", fromBytes(2, 1, 4, {255, 255, 255, 255, 0, 0, 0, 0}), Averaging::linearLight, {255, 255, 255, 128}},
        {"half-covered checker", fromBytes(2, 1, 4, {255, 255, 255, 255, 0, 0, 0, 255}), Averaging::linearLight, {188, 188, 188, 255}},
    };
    const PowerOfTwoScaler scaler;
    for (const Case& c : cases) {
        const auto levels = scaler.generateMipmaps(c.image, 1, c.averaging);
        // Level 1 is read next, so the chain must have at least the source and one more level.
        ASSERT_GE(levels.size(), 2u) << c.name;
        EXPECT_EQ(bytesOf(levels[1].image), c.firstLevel) << c.name;
    }

    // A flat colour keeps its code exactly, at every code.
    Image pairs(512, 2, 1);
    std::vector<std::uint8_t> codes(256);
    for (int x = 0; x < 512; ++x)
        pairs.row<std::uint8_t>(0)[static_cast<std::size_t>(x)] = pairs.row<std::uint8_t>(1)[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x / 2);
    for (int x = 0; x < 256; ++x) codes[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x);
    EXPECT_EQ(bytesOf(scaler.generateMipmaps(pairs, 256, Averaging::linearLight)[1].image), codes);

    // Float samples are sRGB-encoded alike: black and white average to the
    // code of half the light.
    Image floats(2, 1, 1, PixelType::float32);
    std::ranges::copy(std::vector<float>{0.0f, 1.0f}, floats.samples<float>().begin());
    EXPECT_NEAR(scaler.generateMipmaps(std::move(floats), 1, Averaging::linearLight)[1].image.samples<float>()[0], 0.7354f, 1e-4);
}
