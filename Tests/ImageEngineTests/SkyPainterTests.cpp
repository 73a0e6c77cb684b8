/*
 * Pins down what SkyPainter paints and the ValueNoise behind its clouds. paint returns rows of
 * interleaved red, green and blue floats, and the tests index that buffer directly. Exact table
 * values catch any numeric drift, while the other tests hold the general rules: equal arguments
 * give equal skies whatever the thread count, the clear style ignores the seed, and rows from the
 * horizon down keep the last gradient colour unless a cloud covers them. Gradient, noise and style
 * lookup are also tested on their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ImageEngine/Photo/SkyPainter.h"

using namespace tessary;
using Style = SkyPainter::Style;

namespace {

// One expected pixel of a painted sky. The colours are hexadecimal floats, which name a
// single-precision value exactly: 0x1.5c28f6p-3f is 1.36 / 8, the float nearest 0.17.
struct PixelCase {
    Style style;
    std::uint64_t seed;
    std::int64_t x, y;
    float rgb[3];
};

// A 300 × 80 sky with its horizon at row 50. Values worked out independently
// in exact single-precision arithmetic; clouds show at some of these pixels
// and not at others, and rows 50 and below carry the horizon colour.
const PixelCase exactPixels[] = {
    {Style::clear, 7ULL, 0, 0, {0x1.5c28f6p-3f, 0x1.8f5c28p-2f, 0x1.8f5c28p-1f}},
    {Style::clear, 7ULL, 37, 5, {0x1.7a80c6p-3f, 0x1.a050fep-2f, 0x1.9444b6p-1f}},
    {Style::clear, 7ULL, 150, 20, {0x1.3c60d8p-2f, 0x1.17331cp-1f, 0x1.bd65cep-1f}},
    {Style::clear, 7ULL, 299, 40, {0x1.168d48p-1f, 0x1.70990cp-1f, 0x1.d996e6p-1f}},
    {Style::clear, 7ULL, 64, 33, {0x1.91efcep-2f, 0x1.3b65d2p-1f, 0x1.cc4a18p-1f}},
    {Style::clear, 7ULL, 200, 60, {0x1.6147aep-1f, 0x1.a3d70ap-1f, 0x1.e66666p-1f}},
    {Style::clear, 7ULL, 10, 79, {0x1.6147aep-1f, 0x1.a3d70ap-1f, 0x1.e66666p-1f}},
    {Style::clouds, 7ULL, 0, 0, {0x1.5c28f6p-3f, 0x1.8f5c28p-2f, 0x1.8f5c28p-1f}},
    {Style::clouds, 7ULL, 37, 5, {0x1.fb1646p-3f, 0x1.cef4e6p-2f, 0x1.9c4974p-1f}},
    {Style::clouds, 7ULL, 150, 20, {0x1.4f1ab2p-2f, 0x1.1d34aap-1f, 0x1.beea9cp-1f}},
    {Style::clouds, 7ULL, 299, 40, {0x1.169156p-1f, 0x1.709b5ap-1f, 0x1.d99754p-1f}},
    {Style::clouds, 7ULL, 64, 33, {0x1.91efcep-2f, 0x1.3b65d2p-1f, 0x1.cc4a18p-1f}},
    {Style::clouds, 7ULL, 200, 60, {0x1.827cd0p-1f, 0x1.b583b8p-1f, 0x1.ea1f8ep-1f}},
    {Style::clouds, 7ULL, 10, 79, {0x1.6147aep-1f, 0x1.a3d70ap-1f, 0x1.e66666p-1f}},
    {Style::clouds, 12345678901234567890ULL, 0, 0, {0x1.5c28f6p-3f, 0x1.8f5c28p-2f, 0x1.8f5c28p-1f}},
    {Style::clouds, 12345678901234567890ULL, 37, 5, {0x1.7a80c6p-3f, 0x1.a050fep-2f, 0x1.9444b6p-1f}},
    {Style::clouds, 12345678901234567890ULL, 150, 20, {0x1.3c60d8p-2f, 0x1.17331cp-1f, 0x1.bd65cep-1f}},
    {Style::clouds, 12345678901234567890ULL, 299, 40, {0x1.168d48p-1f, 0x1.70990cp-1f, 0x1.d996e6p-1f}},
    {Style::clouds, 12345678901234567890ULL, 64, 33, {0x1.91efcep-2f, 0x1.3b65d2p-1f, 0x1.cc4a18p-1f}},
    {Style::clouds, 12345678901234567890ULL, 200, 60, {0x1.6399d4p-1f, 0x1.a4f8b2p-1f, 0x1.e68e04p-1f}},
    {Style::clouds, 12345678901234567890ULL, 10, 79, {0x1.6147aep-1f, 0x1.a3d70ap-1f, 0x1.e66666p-1f}},
    {Style::twilight, 42ULL, 0, 0, {0x1.3c38ecp-3f, 0x1.41fa08p-3f, 0x1.47c1b0p-2f}},
    {Style::twilight, 42ULL, 37, 5, {0x1.2505a2p-3f, 0x1.3d7110p-3f, 0x1.4f5ad4p-2f}},
    {Style::twilight, 42ULL, 150, 20, {0x1.fe32a0p-3f, 0x1.e060fep-3f, 0x1.bfc654p-2f}},
    {Style::twilight, 42ULL, 299, 40, {0x1.c98dc0p-1f, 0x1.28fdc8p-1f, 0x1.e2e77ap-2f}},
    {Style::twilight, 42ULL, 64, 33, {0x1.2563e8p-1f, 0x1.99c4f0p-2f, 0x1.fa6436p-2f}},
    {Style::twilight, 42ULL, 200, 60, {0x1.fc2604p-1f, 0x1.912dc0p-1f, 0x1.193bb2p-1f}},
    {Style::twilight, 42ULL, 10, 79, {0x1.000000p+0f, 0x1.99999ap-1f, 0x1.1eb852p-1f}},
    {Style::twilight, 7ULL, 0, 0, {0x1.70a3d8p-4f, 0x1.eb851ep-4f, 0x1.28f5c2p-2f}},
    {Style::twilight, 7ULL, 37, 5, {0x1.5c6194p-3f, 0x1.5c3f1ep-3f, 0x1.5984c6p-2f}},
    {Style::twilight, 7ULL, 150, 20, {0x1.1ed002p-2f, 0x1.00d572p-2f, 0x1.c60be6p-2f}},
    {Style::twilight, 7ULL, 299, 40, {0x1.c8d3eep-1f, 0x1.2789bep-1f, 0x1.e267c6p-2f}},
    {Style::twilight, 7ULL, 64, 33, {0x1.2563e8p-1f, 0x1.99c4f0p-2f, 0x1.fa6436p-2f}},
    {Style::twilight, 7ULL, 200, 60, {0x1.ec60f4p-1f, 0x1.7dcf5cp-1f, 0x1.11e128p-1f}},
    {Style::twilight, 7ULL, 10, 79, {0x1.000000p+0f, 0x1.99999ap-1f, 0x1.1eb852p-1f}},
};

// Paints each sky once and keeps it for the rows of the table that share it; an empty vector marks
// one not yet painted. Seeds 7 and 42 have their own slots and every other seed falls into slot 2,
// so the table may use only one further seed, or a lookup would return the sky of another. The
// style's numeric value is the first index and must stay below 3.
const std::vector<float>& paintedSky(Style style, std::uint64_t seed) {
    static std::vector<float> skies[3][3];
    const std::size_t s = static_cast<std::size_t>(style);
    const std::size_t k = seed == 7 ? 0 : (seed == 42 ? 1 : 2);
    if (skies[s][k].empty()) skies[s][k] = SkyPainter::paint(style, 300, 80, 50, seed);
    return skies[s][k];
}

} // namespace

TEST(SkyPainterPaint, ExactValuesAtChosenPixels) {
    for (const PixelCase& c : exactPixels) {
        const std::vector<float>& sky = paintedSky(c.style, c.seed);
        // Must hold before indexing: the furthest table entry, (10, 79), starts at (79 * 300 + 10)
        // * 3 = 71130 of 72000 values.
        ASSERT_EQ(sky.size(), 300u * 80u * 3u);
        const std::size_t at = static_cast<std::size_t>((c.y * 300 + c.x) * 3);
        for (int ch = 0; ch < 3; ++ch) {
            // Compared without tolerance, so even a reordered float operation in the painter can
            // fail here.
            EXPECT_EQ(sky[at + static_cast<std::size_t>(ch)], c.rgb[ch])
                << SkyPainter::rawValue(c.style) << " seed " << c.seed << " at (" << c.x << ", " << c.y << ") channel " << ch;
        }
    }
}

TEST(SkyPainterPaint, SameArgumentsSameSkyAndTheSeedMovesOnlyTheClouds) {
    for (Style style : SkyPainter::allStyles) {
        const std::vector<float> a = SkyPainter::paint(style, 120, 60, 40, 99);
        EXPECT_EQ(a, SkyPainter::paint(style, 120, 60, 40, 99));
        // 200 threads is more than the 60 rows, so the split must also cope with having less than
        // one row per thread.
        for (int threads : {2, 8, 200}) EXPECT_EQ(a, SkyPainter::paint(style, 120, 60, 40, 99, threads)) << threads << " threads";
        // Neighbouring seeds must already give different clouds, while the clear style has none to
        // move.
        const std::vector<float> b = SkyPainter::paint(style, 120, 60, 40, 100);
        if (style == Style::clear) EXPECT_EQ(a, b);
        else EXPECT_NE(a, b);
        // Callers scale these values by 255 to make bytes, so a component outside 0 to 1 would
        // leave the byte range.
        for (float v : a) {
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, 1.0f);
        }
    }
}

TEST(SkyPainterPaint, ClearRowsAreFlatAndRowsBelowTheHorizonCarryTheLastColour) {
    const std::vector<float> sky = SkyPainter::paint(Style::clear, 50, 40, 20, 1);
    // Each pixel is compared with the first of its own row, which starts at y * 50 * 3.
    for (std::size_t y = 0; y < 40; ++y)
        for (std::size_t x = 1; x < 50; ++x)
            for (std::size_t c = 0; c < 3; ++c) ASSERT_EQ(sky[(y * 50 + x) * 3 + c], sky[y * 50 * 3 + c]);
    // The first row and the rows from the horizon on must equal the end colours exactly, with no
    // rounding left over from blending.
    EXPECT_EQ(sky[0], 0.17f);
    EXPECT_EQ(sky[1], 0.39f);
    EXPECT_EQ(sky[2], 0.78f);
    for (std::size_t y = 20; y < 40; ++y) {
        EXPECT_EQ(sky[y * 150], 0.69f);
        EXPECT_EQ(sky[y * 150 + 1], 0.82f);
        EXPECT_EQ(sky[y * 150 + 2], 0.95f);
    }
}

TEST(SkyPainterPaint, CloudsOnlyWhereTheNoiseClearsTheThreshold) {
    // Light clouds share the clear sky's gradient: every pixel is either
    // exactly the clear sky's colour or moved towards a white cloud.
    const std::vector<float> clouds = SkyPainter::paint(Style::clouds, 200, 100, 60, 5);
    // Same size and horizon row as the cloudy sky, so the two gradients line up pixel by pixel.
    const std::vector<float> clear = SkyPainter::paint(Style::clear, 200, 100, 60, 5);
    std::size_t clouded = 0, plain = 0;
    for (std::size_t i = 0; i < clouds.size(); i += 3) {
        if (clouds[i] == clear[i] && clouds[i + 1] == clear[i + 1] && clouds[i + 2] == clear[i + 2]) {
            ++plain;
        } else {
            ++clouded;
            // Red is the clear sky's lowest channel, 0.17 to 0.69, so a move towards white shows
            // there most.
            ASSERT_GT(clouds[i], clear[i]);
        }
    }
    // Both kinds must occur among the 20,000 pixels; otherwise a sky fully covered or without
    // clouds would pass.
    EXPECT_GT(clouded, 1000u);
    EXPECT_GT(plain, 1000u);
    // Twilight rows at and below the horizon keep the horizon colour where no
    // cloud covers them.
    const std::vector<float> dusk = SkyPainter::paint(Style::twilight, 200, 100, 60, 5);
    std::size_t horizonColoured = 0, covered = 0;
    // Here i counts pixels, not floats as in the loop above: rows 60 to 99 are pixels 12,000 to
    // 19,999.
    for (std::size_t i = 60 * 200; i < 100 * 200; ++i) {
        if (dusk[i * 3] == 1.0f && dusk[i * 3 + 1] == 0.8f && dusk[i * 3 + 2] == 0.56f) ++horizonColoured;
        else ++covered;
    }
    EXPECT_GT(horizonColoured, 100u);
    EXPECT_GT(covered, 100u);
}

// A zero side is a valid request for nothing and returns an empty buffer, whereas a negative side
// is an error. Horizon rows below 1 are treated as 1.
TEST(SkyPainterPaint, EmptySizesAndSmallHorizons) {
    EXPECT_TRUE(SkyPainter::paint(Style::clouds, 100, 0, 10, 1).empty());
    EXPECT_TRUE(SkyPainter::paint(Style::clouds, 0, 100, 10, 1).empty());
    EXPECT_THROW(SkyPainter::paint(Style::clear, -1, 10, 10, 1), std::invalid_argument);
    // Horizon rows 0 and 1 behave alike: only row 0 is the top colour.
    for (Style style : SkyPainter::allStyles) {
        EXPECT_EQ(SkyPainter::paint(style, 30, 12, 0, 3), SkyPainter::paint(style, 30, 12, 1, 3));
        EXPECT_EQ(SkyPainter::paint(style, 30, 12, -5, 3), SkyPainter::paint(style, 30, 12, 1, 3));
    }
}

// Positions outside the stops take the nearest end colour, and a position on a stop returns that
// stop's own colour. With a single stop there is nothing to blend, so position 0.0 before the stop
// at 0.3 still gives its colour. The blended components are exact binary fractions, so equality is
// fair.
TEST(SkyPainterGradient, StopsAndEnds) {
    const SkyPainter::Stop stops[] = {{0.0f, {0.0f, 0.0f, 0.0f}}, {0.5f, {1.0f, 0.5f, 0.25f}}, {1.0f, {0.0f, 1.0f, 1.0f}}};
    EXPECT_EQ(SkyPainter::gradient(-0.5f, stops), (SkyPainter::Colour{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(SkyPainter::gradient(0.5f, stops), (SkyPainter::Colour{1.0f, 0.5f, 0.25f}));
    EXPECT_EQ(SkyPainter::gradient(0.25f, stops), (SkyPainter::Colour{0.5f, 0.25f, 0.125f})); // smooth step of 0.5 is 0.5
    EXPECT_EQ(SkyPainter::gradient(2.0f, stops), (SkyPainter::Colour{0.0f, 1.0f, 1.0f}));
    const SkyPainter::Stop single[] = {{0.3f, {0.1f, 0.2f, 0.3f}}};
    EXPECT_EQ(SkyPainter::gradient(0.0f, single), (SkyPainter::Colour{0.1f, 0.2f, 0.3f}));
}

TEST(ValueNoiseTest, LatticePointsContinuityAndRange) {
    const ValueNoise noise{7};
    EXPECT_EQ(noise.lattice(3, 5), 0x1.7289b8p-1f);
    // At whole coordinates the blend between neighbours must vanish and leave the lattice value
    // itself.
    EXPECT_EQ(noise.value(3.0f, 5.0f), noise.lattice(3, 5));
    // Negative lattice coordinates are valid and have fixed values as well.
    EXPECT_EQ(ValueNoise{0}.lattice(-1, -1), 0x1.abc672p-2f);
    EXPECT_EQ(ValueNoise{12345678901234567890ULL}.lattice(1000, -20), 0x1.69bc04p-1f);
    EXPECT_EQ(noise.value(2.25f, 9.75f), 0x1.669276p-2f);
    // Continuous across a cell border, and within 0 … 1 everywhere.
    EXPECT_NEAR(noise.value(3.9999f, 5.5f), noise.value(4.0f, 5.5f), 1e-3f);
    // A step of 0.0001 over the border may change the value by 0.001 at most; a jump would show as
    // a visible grid line in the clouds.
    EXPECT_NEAR(noise.value(2.5f, 6.9999f), noise.value(2.5f, 7.0f), 1e-3f);
    // The samples run from -300 to about 440 across and 0 to about 220 down, at uneven fractions,
    // so both signs of x are covered.
    for (int i = 0; i < 2000; ++i) {
        const float v = noise.value(static_cast<float>(i) * 0.37f - 300.0f, static_cast<float>(i) * 0.11f);
        ASSERT_GE(v, 0.0f);
        ASSERT_LE(v, 1.0f);
    }
}

// Each style must survive the trip to text and back, and allStyles must list them in the order of
// the table.
TEST(SkyPainterStyle, TextValuesAndDisplayNames) {
    struct Case {
        Style style;
        const char* raw;
        const char* display;
    };
    const Case cases[] = {{Style::clear, "clear", "Clear blue"}, {Style::clouds, "clouds", "Blue with light clouds"}, {Style::twilight, "twilight", "Twilight"}};
    ASSERT_EQ(SkyPainter::allStyles.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(SkyPainter::allStyles[i], cases[i].style);
        EXPECT_EQ(SkyPainter::rawValue(cases[i].style), cases[i].raw);
        EXPECT_EQ(SkyPainter::displayName(cases[i].style), cases[i].display);
        EXPECT_EQ(SkyPainter::style(cases[i].raw), cases[i].style);
    }
    // The lookup takes only the exact text: different capitals, a trailing space or an unknown
    // word gives no style rather than a default.
    for (const char* text : {"Clouds", "CLEAR", "twilight ", "", "sunset"}) EXPECT_FALSE(SkyPainter::style(text)) << text;
}
