/*
 * Checks the arithmetic that turns elapsed time, drags and wheel steps into a scene pose. The
 * ball's angle comes from the time, while drag() and zoom() change the camera's azimuth, elevation
 * and distance, which pose() turns into a camera angle, radius and height around a point at height
 * 0.85. Requests are checked for distinct ids.
 */
#include "BatchUI/Material3D/Material3DOrbit.h"
#include "BatchUI/Material3D/Material3DRequest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tessary;
using namespace tessary::ui;
using namespace std::chrono_literals;

namespace {
constexpr double pi = std::numbers::pi;
}

TEST(Material3DRequestTest, EachRequestHasItsOwnId) {
    const MaterialScene::Maps maps{"/m/a_BaseColor.png", std::nullopt, std::nullopt, std::nullopt};
    const Material3DRequest first(QStringLiteral("Brick"), maps);
    const Material3DRequest second(QStringLiteral("Brick"), maps);
    EXPECT_FALSE(first.id.isNull());
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.name, QStringLiteral("Brick"));
    EXPECT_EQ(first.maps, maps);
}

TEST(Material3DOrbitTest, BallTurnsOnceEvery24Seconds) {
    struct Case {
        std::chrono::milliseconds elapsed;
        double angle;
    };
    // 24 s is a full turn, so 6 s gives a quarter, pi / 2. Angles wrap into one turn: -6 s reads
    // as 18 s, and 24 h is 3600 whole turns, leaving 18 s.
    for (const Case& c : {Case{0ms, 0.0}, Case{6s, pi / 2}, Case{12s, pi}, Case{24s, 0.0}, Case{30s, pi / 2}, Case{-6s, 3 * pi / 2},
                          Case{24h + 18s, 3 * pi / 2}}) {
        EXPECT_NEAR(Material3DOrbit::ballAngle(c.elapsed), c.angle, 1e-9) << c.elapsed.count() << " ms";
        EXPECT_NEAR(Material3DOrbit().pose(c.elapsed).ballAngle, c.angle, 1e-9);
    }
}

TEST(Material3DOrbitTest, UntouchedCameraIsTheScenesOwn) {
    const Material3DOrbit orbit;
    const MaterialScene::Pose pose = orbit.pose(0ms);
    EXPECT_EQ(pose, MaterialScene::Pose{});
    // The camera stands 5.2 out and 2.3 high, 1.45 above the point looked at, so the distance is
    // about 5.40 and the elevation about 0.27 radians.
    EXPECT_NEAR(orbit.distance(), std::hypot(5.2, 2.3 - 0.85), 1e-12);
    EXPECT_NEAR(orbit.elevation(), std::atan2(2.3 - 0.85, 5.2), 1e-12);
}

TEST(Material3DOrbitTest, DragOrbitsTheCameraAtTheSameDistance) {
    Material3DOrbit orbit;
    const double distance = orbit.distance();
    const double elevation = orbit.elevation();
    // Right swings the camera left (towards −X), so the scene follows the pointer.
    orbit.drag(50, 0);
    EXPECT_NEAR(orbit.azimuth(), -0.5, 1e-12);
    EXPECT_NEAR(orbit.elevation(), elevation, 1e-12);
    const MaterialScene::Pose swung = orbit.pose(0ms);
    EXPECT_LT(swung.cameraAngle, 0);
    EXPECT_EQ(swung.cameraHeight, MaterialScene::Pose{}.cameraHeight);
    // Down raises the camera.
    orbit.drag(0, 20);
    EXPECT_NEAR(orbit.elevation(), elevation + 0.2, 1e-12);
    EXPECT_NEAR(orbit.distance(), distance, 1e-12);
    EXPECT_GT(orbit.pose(0ms).cameraHeight, 2.3);
    // Whole turns come back round.
    orbit.drag(-50 + 2 * pi / Material3DOrbit::radiansPerPixel, 0);
    EXPECT_NEAR(orbit.azimuth(), 0, 1e-9);
}

TEST(Material3DOrbitTest, ElevationStaysAboveTheFloorAndBelowOverhead) {
    Material3DOrbit orbit;
    orbit.drag(0, 100000);
    EXPECT_DOUBLE_EQ(orbit.elevation(), Material3DOrbit::maximumElevation);
    orbit.drag(0, -100000);
    EXPECT_DOUBLE_EQ(orbit.elevation(), Material3DOrbit::minimumElevation);
    EXPECT_GT(orbit.pose(0ms).cameraHeight, 0.85);
    // The NaN also voids the vertical part: 5 pixels down would otherwise have raised the
    // elevation.
    orbit.drag(std::nan(""), 5);
    EXPECT_DOUBLE_EQ(orbit.elevation(), Material3DOrbit::minimumElevation);
}

TEST(Material3DOrbitTest, WheelZoomsWithinLimits) {
    Material3DOrbit orbit;
    const double start = orbit.distance();
    const double elevation = orbit.elevation();
    orbit.zoom(1);
    EXPECT_NEAR(orbit.distance(), start * 0.9, 1e-9);
    EXPECT_NEAR(orbit.elevation(), elevation, 1e-12);
    // One step in is a factor of 0.9, so two steps back out give 0.9 / 0.81, that is 1 / 0.9 of
    // the start.
    orbit.zoom(-2);
    EXPECT_NEAR(orbit.distance(), start / 0.9, 1e-9);
    orbit.zoom(100);
    EXPECT_DOUBLE_EQ(orbit.distance(), Material3DOrbit::minimumDistance);
    // Still clear of the ball (radius 1, centre 0.15 above the point looked at).
    const MaterialScene::Pose near = orbit.pose(0ms);
    EXPECT_GT(std::hypot(near.cameraRadius, near.cameraHeight - 1.0), 1.3);
    orbit.zoom(-100);
    EXPECT_DOUBLE_EQ(orbit.distance(), Material3DOrbit::maximumDistance);
    orbit.zoom(std::nan(""));
    EXPECT_DOUBLE_EQ(orbit.distance(), Material3DOrbit::maximumDistance);
}
