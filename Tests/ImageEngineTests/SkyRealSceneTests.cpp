#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>
#include <optional>
#include <string>

#include "ImageEngine/Photo/SceneClassifier.h"
#include "ImageEngine/Photo/SkyDetector.h"
#include "SkyRealScenes.h"
#include "TestSupport/CaseName.h"

using namespace tessary;
using namespace tessary::sky_scenes;

namespace {

enum class Region { sky, notSky, either };
enum class Found { yes, no, either };

struct RealSceneCase {
    const char* name;
    Canvas (*make)();
    // What each pixel of the scene is, at the canvas's size.
    Region (*truth)(int x, int y, int w, int h);
    Found skyFound;
    const char* kind;     // the summary's first word when found
    double minSkyShare;   // of the true sky, at least this much in the core
    double maxPainted;    // of the rest, at most this much in the core or the zone
    bool judgedOutdoors;  // the scene classifier must not take it for a room
};

void PrintTo(const RealSceneCase& c, std::ostream* os) { *os << c.name; }

struct Figures {
    double skyShare = 0, painted = 0, coverage = 0;
    std::string summary = "none";
};

Figures figuresOf(const RealSceneCase& c, const Canvas& scene, const std::optional<SkyDetector::Analysis>& a) {
    Figures f;
    if (!a) return f;
    f.summary = a->summary();
    f.coverage = a->coverage;
    double sky = 0, skyHit = 0, rest = 0, restHit = 0;
    for (int y = 0; y < scene.h; ++y)
        for (int x = 0; x < scene.w; ++x) {
            const auto i = static_cast<std::size_t>(y) * static_cast<std::size_t>(scene.w) + static_cast<std::size_t>(x);
            switch (c.truth(x, y, scene.w, scene.h)) {
            case Region::sky: ++sky, skyHit += a->core[i]; break;
            case Region::notSky: ++rest, restHit += a->core[i] != 0 || a->zoneSoft[i] > 0.5f ? 1 : 0; break;
            case Region::either: break;
            }
        }
    f.skyShare = sky > 0 ? skyHit / sky : 0;
    f.painted = rest > 0 ? restHit / rest : 0;
    return f;
}

class SkyOnRealScenes : public ::testing::TestWithParam<RealSceneCase> {};

TEST_P(SkyOnRealScenes, PaintsOnlyTheSkyAndJudgesItsKind) {
    const RealSceneCase& c = GetParam();
    const Canvas scene = c.make();
    ASSERT_EQ(std::max(scene.w, scene.h), SkyDetector::workSize);
    const auto analysis = SkyDetector::analyze(scene.pixels(), std::nullopt);
    const Figures f = figuresOf(c, scene, analysis);
    const std::string said = fmt::format("{}: sky {:.3f} of the sky found, {:.3f} of the rest painted, {}", c.name, f.skyShare, f.painted, f.summary);
    RecordProperty("figures", said);
    if (c.judgedOutdoors) {
        EXPECT_FALSE(SceneClassifier::classify(scene.image()).isInterior()) << c.name;
    }
    if (c.skyFound != Found::either) {
        ASSERT_EQ(analysis.has_value(), c.skyFound == Found::yes) << said;
    }
    if (!analysis) return;
    EXPECT_GE(f.skyShare, c.minSkyShare) << said;
    EXPECT_LE(f.painted, c.maxPainted) << said;
    EXPECT_EQ(f.summary.substr(0, f.summary.find(' ')), c.kind) << said;
}

Region dawnSeaTruth(int x, int y, int, int h) {
    const double ridge = h * (0.405 + 0.018 * std::sin(x * 0.011 + 0.5) + 0.008 * std::sin(x * 0.037 + 1.3));
    if (y < ridge - 3) return Region::sky;
    return y > ridge + 3 ? Region::notSky : Region::either;
}
Region noSkyTruth(int, int, int, int) { return Region::notSky; }
Region sunsetTruth(int, int y, int, int h) {
    if (y < h * 0.55 - 2) return Region::either; // its saturated part is not replaceable sky
    return y > h * 0.55 + 2 ? Region::notSky : Region::either;
}
Region deepBlueTruth(int x, int y, int w, int h) {
    const bool tower = x > w * 0.44 && x < w * 0.56;
    const double top = tower ? h * 0.2 : h * 0.42;
    if (y < top - 3) return Region::sky;
    return y > top + 3 ? Region::notSky : Region::either;
}
Region cornerTruth(int x, int y, int w, int h) {
    const double edge = w * 0.18 + y * 0.35;
    if (y < h * 0.5 - 3 && x < edge - 4) return Region::either; // sky and branches
    return x > edge + 4 || y > h * 0.5 + 3 ? Region::notSky : Region::either;
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, SkyOnRealScenes,
    ::testing::Values(
        // Water and far hills continue a pale sky in colour; the water's fine
        // horizontal wave streaks give it away.
        RealSceneCase{"HazyDawnSea", [] { return real::hazyDawnSea(800, 533); }, dawnSeaTruth, Found::yes, "grey", 0.9, 0.02, false},
        // Hazy sea at the top of an aerial view: no sky anywhere.
        RealSceneCase{"AerialHazySea", [] { return real::aerialHazySea(800, 533); }, noSkyTruth, Found::no, "", 0, 0, true},
        // A sunset's pale upper sky is no grey overcast to replace.
        RealSceneCase{"SunsetOverTheSea", [] { return real::sunsetOverSea(800, 533); }, sunsetTruth, Found::yes, "warm", 0, 0.02, false},
        // Dark but plainly blue: found, for a twilight version too.
        RealSceneCase{"DeepPolarisedBlue", [] { return real::deepBlueOverBuilding(800, 533); }, deepBlueTruth, Found::yes, "blue", 0.9, 0.02, true},
        // An exterior all the same; a sky that small may be left as shot.
        RealSceneCase{"SkyInATopCorner", [] { return real::cornerSkyHotel(800, 533); }, cornerTruth, Found::either, "blue", 0, 0.02, true}),
    tessary::testing::CaseName());

} // namespace
