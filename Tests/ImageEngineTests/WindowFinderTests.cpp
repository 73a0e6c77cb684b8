#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ImageEngine/Photo/WindowFinder.h"
#include "SkyScenes.h"
#include "TestSupport/CaseName.h"

using namespace tessary;
using namespace tessary::sky_scenes;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

constexpr Colour lightWall{0.74, 0.71, 0.66}; // luminance about 0.71
// Too dim to frame a pane brightly (luminance 0.375), yet never dark enough to be glass.
constexpr Colour dimWall{0.385, 0.375, 0.355};
constexpr Colour glass{0.14, 0.14, 0.15};
constexpr Colour trim{0.95, 0.95, 0.95};
constexpr Colour curtain{0.55, 0.45, 0.35}; // the other sash: lit curtain behind glass

// An analysis of a photo without sky at the given size.
SkyDetector::Analysis noSky(int w, int h) { return skylessAnalysis(w, h, 0.5f); }

WindowFinder::Lights findOn(const Canvas& c) { return WindowFinder::find(c.pixels(), noSky(c.w, c.h)); }

float at(const std::vector<float>& plane, int x, int y) { return plane[static_cast<std::size_t>(y * kWidth + x)]; }

void expectBounded(const WindowFinder::Lights& lights) {
    const auto n = static_cast<std::size_t>(kWidth * kHeight);
    ASSERT_EQ(lights.glow.size(), n);
    ASSERT_EQ(lights.halo.size(), n);
    ASSERT_EQ(lights.level.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_GE(lights.glow[i], -1e-6f);
        ASSERT_LE(lights.glow[i], 1.0f + 1e-6f);
        ASSERT_GE(lights.halo[i], -1e-6f);
        ASSERT_LE(lights.halo[i], 1.0f + 1e-6f);
        ASSERT_GE(lights.level[i], 0.0f);
        ASSERT_LE(lights.level[i], 1.0f);
    }
}

struct FacadeCase {
    const char* name;
    std::function<void(Canvas&)> draw;
    Colour wall;
    std::int64_t windows;
};

class WindowFinderFacades : public ::testing::TestWithParam<FacadeCase> {};

TEST_P(WindowFinderFacades, CountsTheAcceptedPanes) {
    Canvas facade(kWidth, kHeight, GetParam().wall);
    GetParam().draw(facade);
    const WindowFinder::Lights lights = findOn(facade);
    expectBounded(lights);
    EXPECT_EQ(lights.count, GetParam().windows);
    if (lights.count == 0) {
        for (float v : lights.glow) ASSERT_EQ(v, 0.0f);
        for (float v : lights.level) ASSERT_EQ(v, 0.2f);
    }
}

// A 12 × 16 pane with its top-left corner at (x, y).
void pane(Canvas& c, int x, int y, int w = 12, int h = 16) { c.rect(x, y, x + w, y + h, glass); }

INSTANTIATE_TEST_SUITE_P(
    PartnerAndFrame, WindowFinderFacades,
    ::testing::Values(
        // A lone pane on a light wall: accepted through its bright frame.
        FacadeCase{"LonePaneOnEvenLightWall", [](Canvas& c) { pane(c, 70, 40); }, lightWall, 1},
        // The same with the wall just below it 0.15 brighter than above: rejected.
        FacadeCase{"LonePaneWithUnevenWall",
                   [](Canvas& c) {
                       c.rect(0, 0, kWidth, 56, Colour{0.60, 0.58, 0.54});
                       c.rect(0, 56, kWidth, kHeight, Colour{0.75, 0.73, 0.69});
                       pane(c, 70, 40);
                   },
                   lightWall, 0},
        // A lone pane on a dim wall has no bright frame...
        FacadeCase{"LonePaneOnDimWall", [](Canvas& c) { pane(c, 70, 40); }, dimWall, 0},
        // ...unless white trim surrounds it.
        FacadeCase{"LonePaneWithWhiteTrim",
                   [](Canvas& c) {
                       c.rect(65, 35, 87, 61, trim);
                       pane(c, 70, 40);
                   },
                   dimWall, 1},
        // Partners need no frame: side by side, stacked.
        FacadeCase{"TwoPanesSideBySide", [](Canvas& c) { pane(c, 30, 40), pane(c, 100, 40); }, dimWall, 2},
        FacadeCase{"TwoPanesStacked", [](Canvas& c) { pane(c, 70, 10), pane(c, 70, 70); }, dimWall, 2},
        // Not partners: heights too different, sizes too different, or not aligned.
        FacadeCase{"HeightsTooDifferent", [](Canvas& c) { pane(c, 30, 40, 12, 16), pane(c, 100, 36, 8, 26); }, dimWall, 0},
        FacadeCase{"SizesTooDifferent", [](Canvas& c) { pane(c, 30, 40, 6, 14), pane(c, 100, 40, 18, 16); }, dimWall, 0},
        FacadeCase{"Diagonal", [](Canvas& c) { pane(c, 30, 10), pane(c, 100, 70); }, dimWall, 0},
        // Shapes that are never windows, even in a row of three.
        FacadeCase{"TooWide", [](Canvas& c) { pane(c, 10, 30, 40, 10), pane(c, 60, 30, 40, 10), pane(c, 110, 30, 40, 10); }, lightWall, 0},
        FacadeCase{"Hollow",
                   [](Canvas& c) {
                       for (int x : {20, 70, 120}) {
                           pane(c, x, 40, 20, 20);
                           c.rect(x + 3, 43, x + 17, 57, lightWall);
                       }
                   },
                   lightWall, 0},
        FacadeCase{"TouchingTheLeftEdge", [](Canvas& c) { pane(c, 1, 40); }, lightWall, 0},
        FacadeCase{"TouchingTheTop", [](Canvas& c) { pane(c, 70, 1); }, lightWall, 0},
        FacadeCase{"InTheBottomStrip", [](Canvas& c) { pane(c, 70, 114, 12, 6); }, lightWall, 0},
        FacadeCase{"TooSmall", [](Canvas& c) { pane(c, 30, 40, 3, 3), pane(c, 100, 40, 3, 3); }, lightWall, 0}),
    tessary::testing::CaseName());

