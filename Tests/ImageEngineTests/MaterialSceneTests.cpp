/*
 * Checks the preview that shows a material on a ball above a floor, from picking map files by
 * suffix to rendered pixels. MaterialScene::find chooses the files, make builds a scene
 * description from them, and a Turntable poses that scene for a frame index and renders it.
 * Several tests repeat the geometry on their own, casting rays through pixel centres or projecting
 * points, and compare the result with the picture. Others compare whole pictures with each other,
 * where a control that must differ shows that the comparison can fail.
 */
#include <gtest/gtest.h>

#include "ImageEngine/Render/MaterialScene.h"
#include "ImageEngineTests/MaterialTestImages.h"
#include "TestSupport/TemporaryDirectory.h"

#include <cmath>
#include <numbers>
#include <vector>

using namespace tessary;
using namespace tessary::render;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;
using Maps = MaterialScene::Maps;

namespace {

// Since all texels are equal, neither texture repeats nor filtering can change the colour.
// Differences in a render then come from lighting or from the other maps.
fs::path writeUniform(const fs::path& file, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Bytes rgb;
    for (int i = 0; i < 16 * 16; ++i) rgb.insert(rgb.end(), {r, g, b});
    return tessary::testing::writeImage(file, 16, 16, 3, rgb);
}

// White with a pure red square in the middle of the tile.
fs::path writeMarked(const fs::path& file) {
    Bytes rgb;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // Columns and rows 28 to 35 centre the square on 32, the exact middle of the 64-pixel
            // tile. Its centre therefore stays put even if the texture is mirrored.
            const bool mark = x >= 28 && x < 36 && y >= 28 && y < 36;
            rgb.insert(rgb.end(), {255, static_cast<std::uint8_t>(mark ? 0 : 255), static_cast<std::uint8_t>(mark ? 0 : 255)});
        }
    return tessary::testing::writeImage(file, 64, 64, 3, rgb);
}

// Distance along a ray to the near side of the ball. The direction must have unit length, as the
// quadratic is solved with a leading factor of 1, and the camera must be outside the ball. From 5
// units in front of a ball of radius 1, b is -5 and disc is 25 - 24 = 1, so the hit is at 5 - 1 =
// 4.
std::optional<float> sphereHit(const SceneDescription& scene, Vec3 direction) {
    const Vec3 oc = scene.camera.position - scene.ball.centre;
    const float b = dot(oc, direction);
    const float disc = b * b - (dot(oc, oc) - scene.ball.radius * scene.ball.radius);
    // A negative value means that the ray misses; a ray that just grazes the ball gives 0 and
    // counts as a hit.
    if (disc < 0) return std::nullopt;
    return -b - std::sqrt(disc);
}

// The channels are held as int so that differences between two pixels can go below zero.
struct Pixel {
    int r;
    int g;
    int b;
    // The weights add up to 10000, so white stays at 255. Division drops the fraction: pure red
    // gives 54.
    int luminance() const { return (r * 2126 + g * 7152 + b * 722) / 10000; }
};

// Expects an 8-bit image with three channels, so column x starts at byte 3x of its row.
Pixel pixelOf(const Image& image, int x, int y) {
    const auto row = image.row<std::uint8_t>(y);
    const std::size_t at = static_cast<std::size_t>(x) * 3;
    return {row[at], row[at + 1], row[at + 2]};
}

} // namespace

