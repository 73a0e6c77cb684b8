/*
 * Checks the float-plane and mask operations of Plane (box blur, hole filling, minimum and maximum
 * filters, dilation and erosion) and the PlaneSampler that reads a small plane at the positions of
 * a larger photo. Three kinds of evidence are used: small cases worked out by hand, slow reference
 * versions written in the helpers below, and properties that must hold for random input. Planes
 * are row-major with interleaved channels. Many comparisons are exact float equality on purpose,
 * so reordering the arithmetic in an operation can fail them even when the result looks the same.
 * The sampler tests first settle the column tables and row positions, then the values read through
 * them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ImageEngine/Core/Plane.h"

using namespace tessary;

namespace {

// The fixed seed makes each run repeat the same plane. The standard fixes the output of mt19937
// but not how the distribution maps it to floats, so the values can differ between standard
// libraries; tests compare against references or properties and hold no literal numbers from here.
std::vector<float> randomPlane(std::size_t count, std::uint32_t seed, float low = 0.0f, float high = 1.0f) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(low, high);
    std::vector<float> plane(count);
    for (float& value : plane) value = distribution(generator);
    return plane;
}

// Masks drawn as text, one string per row: '#' set, '.' clear.
std::vector<std::uint8_t> maskFromRows(const std::vector<std::string>& rows) {
    // Rows are simply appended, so they must all have the same length for the mask to be
    // rectangular.
    std::vector<std::uint8_t> mask;
    for (const std::string& row : rows)
        for (char c : row) mask.push_back(c == '#' ? 1 : 0);
    return mask;
}

// The inverse of maskFromRows, but a byte other than 0 or 1 prints as '?'. A result that used 255
// for set would therefore fail the comparison instead of passing as '#'. The mask size must be a
// multiple of a nonzero width.
std::vector<std::string> rowsFromMask(const std::vector<std::uint8_t>& mask, std::size_t width) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < mask.size(); i += width) {
        std::string row;
        for (std::size_t x = 0; x < width; ++x) row += mask[i + x] == 1 ? '#' : (mask[i + x] == 0 ? '.' : '?');
        rows.push_back(row);
    }
    return rows;
}

// The blur written the plain way: one running sum per row, then one per column.
std::vector<float> columnByColumnBoxBlur(const std::vector<float>& in, std::int64_t w, std::int64_t h, std::int64_t r) {
    // The divisor is the full window even at the borders, because samples outside the plane are
    // replaced by the nearest edge sample and still counted.
    const float divisor = static_cast<float>(2 * r + 1);
    std::vector<float> horizontal(in.size(), 0.0f), out(in.size(), 0.0f);
    for (std::int64_t y = 0; y < h; ++y) {
        auto at = [&](std::int64_t x) { return in[static_cast<std::size_t>(y * w + x)]; };
        float sum = 0.0f;
        for (std::int64_t k = -r; k <= r; ++k) sum += at(std::clamp<std::int64_t>(k, 0, w - 1));
        for (std::int64_t j = 0; j < w; ++j) {
            horizontal[static_cast<std::size_t>(y * w + j)] = sum / divisor;
            // Slides the window one step: the sample entering on the right is added and the one
            // leaving on the left removed, both clamped to the row. For 3 6 9 12 and radius 1 the
            // sums run 12, 18, 27, 33, giving 4, 6, 9, 11. The difference is formed before it is
            // added, and that order affects the rounding that the exact comparison sees.
            sum += at(std::min(j + r + 1, w - 1)) - at(std::max<std::int64_t>(j - r, 0));
        }
    }
    // The vertical pass reads the horizontal result, not the input, so the two one-dimensional
    // blurs combine into a square window.
    for (std::int64_t x = 0; x < w; ++x) {
        auto at = [&](std::int64_t y) { return horizontal[static_cast<std::size_t>(y * w + x)]; };
        float sum = 0.0f;
        for (std::int64_t k = -r; k <= r; ++k) sum += at(std::clamp<std::int64_t>(k, 0, h - 1));
        for (std::int64_t j = 0; j < h; ++j) {
            out[static_cast<std::size_t>(j * w + x)] = sum / divisor;
            sum += at(std::min(j + r + 1, h - 1)) - at(std::max<std::int64_t>(j - r, 0));
        }
    }
    return out;
}

// Minimum or maximum over the square window cut at the frame, searched directly.
std::vector<float> directWindowExtreme(const std::vector<float>& in, std::int64_t w, std::int64_t h, std::int64_t r, bool minimum) {
    std::vector<float> out(in.size());
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            // Starts from the pixel itself, so the result is a value from inside the plane and
            // needs no artificial starting extreme.
            float best = in[static_cast<std::size_t>(y * w + x)];
            for (std::int64_t v = std::max<std::int64_t>(y - r, 0); v <= std::min(y + r, h - 1); ++v)
                for (std::int64_t u = std::max<std::int64_t>(x - r, 0); u <= std::min(x + r, w - 1); ++u) {
                    const float candidate = in[static_cast<std::size_t>(v * w + u)];
                    best = minimum ? std::min(best, candidate) : std::max(best, candidate);
                }
            out[static_cast<std::size_t>(y * w + x)] = best;
        }
    }
    return out;
}

// Picks one channel out of interleaved samples by starting at its offset and stepping a whole
// pixel at a time.
std::vector<float> channelOf(const std::vector<float>& plane, std::size_t channels, std::size_t channel) {
    std::vector<float> out;
    for (std::size_t i = channel; i < plane.size(); i += channels) out.push_back(plane[i]);
    return out;
}

} // namespace

// ---- box blur ------------------------------------------------------------------

TEST(PlaneBoxBlurTest, HandComputedCasesIncludingBorders) {
    struct Case {
        const char* name;
        std::int64_t width, height, radius;
        std::vector<float> input, expected;
    };
    // Values chosen so that every sum and quotient is exact in single precision.
    const std::vector<Case> cases = {
        {"row, border samples replicated", 4, 1, 1, {3, 6, 9, 12}, {4, 6, 9, 11}},
        {"column, border samples replicated", 1, 4, 1, {3, 6, 9, 12}, {4, 6, 9, 11}},
        {"radius wider than the row", 2, 1, 2, {5, 10}, {7, 8}},
        {"radius wider than the column", 1, 2, 2, {5, 10}, {7, 8}},
        {"radius 0 on integers", 3, 2, 0, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {"3 x 3, horizontal then vertical", 3, 3, 1, {9, 18, 0, 0, 27, 9, 36, 0, 0}, {11, 10, 9, 15, 11, 7, 19, 12, 5}},
        {"single pixel", 1, 1, 3, {0.25f}, {0.25f}},
    };
    // In the two-wide row with radius 2, the first window holds 5 5 5 10 10, which is 35 / 5 = 7.
    // In the 3 x 3 case the horizontal pass gives 12 9 6, 9 12 15 and 24 12 0; the top left result
    // is then (12 + 12 + 9) / 3 = 11.
    for (const Case& c : cases) {
        EXPECT_EQ(Plane::boxBlur(c.input, c.width, c.height, c.radius), c.expected) << c.name;
    }
}

TEST(PlaneBoxBlurTest, ConstantPlaneStaysConstantToTheBorders) {
    struct Size {
        std::int64_t width, height;
    };
    for (const Size size : {Size{1, 1}, Size{7, 5}, Size{40, 3}, Size{2, 31}}) {
        for (std::int64_t radius : {0, 1, 3, 10}) {
            // 0.7 has no exact float form, so the running sum may round and the check needs a
            // tolerance. Radius 10 exceeds a side in all four sizes, which makes the clamping at
            // both borders work at once.
            const std::vector<float> plane(static_cast<std::size_t>(size.width * size.height), 0.7f);
            const std::vector<float> blurred = Plane::boxBlur(plane, size.width, size.height, radius);
            ASSERT_EQ(blurred.size(), plane.size());
            for (std::size_t i = 0; i < blurred.size(); ++i) {
                ASSERT_NEAR(blurred[i], 0.7f, 1e-6f) << size.width << "x" << size.height << " radius " << radius << " index " << i;
            }
        }
    }
}

TEST(PlaneBoxBlurTest, RadiusZeroReturnsThePlaneUpToRounding) {
    const std::vector<float> plane = randomPlane(23 * 17, 11);
    // Even with a window of one sample, a running sum reaches the next value as s + (next - s),
    // which can round. That is why this test allows a tolerance where the integer case above is
    // exact.
    const std::vector<float> blurred = Plane::boxBlur(plane, 23, 17, 0);
    ASSERT_EQ(blurred.size(), plane.size());
    for (std::size_t i = 0; i < plane.size(); ++i) EXPECT_NEAR(blurred[i], plane[i], 1e-6f) << i;
}

// The vertical pass advances all columns together; every value must still be
// bit-identical to the plain column-by-column running sum.
TEST(PlaneBoxBlurTest, MatchesColumnByColumnRunningSumsExactly) {
    struct Case {
        std::int64_t width, height, radius;
    };
    // Besides ordinary sizes, these cover a radius wider than one side (5 against 9) and planes of
    // a single column or row, where one of the passes sees the same sample at each window
    // position.
    for (const Case c :
         {Case{37, 29, 1}, Case{37, 29, 5}, Case{64, 48, 4}, Case{5, 40, 9}, Case{40, 5, 9}, Case{1, 17, 2}, Case{17, 1, 2}}) {
        // A range on both sides of zero makes sums cancel, so a different order of additions is
        // likely to show in the last bits.
        const std::vector<float> plane = randomPlane(static_cast<std::size_t>(c.width * c.height), 7, -2.0f, 3.0f);
        EXPECT_EQ(Plane::boxBlur(plane, c.width, c.height, c.radius), columnByColumnBoxBlur(plane, c.width, c.height, c.radius))
            << c.width << "x" << c.height << " radius " << c.radius;
    }
}

// ---- push-pull fill ---------------------------------------------------------------

TEST(PlaneFillTest, HandComputedCases) {
    struct Case {
        const char* name;
        std::int64_t width, height;
        std::vector<float> values, weights, expected;
    };
    // Dyadic values keep every step exact. In the 3 x 3 case the corners are
    // known, (1, 0) is half known and pulls its block's mean to 0.75; the 2 x 2
    // level then fills its holes with 0.625 and the full level interpolates.
    const std::vector<Case> cases = {
        {"row of four, ends known", 4, 1, {1, 9, 9, 0.5f}, {1, 0, 0, 1}, {1, 0.875f, 0.625f, 0.5f}},
        {"column of four, ends known", 1, 4, {1, 9, 9, 0.5f}, {1, 0, 0, 1}, {1, 0.875f, 0.625f, 0.5f}},
        {"3 x 3 with a half-weighted pixel",
         3,
         3,
         {1, 0.25f, 0, 0, 0, 0, 0, 0, 0.5f},
         {1, 0.5f, 0, 0, 0, 0, 0, 0, 1},
         {1, 0.484375f, 0.65625f, 0.71875f, 0.6875f, 0.625f, 0.65625f, 0.625f, 0.5f}},
        {"weights above 1 count fully and keep their value", 2, 1, {0.5f, 0.25f}, {3, 0}, {0.5f, 0.5f}},
    };
    // In the row of four, the half-size level holds 1 and 0.5. Pixel 1 lies a quarter of the way
    // between them and becomes 0.875, and the 9s count for nothing. In the 3 x 3 case, pixel (1,
    // 0) reads 0.75 * 0.75 + 0.25 * 0.625 = 0.71875 from the coarser level, then mixes it half and
    // half with its own 0.25 to give 0.484375.
    for (const Case& c : cases) {
        EXPECT_EQ(Plane::fill(c.values, c.weights, c.width, c.height, 1), c.expected) << c.name;
    }
}

TEST(PlaneFillTest, AllWeightsOneReturnsTheInputExactly) {
    const std::vector<float> values = randomPlane(13 * 9 * 3, 3);
    const std::vector<float> weights(13 * 9, 1.0f);
    // Fully known pixels must come through bit for bit, so no blend with a coarser level may round
    // them.
    EXPECT_EQ(Plane::fill(values, weights, 13, 9, 3), values);
}

TEST(PlaneFillTest, AllWeightsZeroGivesZeros) {
    const std::vector<float> values = randomPlane(13 * 9 * 3, 4);
    const std::vector<float> weights(13 * 9, 0.0f);
    // With no weight anywhere there is no mean to spread. The result must be plain zeros, not the
    // ignored input, and a NaN from dividing by a zero weight sum would also fail this comparison.
    EXPECT_EQ(Plane::fill(values, weights, 13, 9, 3), std::vector<float>(values.size(), 0.0f));
}

TEST(PlaneFillTest, SingleWeightedPixelSpreadsOverTheWholePlane) {
    struct Case {
        std::int64_t width, height, x, y;
    };
    // 0.625 and 0.375 times the quarter-step interpolation weights are exact, so
    // the spread value must arrive unchanged everywhere.
    for (const Case c : {Case{9, 7, 0, 0}, Case{9, 7, 8, 6}, Case{16, 16, 5, 11}, Case{1, 12, 0, 3}, Case{33, 2, 20, 1}}) {
        // The holes hold 0.9, a value that appears nowhere in the expected result, so any use of
        // an unweighted sample shows up.
        std::vector<float> values(static_cast<std::size_t>(c.width * c.height * 2), 0.9f);
        std::vector<float> weights(static_cast<std::size_t>(c.width * c.height), 0.0f);
        const auto index = static_cast<std::size_t>(c.y * c.width + c.x);
        weights[index] = 1.0f;
        values[index * 2] = 0.625f;
        values[index * 2 + 1] = 0.375f;
        std::vector<float> expected(values.size());
        for (std::size_t i = 0; i < expected.size(); i += 2) {
            expected[i] = 0.625f;
            expected[i + 1] = 0.375f;
        }
        EXPECT_EQ(Plane::fill(values, weights, c.width, c.height, 2), expected)
            << c.width << "x" << c.height << " pixel " << c.x << "," << c.y;
    }
}

TEST(PlaneFillTest, OneByOnePlaneIsReturnedUnchanged) {
    // A single pixel keeps its value even at weight 0, unlike a larger plane without weights,
    // which turns to zeros. Code that treats both the same way would break one of the two tests.
    for (float weight : {0.0f, 0.5f, 1.0f}) {
        const std::vector<float> values = {0.1f, 0.2f, 0.3f};
        EXPECT_EQ(Plane::fill(values, std::vector<float>{weight}, 1, 1, 3), values) << weight;
    }
}

// Channels share the weights but nothing else: a colour fill is the fill of
// each channel on its own, bit for bit.
TEST(PlaneFillTest, ChannelsAreFilledIndependently) {
    struct Size {
        std::int64_t width, height;
    };
    for (const Size size : {Size{13, 7}, Size{32, 32}, Size{5, 21}}) {
        const auto pixels = static_cast<std::size_t>(size.width * size.height);
        const std::vector<float> values = randomPlane(pixels * 3, 21);
        std::vector<float> weights = randomPlane(pixels, 22, -0.5f, 1.5f);
        // The draw covers -0.5 to 1.5, so clipping at 0 leaves a mix of holes, partial weights and
        // weights above 1, and the channels are compared under all three.
        for (float& w : weights) w = std::max(w, 0.0f); // about a quarter are holes
        const std::vector<float> filled = Plane::fill(values, weights, size.width, size.height, 3);
        ASSERT_EQ(filled.size(), values.size());
        for (std::size_t channel = 0; channel < 3; ++channel) {
            EXPECT_EQ(channelOf(filled, 3, channel), Plane::fill(channelOf(values, 3, channel), weights, size.width, size.height, 1))
                << size.width << "x" << size.height << " channel " << channel;
        }
    }
}

TEST(PlaneFillTest, KnownPixelsKeepTheirValuesAndHolesStayWithinTheKnownRange) {
    const std::int64_t width = 41, height = 23;
    const auto pixels = static_cast<std::size_t>(width * height);
    const std::vector<float> values = randomPlane(pixels, 31, 0.2f, 0.8f);
    std::vector<float> weights(pixels, 0.0f);
    // 41 leaves a remainder of 6 when divided by 7, so the known pixels move one column to the
    // right with each row and form diagonals instead of straight columns.
    for (std::size_t i = 0; i < pixels; i += 7) weights[i] = 1.0f;
    const std::vector<float> filled = Plane::fill(values, weights, width, height, 1);
    ASSERT_EQ(filled.size(), pixels);
    // Known pixels must match exactly. A hole is a weighted mean of known values, so it cannot
    // leave their range of 0.2 to 0.8 except by rounding, which the 1e-6 margin allows for.
    for (std::size_t i = 0; i < pixels; ++i) {
        if (weights[i] == 1.0f) EXPECT_EQ(filled[i], values[i]) << i;
        else EXPECT_TRUE(filled[i] >= 0.2f - 1e-6f && filled[i] <= 0.8f + 1e-6f) << i << " " << filled[i];
    }
}

// ---- minimum / maximum filter ---------------------------------------------------

TEST(PlaneExtremeTest, RadiusZeroReturnsTheInput) {
    const std::vector<float> plane = randomPlane(19 * 11, 5);
    EXPECT_EQ(Plane::extreme(plane, 19, 11, 0, false), plane);
    EXPECT_EQ(Plane::extreme(plane, 19, 11, 0, true), plane);
}

TEST(PlaneExtremeTest, SinglePixelBecomesASquareCutAtTheFrame) {
    struct Case {
        std::int64_t x, y, radius;
        bool minimum;
    };
    const std::int64_t width = 7, height = 6;
    // The spots sit inside the frame, close to a corner and directly in corners, so the square is
    // cut on different sides. Radius 9 is larger than the 7 x 6 frame and must fill it completely.
    for (const Case c : {Case{3, 3, 2, false}, Case{1, 1, 2, false}, Case{6, 0, 2, false}, Case{0, 5, 1, true}, Case{3, 2, 2, true},
                         Case{2, 2, 9, false}}) {
        // A bright pixel on dark ground for the maximum, a dark one on bright ground for the minimum.
        const float ground = c.minimum ? 1.0f : 0.0f;
        const float spot = c.minimum ? 0.0f : 1.0f;
        std::vector<float> plane(static_cast<std::size_t>(width * height), ground);
        plane[static_cast<std::size_t>(c.y * width + c.x)] = spot;
        const std::vector<float> filtered = Plane::extreme(plane, width, height, c.radius, c.minimum);
        ASSERT_EQ(filtered.size(), plane.size());
        for (std::int64_t y = 0; y < height; ++y) {
            for (std::int64_t x = 0; x < width; ++x) {
                // The window is square, so the larger of the two axis distances decides; a round
                // window would miss the corners.
                const bool inSquare = std::abs(x - c.x) <= c.radius && std::abs(y - c.y) <= c.radius;
                EXPECT_EQ(filtered[static_cast<std::size_t>(y * width + x)], inSquare ? spot : ground)
                    << "spot " << c.x << "," << c.y << " radius " << c.radius << " at " << x << "," << y;
            }
        }
    }
}

TEST(PlaneExtremeTest, BordersAreNotPulledTowardsAnOutsideValue) {
    // All values negative for the maximum and above 1 for the minimum: a zero-
    // or edge-padded window would leak a foreign value into the border pixels.
    const std::vector<float> negative = {-3, -2, -4, -5, -1, -6};
    // In the 3 x 2 layout the -1 sits at (1, 1), within one step of each pixel, so it wins
    // everywhere. Laid out as a single row, the same numbers give -2 for the first three pixels
    // and -1 for the rest.
    EXPECT_EQ(Plane::extreme(negative, 3, 2, 1, false), (std::vector<float>{-1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(Plane::extreme(negative, 6, 1, 1, false), (std::vector<float>{-2, -2, -2, -1, -1, -1}));
    const std::vector<float> large = {3, 2, 4, 5, 7, 6};
    EXPECT_EQ(Plane::extreme(large, 6, 1, 1, true), (std::vector<float>{2, 2, 2, 4, 5, 6}));
}

TEST(PlaneExtremeTest, MatchesADirectWindowSearch) {
    struct Case {
        std::int64_t width, height, radius;
    };
    // The single column, the single row and the 5 x 4 plane with radius 8 have windows wider than
    // the plane, where a sliding window has to stop at both ends at once.
    for (const Case c : {Case{31, 17, 1}, Case{31, 17, 2}, Case{31, 17, 4}, Case{1, 12, 3}, Case{12, 1, 3}, Case{5, 4, 8}}) {
        const std::vector<float> plane = randomPlane(static_cast<std::size_t>(c.width * c.height), 9, -1.0f, 1.0f);
        for (bool minimum : {false, true}) {
            EXPECT_EQ(Plane::extreme(plane, c.width, c.height, c.radius, minimum),
                      directWindowExtreme(plane, c.width, c.height, c.radius, minimum))
                << c.width << "x" << c.height << " radius " << c.radius << (minimum ? " minimum" : " maximum");
        }
    }
}

// ---- dilate / erode --------------------------------------------------------------

TEST(PlaneDilateTest, GrowsAndShrinksBySquares) {
    struct Case {
        const char* name;
        std::vector<std::string> input;
        std::int64_t radius;
        bool erode;
        std::vector<std::string> expected;
    };
    // Pixels beyond the frame do not take part. That is why a full mask survives erosion and why
    // the block in the top left corner loses only its right column and bottom row, while dilation
    // from a corner with radius 2 yields 3 x 3 instead of 5 x 5.
    const std::vector<Case> cases = {
        {"full frame eroded stays full", {"#####", "#####", "#####", "#####"}, 2, true, {"#####", "#####", "#####", "#####"}},
        {"empty mask dilated stays empty", {".....", ".....", "....."}, 3, false, {".....", ".....", "....."}},
        {"single pixel dilates to a square", {"......", "......", "...#..", "......", "......"}, 1, false,
         {"......", "..###.", "..###.", "..###.", "......"}},
        {"dilation is cut at the frame", {"#.....", "......", "......"}, 2, false, {"###...", "###...", "###..."}},
        {"block eroded on its inner sides only", {"####..", "####..", "####..", "......"}, 1, true,
         {"###...", "###...", "......", "......"}},
        {"erosion removes a one-pixel line", {"......", "######", "......"}, 1, true, {"......", "......", "......"}},
        {"radius 0 keeps the mask", {"#.#", ".#."}, 0, true, {"#.#", ".#."}},
    };
    for (const Case& c : cases) {
        // The width comes from the first row, so each case needs at least one row and rows of
        // equal length.
        const auto width = static_cast<std::int64_t>(c.input.front().size());
        const auto height = static_cast<std::int64_t>(c.input.size());
        const std::vector<std::uint8_t> result = Plane::dilate(maskFromRows(c.input), width, height, c.radius, c.erode);
        EXPECT_EQ(rowsFromMask(result, static_cast<std::size_t>(width)), c.expected) << c.name;
    }
}

TEST(PlaneDilateTest, AnyNonZeroByteCountsAsSetAndTheResultIsZeroOrOne) {
    const std::vector<std::uint8_t> mask = {0, 255, 0, 0, 7, 0};
    // Radius 0 keeps the shape but still turns 255 and 7 into 1, so returning the input untouched
    // would be wrong here.
    EXPECT_EQ(Plane::dilate(mask, 6, 1, 0, false), (std::vector<std::uint8_t>{0, 1, 0, 0, 1, 0}));
    EXPECT_EQ(Plane::dilate(mask, 6, 1, 1, false), (std::vector<std::uint8_t>{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(Plane::dilate(std::vector<std::uint8_t>{2, 2, 2}, 3, 1, 1, true), (std::vector<std::uint8_t>{1, 1, 1}));
}

// ---- argument checks -----------------------------------------------------------------

TEST(PlaneArgumentTest, SizeMistakesThrowBeforeAnythingIsRead) {
    const std::vector<float> twelve(12, 0.5f);
    const std::vector<float> four(4, 1.0f);
    const std::vector<std::uint8_t> mask(12, 1);
    // huge * huge is 2^80, far outside 64 bits, so the check has to notice the overflow instead of
    // comparing a wrapped product.
    const std::int64_t huge = std::int64_t{1} << 40;
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    // Some of these pass a careless size check. -4 * -3 is 12, exactly the plane's length, so the
    // signs have to be tested side by side. The oversized radius is 2^62, and its window 2 * r + 1
    // would exceed INT64_MAX by two, while a radius one smaller would just fit. Four channels on 2
    // x 2 need 16 values where 12 are given.
    const std::vector<Case> cases = {
        {"blur, plane too short", [&] { Plane::boxBlur(twelve, 4, 4, 1); }},
        {"blur, plane too long", [&] { Plane::boxBlur(twelve, 3, 3, 1); }},
        {"blur, negative width", [&] { Plane::boxBlur(twelve, -4, -3, 1); }},
        {"blur, negative radius", [&] { Plane::boxBlur(twelve, 4, 3, -1); }},
        {"blur, radius overflowing the window", [&] { Plane::boxBlur(twelve, 4, 3, INT64_MAX / 2 + 1); }},
        {"blur, size product overflows", [&] { Plane::boxBlur(twelve, huge, huge, 1); }},
        {"fill, plane too short for the channels", [&] { Plane::fill(twelve, four, 2, 2, 4); }},
        {"fill, weights too short", [&] { Plane::fill(twelve, four, 4, 3, 1); }},
        {"fill, no channels", [&] { Plane::fill(twelve, twelve, 4, 3, 0); }},
        {"fill, size product overflows", [&] { Plane::fill(twelve, four, huge, huge, 3); }},
        {"extreme, plane too short", [&] { Plane::extreme(twelve, 5, 3, 1, false); }},
        {"extreme, negative radius", [&] { Plane::extreme(twelve, 4, 3, -2, true); }},
        {"dilate, mask too short", [&] { Plane::dilate(mask, 4, 4, 1, false); }},
        {"dilate, negative height", [&] { Plane::dilate(mask, 4, -3, 1, true); }},
    };
    // The calls are wrapped in lambdas so that each one runs inside EXPECT_THROW. They capture by
    // reference, which works because the planes live until the end of this test.
    for (const Case& c : cases) EXPECT_THROW(c.call(), std::invalid_argument) << c.name;
}

TEST(PlaneArgumentTest, EmptyPlanesGiveEmptyResults) {
    const std::vector<float> none;
    const std::vector<std::uint8_t> noMask;
    // A side of 0 is a valid size here, unlike a negative one, as long as the buffer is empty too.
    for (const auto& [width, height] : {std::pair<std::int64_t, std::int64_t>{0, 5}, {5, 0}, {0, 0}}) {
        EXPECT_TRUE(Plane::boxBlur(none, width, height, 2).empty());
        EXPECT_TRUE(Plane::fill(none, none, width, height, 3).empty());
        EXPECT_TRUE(Plane::extreme(none, width, height, 2, true).empty());
        EXPECT_TRUE(Plane::dilate(noMask, width, height, 2, false).empty());
    }
}

// ---- sampler ---------------------------------------------------------------------------

TEST(PlaneSamplerTest, TenColumnsOntoAThousandClampAtBothEnds) {
    const PlaneSampler sampler(10, 4, 1000, 300);
    // Fatal on failure, because the loops below index the column tables up to 999.
    ASSERT_EQ(sampler.fullWidth(), 1000);
    EXPECT_EQ(sampler.planeWidth(), 10);
    EXPECT_EQ(sampler.planeHeight(), 4);
    EXPECT_EQ(sampler.fullHeight(), 300);
    const auto low = sampler.columnLow();
    const auto high = sampler.columnHigh();
    const auto fraction = sampler.columnFraction();
    // Column centres left of the first plane centre (i + 0.5 < 50) clamp to it.
    for (std::size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(low[i], 0) << i;
        EXPECT_EQ(high[i], 1) << i;
        EXPECT_EQ(fraction[i], 0.0f) << i;
    }
    // Column 50 is the first one past the clamp: 50.5 / 100 - 0.5 = 0.005. At the right end,
    // column 950 would land at 9.005, beyond the last plane column 9, so it is held there with low
    // and high equal.
    EXPECT_GT(fraction[50], 0.0f);
    // Column centres right of the last plane centre (i + 0.5 > 950) clamp to it.
    for (std::size_t i = 950; i < 1000; ++i) {
        EXPECT_EQ(low[i], 9) << i;
        EXPECT_EQ(high[i], 9) << i;
        EXPECT_EQ(fraction[i], 0.0f) << i;
    }
    // Full column 500 has its centre at 500.5, which lands at 4.505 on the plane.
    EXPECT_EQ(low[500], 4);
    EXPECT_EQ(high[500], 5);
    EXPECT_NEAR(fraction[500], 0.505f, 1e-5f);
}

TEST(PlaneSamplerTest, TablesStayInsideThePlaneForAnyPairOfSizes) {
    struct Case {
        std::int64_t planeWidth, fullWidth;
    };
    for (const Case c : {Case{1, 1}, Case{1, 57}, Case{57, 1}, Case{800, 6000}, Case{640, 6001}, Case{600, 400}, Case{7, 7}}) {
        const PlaneSampler sampler(c.planeWidth, 3, c.fullWidth, 5);
        ASSERT_EQ(sampler.fullWidth(), c.fullWidth);
        // Starting at 0 lets the first comparison also prove that the index is not negative. After
        // that, low may stay or rise but never fall from one column to the next.
        std::int32_t previous = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(c.fullWidth); ++i) {
            const std::int32_t lo = sampler.columnLow()[i], hi = sampler.columnHigh()[i];
            const float f = sampler.columnFraction()[i];
            // These are the invariants a reader of the tables can build on: both indices lie
            // inside the plane, high is the next column or the last one, and the fraction stays
            // below 1. They must hold when enlarging, when reducing (600 to 400) and for a plane
            // of one column.
            ASSERT_TRUE(lo >= previous && lo < c.planeWidth && hi == std::min<std::int64_t>(lo + 1, c.planeWidth - 1))
                << c.planeWidth << "->" << c.fullWidth << " column " << i;
            ASSERT_TRUE(f >= 0.0f && f < 1.0f) << c.planeWidth << "->" << c.fullWidth << " column " << i;
            previous = lo;
        }
    }
}

TEST(PlaneSamplerTest, TwoByTwoOntoFourByFour) {
    const PlaneSampler sampler(2, 2, 4, 4);
    // Column i lands at (i + 0.5) * 2 / 4 - 0.5, which gives -0.25, 0.25, 0.75 and 1.25. The first
    // is clamped to 0 and the last to 1, so both have fraction 0.
    EXPECT_EQ(std::vector<std::int32_t>(sampler.columnLow().begin(), sampler.columnLow().end()), (std::vector<std::int32_t>{0, 0, 0, 1}));
    EXPECT_EQ(std::vector<std::int32_t>(sampler.columnHigh().begin(), sampler.columnHigh().end()),
              (std::vector<std::int32_t>{1, 1, 1, 1}));
    EXPECT_EQ(std::vector<float>(sampler.columnFraction().begin(), sampler.columnFraction().end()),
              (std::vector<float>{0, 0.25f, 0.75f, 0}));

    struct RowCase {
        std::int64_t row, y0, y1;
        float fy;
        std::vector<float> values;
    };
    // For row 1, column 1, the plane's top row gives 0 + 0.25 * 4 = 1 and its bottom row 8 + 0.25
    // * 8 = 10. Mixing these with fy 0.25 gives 3.25. The numbers are exact in binary, so the
    // comparisons need no tolerance.
    const std::vector<float> plane = {0, 4, 8, 16};
    const std::vector<RowCase> rows = {
        {0, 0, 1, 0.0f, {0, 1, 3, 4}},
        {1, 0, 1, 0.25f, {2, 3.25f, 5.75f, 7}},
        {2, 0, 1, 0.75f, {6, 7.75f, 11.25f, 13}},
        {3, 1, 1, 0.0f, {8, 10, 14, 16}},
    };
    for (const RowCase& c : rows) {
        const PlaneSampler::RowPosition position = sampler.rowPosition(c.row);
        EXPECT_EQ(position.y0, c.y0) << c.row;
        EXPECT_EQ(position.y1, c.y1) << c.row;
        EXPECT_EQ(position.fy, c.fy) << c.row;
        const PlaneSampler::Row row = sampler.row(plane, c.row);
        std::vector<float> sampled;
        for (std::int64_t x = 0; x < 4; ++x) sampled.push_back(row(x));
        EXPECT_EQ(sampled, c.values) << "row " << c.row;
    }
}

TEST(PlaneSamplerTest, SameSizeReadsThePlaneBackExactly) {
    for (const auto& [width, height] : {std::pair<std::int64_t, std::int64_t>{1, 1}, {9, 4}, {800, 533}}) {
        const std::vector<float> plane = randomPlane(static_cast<std::size_t>(width * height), 17);
        // At equal sizes each position must come out as a whole number with fraction 0. The
        // slightest rounding error would blend in a neighbour and break the exact comparison.
        const PlaneSampler sampler(width, height, width, height);
        for (std::int64_t y = 0; y < height; ++y) {
            const PlaneSampler::Row row = sampler.row(plane, y);
            for (std::int64_t x = 0; x < width; ++x) {
                ASSERT_EQ(row(x), plane[static_cast<std::size_t>(y * width + x)]) << width << "x" << height << " at " << x << "," << y;
            }
        }
    }
}

TEST(PlaneSamplerTest, ChannelsShareTheWeights) {
    const std::int64_t width = 7, height = 5, fullWidth = 23, fullHeight = 19;
    const std::vector<float> colour = randomPlane(static_cast<std::size_t>(width * height * 3), 41);
    const PlaneSampler sampler(width, height, fullWidth, fullHeight);
    for (std::size_t channel = 0; channel < 3; ++channel) {
        const std::vector<float> single = channelOf(colour, 3, channel);
        for (std::int64_t y = 0; y < fullHeight; ++y) {
            // The third argument is the number of interleaved channels; left out, it stands for
            // one, as in the next line. Both rows use the same position and fractions, so the
            // values must agree bit for bit.
            const PlaneSampler::Row colourRow = sampler.row(colour, y, 3);
            const PlaneSampler::Row singleRow = sampler.row(single, y);
            for (std::int64_t x = 0; x < fullWidth; ++x) {
                ASSERT_EQ(colourRow(x, static_cast<std::int64_t>(channel)), singleRow(x))
                    << "channel " << channel << " at " << x << "," << y;
            }
        }
    }
}

TEST(PlaneSamplerTest, EmptyPhotoGivesEmptyTables) {
    // A photo of size 0 is allowed and simply has no columns, whereas a plane side of 0 is refused
    // in the next test.
    const PlaneSampler sampler(10, 10, 0, 0);
    EXPECT_TRUE(sampler.columnLow().empty());
    EXPECT_TRUE(sampler.columnHigh().empty());
    EXPECT_TRUE(sampler.columnFraction().empty());
    EXPECT_EQ(sampler.fullWidth(), 0);
}

TEST(PlaneSamplerTest, MisuseThrowsInsteadOfReadingOutsideThePlane) {
    struct Sizes {
        std::int64_t planeWidth, planeHeight, fullWidth, fullHeight;
    };
    // The plane needs at least one column and one row to clamp to, and photo sides may be 0 but
    // not negative. A plane width of 2^32 does not fit the 32-bit column indices and has to be
    // refused from the numbers alone, since no plane is passed here.
    for (const Sizes s : {Sizes{0, 4, 10, 10}, Sizes{4, 0, 10, 10}, Sizes{4, 4, -1, 10}, Sizes{4, 4, 10, -1},
                          Sizes{std::int64_t{1} << 32, 1, 10, 10}}) {
        EXPECT_THROW(PlaneSampler(s.planeWidth, s.planeHeight, s.fullWidth, s.fullHeight), std::invalid_argument)
            << s.planeWidth << "x" << s.planeHeight << " onto " << s.fullWidth << "x" << s.fullHeight;
    }

    const PlaneSampler sampler(4, 3, 16, 12);
    const std::vector<float> plane(12, 0.5f);
    // The plane's length must equal width * height * channels exactly, 12 for one channel here.
    // One value too few and a whole plane too many are both refused.
    EXPECT_THROW(sampler.row(std::vector<float>(11, 0.5f), 0), std::invalid_argument);
    EXPECT_THROW(sampler.row(std::vector<float>(12 * 2, 0.5f), 0), std::invalid_argument); // a 4 × 6 plane, say
    EXPECT_THROW(sampler.row(plane, 0, 3), std::invalid_argument);
    EXPECT_THROW(sampler.row(plane, 0, 0), std::invalid_argument);

    // 15 is the last photo column. Access through the row throws out_of_range for a column beyond
    // either end and for a second channel on a one-channel plane, while a wrongly sized plane is
    // already refused with invalid_argument when the row is made.
    const PlaneSampler::Row row = sampler.row(plane, 5);
    EXPECT_EQ(row(15), 0.5f);
    EXPECT_THROW(row(16), std::out_of_range);
    EXPECT_THROW(row(-1), std::out_of_range);
    EXPECT_THROW(row(0, 1), std::out_of_range);
    // Rows outside the photo clamp to the edge rows rather than leave the plane.
    EXPECT_EQ(sampler.rowPosition(-100).y0, 0);
    // Plane row 2 is the last of three, so y0 and y1 meet there and no row below it is read.
    EXPECT_EQ(sampler.rowPosition(1000).y0, 2);
    EXPECT_EQ(sampler.rowPosition(1000).y1, 2);
}
