#pragma once

// Generated architecture photos for the straightener: a rectified scene
// (textured walls, windows, sky, street) drawn in world pixels, then
// photographed by a camera with a known roll and pitch (a homography
// K·R·K⁻¹), blurred and given sensor noise. Probes are the same camera's
// view of single world verticals on black, so a test can follow where a
// vertical of the scene goes through any correction.
//
// Header-only; needs OpenCV core and imgproc.

#include "ImageEngine/Core/Image.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <vector>

namespace tessary::scenes {

struct ArchitectureScene {
    enum class Kind { tower, brickStreet };
    Kind kind = Kind::tower;
    int width = 800;
    int height = 600;
    // Counter-clockwise as seen.
    double rollDegrees = 0;
    // Convergence of the verticals towards the top, as the straightener
    // counts it: a vertical at the frame's side leans by atan(k × W / H).
    double keystone = 0;
    // The tower, in fractions of the half-width from the frame's centre.
    double towerCentre = 0;
    double towerHalfWidth = 0.35;
    std::uint64_t seed = 1;
};

inline constexpr double sceneDegree = std::numbers::pi / 180.0;

inline Image imageFromMat(const cv::Mat& mat) {
    Image image = Image::uninitialized(mat.cols, mat.rows, mat.channels());
    for (int y = 0; y < mat.rows; ++y) std::memcpy(image.row<std::uint8_t>(y).data(), mat.ptr(y), image.bytesPerRow());
    return image;
}

// World pixels to photo pixels (centres on integers, as OpenCV counts). The
// world canvas is twice the frame each way, the frame's centre at its centre.
inline cv::Matx33d sceneCamera(const ArchitectureScene& scene) {
    const double f = 1.1 * scene.width;
    const double cx = scene.width / 2.0, cy = scene.height / 2.0;
    const cv::Matx33d k(f, 0, cx, 0, f, cy, 0, 0, 1);
    // A keystone k makes a vertical at offset d lean by d × tan(pitch) / f,
    // which the straightener counts as k × d / (H / 2).
    const double pitch = -std::atan(scene.keystone * 2 * f / scene.height);
    const double c = std::cos(pitch), s = std::sin(pitch);
    const cv::Matx33d tilt(1, 0, 0, 0, c, -s, 0, s, c);
    const double r = -scene.rollDegrees * sceneDegree;
    const cv::Matx33d roll(std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r), 0, 0, 0, 1);
    const cv::Matx33d fromCanvas(1, 0, -scene.width / 2.0, 0, 1, -scene.height / 2.0, 0, 0, 1);
    return k * roll * tilt * k.inv() * fromCanvas;
}

inline cv::Mat photographed(const ArchitectureScene& scene, const cv::Mat& world, int interpolation) {
    cv::Mat photo;
    cv::warpPerspective(world, photo, cv::Mat(sceneCamera(scene)), cv::Size(scene.width, scene.height), interpolation,
                        cv::BORDER_REPLICATE);
    return photo;
}