TEST(MaterialSceneFindTest, MapsBySuffixTable) {
    struct Case {
        const char* name;
        std::vector<fs::path> files;
        std::optional<Maps> expected;
    };
    // None of these files is created, so the choice must rest on the names alone. Suffixes and
    // extensions match in either case, and the paths come back as they were given. A base colour
    // is required, while the other three maps may be absent.
    const std::vector<Case> cases = {
        {"albedo, nrm and rough; no AO",
         {"m/brick_Albedo.PNG", "m/brick_nrm.png", "m/brick_rough.jpg"},
         Maps{"m/brick_Albedo.PNG", fs::path("m/brick_nrm.png"), fs::path("m/brick_rough.jpg"), std::nullopt}},
        {"all four, any order",
         {"a_AO.png", "a_Roughness.tga", "a_NormalGL.png", "a_BaseColor.png"},
         Maps{"a_BaseColor.png", fs::path("a_NormalGL.png"), fs::path("a_Roughness.tga"), fs::path("a_AO.png")}},
        {"the earlier base colour wins whatever its suffix",
         {"x_color.png", "x_basecolor.png"},
         Maps{"x_color.png", std::nullopt, std::nullopt, std::nullopt}},
        {"normaldx is no normal map; psd is no image",
         {"b_diffuse.png", "b_normaldx.png", "b_normal.psd", "b_occlusion.exr"},
         Maps{"b_diffuse.png", std::nullopt, std::nullopt, fs::path("b_occlusion.exr")}},
        {"no base colour, no result", {"c_normal.png", "c_roughness.png", "c_ao.png"}, std::nullopt},
        {"base colour with a foreign extension", {"c_basecolor.psd", "c_normal.png"}, std::nullopt},
        {"suffix must end the name", {"d_albedo_small.png"}, std::nullopt},
        {"ambientocclusion and normalopengl",
         {"e_albedo.jpeg", "e_ambientocclusion.png", "e_normalopengl.png"},
         Maps{"e_albedo.jpeg", fs::path("e_normalopengl.png"), std::nullopt, fs::path("e_ambientocclusion.png")}},
        {"empty list", {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(MaterialScene::find(c.files), c.expected) << c.name;
}

TEST(MaterialSceneTest, SceneCarriesTheSettingsOfThePreview) {
    TemporaryDirectory folder;
    const Maps maps{writeUniform(folder / "m_BaseColor.png", 128, 128, 128), std::nullopt, std::nullopt, std::nullopt};
    const SceneDescription scene = MaterialScene::make(maps);
    EXPECT_EQ(scene.ball.centre, (Vec3{0, 1, 0}));
    EXPECT_EQ(scene.ball.radius, 1.0f);
    // Four repeats around and two from pole to pole keep the tiles square at the equator of a ball
    // of radius 1: 6.28 / 4 and 3.14 / 2 are both 1.57.
    EXPECT_EQ(scene.ball.material.repeatU, 4.0f);
    EXPECT_EQ(scene.ball.material.repeatV, 2.0f);
    EXPECT_EQ(scene.floor.width, 24.0f);
    // Twelve repeats over a width of 24 make a floor tile 2 units wide.
    EXPECT_EQ(scene.floor.material.repeatU, 12.0f);
    EXPECT_EQ(scene.floor.material.repeatV, 12.0f);
    for (const SurfaceMaterial* m : {&scene.ball.material, &scene.floor.material}) {
        EXPECT_TRUE(m->diffuse);
        EXPECT_FALSE(m->normal);
        EXPECT_FALSE(m->roughness);
        EXPECT_FALSE(m->ambientOcclusion);
        // This constant stands in when there is no roughness map; a later test compares it with a
        // map of nearly the same value.
        EXPECT_EQ(m->roughnessConstant, 0.75f);
        EXPECT_EQ(m->metalness, 0.0f);
        EXPECT_EQ(m->maxAnisotropy, 8);
    }
    EXPECT_EQ(scene.keyLight.intensity, 1400.0f);
    EXPECT_EQ(scene.keyLight.eulerAngles, (Vec3{-0.9f, 0.7f, 0}));
    EXPECT_EQ(scene.keyLight.shadowSampleCount, 16);
    EXPECT_EQ(scene.keyLight.shadowRadius, 6.0f);
    EXPECT_EQ(scene.keyLight.shadowOpacity, 0.55f);
    EXPECT_EQ(scene.ambientIntensity, 260.0f);
    EXPECT_EQ(scene.environment.intensity, 1.1f);
    EXPECT_EQ(scene.camera.fieldOfViewDegrees, 38.0f);
    EXPECT_EQ(scene.camera.position, (Vec3{0, 2.3f, 5.2f}));
    EXPECT_EQ(scene.camera.target, (Vec3{0, 0.85f, 0}));
    // The key light shines down, from the camera's right-hand front.
    const Vec3 d = scene.keyLight.direction();
    // The direction is the way the light travels, so negative x and z mean that it comes from
    // positive x and z. The camera stands on the positive z side too.
    EXPECT_LT(d.y, -0.5f);
    EXPECT_LT(d.x, 0.0f);
    EXPECT_LT(d.z, 0.0f);
    // A base colour that cannot be read leaves the material without it.
    EXPECT_FALSE(MaterialScene::make(Maps{folder / "gone_BaseColor.png", std::nullopt, std::nullopt, std::nullopt}).ball.material.diffuse);
}

TEST(MaterialTurntableTest, BallAngleAndCameraSwingPerFrame) {
    TemporaryDirectory folder;
    const Maps maps{writeUniform(folder / "m_BaseColor.png", 200, 200, 200), std::nullopt, std::nullopt, std::nullopt};
    struct Case {
        int frameCount;
        int index;
        double ball;
        double camera;
    };
    const double pi = std::numbers::pi;
    // Both angles move evenly with index / (frameCount - 1): the ball from 0 to 1.2π, the camera
    // from -0.25 to 0.25. Index 2 of 5 is halfway, giving 0.6π and 0. A clip of one frame would
    // divide by zero that way and must give the starting pose instead.
    const std::vector<Case> cases = {
        {150, 0, 0.0, -0.25}, {150, 149, 1.2 * pi, 0.25}, {2, 0, 0.0, -0.25}, {2, 1, 1.2 * pi, 0.25},
        {1, 0, 0.0, -0.25},   {5, 2, 0.6 * pi, 0.0},
    };
    for (const Case& c : cases) {
        MaterialScene::Turntable turntable(maps, 8, c.frameCount);
        // The angles are doubles and get a tight tolerance; the positions below are floats and
        // need a wider one.
        EXPECT_NEAR(turntable.ballAngle(c.index), c.ball, 1e-12);
        EXPECT_NEAR(turntable.cameraAngle(c.index), c.camera, 1e-12);
        const SceneDescription& pose = turntable.poseFor(c.index);
        EXPECT_NEAR(pose.ball.eulerAngles.y, c.ball, 1e-6);
        // The camera moves on a circle of radius 5.2 about the vertical axis at a fixed height. At
        // -0.25 it stands at about x = -1.29 and z = 5.04.
        EXPECT_NEAR(pose.camera.position.x, 5.2 * std::sin(c.camera), 1e-6);
        EXPECT_NEAR(pose.camera.position.y, 2.3, 1e-6);
        EXPECT_NEAR(pose.camera.position.z, 5.2 * std::cos(c.camera), 1e-6);
        EXPECT_EQ(pose.camera.target, (Vec3{0, 0.85f, 0}));
    }
    MaterialScene::Turntable turntable(maps, 8, 3);
    // Three frames have the indices 0 to 2, so both neighbours of that range must give no image.
    EXPECT_FALSE(turntable.frame(3, 1));
    EXPECT_FALSE(turntable.frame(-1, 1));
    const auto frame = turntable.frame(2, 1);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 8);
    EXPECT_EQ(frame->height(), 8);
    EXPECT_EQ(frame->channels(), 3);
}

// Works out where the red marks should appear and compares in both directions: marks facing the
// camera need red pixels nearby, and red pixels on the ball need a mark nearby. The ball angle
// from the other end of the clip serves as a control that must not fit.
TEST(MaterialTurntableTest, MarksOnTheBallAppearWhereTheBallAngleAndCameraPutThem) {
    TemporaryDirectory folder;
    const Maps maps{writeMarked(folder / "mark_BaseColor.png"), std::nullopt, std::nullopt, std::nullopt};
    const int size = 256;
    const int frames = 10;
    MaterialScene::Turntable turntable(maps, size, frames);

    // Centres of the mark's copies on the ball (4 across, 2 down) at a ball
    // angle, with whether the camera sees them face on.
    struct Mark {
        float x;
        float y;
        // True when the mark is turned far enough towards the camera to be required in the
        // picture. The others may still account for red pixels near the rim.
        bool facing;
    };
    const auto marks = [&](const SceneDescription& pose, double angle) {
        std::vector<Mark> out;
        for (int k = 0; k < 4; ++k)
            for (const double v : {0.25, 0.75}) {
                // Tile k of 4 has its centre at (k + 0.5) / 4 of the way round, and subtracting
                // 0.5 puts angle 0 at the middle of the texture. The four centres are at -135,
                // -45, 45 and 135 degrees.
                const double phi = 2 * std::numbers::pi * ((k + 0.5) / 4 - 0.5);
                // The values 0.25 and 0.75 are the centres of the two rows of tiles, 45 and 135
                // degrees down from the top pole.
                const double polar = std::numbers::pi * v;
                const Vec3 local{static_cast<float>(std::sin(polar) * std::sin(phi)), static_cast<float>(std::cos(polar)),
                                 static_cast<float>(std::sin(polar) * std::cos(phi))};
                const Vec3 normal = rotatedY(local, static_cast<float>(angle));
                // The ball has radius 1, so the unit normal is also the offset from its centre to
                // the surface.
                const Vec3 point = pose.ball.centre + normal;
                const float facing = dot(normal, normalized(pose.camera.position - point));
                // Zero or less means that the point is on the side turned away, hidden by the ball
                // itself.
                if (facing <= 0) continue;
                const auto at = pose.camera.project(point, size);
                // A cosine above 0.35 is within about 70 degrees of face on. Between 0 and 0.35 a
                // mark is kept but seen too obliquely to be demanded.
                if (at) out.push_back({at->first, at->second, facing > 0.35f});
            }
        return out;
    };
    const auto redOnBall = [&](const Image& image, const SceneDescription& pose) {
        std::vector<std::pair<int, int>> red;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const Vec3 ray = pose.camera.rayDirection(x + 0.5f, y + 0.5f, size);
                // The floor carries the same marked texture, so pixels off the ball must not be
                // counted.
                if (!sphereHit(pose, ray)) continue;
                const Pixel p = pixelOf(image, x, y);
                // Red has to be bright enough and clearly ahead of both other channels, whatever
                // the shading. A pixel of 150, 60, 60 counts, while a warm grey of 200, 190, 180
                // does not.
                if (p.r > 90 && p.r > p.g + 50 && p.r > p.b + 50) red.emplace_back(x, y);
            }
        return red;
    };
    const auto near = [](float x, float y, const std::vector<std::pair<int, int>>& pixels, float radius) {
        int count = 0;
        for (const auto& [px, py] : pixels)
            if (std::hypot(px + 0.5f - x, py + 0.5f - y) <= radius) ++count;
        return count;
    };

    for (const int index : {0, frames - 1}) {
        SCOPED_TRACE(index);
        const auto image = turntable.frame(index, 4);
        ASSERT_TRUE(image);
        const SceneDescription pose = turntable.poseFor(index);
        const auto red = redOnBall(*image, pose);
        // Without enough red pixels, the loop that explains each of them would prove nothing.
        ASSERT_GT(red.size(), 20u);
        const auto expected = marks(pose, turntable.ballAngle(index));
        int seen = 0;
        for (const Mark& m : expected)
            if (m.facing) {
                ++seen;
                EXPECT_GE(near(m.x, m.y, red, 5), 3) << "no mark near " << m.x << "," << m.y;
            }
        EXPECT_GE(seen, 1);
        // The limit is 10 pixels here, against 5 in the search above, because a mark covers an
        // area and its edge pixels lie well away from its centre.
        for (const auto& [x, y] : red) {
            bool explained = false;
            for (const Mark& m : expected) explained = explained || std::hypot(x + 0.5f - m.x, y + 0.5f - m.y) <= 10;
            EXPECT_TRUE(explained) << "red at " << x << "," << y;
        }
        // The other end of the clip's ball angle does not fit this frame.
        const double wrongAngle = turntable.ballAngle(frames - 1 - index);
        // The marks repeat every 90 degrees, so the 216 degrees between the two ends of the clip
        // look like a shift of 36. That is enough for a facing mark to land where there is no red.
        int missing = 0;
        for (const Mark& m : marks(pose, wrongAngle))
            if (m.facing && near(m.x, m.y, red, 5) == 0) ++missing;
        EXPECT_GT(missing, 0);
    }
}

// Sorts the pixels of one frame by geometry alone into lit ball, dark ball, shadowed floor and
// open floor, then compares average brightness. The uniform grey texture leaves lighting as the
// cause of the differences.
TEST(MaterialTurntableTest, KeyLightLightsOneSideAndTheBallShadowsTheFloor) {
    TemporaryDirectory folder;
    const Maps maps{writeUniform(folder / "grey_BaseColor.png", 150, 150, 150), std::nullopt, std::nullopt, std::nullopt};
    const int size = 160;
    MaterialScene::Turntable turntable(maps, size, 1);
    const auto image = turntable.frame(0, 4);
    ASSERT_TRUE(image);
    const SceneDescription pose = turntable.poseFor(0);
    const Vec3 toLight = -pose.keyLight.direction();

    double litBall = 0, darkBall = 0, shadowFloor = 0, openFloor = 0;
    int litCount = 0, darkCount = 0, shadowCount = 0, openCount = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const Vec3 ray = pose.camera.rayDirection(x + 0.5f, y + 0.5f, size);
            const int luminance = pixelOf(*image, x, y).luminance();
            if (const auto t = sphereHit(pose, ray)) {
                const Vec3 normal = normalized(pose.camera.position + ray * *t - pose.ball.centre);
                // The limits leave out the gradual change from light to dark: above 0.5 the
                // surface is within 60 degrees of facing the light, and below -0.3 it is well
                // turned away.
                if (dot(normal, toLight) > 0.5f) litBall += luminance, ++litCount;
                if (dot(normal, toLight) < -0.3f) darkBall += luminance, ++darkCount;
                continue;
            }
            // A ray that is level or rises never meets the floor, and the division by ray.y below
            // needs a value other than zero.
            if (ray.y >= 0) continue;
            // The floor lies at y = 0, so the ray is followed until its height is used up. From a
            // height of 2.3 with ray.y at -0.5 that takes 4.6 units.
            const Vec3 floor = pose.camera.position + ray * (-pose.camera.position.y / ray.y);
            if (std::hypot(floor.x, floor.z) > 3.5f) continue;
            // Whether the ball stands between this floor point and the light,
            // keeping clear of the soft edge.
            const Vec3 oc = pose.ball.centre - floor;
            // The distance along the light's direction to the point nearest the ball's centre.
            // Zero or less means that the ball is not on the light's side of this floor point.
            const float along = dot(oc, toLight);
            // By Pythagoras this is how far the line to the light passes from the ball's centre.
            // Rounding can make the difference slightly negative, so it is held at 0 before the
            // root.
            const float miss = std::sqrt(std::max(0.0f, dot(oc, oc) - along * along));
            // The ball's radius is 1, so a miss below 0.85 is well inside the shadow and one above
            // 1.2 is well outside. Points in between fall into neither group.
            if (along > 0 && miss < 0.85f) shadowFloor += luminance, ++shadowCount;
            if (along <= 0 || miss > 1.2f) openFloor += luminance, ++openCount;
        }
    // These minimums keep the averages meaningful and rule out a division by zero below.
    ASSERT_GT(litCount, 50);
    ASSERT_GT(darkCount, 50);
    ASSERT_GT(shadowCount, 30);
    ASSERT_GT(openCount, 30);
    EXPECT_GT(litBall / litCount, darkBall / darkCount + 40);
    EXPECT_LT(shadowFloor / shadowCount, openFloor / openCount - 12);
}