TEST(WindowFinderSky, AllSkyAnalysisFindsNothing) {
    Canvas facade(kWidth, kHeight, lightWall);
    pane(facade, 30, 40);
    pane(facade, 100, 40);
    SkyDetector::Analysis sky = noSky(kWidth, kHeight);
    std::fill(sky.core.begin(), sky.core.end(), std::uint8_t{1});
    EXPECT_EQ(WindowFinder::find(facade.pixels(), sky).count, 0);
    // A zone value of 0.2 or more makes a pixel unusable too.
    SkyDetector::Analysis zone = noSky(kWidth, kHeight);
    std::fill(zone.zoneSoft.begin(), zone.zoneSoft.end(), 0.2f);
    EXPECT_EQ(WindowFinder::find(facade.pixels(), zone).count, 0);
    EXPECT_THROW(WindowFinder::find(facade.pixels(), noSky(kWidth, kHeight - 1)), std::invalid_argument);
}

TEST(WindowFinderPlanes, PanesGlowWithTheirGlassLevelAndAHaloOnTheGlass) {
    Canvas facade(kWidth, kHeight, lightWall);
    pane(facade, 30, 40);
    pane(facade, 100, 40);
    const WindowFinder::Lights lights = findOn(facade);
    ASSERT_EQ(lights.count, 2);
    const float glassLevel = static_cast<float>(0.299 * 36 + 0.587 * 36 + 0.114 * 38) / 255.0f;
    EXPECT_EQ(at(lights.glow, 36, 48), 1.0f);
    EXPECT_NEAR(at(lights.level, 36, 48), glassLevel, 1e-5f);
    EXPECT_NEAR(at(lights.level, 29, 39), glassLevel, 1e-5f) << "the level reaches two pixels past the pane";
    EXPECT_EQ(at(lights.level, 60, 20), 0.2f);
    // One-pixel dilation, then a one-pixel blur: the glow fades over two pixels.
    EXPECT_GT(at(lights.glow, 29, 48), 0.5f);
    EXPECT_GT(at(lights.glow, 28, 48), 0.0f);
    EXPECT_EQ(at(lights.glow, 26, 48), 0.0f);
    // The halo stays on the glass, fading over its outermost pixel: no light
    // spills onto the frame or the wall.
    EXPECT_EQ(at(lights.halo, 36, 48), 1.0f);
    EXPECT_GT(at(lights.halo, 29, 48), 0.0f);
    EXPECT_LT(at(lights.halo, 30, 48), 1.0f);
    EXPECT_EQ(at(lights.halo, 28, 48), 0.0f);
    EXPECT_EQ(at(lights.halo, 24, 48), 0.0f);
    expectBounded(lights);
}

