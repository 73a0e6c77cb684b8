// The straightener on generated photos whose true roll and keystone are
// known: the outcome is judged by where the scene's own verticals end up.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Photo/ArchitecturalStraightener.h"
#include "TestSupport/ArchitectureScenes.h"

using namespace tessary;
using tessary::scenes::ArchitectureScene;

namespace {

// The repository's sample facade (scripts/make-samples): a sky gradient, a
// wall, and a grid of 6-pixel lines over the whole frame, every one exactly
// horizontal or vertical.
Image sampleFacade() {
    cv::Mat canvas(1200, 1800, CV_8UC3);
    for (int y = 0; y < canvas.rows; ++y) {
        const double t = std::min(y / 219.0, 1.0);
        canvas.row(y).setTo(cv::Scalar(176 + 16 * t, 143 + 65 * t, 111 + 105 * t)); // BGR
    }
    cv::rectangle(canvas, {300, 450, 1200, 750}, cv::Scalar(0x70, 0x90, 0xb0), cv::FILLED);
    const cv::Scalar line(0x40, 0x50, 0x70);
    for (int x = 0; x < canvas.cols; x += 150) cv::rectangle(canvas, {x, 0, 6, canvas.rows}, line, cv::FILLED);
    for (int y = 75; y < canvas.rows; y += 125) cv::rectangle(canvas, {0, y, canvas.cols, 6}, line, cv::FILLED);
    return scenes::imageFromMat(canvas);
}

// A keystone that makes a tower of the given half-width converge by
// `degrees` in all (each side leaning half of it).
double keystoneForConvergence(const ArchitectureScene& scene, double degrees) {
    const double sideOffset = scene.towerHalfWidth * scene.width / 2;
    return std::tan(degrees / 2 * scenes::sceneDegree) * (scene.height / 2.0) / sideOffset;
}

ArchitectureScene tower(double rollDegrees, double convergenceDegrees, double centre = 0) {
    ArchitectureScene scene{.rollDegrees = rollDegrees, .towerCentre = centre};
    scene.keystone = keystoneForConvergence(scene, convergenceDegrees);
    return scene;
}

std::vector<std::uint8_t> bytesOf(const Image& image) {
    const auto s = image.samples<std::uint8_t>();
    return {s.begin(), s.end()};
}

enum class Outcome {
    untouched,        // nothing corrected, the photo given back as it was
    allVertical,      // every vertical of the scene within 0.3° after
    noWorse,          // the keystone refused: no vertical leaning more than before
};

struct Case {
    std::string name;
    std::variant<Image, ArchitectureScene> photo;
    Outcome outcome;
};

} // namespace

TEST(StraightenerSceneTest, VerticalsEndUpVerticalOrThePhotoIsLeftAlone) {
    constexpr double tolerance = 0.3;
    Case cases[] = {
        {"level sample facade", sampleFacade(), Outcome::untouched},
        {"tower leaning 0.5 degree, keystone beyond the limit", [] {
             ArchitectureScene s = tower(0.5, 0);
             s.keystone = 0.3;
             return s;
         }(), Outcome::noWorse},
        {"tower converging 1 degree", tower(0, 1), Outcome::allVertical},
        {"tower converging 1 degree, rolled 2", tower(2, 1, -0.2), Outcome::allVertical},
        {"tower converging 24 degrees", [] {
             ArchitectureScene s{.towerHalfWidth = 0.6};
             s.keystone = keystoneForConvergence(s, 24);
             return s;
         }(), Outcome::untouched},
    };
    const ArchitecturalStraightener straightener;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image photo = std::holds_alternative<Image>(c.photo) ? std::get<Image>(c.photo) : scenes::scenePhoto(std::get<ArchitectureScene>(c.photo));
        const auto measured = straightener.measure(photo);
        const auto& p = measured.parameters;
        const std::string found = fmt::format("roll {:.3f}°, keystone {:.4f}, {} lines", p.rotationAngleRadians / scenes::sceneDegree,
                                              p.verticalKeystoneCorrection, p.linesDetected);
        if (c.outcome == Outcome::untouched) {
            EXPECT_TRUE(p.isIdentity()) << found;
            EXPECT_GT(p.linesDetected, 0) << "lines were there to see";
            EXPECT_EQ(bytesOf(straightener.straighten(photo, p)), bytesOf(photo));
            continue;
        }
        const auto& scene = std::get<ArchitectureScene>(c.photo);
        const auto verticals = scenes::sceneVerticals(scene);
        for (std::size_t i = 0; i < verticals.size(); ++i) {
            const Image probe = scenes::sceneProbe(scene, verticals[i]);
            const auto before = scenes::probeLeanDegrees(probe);
            const auto after = scenes::probeLeanDegrees(straightener.straighten(probe, p));
            ASSERT_TRUE(before && after) << "vertical " << verticals[i];
            const std::string where = fmt::format("vertical at {}: {:.2f}° before, {:.2f}° after; found {}", verticals[i], *before, *after, found);
            if (c.outcome == Outcome::allVertical) {
                EXPECT_LE(std::abs(*after), tolerance) << where;
            } else {
                EXPECT_LE(std::abs(*after), std::abs(*before) + 0.05) << where;
            }
        }
        if (c.outcome == Outcome::noWorse) {
            EXPECT_TRUE(measured.refusedKeystone.has_value()) << found;
        }
    }
}

// Dark brick under an overcast sky: in linear light no edge passes the
// gradient threshold; the window frames and joints are its verticals.
TEST(StraightenerSceneTest, ADarkBrickStreetIsStraightened) {
    const ArchitectureScene street{.kind = ArchitectureScene::Kind::brickStreet, .rollDegrees = 1.5, .keystone = 0.06, .seed = 5};
    const ArchitecturalStraightener straightener;
    const auto p = straightener.analyze(scenes::scenePhoto(street));
    EXPECT_GT(p.linesDetected, 2);
    for (const double fraction : scenes::sceneVerticals(street)) {
        const auto after = scenes::probeLeanDegrees(straightener.straighten(scenes::sceneProbe(street, fraction), p));
        ASSERT_TRUE(after);
        EXPECT_LE(std::abs(*after), 0.3) << fraction;
    }
}

TEST(StraightenerSceneTest, ProbesShowTheCamerasRollAndKeystone) {
    // The fixture itself: a counter-clockwise roll leans every vertical's top
    // to the left alike, a keystone leans them together by about
    // atan(k × offset / (H / 2)).
    ArchitectureScene scene{.rollDegrees = 2, .keystone = 0.1};
    for (const double fraction : {-0.6, 0.0, 0.6}) {
        const auto lean = scenes::probeLeanDegrees(scenes::sceneProbe(scene, fraction));
        ASSERT_TRUE(lean);
        const double offset = fraction * scene.width / 2;
        const double keystoneLean = -std::atan(scene.keystone * offset / (scene.height / 2.0)) / scenes::sceneDegree;
        EXPECT_NEAR(*lean, -scene.rollDegrees + keystoneLean, 0.4) << fraction;
    }
}