TEST(MaterialTurntableTest, MissingRoughnessRendersAsRoughness075) {
    TemporaryDirectory folder;
    const fs::path base = writeUniform(folder / "g_BaseColor.png", 120, 110, 100);
    // Renders the same base colour with or without a roughness map, so roughness is the sole
    // difference between the pictures.
    const auto render = [&](std::optional<fs::path> roughness) {
        MaterialScene::Turntable turntable(Maps{base, std::nullopt, std::move(roughness), std::nullopt}, 96, 1);
        return *turntable.frame(0, 2);
    };
    const Image constant = render(std::nullopt);
    const Image mapped = render(writeUniform(folder / "g75_Roughness.png", 191, 191, 191)); // 191 / 255 = 0.749
    // At 25 / 255, about 0.10, this is the control: if roughness maps were ignored, the first
    // comparison would pass but this one would fail.
    const Image glossy = render(writeUniform(folder / "g10_Roughness.png", 25, 25, 25));
    int differenceToMapped = 0;
    int differenceToGlossy = 0;
    const auto a = constant.samples<std::uint8_t>();
    const auto b = mapped.samples<std::uint8_t>();
    const auto c = glossy.samples<std::uint8_t>();
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Keeps the largest difference in a single channel, so one bad pixel is enough to fail; an
        // average would hide it.
        differenceToMapped = std::max(differenceToMapped, std::abs(a[i] - b[i]));
        differenceToGlossy = std::max(differenceToGlossy, std::abs(a[i] - c[i]));
    }
    EXPECT_LE(differenceToMapped, 2);
    EXPECT_GT(differenceToGlossy, 20);
}