TEST(WindowFinderSashes, TheOtherSashAboveIsLitWithItsOwnLevel) {
    Canvas facade(kWidth, kHeight, lightWall);
    for (int x : {30, 100}) {
        facade.rect(x, 28, x + 12, 40, curtain); // 12 rows, at least half the pane's height
        pane(facade, x, 40);
    }
    const WindowFinder::Lights lights = findOn(facade);
    ASSERT_EQ(lights.count, 2) << "sashes add no windows";
    const float curtainLevel = static_cast<float>(0.299 * 140 + 0.587 * 115 + 0.114 * 89) / 255.0f;
    // Rows 29 … 39 lit (the farthest row, 28, dropped), with the curtain's level.
    for (int y = 30; y <= 39; ++y) {
        EXPECT_EQ(at(lights.glow, 36, y), 1.0f) << "row " << y;
        EXPECT_NEAR(at(lights.level, 36, y), curtainLevel, 1e-5f) << "row " << y;
    }
    EXPECT_LT(at(lights.glow, 36, 26), 0.5f);
    // Without the curtain band nothing above the pane is lit.
    Canvas plain(kWidth, kHeight, lightWall);
    pane(plain, 30, 40);
    pane(plain, 100, 40);
    EXPECT_LT(at(findOn(plain).glow, 36, 34), 0.5f);
}

TEST(WindowFinderGrids, ThreePanesCloseTogetherLightAsOneWindowTwoDoNot) {
    struct Case {
        int panes;
        float gapGlowAtLeast;
        float gapGlowBelow;
    };
    for (const Case& c : {Case{3, 1.0f, 2.0f}, Case{2, -1.0f, 0.5f}}) {
        Canvas facade(kWidth, kHeight, lightWall);
        for (int k = 0; k < c.panes; ++k) pane(facade, 50 + k * 14, 40, 10, 14); // 4-pixel gaps, under 3/5 of the width
        const WindowFinder::Lights lights = findOn(facade);
        EXPECT_EQ(lights.count, c.panes);
        const float gap = at(lights.glow, 61, 47);
        EXPECT_GE(gap, c.gapGlowAtLeast) << c.panes << " panes";
        EXPECT_LT(gap, c.gapGlowBelow) << c.panes << " panes";
        expectBounded(lights);
    }
}

} // namespace

namespace {

// Dark, grey, window-like areas that are not on the house: gaps in a tree
// crown, rocks in the sea, shadows of corbels right under the roofline. On
// the detector's own analysis (no subject mask) only the house's four panes
// are lit.
struct OffHouseCase {
    const char* name;
    std::function<Canvas()> scene;
    std::int64_t windows;
};

void PrintTo(const OffHouseCase& c, std::ostream* os) { *os << c.name; }

// Two alike dark rectangles side by side: partners to the finder.
void darkPair(Canvas& c, int x, int y, int w, int h, Colour colour) {
    c.rect(x, y, x + w, y + h, colour);
    c.rect(x + 2 * w, y, x + 3 * w, y + h, colour);
}

class WindowFinderOffTheHouse : public ::testing::TestWithParam<OffHouseCase> {};

TEST_P(WindowFinderOffTheHouse, LightsOnlyTheHousesPanes) {
    const Canvas scene = GetParam().scene();
    const auto sky = SkyDetector::analyze(scene.pixels(), std::nullopt);
    ASSERT_TRUE(sky);
    EXPECT_EQ(WindowFinder::find(scene.pixels(), *sky).count, GetParam().windows);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, WindowFinderOffTheHouse,
    ::testing::Values(OffHouseCase{"HouseAlone", [] { return exteriorWithWindows(800, 600); }, 4},
                    OffHouseCase{"GapsInATreeCrown",
                                 [] {
                                     Canvas c = exteriorWithWindows(800, 600);
                                     c.ellipse(742, 250, 55, 170, leafLight);
                                     darkPair(c, 718, 180, 10, 14, Colour{0.15, 0.15, 0.16});
                                     darkPair(c, 722, 300, 10, 14, Colour{0.15, 0.15, 0.16});
                                     return c;
                                 },
                                 4},
                    OffHouseCase{"RocksInTheSea",
                                 [] {
                                     Canvas c = seaView(800, 600);
                                     darkPair(c, 300, 360, 16, 12, Colour{0.2, 0.2, 0.21});
                                     return c;
                                 },
                                 0},
                    OffHouseCase{"CorbelsUnderTheRoofline",
                                 [] {
                                     Canvas c = exteriorWithWindows(800, 600);
                                     for (int x = 40; x + 12 < 800; x += 48) c.rect(x, 242, x + 12, 250, Colour{0.2, 0.2, 0.21});
                                     return c;
                                 },
                                 4}),
    tessary::testing::CaseName());

} // namespace
