/*
 * Checks the straightener against synthetic photos whose geometry is known exactly, so expected
 * angles, widths and positions come from formulas instead of stored pictures. Helpers draw
 * facades, edges, dots, walls and seeded noise. The tests then follow the pipeline: a reduced grey
 * copy, near-vertical lines found in it, corrections measured from those lines, and the warp and
 * crop that apply them. One sign convention links the stages: a measured keystone carries the sign
 * it was drawn with, while a measured rotation is the negative of the drawn tilt. The tests share
 * no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ImageEngine/Photo/ArchitecturalStraightener.h"
#include "ImageEngine/Core/Image.h"

using namespace tessary;
using Straightener = ArchitecturalStraightener;
using Parameters = ArchitecturalStraightener::StraightenParameters;
using GrayBitmap = ArchitecturalStraightener::GrayBitmap;

namespace {

constexpr double degree = std::numbers::pi / 180.0;
constexpr double quarterDegree = 0.25 * degree;

// A facade of light pillars on a darker wall, photographed with the camera
// turned by `tiltDegrees` (counter-clockwise as seen) and tipped so that the
// pillars converge by `keystone` towards the top (negative: the bottom).
// Pillar positions are fractions of the half-width, measured at the middle
// row; horizontal bands (floors, sills) cross them as distractors.
struct Facade {
    int width = 1440;
    int height = 960;
    double tiltDegrees = 0;
    double keystone = 0;
    // Neighbours are 0.25 apart, which is 180 pixels on the default frame. With bars 80 pixels
    // wide that leaves gaps of 100 pixels, so the two sides of a pillar and those of the next one
    // stay separate lines. The set reaches further left than right, so the facade is not
    // mirror-symmetric.
    std::vector<double> pillars = {-0.8, -0.55, -0.3, -0.05, 0.2, 0.45, 0.7};
};

// Where the line `offset` pixels right of a pillar's centre (at the middle
// row) crosses row y: the keystone scales offsets from the frame's centre
// line by line, the tilt shears them.
double pillarX(const Facade& facade, double pillar, double offset, double y) {
    const double fromMiddle = y - facade.height / 2.0;
    // With the default frame, keystone 0.1 and no tilt, the pillar at 0.45 has its centre at 720 +
    // 324 × 0.9 = 1011.6 on row 0 and at 720 + 324 × 1.1 = 1076.4 on row 960, so it leans in
    // towards the top. A positive tilt adds to x below the middle row and subtracts above it,
    // which tips the top to the left.
    return facade.width / 2.0 + (pillar * facade.width / 2.0 + offset) * (1 + facade.keystone * fromMiddle / (facade.height / 2.0)) +
           std::tan(facade.tiltDegrees * degree) * fromMiddle;
}

// Accepts 8-bit matrices, since it treats a row as plain bytes. Channels keep their order, so the
// first value of a cv::Scalar ends up in channel 0 of the image.
Image toImage(const cv::Mat& mat) {
    Image image = Image::uninitialized(mat.cols, mat.rows, mat.channels());
    // Copied row by row because the matrix and the image may pad their rows differently. Every row
    // has to be written, as the image starts uninitialized.
    for (int y = 0; y < mat.rows; ++y) std::memcpy(image.row<std::uint8_t>(y).data(), mat.ptr(y), image.bytesPerRow());
    return image;
}

Image facadeImage(const Facade& facade) {
    cv::Mat canvas(facade.height, facade.width, CV_8UC3, cv::Scalar(60, 64, 70));
    // The bands go in before the pillars, which then paint over them. Drawn the other way round,
    // the bands would cut the pillar sides into short pieces. On a height of 960 they are centred
    // on rows 240, 480 and 720.
    for (int band = 1; band <= 3; ++band) {
        const int y = band * facade.height / 4;
        cv::rectangle(canvas, {0, y - 6}, {facade.width, y + 6}, cv::Scalar(150, 150, 150), cv::FILLED);
    }
    // Corners are passed to OpenCV as fixed-point numbers with 8 fractional bits, so a pillar side
    // is placed to 1/256 pixel. Rounding to whole pixels would alter the slopes that the tests
    // compare to a quarter of a degree.
    constexpr int shift = 8;
    constexpr double unit = 1 << shift;
    const double halfBar = facade.width / 36.0;
    for (double pillar : facade.pillars) {
        // The polygon runs two rows past the frame at both ends, which keeps its smoothed top and
        // bottom edges out of the picture.
        const double top = -2, bottom = facade.height + 2;
        auto corner = [&](double offset, double y) {
            return cv::Point(static_cast<int>(std::lround(pillarX(facade, pillar, offset, y) * unit)), static_cast<int>(y * unit));
        };
        // The corners go round the outline in order, as fillConvexPoly needs. Listing them row by
        // row would make the shape cross itself.
        const cv::Point corners[] = {corner(-halfBar, top), corner(halfBar, top), corner(halfBar, bottom), corner(-halfBar, bottom)};
        cv::fillConvexPoly(canvas, corners, 4, cv::Scalar(235, 232, 228), cv::LINE_AA, shift);
    }
    return toImage(canvas);
}

// The lean a keystone gives a line at the side of the frame, as an angle.
double edgeLean(double keystone, double width, double height) {
    // A line at the side sits width / 2 from the centre and shifts by keystone × width / 2 over
    // half the height, so its slope is keystone × width / height. For 0.06 on 1440 x 960 that is
    // 0.09, or about 5.1 degrees.
    return std::atan(keystone * width / height);
}

std::vector<std::uint8_t> bytesOf(const Image& image) {
    const auto s = image.samples<std::uint8_t>();
    return {s.begin(), s.end()};
}

// A linear congruential generator makes the noise, so a given seed yields the same bytes on every
// run. The multiplication wraps modulo 2^32, which is well defined for unsigned values, and the
// top byte is used because the low bits of such a generator repeat quickly.
Image noise(int width, int height, int channels, std::uint32_t seed) {
    Image image(width, height, channels);
    for (auto& sample : image.samples<std::uint8_t>()) {
        seed = seed * 1664525u + 1013904223u;
        sample = static_cast<std::uint8_t>(seed >> 24);
    }
    return image;
}

// A painted wall: an even colour with a little grain and a soft light fall-off.
Image wall(int width, int height) {
    Image image(width, height, 3);
    std::uint32_t seed = 99;
    for (int y = 0; y < height; ++y) {
        auto row = image.row<std::uint8_t>(y);
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The grain term runs from -7.5 to +7.5. With the fall-off and the channel offset of
            // up to 8, values stay between about 142 and 216, so the cast to a byte needs no
            // clamp.
            const double value = 170 + 30.0 * x / width - 20.0 * y / height + static_cast<double>(seed >> 28) - 7.5;
            for (int c = 0; c < 3; ++c) row[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(value + 4 * c);
        }
    }
    return image;
}

// Pixels are stored row by row with no padding, one byte each, so the pixel at x, y has index y ×
// width + x.
GrayBitmap blankBitmap(int width, int height, std::uint8_t value = 0) {
    return {width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), value)};
}

// Brightens everything right of the line x = x0 + slope × (y − height / 2).
void drawEdge(GrayBitmap& bitmap, double x0, double slope, int fromRow = 0, int toRow = -1) {
    if (toRow < 0) toRow = bitmap.height - 1;
    for (int y = fromRow; y <= toRow; ++y) {
        const double edge = x0 + slope * (y - bitmap.height / 2.0);
        for (int x = 0; x < bitmap.width; ++x) {
            // The share of the pixel that lies right of the edge. An edge at 60 gives 0 for column
            // 59 and 1 for column 60, a hard step, while an edge at 150.5 gives column 150 half
            // cover, stored as 128.
            const double cover = std::clamp(x + 0.5 - edge + 0.5, 0.0, 1.0);
            bitmap.pixels[static_cast<std::size_t>(y) * bitmap.width + x] = static_cast<std::uint8_t>(std::lround(255 * cover));
        }
    }
}

// Centroid of the pixels brighter than half in channel 0, as continuous
// coordinates (pixel centres at +0.5).
cv::Point2d brightCentroid(const Image& image) {
    // Weighting by brightness lets the smoothed rim of a dot count in proportion, which gives a
    // position finer than one pixel. If no pixel reaches 128 the result is 0 / 0, NaN, and the
    // EXPECT_NEAR checks on it fail instead of passing by accident.
    double sx = 0, sy = 0, total = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto row = image.row<std::uint8_t>(y);
        for (int x = 0; x < image.width(); ++x) {
            const double v = row[static_cast<std::size_t>(x) * image.channels()];
            if (v < 128) continue;
            sx += v * (x + 0.5);
            sy += v * (y + 0.5);
            total += v;
        }
    }
    return {sx / total, sy / total};
}

// The dot has a radius of 5 pixels. Centre and radius are both scaled by 256 to match the 8
// fractional bits passed to cv::circle, and the three must change together.
Image withDot(int width, int height, double cx, double cy) {
    cv::Mat canvas(height, width, CV_8UC1, cv::Scalar(0));
    // Centre given in continuous coordinates; OpenCV's pixel centres are integers.
    cv::circle(canvas, {static_cast<int>(std::lround((cx - 0.5) * 256)), static_cast<int>(std::lround((cy - 0.5) * 256))}, 5 * 256,
               cv::Scalar(255), cv::FILLED, cv::LINE_AA, 8);
    return toImage(canvas);
}

} // namespace

namespace tessary {
// GoogleTest finds this function through the namespace of its argument, so it has to live in
// tessary and not in the anonymous namespace. With it, a failed comparison prints readable fields.
// The doubled braces in the format string print as single ones.
void PrintTo(const ArchitecturalStraightener::StraightenParameters& p, std::ostream* out) {
    *out << fmt::format("{{keystone {}, horizontal {}, rotation {}, autoCrop {}, lines {}}}", p.verticalKeystoneCorrection,
                        p.horizontalKeystoneCorrection, p.rotationAngleRadians, p.autoCrop, p.linesDetected);
}
} // namespace tessary

// MARK: - Parameters

TEST(StraightenParametersTest, IdentityIsZeroCorrectionsWithAutoCropAndNoLines) {
    const Parameters identity = Parameters::identity;
    EXPECT_EQ(identity.verticalKeystoneCorrection, 0);
    EXPECT_EQ(identity.horizontalKeystoneCorrection, 0);
    EXPECT_EQ(identity.rotationAngleRadians, 0);
    EXPECT_TRUE(identity.autoCrop);
    EXPECT_EQ(identity.linesDetected, 0);
    EXPECT_TRUE(identity.isIdentity());
}

TEST(StraightenParametersTest, IsIdentityLooksAtKeystoneAndRotationOnly) {
    struct Case {
        Parameters parameters;
        bool identity;
    };
    // The values in a row are vertical keystone, horizontal keystone, rotation, autoCrop and line
    // count. The limit itself is excluded: 0.00009 still counts as nothing, 0.0001 counts as a
    // correction, and the sign makes no difference.
    const Case cases[] = {
        {{0.00009, 0, -0.00009, true, 5}, true},
        {{0.0001, 0, 0, true, 0}, false},
        {{-0.0002, 0, 0, true, 0}, false},
        {{0, 0, 0.0001, true, 0}, false},
        {{0, 0.5, 0, false, 3}, true}, // the horizontal field is not consulted
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.parameters.isIdentity(), c.identity) << c.parameters.verticalKeystoneCorrection << " " << c.parameters.rotationAngleRadians;
}

TEST(StraightenParametersTest, EqualityComparesEveryField) {
    const Parameters base{0.05, 0, 0.01, true, 4};
    // The parentheses keep the preprocessor from reading the commas inside the braces as
    // separators between macro arguments. The lines below change one field at a time, so a field
    // left out of the comparison would show up as its own failure.
    EXPECT_EQ(base, (Parameters{0.05, 0, 0.01, true, 4}));
    EXPECT_NE(base, (Parameters{0.06, 0, 0.01, true, 4}));
    EXPECT_NE(base, (Parameters{0.05, 0.1, 0.01, true, 4}));
    EXPECT_NE(base, (Parameters{0.05, 0, 0.02, true, 4}));
    EXPECT_NE(base, (Parameters{0.05, 0, 0.01, false, 4}));
    EXPECT_NE(base, (Parameters{0.05, 0, 0.01, true, 5}));
}

// MARK: - Grey copy

TEST(StraightenerGrayscaleBitmapTest, ScalesDownToTheLongerSideAndRefusesSidesUnder32) {
    struct Case {
        int width, height;
        double maxDimension;
        std::optional<std::pair<int, int>> expected;
    };
    // The scale is maxDimension divided by the longer side, capped at 1, and the resulting sides
    // are rounded down. For 1001 x 500 at 100 the shorter side is 49.95 and becomes 49. The
    // minimum of 32 applies to the copy as well as to the source, so 1000 x 319 is refused because
    // its copy would be 31 high.
    const Case cases[] = {
        {3000, 2000, 720, std::pair{720, 480}},
        {2000, 3000, 720, std::pair{480, 720}},
        {100, 50, 720, std::pair{100, 50}}, // never enlarged
        {720, 720, 720, std::pair{720, 720}},
        {31, 100, 720, std::nullopt},
        {100, 31, 720, std::nullopt},
        {32, 32, 720, std::pair{32, 32}},
        {2400, 100, 720, std::nullopt}, // its copy would be 720 x 30
        {1000, 320, 100, std::pair{100, 32}},
        {1000, 319, 100, std::nullopt}, // 31.9 rounds down
        {1001, 500, 100, std::pair{100, 49}},
    };
    for (const Case& c : cases) {
        const std::string where = fmt::format("{}x{} at {}", c.width, c.height, c.maxDimension);
        const auto bitmap = Straightener::grayscaleBitmap(Image(c.width, c.height, 3), c.maxDimension);
        // Stops the test when the presence of a bitmap is wrong, so the lines after the continue
        // can dereference both optionals.
        ASSERT_EQ(bitmap.has_value(), c.expected.has_value()) << where;
        if (!bitmap) continue;
        EXPECT_EQ(bitmap->width, c.expected->first) << where;
        EXPECT_EQ(bitmap->height, c.expected->second) << where;
        EXPECT_EQ(bitmap->pixels.size(), static_cast<std::size_t>(c.expected->first * c.expected->second)) << where;
    }
}

TEST(StraightenerGrayscaleBitmapTest, BytesAreLinearLightLuminance) {
    struct Case {
        std::string name;
        Image image;
        std::uint8_t expected;
    };
    auto rgb = [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        Image image(40, 40, 3);
        auto s = image.samples<std::uint8_t>();
        for (std::size_t i = 0; i < s.size(); i += 3) s[i] = r, s[i + 1] = g, s[i + 2] = b;
        return image;
    };
    auto withChannels = [](int channels, std::vector<float> pixel) {
        Image image(40, 40, channels, PixelType::float32);
        auto s = image.samples<float>();
        // Repeats the given pixel through the image, so its length should equal the channel count.
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = pixel[i % pixel.size()];
        return image;
    };
    Image halfTransparentWhite(40, 40, 4);
    for (auto& v : halfTransparentWhite.samples<std::uint8_t>()) v = 255;
    for (std::size_t i = 3; i < halfTransparentWhite.sampleCount(); i += 4) halfTransparentWhite.samples<std::uint8_t>()[i] = 128;
    Image greyAndAlpha(40, 40, 2);
    // With two channels the even samples are grey and the odd ones alpha, so this is white that is
    // fully transparent.
    for (std::size_t i = 0; i < greyAndAlpha.sampleCount(); ++i) greyAndAlpha.samples<std::uint8_t>()[i] = i % 2 ? 0 : 255;

    // Samples are decoded from sRGB before they are weighted. 188 decodes to about 0.503 and gives
    // 128, while 128 decodes to 0.216 and gives 55. Red, green and blue come out at 0.2126, 0.7152
    // and 0.0722 of 255. Alpha acts on the linear value: white at alpha 128 yields 128, whereas
    // dimming it before decoding would yield 55.
    Case cases[] = {
        {"black", rgb(0, 0, 0), 0},
        {"white", rgb(255, 255, 255), 255},
        {"sRGB 188 is half the light", rgb(188, 188, 188), 128},
        {"sRGB 128 is a fifth of the light", rgb(128, 128, 128), 55},
        {"red", rgb(255, 0, 0), 54},
        {"green", rgb(0, 255, 0), 182},
        {"blue", rgb(0, 0, 255), 18},
        {"float 0.5", withChannels(3, {0.5f, 0.5f, 0.5f}), 55},
        {"float beyond white", withChannels(3, {1.5f, 1.5f, 1.5f}), 255},
        {"float grey", withChannels(1, {0.5f}), 55},
        {"alpha over black", std::move(halfTransparentWhite), 128},
        {"transparent grey", std::move(greyAndAlpha), 0},
    };
    for (const Case& c : cases) {
        const auto bitmap = Straightener::grayscaleBitmap(c.image, 720);
        ASSERT_TRUE(bitmap) << c.name;
        // For these 40 x 40 images the index is the first pixel of row 20. The images are uniform,
        // so any pixel would serve.
        EXPECT_EQ(static_cast<int>(bitmap->pixels[bitmap->pixels.size() / 2]), c.expected) << c.name;
    }
}

TEST(StraightenerGrayscaleBitmapTest, RowsRunFromTheTop) {
    Image image(64, 64, 3);
    // One row is 64 × 3 samples. The image is too small to be reduced, so bitmap rows match photo
    // rows: index 63 ends the white row and index 64 starts the black one.
    for (std::size_t i = 0; i < 64 * 3; ++i) image.samples<std::uint8_t>()[i] = 255; // top row white
    const auto bitmap = Straightener::grayscaleBitmap(image, 720);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->pixels[0], 255);
    EXPECT_EQ(bitmap->pixels[63], 255);
    EXPECT_EQ(bitmap->pixels[64], 0);
    EXPECT_EQ(bitmap->pixels.back(), 0);
}

// MARK: - Line detection

TEST(StraightenerLineDetectionTest, AVerticalEdgeIsOneLineAtItsColumn) {
    GrayBitmap bitmap = blankBitmap(200, 480);
    drawEdge(bitmap, 60, 0); // dark up to column 59, bright from 60
    const auto lines = Straightener::detectVerticalLines(bitmap);
    ASSERT_EQ(lines.size(), 1u);
    // Columns 59 and 60 both carry the gradient; the tie goes to the first bin.
    EXPECT_EQ(lines[0].x0, 59);
    EXPECT_EQ(lines[0].slope, 0);
    EXPECT_EQ(lines[0].votes, 480 - 4); // rows 2 to H - 3
}

TEST(StraightenerLineDetectionTest, SlantedEdgesAreFoundWithinAQuarterDegree) {
    // Both directions are covered, along with 3.3, which is no multiple of a quarter degree. The
    // extra 1e-9 in the check below absorbs rounding in tan and atan.
    for (const double angle : {-15.0, -5.0, 1.0, 3.3, 12.5}) {
        GrayBitmap bitmap = blankBitmap(300, 480);
        drawEdge(bitmap, 150.5, std::tan(angle * degree));
        const auto lines = Straightener::detectVerticalLines(bitmap);
        ASSERT_FALSE(lines.empty()) << angle;
        EXPECT_NEAR(std::atan(lines[0].slope), angle * degree, quarterDegree + 1e-9) << angle;
        // drawEdge counts pixel centres at +0.5 and the detector reports column indices, so an
        // edge drawn at 150.5 passes through the centre of column 150.
        EXPECT_NEAR(lines[0].x0, 150, 1.5) << angle;
    }
}

TEST(StraightenerLineDetectionTest, NothingComesFromTooFewEdgesOrShortOrHorizontalOnes) {
    struct Case {
        std::string name;
        GrayBitmap bitmap;
    };
    GrayBitmap shortEdge = blankBitmap(200, 480);
    drawEdge(shortEdge, 100, 0, 200, 300); // long enough to vote, too few points overall
    GrayBitmap tooShortToVote = blankBitmap(200, 480);
    // The two edges use separate rows because drawEdge overwrites the rows it touches. 22% of 480
    // is 105.6 votes, just above the 100 rows an edge spans here.
    drawEdge(tooShortToVote, 50, 0, 0, 99);  // 2 x 100 points: enough in all,
    drawEdge(tooShortToVote, 150, 0, 300, 399); // but no line reaches 22% of the height
    GrayBitmap horizontal = blankBitmap(200, 480);
    for (std::size_t i = horizontal.pixels.size() / 2; i < horizontal.pixels.size(); ++i) horizontal.pixels[i] = 255;
    GrayBitmap faint = blankBitmap(200, 480);
    drawEdge(faint, 100, 0);
    for (auto& p : faint.pixels) p = static_cast<std::uint8_t>(p / 9); // a step of 28: gradient 112
    // The last two entries test the guards on size: a bitmap too small to hold a line, and one
    // that claims 10000 pixels but carries 50. The second has to be turned down before its rows
    // are read, or the detector would run past the end of the vector.
    Case cases[] = {
        {"blank", blankBitmap(200, 480, 128)},
        {"short edge", std::move(shortEdge)},
        {"short lines", std::move(tooShortToVote)},
        {"horizontal edge", std::move(horizontal)},
        {"faint edge", std::move(faint)},
        {"tiny bitmap", blankBitmap(4, 4)},
        {"bitmap shorter than its sides", GrayBitmap{100, 100, std::vector<std::uint8_t>(50)}},
    };
    for (const Case& c : cases) EXPECT_TRUE(Straightener::detectVerticalLines(c.bitmap).empty()) << c.name;
}

TEST(StraightenerLineDetectionTest, AtMostFortyLinesStrongestFirst) {
    // 10-pixel stripes: 53 edges, each far enough from the next to be a peak.
    GrayBitmap bitmap = blankBitmap(540, 480);
    // Odd stripes are bright. 540 / 10 gives 54 stripes and so 53 boundaries, more than the limit
    // of 40, which forces the detector to choose.
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x)
            bitmap.pixels[static_cast<std::size_t>(y) * bitmap.width + x] = (x / 10) % 2 ? 255 : 0;
    // Shorten a few edges so the order by votes shows.
    for (int y = 0; y < 200; ++y)
        for (int x = 300; x < 340; ++x) bitmap.pixels[static_cast<std::size_t>(y) * bitmap.width + x] = 0;
    const auto lines = Straightener::detectVerticalLines(bitmap);
    ASSERT_EQ(lines.size(), 40u);
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_GE(lines[i - 1].votes, lines[i].votes) << i;
    EXPECT_EQ(lines.front().votes, 476);
    // Integer division maps columns 310 to 319 to 31. That is a bright stripe with both sides
    // shortened, so a line centred there would mean a weaker edge took the place of a full one.
    for (const auto& line : lines) EXPECT_NE(static_cast<int>(line.x0) / 10, 31) << "a shortened edge outranked a full one";
}

TEST(StraightenerLineDetectionTest, LinesCentredOutsideTheBitmapAreDropped) {
    // Slanted so that only its lower part is inside: at the middle row it
    // would sit 10 pixels left of the bitmap.
    GrayBitmap bitmap = blankBitmap(200, 480);
    // The edge enters the bitmap near row 277 and reaches about column 54 at the bottom. Some 200
    // rows remain visible, well over the 22% needed, so it is the position at the middle row that
    // rules the line out and not a lack of votes.
    drawEdge(bitmap, -10, std::tan(15 * degree));
    EXPECT_TRUE(Straightener::detectVerticalLines(bitmap).empty());

    GrayBitmap inside = blankBitmap(200, 480);
    drawEdge(inside, 10, std::tan(15 * degree));
    EXPECT_EQ(Straightener::detectVerticalLines(inside).size(), 1u);
}

// MARK: - Analysis

TEST(StraightenerAnalyzeTest, MeasuresAKnownTiltWithinAQuarterDegree) {
    for (const double tilt : {2.0, -2.0, 0.6, -1.3, 4.4, -5.5}) {
        // The fields of Facade not named here keep their defaults, so the frame is 1440 x 960 with
        // seven pillars and no keystone.
        const Parameters p = Straightener().analyze(facadeImage({.tiltDegrees = tilt}));
        EXPECT_NEAR(p.rotationAngleRadians, -tilt * degree, quarterDegree) << tilt;
        // Compared exactly: a keystone below the minimum is set to zero, not passed on as a small
        // leftover.
        EXPECT_EQ(p.verticalKeystoneCorrection, 0) << tilt;
        EXPECT_EQ(p.horizontalKeystoneCorrection, 0);
        EXPECT_TRUE(p.autoCrop);
        // Seven pillars have fourteen sides. Asking for seven lines leaves room for some to be
        // missed, but not for a measurement that rests on a few.
        EXPECT_GE(p.linesDetected, 7) << tilt;
    }
}

TEST(StraightenerAnalyzeTest, MeasuresAKnownKeystoneWithinAQuarterDegreeAtTheFrameEdge) {
    struct Case {
        Facade facade;
    };
    const Case cases[] = {
        {{.keystone = 0.06}},
        {{.keystone = -0.1}},
        {{.keystone = 0.15}},
        {{.tiltDegrees = 1.5, .keystone = 0.08}},
        {{.tiltDegrees = -3, .keystone = -0.05}},
        {{.width = 960, .height = 1440, .tiltDegrees = 2, .keystone = 0.2}}, // portrait
    };
    for (const Case& c : cases) {
        const Facade& f = c.facade;
        const std::string where = fmt::format("{}x{} tilt {} keystone {}", f.width, f.height, f.tiltDegrees, f.keystone);
        const Parameters p = Straightener().analyze(facadeImage(f));
        // Keystones are compared through the lean they cause at the side of the frame, so one
        // angular tolerance suits both landscape and portrait. At keystone 0.15 on 1440 x 960, a
        // quarter of a degree is a difference of about 0.003.
        EXPECT_NEAR(edgeLean(p.verticalKeystoneCorrection, f.width, f.height), edgeLean(f.keystone, f.width, f.height), quarterDegree)
            << where << " measured " << p.verticalKeystoneCorrection;
        EXPECT_NEAR(p.rotationAngleRadians, -f.tiltDegrees * degree, quarterDegree) << where;
        EXPECT_GT(p.linesDetected, 2) << where;
    }
}

TEST(StraightenerAnalyzeTest, NothingIsCorrectedBelowTheMinimumsOrBeyondTheMaximums) {
    struct Case {
        std::string name;
        Facade facade;
        bool keepsRotation, keepsKeystone;
    };
    // Strong keystones need pillars near the centre to keep their lean moderate. At keystone 0.3
    // the outermost side leans about 14 degrees with this set, but about 21 with the default one.
    const std::vector<double> central = {-0.5, -0.3, -0.1, 0.15, 0.35, 0.5};
    // A value over its maximum is dropped to zero and not clamped to the limit, and the two
    // corrections are judged separately. That is why an excessive keystone can still leave the
    // tilt in place, and the reverse.
    const Case cases[] = {
        {"level", {}, false, false},
        {"tilt 0.1 degree", {.tiltDegrees = 0.1}, false, false},
        {"keystone 0.005", {.keystone = 0.005}, false, false},
        {"tilt 7 degrees is not turned 6", {.tiltDegrees = 7}, false, false},
        {"tilt -7 degrees", {.tiltDegrees = -7}, false, false},
        {"keystone 0.3 is dropped", {.keystone = 0.3, .pillars = central}, false, false},
        {"keystone 0.3 keeps its tilt", {.tiltDegrees = 3, .keystone = -0.3, .pillars = central}, true, false},
        {"tilt 7 keeps its keystone", {.tiltDegrees = 7, .keystone = 0.1, .pillars = central}, false, true},
    };
    for (const Case& c : cases) {
        const Parameters p = Straightener().analyze(facadeImage(c.facade));
        // Shows that enough lines were found, so a zero correction below comes from the limits and
        // not from a failed detection.
        EXPECT_GT(p.linesDetected, 2) << c.name;
        EXPECT_EQ(p.rotationAngleRadians != 0, c.keepsRotation) << c.name << " rotation " << p.rotationAngleRadians;
        EXPECT_EQ(p.verticalKeystoneCorrection != 0, c.keepsKeystone) << c.name << " keystone " << p.verticalKeystoneCorrection;
    }
}

TEST(StraightenerAnalyzeTest, SmallPlainOrLinelessPhotosGiveZeroCorrectionsAndNoLines) {
    struct Case {
        std::string name;
        Image image;
    };
    Case cases[] = {
        {"31 pixels wide", facadeImage({.width = 31, .height = 400})},
        {"31 pixels high", Image(400, 31, 3)},
        {"its 720 copy is 30 high", facadeImage({.width = 2400, .height = 100})},
        {"plain wall", wall(900, 600)},
        {"empty", Image()},
    };
    // Equality covers every field, so the line count must be 0 and autoCrop true, not merely the
    // corrections zero.
    for (const Case& c : cases) EXPECT_EQ(Straightener().analyze(c.image), Parameters::identity) << c.name;
}

TEST(StraightenerAnalyzeTest, TwoLinesGiveOnlyARotationFromTheirWeightedMeanSlope) {
    // A bright slab whose sides converge: two lines, one keystone-like pair.
    cv::Mat canvas(960, 1440, CV_8UC3, cv::Scalar(20, 20, 20));
    // The left side is vertical and the right side moves 50 pixels over 959 rows, a slope of about
    // 0.052 or 3 degrees. With equal votes the mean slope would be about 0.026, a turn of roughly
    // -1.5 degrees.
    const cv::Point slab[] = {{500, 0}, {900, 0}, {900 + 50, 959}, {500, 959}};
    cv::fillConvexPoly(canvas, slab, 4, cv::Scalar(240, 240, 240), cv::LINE_AA);
    const Image image = toImage(canvas);

    // Repeats the first two steps of the analysis to obtain its lines. The size has to stay at the
    // 720 that analyze uses, because the rotation is compared to within 1e-12.
    const auto bitmap = Straightener::grayscaleBitmap(image, 720);
    ASSERT_TRUE(bitmap);
    const auto lines = Straightener::detectVerticalLines(*bitmap);
    ASSERT_EQ(lines.size(), 2u);
    // A line weighs in by its votes, so a longer edge pulls the mean further than a short one.
    const double meanSlope = (lines[0].slope * lines[0].votes + lines[1].slope * lines[1].votes) / (lines[0].votes + lines[1].votes);

    const Parameters p = Straightener().analyze(image);
    EXPECT_EQ(p.linesDetected, 2);
    EXPECT_EQ(p.verticalKeystoneCorrection, 0);
    EXPECT_NEAR(p.rotationAngleRadians, -std::atan(meanSlope), 1e-12);
    // The slanted side runs to the right going down, a positive slope, and the correction has the
    // opposite sign.
    EXPECT_LT(p.rotationAngleRadians, 0);
}

// MARK: - Straightening

TEST(StraightenerStraightenTest, NothingToCorrectReturnsThePhotoUntouched) {
    const Image photo = noise(300, 200, 3, 11);
    // NaN is treated as nothing to correct, so an undefined measurement returns the photo as it is
    // and does not reach the warp.
    const Parameters nothing[] = {
        Parameters::identity,
        {0.00009, 0.4, -0.00009, false, 12}, // the horizontal keystone changes nothing
        {std::nan(""), 0, std::nan(""), true, 0},
    };
    for (const Parameters& p : nothing) {
        const Image result = Straightener().straighten(photo, p);
        EXPECT_EQ(result.width(), 300);
        EXPECT_EQ(result.height(), 200);
        EXPECT_EQ(bytesOf(result), bytesOf(photo));
        // Passing an rvalue is tested too. It is done on a copy, since the original is still
        // needed for the comparison.
        Image moved = photo;
        EXPECT_EQ(bytesOf(Straightener().straighten(std::move(moved), p)), bytesOf(photo));
    }
}

TEST(StraightenerStraightenTest, KeystoneCropKeepsTheNarrowerOrTheWiderEdge) {
    struct Case {
        double keystone, rotation;
        bool autoCrop;
        int expectedWidth;
    };
    // The width is rounded down, so 904.76 becomes 904. A rotation changes neither size: it is
    // filled by enlarging, and the width follows from the keystone and autoCrop alone.
    const Case cases[] = {
        {0.1, 0, true, 818},  // 2 x 0.9 x 500 / 1.1 = 818.18
        {0.1, 0, false, 1000},
        {-0.1, 0, true, 818},
        {-0.1, 0, false, 1000},
        {0.05, 0, true, 904}, // 2 x 0.95 x 500 / 1.05 = 904.76
        {0.1, 0.03, true, 818},
        {0, 0.03, true, 1000}, // rotation alone keeps the frame
        {0, -0.1, false, 1000},
    };
    const Image photo = noise(1000, 600, 3, 5);
    for (const Case& c : cases) {
        const Image result = Straightener().straighten(photo, {c.keystone, 0, c.rotation, c.autoCrop, 0});
        EXPECT_EQ(result.width(), c.expectedWidth) << c.keystone << " " << c.rotation << " " << c.autoCrop;
        EXPECT_EQ(result.height(), 600);
    }
}

TEST(StraightenerStraightenTest, RotationTurnsAboutTheCentreAndFillsTheFrame) {
    // A dot's centre moves as a counter-clockwise turn about the frame's
    // centre, enlarged by cos + sin x (longer / shorter side).
    const int width = 400, height = 300;
    for (const double rotation : {0.05, -0.08}) {
        for (const auto& [x, y] : {std::pair{300.0, 80.0}, std::pair{120.0, 220.0}}) {
            const Image result = Straightener().straighten(withDot(width, height, x, y), {0, 0, rotation, true, 0});
            // The turned picture is enlarged just enough to reach the frame's corners. For 0.05 on
            // 400 x 300 that is 0.99875 + 0.04998 × 4 / 3, about 1.065.
            const double cover = std::cos(std::abs(rotation)) + std::sin(std::abs(rotation)) * 4.0 / 3.0;
            const double dx = x - width / 2.0, dy = y - height / 2.0;
            // Since y grows downwards, a counter-clockwise turn adds sin × dy to x and subtracts
            // sin × dx from y. For rotation 0.05 the dot at 300, 80 moves to about 302.7, 70.2.
            // The dots lie off both axes, so a swapped sign would show.
            const double expectedX = width / 2.0 + cover * (std::cos(rotation) * dx + std::sin(rotation) * dy);
            const double expectedY = height / 2.0 + cover * (-std::sin(rotation) * dx + std::cos(rotation) * dy);
            const cv::Point2d found = brightCentroid(result);
            EXPECT_NEAR(found.x, expectedX, 0.1) << rotation << " " << x;
            EXPECT_NEAR(found.y, expectedY, 0.1) << rotation << " " << y;
        }
    }
}

TEST(StraightenerStraightenTest, KeystoneMapsTheFrameCornersOntoTheTrapezoid) {
    // Dots near the corners land where the perspective that takes the frame's
    // corners to the trapezoid sends them, less the crop on the left.
    const int width = 400, height = 300;
    struct Case {
        double keystone;
        bool autoCrop;
    };
    for (const Case c : {Case{0.1, true}, Case{0.1, false}, Case{-0.15, true}}) {
        // Scales the trapezoid so that its wider edge equals the frame width. For keystone 0.1, m
        // is 0.9, the top half-width is 0.9 × 200 / 0.9 = 200 and the bottom one is 0.9 × 200 /
        // 1.1 = 163.6.
        const double m = std::min(1 + c.keystone, 1 - c.keystone);
        const double top = m * 200 / (1 - c.keystone), bottom = m * 200 / (1 + c.keystone);
        const double half = c.autoCrop ? std::min(top, bottom) : std::max(top, bottom);
        // Columns cut off on the left, rounded up to a whole pixel: for the cropped 0.1 case 200 -
        // 163.6 = 36.4 becomes 37. Without the crop half is 200 and nothing is cut.
        const double left = std::ceil(200 - half);
        // The perspective term, chosen so that the half-width top / (1 + g × t) equals bottom at t
        // = 1. For keystone 0.1 it is 200 / 163.6 - 1, about 0.222.
        const double g = top / bottom - 1;
        for (const auto& [x, y] : {std::pair{20.0, 20.0}, std::pair{380.0, 280.0}, std::pair{200.0, 150.0}, std::pair{60.0, 260.0}}) {
            const Image result = Straightener().straighten(withDot(width, height, x, y), {c.keystone, 0, 0, c.autoCrop, 0});
            const double u = (x - 200) / 200, t = y / height;
            const double expectedX = 200 + top * u / (1 + g * t) - left;
            // The top and bottom rows stay where they are while rows between them shift. With g =
            // 0.222 the middle row 150 goes to 300 × 1.222 × 0.5 / 1.111 = 165, so a purely linear
            // squeeze of the rows would fail here.
            const double expectedY = height * (1 + g) * t / (1 + g * t);
            // The margin of 8 exceeds the dot's radius of 5. A dot cut by the border would lose
            // part of its area and its centroid would shift.
            if (expectedX < 8 || expectedX > result.width() - 8) continue; // cropped away
            const cv::Point2d found = brightCentroid(result);
            EXPECT_NEAR(found.x, expectedX, 0.15) << c.keystone << " " << c.autoCrop << " " << x << "," << y;
            EXPECT_NEAR(found.y, expectedY, 0.15) << c.keystone << " " << c.autoCrop << " " << x << "," << y;
        }
    }
}

TEST(StraightenerStraightenTest, KnownCorrectionsMakeTheLinesVertical) {
    const Facade facades[] = {
        {.keystone = 0.12},
        {.keystone = -0.08},
        {.tiltDegrees = 3},
        {.tiltDegrees = -2, .keystone = 0.1},
    };
    for (const Facade& f : facades) {
        const std::string where = fmt::format("tilt {} keystone {}", f.tiltDegrees, f.keystone);
        // The corrections come from the facade itself and not from analyze, so a failure here
        // points to the warp. The keystone is passed with its own sign and the tilt with the
        // opposite one.
        const Image result = Straightener().straighten(facadeImage(f), {f.keystone, 0, -f.tiltDegrees * degree, true, 0});
        const auto bitmap = Straightener::grayscaleBitmap(result, 720);
        ASSERT_TRUE(bitmap) << where;
        const auto lines = Straightener::detectVerticalLines(*bitmap);
        // Keeps the loop below from passing on an empty list. The bound is well under the fourteen
        // pillar sides because the crop may remove some of the outer ones.
        ASSERT_GE(lines.size(), 4u) << where;
        for (const auto& line : lines) EXPECT_LE(std::abs(std::atan(line.slope)), quarterDegree + 1e-9) << where << " x0 " << line.x0;
    }
}

TEST(StraightenerStraightenTest, AStraightenedPhotoMeasuresStraight) {
    for (const Facade& f : {Facade{.tiltDegrees = 2.5, .keystone = 0.1}, Facade{.tiltDegrees = -1, .keystone = -0.12}}) {
        const auto [result, found] = Straightener().autoStraighten(facadeImage(f));
        EXPECT_FALSE(found.isIdentity());
        const Parameters again = Straightener().analyze(result);
        // Whatever error is left after measuring and warping has to fall under the minimums of
        // analyze, so a second pass would change nothing.
        EXPECT_TRUE(again.isIdentity()) << f.tiltDegrees << " " << f.keystone << ": keystone " << again.verticalKeystoneCorrection
                                        << " rotation " << again.rotationAngleRadians;
        // Without lines the second measurement would also be an identity, so this makes sure it
        // was really taken.
        EXPECT_GT(again.linesDetected, 2);
    }
}

TEST(StraightenerStraightenTest, KeepsPixelFormatMetadataAndAnEvenColourToTheBorders) {
    // Replicated borders: a plain colour stays plain to the very edge. Kept
    // at the wider edge, the uncovered wedges are clear: alpha is added where
    // there was none, and every pixel with any coverage keeps the colour.
    for (const bool autoCrop : {true, false}) {
        const Parameters p{0.12, 0, 0.05, autoCrop, 0};
        for (const int channels : {1, 3, 4}) {
            for (const PixelType type : {PixelType::uint8, PixelType::float32}) {
                Image plain = Image(200, 150, channels, PixelType::uint8).converted(channels, type);
                if (type == PixelType::uint8) std::fill(plain.samples<std::uint8_t>().begin(), plain.samples<std::uint8_t>().end(), std::uint8_t{90});
                else std::fill(plain.samples<float>().begin(), plain.samples<float>().end(), 0.35f);
                // The fill above also wrote the colour value into the alpha channel. Dropping that
                // channel and adding it again makes the image opaque.
                if (plain.hasAlpha()) plain = std::move(plain).converted(channels - 1, type).converted(channels, type); // opaque
                // Set after the conversions, so the comparison below covers what straighten itself
                // passes on. Both the properties and the profile have to arrive unchanged although
                // the crop narrows the picture.
                plain.properties.orientation = 1;
                plain.properties.pixelWidth = 200;
                plain.iccProfile = {1, 2, 3};
                const Image result = Straightener().straighten(plain, p);
                const std::string where = fmt::format("{} channels, {}, autoCrop {}", channels, type == PixelType::uint8 ? "uint8" : "float", autoCrop);
                // One channel becomes two and three become four when wedges stay uncovered. An
                // image that already has alpha reuses it.
                const int expectedChannels = autoCrop || plain.hasAlpha() ? channels : channels + 1;
                ASSERT_EQ(result.channels(), expectedChannels) << where;
                EXPECT_EQ(result.pixelType(), type) << where;
                EXPECT_EQ(result.properties, plain.properties) << where;
                EXPECT_EQ(result.iccProfile, plain.iccProfile) << where;
                const auto stride = static_cast<std::size_t>(result.channels());
                const std::size_t colours = result.hasAlpha() ? stride - 1 : stride;
                if (type == PixelType::uint8) {
                    const auto s = result.samples<std::uint8_t>();
                    for (std::size_t i = 0; i < s.size(); i += stride) {
                        // Fully clear pixels carry no picture colour and are skipped. Partly
                        // covered ones are still checked, which requires colour stored without
                        // being multiplied by alpha: a half-covered pixel must read 90, not 45.
                        if (result.hasAlpha() && s[i + stride - 1] == 0) continue;
                        for (std::size_t c = 0; c < colours; ++c) ASSERT_NEAR(s[i + c], 90, 1) << where;
                    }
                } else {
                    const auto s = result.samples<float>();
                    for (std::size_t i = 0; i < s.size(); i += stride) {
                        if (result.hasAlpha() && s[i + stride - 1] == 0.0f) continue;
                        for (std::size_t c = 0; c < colours; ++c) ASSERT_NEAR(s[i + c], 0.35f, 1e-4f) << where;
                    }
                }
            }
        }
    }
}

TEST(StraightenerStraightenTest, WedgesLeftUncoveredAreClear) {
    // A rotated and keystoned facade straightened with autoCrop off keeps the
    // wider edge's full width: beside the narrower edge two wedges of the
    // output lie outside the photo. They are transparent, the rest opaque,
    // and their area is the trapezoid's missing corners.
    struct Case {
        double tiltDegrees;
        double keystone;
    };
    for (const Case c : {Case{0, 0.1}, Case{2, 0.1}, Case{-1.5, -0.12}}) {
        const std::string where = fmt::format("tilt {} keystone {}", c.tiltDegrees, c.keystone);
        const Image photo = facadeImage({.tiltDegrees = c.tiltDegrees, .keystone = c.keystone});
        const Parameters p{c.keystone, 0, -c.tiltDegrees * degree, false, 0};
        const Image result = Straightener().straighten(photo, p);
        ASSERT_EQ(result.channels(), 4) << where;
        ASSERT_EQ(result.width(), photo.width()) << where;
        // Steps by four bytes per pixel, which relies on the channel count asserted above.
        const auto alphaAt = [&](int x, int y) { return result.row<std::uint8_t>(y)[static_cast<std::size_t>(x) * 4 + 3]; };
        const int w = result.width(), h = result.height();
        // The narrower edge is at the bottom for a positive keystone.
        const int narrowRow = c.keystone > 0 ? h - 1 : 0;
        const int wideRow = c.keystone > 0 ? 0 : h - 1;
        EXPECT_EQ(alphaAt(0, narrowRow), 0) << where;
        EXPECT_EQ(alphaAt(w - 1, narrowRow), 0) << where;
        // Column 2 is used and not column 0, as the outermost pixels can be blended with the
        // uncovered outside.
        EXPECT_EQ(alphaAt(2, wideRow), 255) << where;
        EXPECT_EQ(alphaAt(w / 2, narrowRow), 255) << where;
        EXPECT_EQ(alphaAt(w / 2, h / 2), 255) << where;
        // Clear pixels show no smeared edge colour.
        const auto wedge = result.row<std::uint8_t>(narrowRow);
        EXPECT_EQ(wedge[0], 0) << where;
        double uncovered = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) uncovered += (255 - alphaAt(x, y)) / 255.0;
        // The same trapezoid as in the corner test. Each wedge is a triangle with base |top -
        // bottom| and height h, so the two together cover |top - bottom| × h. For keystone 0.1 on
        // 1440 x 960 that is (720 - 589.1) × 960, about 125700 pixels, and partly covered pixels
        // count by their missing share.
        const double m = std::min(1 + c.keystone, 1 - c.keystone);
        const double top = m * w / 2 / (1 - c.keystone);
        const double bottom = m * w / 2 / (1 + c.keystone);
        EXPECT_NEAR(uncovered, std::abs(top - bottom) * h, 0.01 * std::abs(top - bottom) * h) << where;

        // Cropped to the narrower edge, nothing is uncovered and no alpha is added.
        EXPECT_EQ(Straightener().straighten(photo, {c.keystone, 0, -c.tiltDegrees * degree, true, 0}).channels(), 3) << where;
    }
}

TEST(StraightenerStraightenTest, TransparentPixelsLendNoColour) {
    // Left half transparent red, right half opaque green: no visible pixel may
    // turn reddish where the two meet.
    Image image(200, 150, 4);
    for (int y = 0; y < 150; ++y) {
        auto row = image.row<std::uint8_t>(y);
        for (int x = 0; x < 200; ++x) {
            const bool opaque = x >= 100;
            row[x * 4 + 0] = opaque ? 0 : 255;
            row[x * 4 + 1] = opaque ? 200 : 0;
            row[x * 4 + 2] = 0;
            row[x * 4 + 3] = opaque ? 255 : 0;
        }
    }
    // Keystone and rotation together put the seam at fractional positions, so output pixels along
    // it mix both halves. Interpolation that ignored alpha would carry red across; weighted by
    // alpha, the clear half contributes nothing.
    const Image result = Straightener().straighten(image, {0.1, 0, 0.04, true, 0});
    ASSERT_EQ(result.channels(), 4);
    int visible = 0;
    for (int y = 0; y < result.height(); ++y) {
        const auto row = result.row<std::uint8_t>(y);
        for (int x = 0; x < result.width(); ++x) {
            // At very low alpha the colour is recovered from a tiny weighted value and rounding
            // dominates it, so such pixels are not judged.
            if (row[x * 4 + 3] < 8) continue;
            ++visible;
            ASSERT_LE(row[x * 4 + 0], 2) << x << "," << y;
        }
    }
    EXPECT_GT(visible, 1000);
}

TEST(StraightenerStraightenTest, PanoramasWiderThanTheWarpsIndexLimitAreCorrected) {
    // 40000 pixels is beyond what one OpenCV warp takes. A gentle ramp
    // interpolates to itself, so every output pixel shows where it came from.
    const int width = 40000, height = 64;
    // Levels run from 0 to 250, about 0.005 per column and 0.8 per row. The tolerance of 2 levels
    // used below therefore corresponds to about 400 columns or 2.5 rows.
    const auto ramp = [&](double x, double y) { return 200.0 * x / (width - 1) + 50.0 * y / (height - 1); };
    Image image(width, height, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.row<std::uint8_t>(y)[x] = static_cast<std::uint8_t>(std::lround(ramp(x, y)));
    struct Case {
        double keystone;
        double rotation;
        bool autoCrop;
    };
    // The rotations are tiny because the enlargement grows with the 625 : 1 shape of the frame:
    // 0.0003 already gives 1 + 0.0003 × 625, about 1.19, and a turn of 0.05 would magnify the
    // picture some 32 times.
    for (const Case c : {Case{0.3, 0, false}, Case{0, 0.0003, true}, Case{-0.2, 0.0002, true}}) {
        const Image result = Straightener().straighten(image, {c.keystone, 0, c.rotation, c.autoCrop, 0});
        ASSERT_EQ(result.height(), height);
        // Output point back to the source, undoing the crop, keystone and rotation.
        const double mid = width / 2.0;
        double left = 0, top = mid, g = 0;
        if (c.keystone != 0) {
            const double m = std::min(1 + c.keystone, 1 - c.keystone);
            top = m * mid / (1 - c.keystone);
            const double bottom = m * mid / (1 + c.keystone);
            left = std::ceil(mid - (c.autoCrop ? std::min(top, bottom) : std::max(top, bottom)));
            g = top / bottom - 1;
        }
        const double cs = std::cos(c.rotation), sn = std::sin(c.rotation);
        // The sine is used without its absolute value, which holds because the rotations listed
        // above are zero or positive. A negative case would need the absolute value, as in the dot
        // test.
        const double cover = cs + sn * width / height;
        int checked = 0;
        for (int y = 4; y < height; y += 24)
            for (int x = 0; x < result.width(); x += 97) {
                double sx = x + 0.5 + left, sy = y + 0.5;
                if (c.keystone != 0) {
                    // Solves Y = (1 + g) × t / (1 + g × t) for t, where Y is the output row as a
                    // fraction of the height. For keystone 0.3, g is 0.857, and Y = 0.5 leads back
                    // to t = 0.5 / 1.4286 = 0.35.
                    const double t = (sy / height) / (1 + g - g * sy / height);
                    // Needs the t from the line before, because the horizontal scale depends on
                    // the source row. The crop offset was added first and the rotation is undone
                    // last, the reverse of the order in which they are applied.
                    sx = mid + (sx - mid) * (1 + g * t) / top * mid;
                    sy = t * height;
                }
                const double dx = sx - mid, dy = sy - height / 2.0;
                sx = mid + (cs * dx - sn * dy) / cover;
                sy = height / 2.0 + (sn * dx + cs * dy) / cover;
                // Drops points that fall near or beyond the source border, where edge handling
                // decides the value. This also leaves out the empty wedges of the uncropped case.
                if (sx < 4 || sx > width - 4 || sy < 4 || sy > height - 4) continue;
                ++checked;
                ASSERT_NEAR(result.row<std::uint8_t>(y)[static_cast<std::size_t>(x) * static_cast<std::size_t>(result.channels())], ramp(sx - 0.5, sy - 0.5), 2.0)
                    << c.keystone << " " << c.rotation << " at " << x << "," << y;
            }
        // Makes sure the skipping above did not empty the test. Three rows sampled every 97
        // columns give at most about 1240 points.
        EXPECT_GT(checked, 500);
    }
}

TEST(StraightenerStraightenTest, AutoStraightenLeavesSmallAndLevelPhotosAlone) {
    const Image cases[] = {noise(31, 31, 3, 3), noise(400, 20, 3, 4), facadeImage({})};
    for (const Image& photo : cases) {
        const auto [result, parameters] = Straightener().autoStraighten(photo);
        EXPECT_TRUE(parameters.isIdentity()) << photo.width() << "x" << photo.height();
        EXPECT_EQ(result.width(), photo.width());
        EXPECT_EQ(bytesOf(result), bytesOf(photo));
    }
}

TEST(StraightenerStraightenTest, AutoStraightenReturnsWhatAnalyzeFound) {
    const Image photo = facadeImage({.tiltDegrees = -2, .keystone = 0.09});
    const auto [result, parameters] = Straightener().autoStraighten(photo);
    EXPECT_EQ(parameters, Straightener().analyze(photo));
    // Compares the bytes as well as the parameters, so autoStraighten has to be exactly analyze
    // followed by straighten with nothing changed in between.
    EXPECT_EQ(bytesOf(result), bytesOf(Straightener().straighten(photo, parameters)));
}

namespace {

// Columns every row of an uncropped result covers fully (alpha 255), as the
// widest run: the widest full-height rectangle without an empty wedge.
int fullyCoveredRun(const Image& uncropped) {
    // Needs a four-channel result, since it reads alpha at offset 3 of a four-byte pixel. A column
    // with a single pixel below 255 ends the current run, so half-covered wedge borders count as
    // uncovered.
    int best = 0, run = 0;
    for (int x = 0; x < uncropped.width(); ++x) {
        bool covered = true;
        for (int y = 0; y < uncropped.height() && covered; ++y)
            covered = uncropped.row<std::uint8_t>(y)[static_cast<std::size_t>(x) * 4 + 3] == 255;
        run = covered ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

} // namespace

TEST(StraightenerCropTest, AKeystoneCropsToTheWidestRectangleWithoutWedges) {
    struct Case {
        int width, height;
        double keystone;
    };
    for (const Case c : {Case{1200, 900, 0.1}, Case{1200, 900, -0.243}, Case{900, 1200, 0.05}}) {
        SCOPED_TRACE(fmt::format("{} x {}, keystone {}", c.width, c.height, c.keystone));
        Image photo = Image::uninitialized(c.width, c.height, 3);
        std::fill(photo.samples<std::uint8_t>().begin(), photo.samples<std::uint8_t>().end(), std::uint8_t{200});
        Parameters p{c.keystone, 0, 0, true, 4};
        const Image cropped = Straightener().straighten(photo, p);
        // The same parameters with just the crop turned off, so the two results differ in nothing
        // but how the wedges are handled.
        p.autoCrop = false;
        const Image uncropped = Straightener().straighten(photo, p);
        // The narrower edge divided by the wider one, times the width: 1200 × 0.9 / 1.1 = 981.8
        // for the first case. The photo's height does not enter.
        const double analytic = c.width * (1 - std::abs(c.keystone)) / (1 + std::abs(c.keystone));
        EXPECT_NEAR(cropped.width(), analytic, 1.0);
        // Works in both directions: a crop that is too wide would include wedge pixels, one that
        // is too narrow would waste covered columns. Two columns of slack allow for the partly
        // covered one on either side.
        EXPECT_NEAR(cropped.width(), fullyCoveredRun(uncropped), 2.0) << "the crop is the least that removes the wedges";
        // The prediction must match the delivered whole-pixel width. Rounding 981.8 down to 981
        // alone moves the fraction by about 0.0007, far more than 1e-9 allows.
        EXPECT_NEAR(Straightener::keptWidthFraction({c.keystone, 0, 0, true, 4}, c.width, c.height), cropped.width() / double(c.width), 1e-9);
    }
}

TEST(StraightenerCropTest, KeptWidthIsTheInscribedRectangleAndAHardCropIsFlagged) {
    // A roll alone keeps the largest rectangle of the photo's shape inside
    // the turned frame: 1 / (cos θ + sin θ × W / H) for a landscape photo.
    const double theta = 2.0 * std::numbers::pi / 180;
    // For two degrees at 4:3 this is 1 / (0.9994 + 0.0349 × 4 / 3), so about 95.6% of the width is
    // kept.
    EXPECT_NEAR(Straightener::keptWidthFraction({0, 0, theta, true, 4}, 4032, 3024),
                1 / (std::cos(theta) + std::sin(theta) * 4032.0 / 3024.0), 1e-12);
    EXPECT_EQ(Straightener::keptWidthFraction(Parameters::identity, 4032, 3024), 1.0);
    EXPECT_EQ(Straightener::keptWidthFraction({0.2, 0, 0, false, 4}, 4032, 3024), 1.0) << "wedges kept clear, nothing cropped";
    // A 4032 px photo delivered 2458 px wide lost 39 % of its width.
    EXPECT_TRUE(Straightener::cropsHard({0.243, 0, 0, true, 4}, 4032, 3024));
    // Keystone 0.1 keeps 0.9 / 1.1, or 82% of the width, which is not yet hard. In the next line
    // keystone 0.12 alone keeps 79% and a roll of 0.06 alone 93%; multiplied they leave about 73%,
    // which is.
    EXPECT_FALSE(Straightener::cropsHard({0.1, 0, 0, true, 4}, 4032, 3024));
    EXPECT_TRUE(Straightener::cropsHard({0.12, 0, 0.06, true, 4}, 4032, 3024)) << "roll and keystone together";
}