TEST(MaterialTurntableTest, FramesAreTheSameBytesWhateverTheThreads) {
    TemporaryDirectory folder;
    const int side = 64;
    const Bytes photo = tessary::testing::surfacePhoto(side, side, 4);
    const fs::path base = tessary::testing::writeRGBA(folder / "s_BaseColor.png", side, side, photo);
    const fs::path normal = tessary::testing::writeRGBA(folder / "s_Normal.png", side, side, tessary::testing::surfacePhoto(side, side, 8));
    const fs::path rough = tessary::testing::writeRGBA(folder / "s_Roughness.png", side, side, tessary::testing::surfacePhoto(side, side, 9));
    const fs::path ao = tessary::testing::writeRGBA(folder / "s_AO.png", side, side, tessary::testing::surfacePhoto(side, side, 10));
    // All four maps are supplied so that the comparison covers the sampling of each kind, not just
    // the base colour.
    MaterialScene::Turntable turntable(Maps{base, normal, rough, ao}, 120, 4);
    const auto one = turntable.frame(1, 1);
    const auto many = turntable.frame(1, 7);
    // A repeat with the same thread count catches results that vary from run to run.
    const auto again = turntable.frame(1, 7);
    ASSERT_TRUE(one && many && again);
    EXPECT_TRUE(std::ranges::equal(one->samples<std::uint8_t>(), many->samples<std::uint8_t>()));
    EXPECT_TRUE(std::ranges::equal(many->samples<std::uint8_t>(), again->samples<std::uint8_t>()));
    // Another frame must differ, otherwise a blank picture would satisfy the equal-bytes checks.
    const auto other = turntable.frame(2, 7);
    EXPECT_FALSE(std::ranges::equal(one->samples<std::uint8_t>(), other->samples<std::uint8_t>()));
}

