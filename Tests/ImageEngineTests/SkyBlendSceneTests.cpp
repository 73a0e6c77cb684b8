#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include "ImageEngine/Core/Plane.h"
#include "ImageEngine/Photo/SkyEditor.h"
#include "SkyBlendScenes.h"
#include "TestSupport/CaseName.h"

// Sky edits of full-size photos with a camera's grain, measured where a
// viewer sees the faults: facade painted with sky, and a stepped edge where
// the new sky meets kept sky.

using namespace tessary;
using namespace tessary::sky_blend_scenes;
using Style = SkyPainter::Style;

namespace {

constexpr int W = 3200, H = 2400;

double level(const Image& image, int x, int y, int c) {
    return image.samples<std::uint8_t>()[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width()) + static_cast<std::size_t>(x)) * 3 +
                                         static_cast<std::size_t>(c)];
}

// ---- Facades of the sky's own colour ------------------------------------

struct FacadeCase {
    const char* name;
    TowerLook look;
    double maxFacadePainted; // share of the facade, 4 work pixels in from its outline
    double maxPaintedOverSky; // share of the photo painted beyond the sky found
};

void PrintTo(const FacadeCase& c, std::ostream* os) { *os << c.name; }

class SkyBlendFacades : public ::testing::TestWithParam<FacadeCase> {};

TEST_P(SkyBlendFacades, TheSkyIsReplacedAndTheFacadeKept) {
    const FacadeCase& c = GetParam();
    const TowerScene t = concreteTower(W, H, c.look);
    const Image photo = t.scene.image(2.5);
    const auto analysis = SkyDetector::analyze(photo);
    ASSERT_TRUE(analysis) << "the overcast sky over the tower was not found";
    const SkyEditor::Output out = SkyEditor::render(photo, *analysis, {Style::clear, 0.0, 1});

    // A pixel counts as painted when a channel moved by more than 10 levels.
    double painted = 0, facade = 0, facadePainted = 0;
    const int inset = 4 * W / 800;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double most = 0;
            for (int ch = 0; ch < 3; ++ch) most = std::max(most, std::fabs(level(out.image, x, y, ch) - level(photo, x, y, ch)));
            const bool hit = most > 10;
            painted += hit ? 1 : 0;
            if (x >= t.left + inset && x < t.right - inset && y >= t.top + inset) {
                ++facade;
                facadePainted += hit ? 1 : 0;
            }
        }
    EXPECT_LT(facadePainted / facade, c.maxFacadePainted);
    EXPECT_LT(painted / (static_cast<double>(W) * H), analysis->coverage + c.maxPaintedOverSky);
    // The sky beside the tower is all new.
    double newSky = 0, skyPixels = 0;
    for (int y = H / 20; y < H * 3 / 4; y += 4)
        for (int x = 0; x < t.left - inset; x += 4, ++skyPixels) newSky += level(out.image, x, y, 2) - level(out.image, x, y, 0) > 50 ? 1 : 0;
    EXPECT_GT(newSky / skyPixels, 0.99);
}

INSTANTIATE_TEST_SUITE_P(Scenes, SkyBlendFacades,
                         ::testing::Values(
                             // Window ribbons and joints make one dark lattice (no separate windows to
                             // find), running off the frame; the panels are the sky's brightness and
                             // within a camera's grain of its hue.
                             FacadeCase{"LatticeTowerToTheFramesEdge", TowerLook{}, 0.005, 0.02}),
                         tessary::testing::CaseName());

// ---- The edge between kept and new sky ----------------------------------

// The sky the editor paints for this photo, at full size (it paints at most
// 1280 wide and carries it over bilinearly).
std::vector<float> paintedSky(Style style, const SkyDetector::Analysis& analysis, std::uint64_t seed) {
    const std::int64_t skyW = std::min<std::int64_t>(W, 1280);
    const std::int64_t skyH = std::max<std::int64_t>(8, std::llround(static_cast<double>(H) * static_cast<double>(skyW) / W));
    const std::int64_t horizonRow = std::max<std::int64_t>(4, static_cast<std::int64_t>(analysis.horizon * static_cast<double>(skyH)));
    const std::vector<float> small = SkyPainter::paint(style, skyW, skyH, horizonRow, seed);
    const PlaneSampler sampler(skyW, skyH, W, H);
    std::vector<float> full(static_cast<std::size_t>(W) * H * 3);
    for (int y = 0; y < H; ++y) {
        const auto row = sampler.row(small, y, 3);
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c) full[(static_cast<std::size_t>(y) * W + x) * 3 + static_cast<std::size_t>(c)] = row(x, c);
    }
    return full;
}

