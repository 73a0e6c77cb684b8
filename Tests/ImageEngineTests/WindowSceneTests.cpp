// The lit-window finder on noisy daylight exteriors, with the sky detector's
// own analysis: light falls only on the glass of a house front's panes,
// never on garden, palace ornament or landscape details that are merely
// dark, and never more than two pixels past a pane.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ImageEngine/Photo/SkyDetector.h"
#include "ImageEngine/Photo/WindowFinder.h"
#include "WindowScenes.h"

using namespace tessary;
using namespace tessary::window_scenes;

namespace {

struct SceneCase {
    std::function<WindowScene()> make;
};

class WindowFinderScenes : public ::testing::TestWithParam<SceneCase> {};

bool nearAPane(const std::vector<Box>& panes, int x, int y, int reach) {
    for (const Box& b : panes)
        if (x >= b.x0 - reach && x < b.x1 + reach && y >= b.y0 - reach && y < b.y1 + reach) return true;
    return false;
}

TEST_P(WindowFinderScenes, LightsOnlyTheGlassOfAHouseFront) {
    const WindowScene scene = GetParam().make();
    SCOPED_TRACE(scene.name);
    const PixelImage pixels = scene.canvas.pixels();
    SkyDetector::Analysis sky = sky_scenes::skylessAnalysis(sceneWidth, sceneHeight, 0.5f);
    for (std::size_t i = 0; i < static_cast<std::size_t>(scene.skyRows * sceneWidth); ++i) {
        sky.core[i] = 1;
        sky.coreSoft[i] = 1.0f;
    }
    const WindowFinder::Lights lights = WindowFinder::find(pixels, sky);

    // Nothing lit, by glow or halo, more than two pixels away from true glass.
    std::int64_t strayGlow = 0, strayHalo = 0;
    int firstX = -1, firstY = -1;
    for (int y = 0; y < sceneHeight; ++y)
        for (int x = 0; x < sceneWidth; ++x) {
            if (nearAPane(scene.panes, x, y, 2)) continue;
            const auto i = static_cast<std::size_t>(y * sceneWidth + x);
            if (lights.glow[i] > 0.02f) {
                if (strayGlow == 0) firstX = x, firstY = y;
                ++strayGlow;
            }
            if (lights.halo[i] > 0.02f) ++strayHalo;
        }
    EXPECT_EQ(strayGlow, 0) << fmt::format("first at ({}, {}); {} panes accepted", firstX, firstY, lights.count);
    EXPECT_EQ(strayHalo, 0);

    // Every true pane lit over most of its glass.
    for (const Box& b : scene.panes) {
        std::int64_t lit = 0;
        for (int y = b.y0; y < b.y1; ++y)
            for (int x = b.x0; x < b.x1; ++x) lit += lights.glow[static_cast<std::size_t>(y * sceneWidth + x)] >= 0.5f ? 1 : 0;
        EXPECT_GE(lit * 10, 8LL * (b.x1 - b.x0) * (b.y1 - b.y0)) << fmt::format("pane at ({}, {})", b.x0, b.y0);
    }
    if (scene.panes.empty()) {
        EXPECT_EQ(lights.count, 0);
    }
}

void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.make().name; }

std::string sceneName(const ::testing::TestParamInfo<SceneCase>& info) { return info.param.make().name; }

INSTANTIATE_TEST_SUITE_P(Exteriors, WindowFinderScenes,
                         ::testing::Values(SceneCase{meadow}, SceneCase{bench}, SceneCase{gardenWall}, SceneCase{posts}, SceneCase{palace},
                                           SceneCase{dappledWall}, SceneCase{aerialForest}, SceneCase{brickFacade},
                                           SceneCase{brickStreetFacade}, SceneCase{leadedWindowRow}),
                         sceneName);

} // namespace