TEST(MaterialTurntableTest, ClipFramesGoToTheSinkInOrder) {
    TemporaryDirectory folder;
    const Maps maps{writeUniform(folder / "m_BaseColor.png", 90, 90, 90), std::nullopt, std::nullopt, std::nullopt};
    struct Collector : TurntableFrameSink {
        std::vector<double> times;
        // Called once per frame by renderTurntable. It keeps the time and not the picture, as the
        // order and number of calls are what the test compares.
        void addFrame(const Image& frame, double seconds) override {
            EXPECT_EQ(frame.width(), 16);
            times.push_back(seconds);
        }
    } sink;
    MaterialScene::Turntable turntable(maps, 16, 4);
    renderTurntable(turntable, sink, 30.0);
    // The list comparison is exact: four frames at 30 per second must arrive in order, with times
    // equal to index / 30 and starting at 0.
    EXPECT_EQ(sink.times, (std::vector<double>{0.0, 1 / 30.0, 2 / 30.0, 3 / 30.0}));
}

TEST(MaterialScenePoseTest, DefaultPoseIsTheScenesOwnCameraAndTheTurntablePosesThroughIt) {
    TemporaryDirectory folder;
    const Maps maps{writeUniform(folder / "m_BaseColor.png", 128, 128, 128), std::nullopt, std::nullopt, std::nullopt};
    const SceneDescription made = MaterialScene::make(maps);
    SceneDescription posed = made;
    MaterialScene::apply(MaterialScene::Pose{}, posed);
    EXPECT_EQ(posed.camera.position, made.camera.position);
    EXPECT_EQ(posed.camera.target, made.camera.target);
    EXPECT_EQ(posed.ball.eulerAngles, made.ball.eulerAngles);

    // The values are ball angle, camera angle, camera radius and camera height, in that order.
    MaterialScene::Pose nearer{0.7, -0.4, 3.0, 1.5};
    MaterialScene::apply(nearer, posed);
    EXPECT_NEAR(posed.ball.eulerAngles.y, 0.7, 1e-6);
    // A pose replaces the earlier position and adds nothing to it: radius 3.0 takes over from 5.2.
    // At -0.4 the camera is at about x = -1.17 and z = 2.76.
    EXPECT_NEAR(posed.camera.position.x, 3.0 * std::sin(-0.4), 1e-6);
    EXPECT_NEAR(posed.camera.position.y, 1.5, 1e-6);
    EXPECT_NEAR(posed.camera.position.z, 3.0 * std::cos(-0.4), 1e-6);
    EXPECT_EQ(posed.camera.target, (Vec3{0, 0.85f, 0}));

    MaterialScene::Turntable turntable(maps, 8, 9);
    // The first, middle and last of nine frames. At index 4 the ball has turned 0.6π and the
    // camera is back at angle 0.
    for (const int index : {0, 4, 8}) {
        const MaterialScene::Pose pose = turntable.pose(index);
        EXPECT_EQ(pose.ballAngle, turntable.ballAngle(index));
        EXPECT_EQ(pose.cameraAngle, turntable.cameraAngle(index));
        EXPECT_EQ(pose.cameraRadius, MaterialScene::Pose{}.cameraRadius);
        EXPECT_EQ(pose.cameraHeight, MaterialScene::Pose{}.cameraHeight);
        // Starting from the untouched scene each time shows that a frame's pose depends on its
        // index and not on the frames posed before it.
        SceneDescription expected = made;
        MaterialScene::apply(pose, expected);
        const SceneDescription& actual = turntable.poseFor(index);
        EXPECT_EQ(actual.camera.position, expected.camera.position);
        EXPECT_EQ(actual.ball.eulerAngles, expected.ball.eulerAngles);
    }
}

