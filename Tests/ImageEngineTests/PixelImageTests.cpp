/*
 * Checks how PixelImage turns an Image into tightly packed 8-bit RGBA and back. The rendering
 * cases build a small source picture, pass it through PixelImage::render and compare size and
 * bytes; the others construct a PixelImage straight from bytes to reach luminance and toImage,
 * also with buffers that do not fit the stated size. render and toImage return an empty optional
 * when they cannot deliver, and an ASSERT on it ends the test before an empty one would be read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Core/PixelImage.h"

using namespace tessary;

namespace {

// The length of pixel is also the channel count, so {77, 40} makes a two-channel image. The modulo
// restarts the pattern at each interleaved pixel, so pixel must hold at least one value.
Image constant(int width, int height, std::vector<std::uint8_t> pixel) {
    Image image(width, height, static_cast<int>(pixel.size()));
    auto s = image.samples<std::uint8_t>();
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = pixel[i % pixel.size()];
    return image;
}

} // namespace

TEST(PixelImageRenderTest, SizesFollowTheMaximumAndTheEightPixelFloor) {
    struct Case {
        int width, height;
        std::optional<std::int64_t> maxDimension;
        std::optional<std::pair<std::int64_t, std::int64_t>> expected;
    };
    // A source side under 8 yields nothing, whatever the maximum. Otherwise the longer side
    // shrinks to the maximum and the other follows in proportion, rounded: 1001 x 100 at 500 gives
    // 100 * 500 / 1001 = 49.95, so 50. For 1000 x 9 at 100 the short side would be 0.9 and is
    // lifted to 8.
    const Case cases[] = {
        {7, 100, std::nullopt, std::nullopt},
        {100, 7, 50, std::nullopt},
        {8, 8, std::nullopt, std::pair<std::int64_t, std::int64_t>{8, 8}},
        {4000, 3000, 800, std::pair<std::int64_t, std::int64_t>{800, 600}},
        {4000, 3000, 4000, std::pair<std::int64_t, std::int64_t>{4000, 3000}},
        {4000, 3000, 9000, std::pair<std::int64_t, std::int64_t>{4000, 3000}}, // never enlarged
        {4000, 3000, std::nullopt, std::pair<std::int64_t, std::int64_t>{4000, 3000}},
        {1000, 9, 100, std::pair<std::int64_t, std::int64_t>{100, 8}}, // the short side stops at 8
        {9, 1000, 100, std::pair<std::int64_t, std::int64_t>{8, 100}},
        {64, 64, 4, std::pair<std::int64_t, std::int64_t>{8, 8}},      // a maximum below 8 still gives 8 x 8
        {1001, 100, 500, std::pair<std::int64_t, std::int64_t>{500, 50}},
    };
    for (const Case& c : cases) {
        const std::string where = std::to_string(c.width) + "x" + std::to_string(c.height);
        const auto rendered = PixelImage::render(constant(c.width, c.height, {10}), c.maxDimension);
        // Stops on a mismatch, so past the continue both optionals hold a value and can be
        // dereferenced.
        ASSERT_EQ(rendered.has_value(), c.expected.has_value()) << where;
        if (!rendered) continue;
        EXPECT_EQ(rendered->width(), c.expected->first) << where;
        EXPECT_EQ(rendered->height(), c.expected->second) << where;
        EXPECT_EQ(rendered->rgba.size(), static_cast<std::size_t>(c.expected->first * c.expected->second * 4)) << where;
    }
}

TEST(PixelImageRenderTest, BytesAreRGBARowsFromTheTop) {
    // Top row red, bottom row blue.
    Image image(8, 8, 3);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Green counts the columns and ends at 7 * 30 = 210, within a byte. With red only in
            // row 0 and blue only in row 7, a flipped picture or swapped channels would change the
            // bytes compared below.
            auto row = image.row<std::uint8_t>(y);
            row[x * 3] = y == 0 ? 255 : 0;
            row[x * 3 + 1] = static_cast<std::uint8_t>(x * 30);
            row[x * 3 + 2] = y == 7 ? 255 : 0;
        }
    const auto rendered = PixelImage::render(image);
    ASSERT_TRUE(rendered);
    const auto& b = rendered->rgba;
    EXPECT_EQ((std::vector<std::uint8_t>(b.begin(), b.begin() + 8)), (std::vector<std::uint8_t>{255, 0, 0, 255, 255, 30, 0, 255}));
    const std::size_t last = (7 * 8 + 3) * 4;
    EXPECT_EQ((std::vector<std::uint8_t>(b.begin() + last, b.begin() + last + 4)), (std::vector<std::uint8_t>{0, 90, 255, 255}));
}

TEST(PixelImageRenderTest, OtherLayoutsBecomeRGBABytes) {
    struct Case {
        std::string name;
        Image image;
        std::vector<std::uint8_t> expected;
    };
    // -0.5 is clamped to 0 and 1.5 to 255, while 0.5 * 255 = 127.5 must round up to 128 instead of
    // being cut to 127.
    Image floats(8, 8, 3, PixelType::float32);
    for (std::size_t i = 0; i < floats.samples<float>().size(); i += 3) {
        floats.samples<float>()[i] = -0.5f;
        floats.samples<float>()[i + 1] = 0.5f;
        floats.samples<float>()[i + 2] = 1.5f;
    }
    Case cases[] = {
        {"grey", constant(8, 8, {77}), {77, 77, 77, 255}},
        {"grey and alpha", constant(8, 8, {77, 40}), {77, 77, 77, 40}},
        {"RGBA", constant(8, 8, {1, 2, 3, 4}), {1, 2, 3, 4}},
        {"float, clamped and rounded", std::move(floats), {0, 128, 255, 255}},
    };
    for (const Case& c : cases) {
        const auto rendered = PixelImage::render(c.image);
        ASSERT_TRUE(rendered) << c.name;
        for (std::size_t i = 0; i < rendered->rgba.size(); i += 4)
            ASSERT_EQ((std::vector<std::uint8_t>(rendered->rgba.begin() + static_cast<std::ptrdiff_t>(i), rendered->rgba.begin() + static_cast<std::ptrdiff_t>(i + 4))), c.expected)
                << c.name << " pixel " << i / 4;
    }
}

TEST(PixelImageRenderTest, ScaledRenderingKeepsFlatColourFlat) {
    // A tenfold reduction, so exact equality demands that scaling neither darkens the edges nor
    // drifts by a rounding step.
    const auto rendered = PixelImage::render(constant(640, 480, {30, 140, 220}), 64);
    ASSERT_TRUE(rendered);
    EXPECT_EQ(rendered->width(), 64);
    EXPECT_EQ(rendered->height(), 48);
    for (std::size_t i = 0; i < rendered->rgba.size(); i += 4) {
        ASSERT_EQ(rendered->rgba[i], 30);
        ASSERT_EQ(rendered->rgba[i + 1], 140);
        ASSERT_EQ(rendered->rgba[i + 2], 220);
        ASSERT_EQ(rendered->rgba[i + 3], 255);
    }
}

TEST(PixelImageLuminanceTest, WeightsTheEncodedBytes) {
    const PixelImage pixels(4, 1, {255, 255, 255, 255, /**/ 255, 0, 0, 255, /**/ 0, 0, 0, 0, /**/ 10, 20, 30, 99});
    const auto luminance = pixels.luminance();
    ASSERT_EQ(luminance.size(), 4u);
    EXPECT_NEAR(luminance[0], 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(luminance[1], 0.299f);
    EXPECT_EQ(luminance[2], 0.0f);
    EXPECT_EQ(luminance[3], (0.299f * 10.0f + 0.587f * 20.0f + 0.114f * 30.0f) / 255.0f); // alpha plays no part
}