namespace detail {

// World x of a fraction of the half-width from the frame's centre.
inline double worldX(const ArchitectureScene& scene, double fraction) {
    return scene.width + fraction * scene.width / 2.0;
}

inline void grain(cv::Mat& canvas, cv::RNG& rng, double sigma) {
    cv::Mat noise(canvas.size(), CV_16SC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, sigma);
    cv::Mat wide;
    canvas.convertTo(wide, CV_16SC3);
    wide += noise;
    wide.convertTo(canvas, CV_8UC3);
}

inline void window(cv::Mat& canvas, cv::Rect r, cv::Scalar frame, cv::Scalar glass) {
    cv::rectangle(canvas, r, frame, cv::FILLED);
    cv::rectangle(canvas, {r.x + 4, r.y + 4, r.width - 8, r.height - 8}, glass, cv::FILLED);
    cv::line(canvas, {r.x + r.width / 2, r.y + 4}, {r.x + r.width / 2, r.y + r.height - 5}, frame, 3);
}

inline cv::Mat towerWorld(const ArchitectureScene& scene, cv::RNG& rng) {
    const int w = 2 * scene.width, h = 2 * scene.height;
    cv::Mat canvas(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y) {
        const double t = static_cast<double>(y) / h;
        canvas.row(y).setTo(cv::Scalar(215 - 60 * t, 190 - 30 * t, 160 + 20 * t)); // BGR sky, lighter low down
    }
    const int street = static_cast<int>(scene.height * 1.42);
    cv::rectangle(canvas, {0, street, w, h - street}, cv::Scalar(95, 98, 100), cv::FILLED);
    // Low neighbours either side, their roofs a horizontal distraction.
    cv::rectangle(canvas, {0, street - scene.height / 3, w, scene.height / 3}, cv::Scalar(120, 140, 160), cv::FILLED);
    const int left = static_cast<int>(worldX(scene, scene.towerCentre - scene.towerHalfWidth));
    const int right = static_cast<int>(worldX(scene, scene.towerCentre + scene.towerHalfWidth));
    cv::rectangle(canvas, {left, 0, right - left, street}, cv::Scalar(105, 128, 160), cv::FILLED); // sandstone
    const int columns = 3;
    const int windowWidth = (right - left) / (2 * columns + 1);
    for (int y = 40; y + 70 < street - 20; y += 95)
        for (int c = 0; c < columns; ++c)
            window(canvas, {left + windowWidth * (2 * c + 1), y, windowWidth, 70}, cv::Scalar(225, 228, 230), cv::Scalar(70, 60, 55));
    grain(canvas, rng, 10);
    return canvas;
}

inline cv::Mat brickWorld(const ArchitectureScene& scene, cv::RNG& rng) {
    // An overcast street: dark brick houses side by side, dim window frames.
    const int w = 2 * scene.width, h = 2 * scene.height;
    cv::Mat canvas(h, w, CV_8UC3, cv::Scalar(80, 84, 88));
    const int street = static_cast<int>(scene.height * 1.55);
    cv::rectangle(canvas, {0, 0, w, scene.height / 3}, cv::Scalar(150, 146, 140), cv::FILLED);
    cv::Mat mortar(h, w, CV_8UC3, cv::Scalar(88, 96, 104));
    int x = 0;
    int house = 0;
    while (x < w) {
        const int houseWidth = 170 + rng.uniform(0, 90);
        const cv::Scalar brick = house % 2 ? cv::Scalar(36, 44, 72) : cv::Scalar(40, 50, 82);
        for (int row = scene.height / 3, course = 0; row < street; row += 10, ++course) {
            const int shift = course % 2 ? 0 : 12;
            for (int bx = x - shift; bx < x + houseWidth; bx += 24) {
                const double vary = rng.uniform(-10, 10);
                const int from = std::max(bx, x), to = std::min(bx + 22, x + houseWidth);
                if (to > from) cv::rectangle(canvas, {from, row, to - from, 8}, brick + cv::Scalar(vary, vary, vary), cv::FILLED);
                if (to > from) cv::rectangle(canvas, {from, row + 8, to - from, 2}, cv::Scalar(70, 74, 78), cv::FILLED);
            }
        }
        // A downpipe between houses, and two columns of windows.
        cv::rectangle(canvas, {x, scene.height / 3, 6, street - scene.height / 3}, cv::Scalar(38, 38, 40), cv::FILLED);
        for (int wy = scene.height / 3 + 60; wy + 110 < street - 40; wy += 170)
            for (int c = 0; c < 2; ++c)
                window(canvas, {x + 30 + c * (houseWidth / 2), wy, houseWidth / 2 - 60, 110}, cv::Scalar(92, 96, 100),
                       cv::Scalar(44, 40, 38));
        x += houseWidth;
        ++house;
    }
    cv::rectangle(canvas, {0, street, w, h - street}, cv::Scalar(62, 64, 66), cv::FILLED);
    grain(canvas, rng, 5);
    return canvas;
}

} // namespace detail

// The photo: the world through the camera, then a lens's blur and noise.
inline Image scenePhoto(const ArchitectureScene& scene) {
    cv::RNG rng(scene.seed);
    const cv::Mat world = scene.kind == ArchitectureScene::Kind::tower ? detail::towerWorld(scene, rng) : detail::brickWorld(scene, rng);
    cv::Mat photo = photographed(scene, world, cv::INTER_LINEAR);
    cv::GaussianBlur(photo, photo, {0, 0}, 1.2);
    detail::grain(photo, rng, 3);
    return imageFromMat(photo);
}

// World x positions (as fractions of the half-width) of the scene's main verticals.
inline std::vector<double> sceneVerticals(const ArchitectureScene& scene) {
    if (scene.kind == ArchitectureScene::Kind::brickStreet) return {-0.7, -0.3, 0, 0.3, 0.7};
    const double c = scene.towerCentre, half = scene.towerHalfWidth;
    return {c - half, c - half / 2, c, c + half / 2, c + half};
}

// One vertical of the world, as the camera sees it, on black.
inline Image sceneProbe(const ArchitectureScene& scene, double fraction) {
    cv::Mat world(2 * scene.height, 2 * scene.width, CV_8UC1, cv::Scalar(0));
    const double x = detail::worldX(scene, fraction);
    cv::line(world, {static_cast<int>(std::lround(x * 16)), 0}, {static_cast<int>(std::lround(x * 16)), (world.rows - 1) * 16},
             cv::Scalar(255), 3, cv::LINE_AA, 4);
    return imageFromMat(photographed(scene, world, cv::INTER_LINEAR));
}

// The lean of the one bright line in a probe, in degrees from vertical,
// positive when its top is to the right: a least-squares fit of each row's
// centroid, over the rows where the line is fully inside the frame.
inline std::optional<double> probeLeanDegrees(const Image& probe) {
    double n = 0, sy = 0, sx = 0, syy = 0, sxy = 0;
    const int channels = probe.channels();
    for (int y = probe.height() / 10; y < probe.height() * 9 / 10; ++y) {
        const auto row = probe.row<std::uint8_t>(y);
        double total = 0, moment = 0;
        bool touches = false;
        for (int x = 0; x < probe.width(); ++x) {
            const double v = row[static_cast<std::size_t>(x) * static_cast<std::size_t>(channels)];
            if (v < 20) continue;
            if (x < 2 || x > probe.width() - 3) touches = true;
            total += v;
            moment += v * x;
        }
        if (touches || total < 200) continue;
        const double cx = moment / total;
        ++n, sy += y, sx += cx, syy += static_cast<double>(y) * y, sxy += y * cx;
    }
    if (n < probe.height() / 4.0) return std::nullopt;
    const double slope = (n * sxy - sy * sx) / (n * syy - sy * sy); // x change per row down
    return std::atan(-slope) / sceneDegree;
}

} // namespace tessary::scenes
