#pragma once

// Exposure brackets shot the way a camera shoots them: a scene's linear
// radiance (textured surfaces, not flat fills) scaled by each frame's
// exposure, given shot noise, clipped at the sensor's full well, encoded as
// sRGB through a camera's contrast curve and given read noise in 8-bit
// levels. Each frame sees the scene moved
// by whole pixels, as a hand-held camera would between shots.

#include "Foundation/Support/SRGB.h"
#include "ImageEngine/Core/Image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace tessary::testing {

// Radiance of a scene, larger than the frames by `margin` on every side so
// frames moved by up to `margin` pixels are all picture.
class SceneRadiance {
public:
    enum class Kind {
        // An interior: plaster walls lit from a window, a bookcase, a
        // floor of boards and a window (11% of the frame) onto a bright,
        // busy view, about 6 stops above the walls.
        roomWithWindow,
        // An outdoor view with little fine detail: a hazy sky, a calm sea
        // and a weathered cliff, all soft.
        seaCliff,
    };

    SceneRadiance(Kind kind, int width, int height, int margin = 24)
        : width_(width), height_(height), margin_(margin), full_(width + 2 * margin),
          radiance_(static_cast<std::size_t>(full_) * static_cast<std::size_t>(height + 2 * margin) * 3) {
        for (int y = 0; y < height + 2 * margin; ++y)
            for (int x = 0; x < full_; ++x) {
                const double u = static_cast<double>(x - margin) / width;
                const double v = static_cast<double>(y - margin) / height;
                float* p = radiance_.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(full_) + static_cast<std::size_t>(x)) * 3;
                double rgb[3];
                if (kind == Kind::roomWithWindow) room(x, y, u, v, rgb);
                else cliff(x, y, u, v, rgb);
                for (int c = 0; c < 3; ++c) p[c] = static_cast<float>(rgb[c]);
            }
    }

    // One frame: the scene times `gain`, its content moved by (dx, dy)
    // pixels (|dx|, |dy| ≤ margin), with read noise of `noise` levels (of
    // 255) and shot noise that grows with the light.
    Image shoot(double gain, int dx, int dy, double noise, std::uint32_t seed) const {
        Image image(width_, height_, 3);
        std::mt19937 random(seed);
        std::normal_distribution<double> normal(0.0, 1.0);
        for (int y = 0; y < height_; ++y) {
            auto row = image.row<std::uint8_t>(y);
            const int sy = std::clamp(y - dy + margin_, 0, height_ + 2 * margin_ - 1);
            for (int x = 0; x < width_; ++x) {
                const int sx = std::clamp(x - dx + margin_, 0, full_ - 1);
                const float* p = radiance_.data() + (static_cast<std::size_t>(sy) * static_cast<std::size_t>(full_) + static_cast<std::size_t>(sx)) * 3;
                for (int c = 0; c < 3; ++c) {
                    double linear = p[c] * gain;
                    // Shot noise: its variance is proportional to the light
                    // collected, about a quarter of the read noise at mid-grey.
                    if (noise > 0) linear += normal(random) * std::sqrt(std::max(linear, 0.0)) * noise * 0.0025;
                    double level = 255.0;
                    if (linear < 1.0) {
                        level = 255.0 * toneCurve(srgb::toEncoded(std::max(linear, 0.0)));
                        if (noise > 0) level += normal(random) * noise;
                        level = std::min(level, 254.0);
                    }
                    row[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] =
                        static_cast<std::uint8_t>(std::clamp(std::lround(level), 0L, 255L));
                }
            }
        }
        return image;
    }