// Along the left flank of the kept glow, row by row: where the share of the
// new sky (measured along the colour step from the photo to the painted sky)
// falls through one half, to a fraction of a pixel. The worst kink is the
// largest distance of that edge from the chord of the rows 8 above and below,
// over the rows where the edge runs within 45° of upright. A weight that
// follows the work-size mask, cut by grain through the glow's shallow
// gradient, kinks by 3 to 4 px here (some 10 px on a 24 MP photo).
TEST(SkyBlendEdges, EdgeBetweenKeptGlowAndNewSkyIsSmooth) {
    const GlowScene g = sunGlow(W, H);
    const Image photo = g.scene.image(1.5);
    const auto analysis = SkyDetector::analyze(photo);
    ASSERT_TRUE(analysis);
    const SkyEditor::Output out = SkyEditor::render(photo, *analysis, {Style::clear, 0.0, 1});
    const std::vector<float> sky = paintedSky(Style::clear, *analysis, 1);
    const auto share = [&](int x, int y) {
        double num = 0, den = 0;
        for (int c = 0; c < 3; ++c) {
            const double p = level(photo, x, y, c), s = sky[(static_cast<std::size_t>(y) * W + x) * 3 + static_cast<std::size_t>(c)] * 255.0;
            num += (level(out.image, x, y, c) - p) * (s - p);
            den += (s - p) * (s - p);
        }
        return den > 400 ? num / den : -1.0;
    };
    std::vector<double> edge;
    for (int y = static_cast<int>(g.cy - H * 0.12); y < static_cast<int>(g.cy + H * 0.12); ++y) {
        double found = -1, inner = share(static_cast<int>(g.cx), y);
        for (int x = static_cast<int>(g.cx) - 1; x > 0; --x) {
            const double s = share(x, y);
            if (s < 0) continue;
            if (s >= 0.5 && inner < 0.5) {
                found = x + 0.5 + (s - 0.5) / (s - inner);
                break;
            }
            inner = s;
        }
        edge.push_back(found);
    }
    constexpr std::size_t k = 8;
    int rows = 0;
    double worstKink = 0;
    for (std::size_t i = k; i + k < edge.size(); ++i) {
        if (edge[i] < 0 || edge[i - k] < 0 || edge[i + k] < 0 || std::fabs(edge[i + k] - edge[i - k]) > 2.0 * k) continue;
        ++rows;
        worstKink = std::max(worstKink, std::fabs(edge[i] - (edge[i - k] + edge[i + k]) * 0.5));
    }
    ASSERT_GT(rows, H / 8) << "the glow's edge was not found";
    EXPECT_LT(worstKink, 1.5);
}

// ---- Pale subjects seen between a crown's leaves ------------------------

struct BetweenLeavesCase {
    const char* name;
    WallLook look;
    double maxPainted; // share of the wall and window showing between the leaves
};

void PrintTo(const BetweenLeavesCase& c, std::ostream* os) { *os << c.name; }

class SkyBlendBetweenLeaves : public ::testing::TestWithParam<BetweenLeavesCase> {};

// Gaps deep in a crown that show sky take the new sky; gaps that show a
// pale wall or a pale window behind the tree keep it. A pixel counts as
// painted when a channel moved by more than 10 levels.
TEST_P(SkyBlendBetweenLeaves, APaleWallBehindTheLeavesIsKept) {
    const BetweenLeavesCase& c = GetParam();
    CrownBeforeWall scene = crownBeforeWall(W, H, c.look);
    opticalBlur(scene.scene, 1.3);
    const Image photo = scene.scene.image(2.5);
    const auto analysis = SkyDetector::analyze(photo);
    ASSERT_TRUE(analysis) << "the sky beside the tree was not found";
    const SkyEditor::Output out = SkyEditor::render(photo, *analysis, {Style::clear, 0.0, 1});
    double pale = 0, painted = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (scene.paleBetweenLeaves[static_cast<std::size_t>(y) * W + x] == 0) continue;
            double most = 0;
            for (int ch = 0; ch < 3; ++ch) most = std::max(most, std::fabs(level(out.image, x, y, ch) - level(photo, x, y, ch)));
            ++pale;
            painted += most > 10 ? 1 : 0;
        }
    ASSERT_GT(pale, 20000) << "too little of the wall shows between the leaves";
    EXPECT_LT(painted / pale, c.maxPainted);
}

INSTANTIATE_TEST_SUITE_P(Walls, SkyBlendBetweenLeaves,
                         ::testing::Values(
                             // A white wall and a net-curtained window under a clear blue sky.
                             BetweenLeavesCase{"WhiteWallUnderBlueSky", {{0.22, 0.42, 0.80}, {0.56, 0.70, 0.90}, {0.90, 0.88, 0.84}, {0.80, 0.82, 0.84}}, 0.005},
                             // A pale grey wall some 10 % darker than the grey sky at its height,
                             // and a darker curtained window. Gaps near the crown's edge, where
                             // the fringe reaches, lose about 2 % of their pixels to the new sky.
                             BetweenLeavesCase{"GreyWallUnderGreySky", {{0.76, 0.77, 0.80}, {0.86, 0.87, 0.89}, {0.74, 0.74, 0.73}, {0.55, 0.57, 0.60}}, 0.03},
                             // A cream render as bright as a neutral grey sky and within the
                             // sky's chroma limit per pixel, but warm throughout where the sky
                             // is not, with a white window frame near the crown's edge. Where
                             // leaves cross the frame, the lens blends them through the sky's
                             // colour; taken for sky, that band drew the fringe over the frame
                             // (some 5 %).
                             BetweenLeavesCase{"WarmRenderWallUnderGreySky", {{0.80, 0.80, 0.80}, {0.86, 0.86, 0.86}, {0.86, 0.82, 0.74}, {0.55, 0.57, 0.60}}, 0.03},
                             // A white wall brighter than a neutral grey sky: it must not be
                             // taken whole, nor ringed where the crown crosses it. A fringe
                             // drawn by the leaf-and-wall band left a blue halo on some 15 %
                             // of what shows between the leaves.
                             BetweenLeavesCase{"WhiteWallUnderGreySky", {{0.80, 0.80, 0.80}, {0.86, 0.86, 0.86}, {0.93, 0.93, 0.91}, {0.55, 0.57, 0.60}}, 0.05}),
                         tessary::testing::CaseName());

} // namespace