TEST(MaterialSceneFrameTest, WideFramesKeepTheVerticalViewAndSeeMoreAtTheSides) {
    TemporaryDirectory folder;
    const int side = 64;
    const fs::path base = tessary::testing::writeRGBA(folder / "w_BaseColor.png", side, side, tessary::testing::surfacePhoto(side, side, 3));
    const SceneDescription scene = MaterialScene::make(Maps{base, std::nullopt, std::nullopt, std::nullopt});

    // The call with one size must match the call with equal width and height byte for byte.
    const Image square = renderFrame(scene, 64, 2);
    const Image squareBySides = renderFrame(scene, 64, 64, 2);
    EXPECT_TRUE(std::ranges::equal(square.samples<std::uint8_t>(), squareBySides.samples<std::uint8_t>()));

    // The middle 64 columns of a 112 × 64 frame show what the square frame
    // shows; only the soft shadow's per-pixel jitter may differ.
    const Image wide = renderFrame(scene, 112, 64, 2);
    ASSERT_EQ(wide.width(), 112);
    ASSERT_EQ(wide.height(), 64);
    int close = 0;
    int total = 0;
    double differenceAtTheSides = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const Pixel a = pixelOf(square, x, y);
            // The extra 48 columns are split evenly, so column x of the square is column x + 24 of
            // the wide frame.
            const Pixel b = pixelOf(wide, x + 24, y);
            ++total;
            if (std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2) ++close;
            // Here the same column is used in both frames without the shift, so a wide frame that
            // merely began with the square picture would show almost no difference.
            differenceAtTheSides += std::abs(pixelOf(square, x, y).luminance() - pixelOf(wide, x, y).luminance());
        }
    // Of 4096 pixels, 4014 must agree to within 2 levels per channel, which leaves 82 for the
    // jitter in the shadow.
    EXPECT_GE(close, total * 98 / 100);
    // Without the wider view the left columns would repeat the square's.
    EXPECT_GT(differenceAtTheSides / total, 3.0);

    // Tall frames too, and empty sides give an empty frame.
    const Image tall = renderFrame(scene, 40, 72, 2);
    EXPECT_EQ(tall.width(), 40);
    EXPECT_EQ(tall.height(), 72);
    EXPECT_TRUE(renderFrame(scene, 0, 10, 2).empty());
}