private:
    // A camera's contrast curve over the sRGB encoding: deeper shadows and
    // brighter highlights than plain sRGB, mid-grey kept.
    static double toneCurve(double e) {
        const double a = std::pow(e, 1.4);
        return a / (a + std::pow(1.0 - e, 1.4));
    }

    // Smooth noise in -1…1 over a lattice of `scale` pixels.
    static double hashAt(int x, int y, std::uint32_t seed) {
        std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^ seed * 83492791u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return static_cast<double>(h & 0xFFFF) / 32767.5 - 1.0;
    }
    static double smooth(double x, double y, double scale, std::uint32_t seed) {
        const double fx = x / scale;
        const double fy = y / scale;
        const int ix = static_cast<int>(std::floor(fx));
        const int iy = static_cast<int>(std::floor(fy));
        const double tx = fx - ix;
        const double ty = fy - iy;
        const double sx = tx * tx * (3 - 2 * tx);
        const double sy = ty * ty * (3 - 2 * ty);
        const double top = hashAt(ix, iy, seed) * (1 - sx) + hashAt(ix + 1, iy, seed) * sx;
        const double bottom = hashAt(ix, iy + 1, seed) * (1 - sx) + hashAt(ix + 1, iy + 1, seed) * sx;
        return top * (1 - sy) + bottom * sy;
    }
    // Several octaves, the finer ones weaker: natural surfaces.
    static double fractal(double x, double y, double scale, std::uint32_t seed) {
        double sum = 0;
        double amplitude = 1;
        double total = 0;
        for (int octave = 0; octave < 4; ++octave, scale /= 2.3, amplitude *= 0.55) {
            if (scale < 1.5) break;
            sum += amplitude * smooth(x, y, scale, seed + static_cast<std::uint32_t>(octave));
            total += amplitude;
        }
        return sum / total;
    }

    void room(int x, int y, double u, double v, double* rgb) const {
        // Light falls from the window (upper right) across the room.
        const double distance = std::hypot(u - 0.72, (v - 0.3) * 0.7);
        const double light = 0.25 + 0.9 * std::exp(-distance * 2.2);
        double reflectance[3];
        const double plaster = 0.55 * (1.0 + 0.12 * fractal(x, y, 40, 1) + 0.05 * smooth(x, y, 2.5, 2));
        reflectance[0] = plaster * 1.02;
        reflectance[1] = plaster;
        reflectance[2] = plaster * 0.93;
        // Skirting rail and a picture frame on the wall.
        if (std::abs(v - 0.68) < 0.01) reflectance[0] = reflectance[1] = reflectance[2] = 0.8;
        const bool picture = u > 0.36 && u < 0.48 && v > 0.22 && v < 0.45;
        if (picture) {
            const bool border = u < 0.37 || u > 0.47 || v < 0.235 || v > 0.435;
            const double paint = 0.3 + 0.25 * fractal(x, y, 12, 3);
            reflectance[0] = border ? 0.12 : paint * 1.2;
            reflectance[1] = border ? 0.09 : paint;
            reflectance[2] = border ? 0.06 : paint * 0.7;
        }
        // Floor of boards along the rows: dark joints, grain along each board.
        if (v > 0.7) {
            const double board = std::fmod(y + 1000.0, 17.0);
            const int index = static_cast<int>(std::floor((y + 1000.0) / 17.0));
            const double grain = 0.35 + 0.08 * hashAt(index, 7, 4) + 0.06 * smooth(x * 0.25, y * 3.0, 6, 5 + static_cast<std::uint32_t>(index));
            const double wood = board < 1.5 ? 0.08 : grain;
            reflectance[0] = wood * 1.25;
            reflectance[1] = wood * 0.9;
            reflectance[2] = wood * 0.6;
        }
        // Bookcase on the left: shelves with rows of book spines.
        if (u > 0.04 && u < 0.3 && v > 0.12 && v < 0.74) {
            const double shelfY = std::fmod(y - 0.12 * height_ + 1000.0, 52.0);
            if (shelfY < 5) {
                reflectance[0] = reflectance[1] = reflectance[2] = shelfY < 2 ? 0.7 : 0.2;
            } else {
                const int shelf = static_cast<int>(std::floor((y - 0.12 * height_ + 1000.0) / 52.0));
                // Spines of varied widths and colours.
                int left = 0;
                int book = 0;
                for (; book < 200; ++book) {
                    const int w = 6 + static_cast<int>((hashAt(book, shelf, 6) + 1) * 5);
                    if (x < left + w) break;
                    left += w;
                }
                const double tone = 0.08 + 0.3 * (hashAt(book, shelf, 7) + 1);
                const bool gap = x - left < 1 || (shelfY > 44 - 6 * (hashAt(book, shelf, 8) + 1));
                for (int c = 0; c < 3; ++c) reflectance[c] = gap ? 0.03 : tone * (0.7 + 0.3 * (hashAt(book, shelf, 9 + static_cast<std::uint32_t>(c)) + 1) / 2);
            }
        }
        for (int c = 0; c < 3; ++c) rgb[c] = reflectance[c] * light * 0.7;
        // The window: a white frame with a cross of mullions around panes onto
        // a sunlit street (façades, trees, sky).
        const double left = 0.56;
        const double right = 0.89;
        const double top = 0.14;
        const double bottom = 0.47;
        if (u > left && u < right && v > top && v < bottom) {
            const double px = (u - left) * width_;
            const double py = (v - top) * height_;
            const double w = (right - left) * width_;
            const double h = (bottom - top) * height_;
            const bool frame = px < 7 || px > w - 7 || py < 7 || py > h - 7 || std::abs(px - w / 2) < 4 || std::abs(py - h / 2) < 4;
            if (frame) {
                for (int c = 0; c < 3; ++c) rgb[c] = 0.85 * 1.1;
            } else if (v < 0.25) {
                // Sky with soft cloud.
                const double cloud = 0.5 + 0.5 * fractal(x, y, 30, 10);
                rgb[0] = 22 + 10 * cloud;
                rgb[1] = 25 + 9 * cloud;
                rgb[2] = 32 + 4 * cloud;
            } else {
                // Façades with windows and trees: detail at every scale.
                const double facade = 14 + 6 * fractal(x, y, 18, 11);
                const bool opening = std::fmod(x + 1000.0, 23.0) < 9 && std::fmod(y + 1000.0, 19.0) < 8;
                const double tree = fractal(x, y, 10, 12);
                const double value = tree > 0.25 ? 4 + 5 * (tree - 0.25) : opening ? 3.5 : facade;
                rgb[0] = value * (tree > 0.25 ? 0.7 : 1.05);
                rgb[1] = value;
                rgb[2] = value * (tree > 0.25 ? 0.6 : 0.9);
            }
        }
    }

    void cliff(int x, int y, double u, double v, double* rgb) const {
        (void)u;
        // Horizon at 40% down; the cliff rises on the left.
        const double cliffEdge = 0.45 + 0.12 * std::sin(v * 5.0) + 0.03 * fractal(x * 0.3, y, 20, 20);
        if (u < cliffEdge && v > 0.15 + 0.2 * u) {
            // Weathered rock: soft strata and blotches, little fine detail.
            const double strata = 0.5 + 0.5 * std::sin((y + 8 * fractal(x, y, 60, 21)) * 0.09);
            const double rock = 0.16 * (1.0 + 0.3 * fractal(x, y, 45, 22) + 0.15 * strata + 0.04 * fractal(x, y, 6, 23));
            rgb[0] = rock * 1.1;
            rgb[1] = rock;
            rgb[2] = rock * 0.85;
        } else if (v < 0.4) {
            // Hazy sky, brightest near the horizon, with faint cloud.
            const double sky = 0.55 + 0.35 * v + 0.05 * fractal(x, y, 80, 24);
            rgb[0] = sky * 0.8;
            rgb[1] = sky * 0.9;
            rgb[2] = sky * 1.05;
        } else {
            // Calm sea: long soft swell, darker towards the viewer.
            const double swell = 0.5 + 0.5 * std::sin(y * 0.35 + 3 * fractal(x, y, 70, 25));
            const double sea = (0.16 - 0.06 * (v - 0.4)) * (1.0 + 0.12 * swell + 0.05 * fractal(x, y, 25, 26));
            rgb[0] = sea * 0.55;
            rgb[1] = sea * 0.85;
            rgb[2] = sea * 1.0;
        }
    }

    int width_;
    int height_;
    int margin_;
    int full_;
    std::vector<float> radiance_;
};

} // namespace tessary::testing
