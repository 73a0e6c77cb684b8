/*
 * Checks where a watermark lands on a photo and which pixel values come out. The placement tests
 * pass plain dimensions to the static placement function; the rendering tests then run
 * applyWatermark on small images and compare pixels against rectangles worked out by the same
 * arithmetic. Options are listed as opacity, watermark width as a fraction of the photo's width,
 * margin fraction, and position. Expected rectangles hold the left column, top row, width and
 * height, with rows counted downwards.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Photo/WatermarkRenderer.h"
#include "ImageEngineTests/PixelHelpers.h"

using namespace tessary;
using tessary::testing::filled;
using tessary::testing::pixelAt;

namespace {

using Position = WatermarkRenderer::WatermarkPosition;
using Options = WatermarkRenderer::WatermarkOptions;
using Placement = WatermarkRenderer::Placement;

// Three samples and no alpha. Because 101 is odd, an even blend with zero lands on 50.5, so the
// opacity test also pins down the rounding.
const std::vector<std::uint8_t> grey{101, 101, 101};
const std::vector<std::uint8_t> red{255, 0, 0};

// Every pixel of `image` is `inside` within the rectangle and `outside` elsewhere.
void expectRectangle(const Image& image, const Placement& rect, const std::vector<std::uint8_t>& inside,
                     const std::vector<std::uint8_t>& outside, const std::string& name) {
    // The loops follow the image's own size, so a wrong size has to be caught by separate
    // assertions. A failed ASSERT leaves this helper only; the calling test carries on with its
    // next case.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Right and bottom edges are exclusive: x = 5 with width 4 covers columns 5 to 8. A
            // rectangle of zero width or height contains no pixel, so the whole image is then
            // compared with `outside`.
            const bool in = x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
            ASSERT_EQ(pixelAt(image, x, y), in ? inside : outside) << name << " at " << x << "," << y;
        }
}

} // namespace

// The margin fraction applies to each axis separately: 0.03 × 6000 = 180 columns and 0.03 × 4000 =
// 120 rows. Height follows the watermark's own proportions, 1200 × 500 / 1000 = 600, so
// bottomRight starts at column 6000 − 1200 − 180 = 4620 and row 4000 − 600 − 120 = 3280.
TEST(WatermarkPlacementTest, CornersCentreAndMargins) {
    // 6000 x 4000 photo, 1000 x 500 watermark, a fifth of the width, 3% margins.
    // Rows count from the top: a y-up lower-left corner (x, y) has its top
    // row at 4000 − y − 600.
    struct Case {
        Position position;
        Placement expected;
    };
    const Case cases[] = {
        {Position::bottomRight, {4620, 3280, 1200, 600}}, // y-up corner (4620, 120)
        {Position::bottomLeft, {180, 3280, 1200, 600}},
        {Position::topRight, {4620, 120, 1200, 600}},
        {Position::topLeft, {180, 120, 1200, 600}}, // y-up corner (180, 3280)
        {Position::center, {2400, 1700, 1200, 600}}, // margin ignored
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WatermarkRenderer::placement(6000, 4000, 1000, 500, {1.0, 0.2, 0.03, c.position}), c.expected)
            << static_cast<int>(c.position);
    }
}

TEST(WatermarkPlacementTest, FractionalPositionsRoundToNearest) {
    struct Case {
        std::string name;
        int photoWidth, photoHeight, markWidth, markHeight;
        Options options;
        Placement expected;
    };
    // The last two cases expect a default Placement. Not a number needs its own care, because
    // every ordered comparison with it is false and a plain "scale <= 0" test would let it
    // through.
    const Case cases[] = {
        // sw = 4, sh = 2; mx = 1, my = 0.8 → the bottom edge 1 pixel up.
        {"bottom-right on a tiny canvas", 10, 8, 2, 1, {1.0, 0.4, 0.1, Position::bottomRight}, {5, 5, 4, 2}},
        // y-up corner 8 − 2 − 0.8 = 5.2 → 5, so the top row is 8 − 5 − 2 = 1.
        {"top-left on a tiny canvas", 10, 8, 2, 1, {1.0, 0.4, 0.1, Position::topLeft}, {1, 1, 4, 2}},
        // (7 − 2) × 0.5 = 2.5 → 3 (halves away from zero); (5 − 1) × 0.5 = 2.
        {"centre half pixel", 7, 5, 2, 1, {1.0, 2.0 / 7.0, 0.0, Position::center}, {3, 2, 2, 1}},
        // 0.25 × 9 = 2.25 wide → 2; 2.25 × 3 / 4 = 1.6875 high → 2.
        {"scaled size rounds", 9, 9, 4, 3, {1.0, 0.25, 0.0, Position::bottomLeft}, {0, 7, 2, 2}},
        {"zero scale covers nothing", 10, 8, 2, 1, {1.0, 0.0, 0.1, Position::bottomRight}, {}},
        {"not a number covers nothing", 10, 8, 2, 1, {1.0, std::numeric_limits<double>::quiet_NaN(), 0.1, Position::center}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WatermarkRenderer::placement(c.photoWidth, c.photoHeight, c.markWidth, c.markHeight, c.options), c.expected) << c.name;
}

// An opaque mark on a flat photo must give pure red inside and untouched grey outside, so scaling
// 2 x 1 up to 4 x 2 may not soften the edges or spill into neighbouring pixels.
TEST(WatermarkRendererTest, PaintsExactlyThePlacedPixels) {
    const Image photo = filled(10, 8, grey);
    const Image mark = filled(2, 1, {255, 0, 0, 255});
    struct Case {
        Position position;
        Placement rect;
    };
    // sw 4, sh 2, mx 1, my 0.8.
    const Case cases[] = {
        {Position::bottomRight, {5, 5, 4, 2}},
        {Position::bottomLeft, {1, 5, 4, 2}},
        {Position::topRight, {5, 1, 4, 2}},
        {Position::topLeft, {1, 1, 4, 2}},
        {Position::center, {3, 3, 4, 2}},
    };
    for (const Case& c : cases) {
        const Image result = WatermarkRenderer().applyWatermark(photo, mark, {1.0, 0.4, 0.1, c.position});
        // Size comes first, since expectRectangle scans whatever extent the result has.
        ASSERT_EQ(result.width(), 10);
        ASSERT_EQ(result.height(), 8);
        expectRectangle(result, c.rect, red, grey, std::to_string(static_cast<int>(c.position)));
    }
}

TEST(WatermarkRendererTest, OpacityScalesAlphaBelowTheThreshold) {
    const Image photo = filled(10, 8, grey);
    const Image mark = filled(2, 1, {255, 0, 0, 255});
    struct Case {
        std::string name;
        double opacity;
        std::vector<std::uint8_t> inside;
    };
    // The half case is sensitive to when rounding happens: rounding the faded alpha up to 128
    // before blending would give 101 × 127 / 255 = 50.3, so 50 instead of 51 in green and blue.
    const Case cases[] = {
        {"full", 1.0, red},
        {"at the threshold", 0.999, red},
        {"above the threshold is not faded", 0.9995, red},
        {"half", 0.5, {178, 51, 51}}, // (255 + 101) / 2, 101 / 2 rounded
        {"zero is invisible", 0.0, grey},
    };
    for (const Case& c : cases) {
        const Image result = WatermarkRenderer().applyWatermark(photo, mark, {c.opacity, 0.4, 0.1, Position::bottomRight});
        expectRectangle(result, {5, 5, 4, 2}, c.inside, grey, c.name);
    }
    // Just under the threshold fades a little.
    const Image faded = WatermarkRenderer().applyWatermark(photo, mark, {0.99, 0.4, 0.1, Position::bottomRight});
    // Column 6, row 5 lies inside the 4 x 2 rectangle at (5, 5). Red is 252.45 + 1.01 = 253.46, so
    // 253; green and blue keep 1.01, so 1.
    EXPECT_EQ(pixelAt(faded, 6, 5), (std::vector<std::uint8_t>{253, 1, 1})); // 0.99 × 255 + 0.01 × 101
}

TEST(WatermarkRendererTest, TransparentPartsOfTheLogoLeaveThePhoto) {
    const Image photo = filled(8, 8, grey);
    // Left half opaque white, right half half-transparent black.
    Image mark(2, 1, 4);
    // Eight bytes fill the 2 x 1 image with four channels exactly; a longer list would write past
    // its samples.
    const std::uint8_t logo[] = {255, 255, 255, 255, 0, 0, 0, 128};
    std::copy(std::begin(logo), std::end(logo), mark.samples<std::uint8_t>().begin());
    // A quarter of 8 columns is 2, the logo's own width, so each logo pixel falls on one photo
    // pixel and the expected values involve no scaling. Columns 0 and 1 of row 0 are covered; (2,
    // 0) and (0, 1) are the nearest neighbours outside.
    const Image result = WatermarkRenderer().applyWatermark(photo, mark, {1.0, 0.25, 0.0, Position::topLeft});
    EXPECT_EQ(pixelAt(result, 0, 0), (std::vector<std::uint8_t>{255, 255, 255}));
    EXPECT_EQ(pixelAt(result, 1, 0), (std::vector<std::uint8_t>{50, 50, 50})); // 101 × (1 − 128/255)
    EXPECT_EQ(pixelAt(result, 2, 0), grey);
    EXPECT_EQ(pixelAt(result, 0, 1), grey);

    // Over a transparent photo the logo keeps its own colour and alpha.
    const Image clear = filled(8, 8, {101, 101, 101, 0});
    const Image overClear = WatermarkRenderer().applyWatermark(clear, mark, {1.0, 0.25, 0.0, Position::topLeft});
    // The photo's alpha is zero, so its 101 must carry no weight here; mixing colours by the
    // logo's alpha alone would leave 50 in place of 0.
    EXPECT_EQ(pixelAt(overClear, 1, 0), (std::vector<std::uint8_t>{0, 0, 0, 128}));
    EXPECT_EQ(pixelAt(overClear, 0, 0), (std::vector<std::uint8_t>{255, 255, 255, 255}));
    // Outside the logo even the hidden colour under zero alpha survives, which a round trip
    // through premultiplied colour would lose.
    EXPECT_EQ(pixelAt(overClear, 2, 0), (std::vector<std::uint8_t>{101, 101, 101, 0}));
}

TEST(WatermarkRendererTest, ResultKeepsThePhotosExtentAndKind) {
    // A watermark one and a half times the photo's width reaches past it.
    Image photo = filled(10, 8, {101, 101, 101, 255});
    photo.properties.orientation = 3;
    photo.iccProfile = {9, 9};
    const Image mark = filled(4, 4, {0, 0, 255, 255});
    // The mark scales to 15 x 15 and, centred, starts at negative coordinates, (10 − 15) / 2 =
    // −2.5 and (8 − 15) / 2 = −3.5, so drawing has to be clipped on all four sides.
    const Image result = WatermarkRenderer().applyWatermark(photo, mark, {1.0, 1.5, 0.0, Position::center});
    EXPECT_EQ(result.width(), 10);
    EXPECT_EQ(result.height(), 8);
    EXPECT_EQ(result.channels(), 4);
    EXPECT_EQ(result.properties.orientation, 3);
    EXPECT_EQ(result.iccProfile, photo.iccProfile);
    // The rectangle spans the full image, so the empty `outside` value is never compared.
    expectRectangle(result, {0, 0, 10, 8}, {0, 0, 255, 255}, {}, "covers all");

    // Grey photos become RGB so a coloured logo keeps its colour; float photos stay float.
    const Image greyPhoto = filled(10, 8, {101});
    const Image coloured = WatermarkRenderer().applyWatermark(greyPhoto, filled(2, 1, {255, 0, 0, 255}), {1.0, 0.4, 0.1, Position::bottomRight});
    EXPECT_EQ(coloured.channels(), 3);
    expectRectangle(coloured, {5, 5, 4, 2}, red, grey, "grey photo");
    const Image floatPhoto = photo.converted(3, PixelType::float32);
    const Image floatResult = WatermarkRenderer().applyWatermark(floatPhoto, filled(2, 1, {255, 0, 0, 255}), {1.0, 0.4, 0.1, Position::bottomRight});
    // The type must be settled before row<float> reads the samples, hence ASSERT.
    ASSERT_EQ(floatResult.pixelType(), PixelType::float32);
    // Samples are interleaved, so 5 * 3 is the red sample of column 5, the rectangle's top-left
    // pixel. Float samples run from 0 to 1, making full red 1.0 and the untouched grey 101 / 255.
    EXPECT_FLOAT_EQ(floatResult.row<float>(5)[5 * 3], 1.0f);
    EXPECT_FLOAT_EQ(floatResult.row<float>(0)[0], 101.0f / 255.0f);
}

TEST(WatermarkRendererTest, NothingToDrawGivesThePhotoBack) {
    const Image photo = filled(10, 8, grey);
    const Image mark = filled(2, 1, {255, 0, 0, 255});
    struct Case {
        std::string name;
        Image watermark;
        Options options;
    };
    // A margin of 2.0 puts the left edge at column 20 of a photo 10 wide, entirely outside. An
    // infinite margin gives a position that has no integer value, so it must be turned away before
    // conversion to int, which C++ leaves undefined for such values.
    const Case cases[] = {
        {"empty watermark", Image(), {1.0, 0.4, 0.1, Position::bottomRight}},
        {"no size", mark, {1.0, 0.0, 0.1, Position::bottomRight}},
        {"placed beyond the photo", mark, {1.0, 0.4, 2.0, Position::bottomLeft}},
        {"infinite margin", mark, {1.0, 0.4, std::numeric_limits<double>::infinity(), Position::topLeft}},
    };
    for (const Case& c : cases) {
        const Image result = WatermarkRenderer().applyWatermark(photo, c.watermark, c.options);
        // Inside and outside are both grey, so the result must match the photo at each pixel
        // whatever the rectangle.
        expectRectangle(result, {}, grey, grey, c.name);
    }
}