TEST(PixelImageLuminanceTest, AShortBufferIsNotReadPastItsEnd) {
    // A 2 x 2 image needs 16 bytes and gets 4. luminance still returns one entry per stated pixel,
    // and the last, which has no bytes, reads as 0.
    const PixelImage pixels(2, 2, {255, 255, 255, 255});
    const auto luminance = pixels.luminance();
    ASSERT_EQ(luminance.size(), 4u);
    EXPECT_NEAR(luminance[0], 1.0f, 1e-6f);
    EXPECT_EQ(luminance[3], 0.0f);
}

TEST(PixelImageToImageTest, GivesBackRGBWithoutAlpha) {
    // Alpha is dropped, not multiplied in: 250 stays 250 at alpha 128, and the fully transparent
    // pixel keeps 1, 2, 3.
    const PixelImage pixels(2, 1, {1, 2, 3, 0, 250, 251, 252, 128});
    const auto image = pixels.toImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 2);
    EXPECT_EQ(image->height(), 1);
    EXPECT_EQ(image->channels(), 3);
    const auto s = image->samples<std::uint8_t>();
    EXPECT_EQ((std::vector<std::uint8_t>(s.begin(), s.end())), (std::vector<std::uint8_t>{1, 2, 3, 250, 251, 252}));

    // And a rendering of that image gives the same bytes back, alpha full.
    const auto big = constant(9, 8, {5, 6, 7});
    // big is 9 x 8 because render gives nothing for a side below 8, and the dereference here
    // relies on a value.
    const auto again = PixelImage::render(*PixelImage::render(big)->toImage());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->rgba, PixelImage::render(big)->rgba);
}

TEST(PixelImageToImageTest, ImpossibleBuffersGiveNothing) {
    // 35 bytes is one short of 3 * 3 * 4. The other two buffers match their sizes in magnitude, 0
    // and 24 bytes, so the sides alone must get them refused.
    EXPECT_FALSE(PixelImage(3, 3, std::vector<std::uint8_t>(35)).toImage());
    EXPECT_FALSE(PixelImage(0, 3, {}).toImage());
    EXPECT_FALSE(PixelImage(-2, 3, std::vector<std::uint8_t>(24)).toImage());
}
