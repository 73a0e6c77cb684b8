#pragma once

// Generated scenes with the statistics of real listing photos the sky
// analysis once got wrong: sensor noise, fine wave texture on water, haze,
// a sun and its glow, deep polarised blues, a sky seen in one corner only.
// Sizes are the analysis's own (800 on the long side), so nothing is
// resampled away.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "SkyScenes.h"

namespace tessary::sky_scenes::real {

// A repeatable value in [0, 1) for a pixel and a salt.
inline double hashUnit(std::int64_t x, std::int64_t y, std::uint32_t salt) {
    std::uint64_t v = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4Full ^
                      static_cast<std::uint64_t>(salt) * 0x165667B19E3779F9ull;
    v ^= v >> 31;
    v *= 0xBF58476D1CE4E5B9ull;
    v ^= v >> 29;
    return static_cast<double>(v >> 11) / 9007199254740992.0;
}

// A repeatable standard normal value.
inline double hashGauss(std::int64_t x, std::int64_t y, std::uint32_t salt) {
    const double u = std::max(hashUnit(x, y, salt), 1e-12), v = hashUnit(x, y, salt + 7919);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
}

inline Colour mix(Colour a, Colour b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
inline Colour shade(Colour c, double d) { return {c.r + d, c.g + d, c.b + d}; }

// Smooth value noise in about ±1, features `scale` pixels across.
inline double valueNoise(double x, double y, double scale, std::uint32_t salt) {
    const double fx = x / scale, fy = y / scale;
    const auto ix = static_cast<std::int64_t>(std::floor(fx)), iy = static_cast<std::int64_t>(std::floor(fy));
    const double tx = fx - static_cast<double>(ix), ty = fy - static_cast<double>(iy);
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const auto corner = [&](std::int64_t dx, std::int64_t dy) { return hashUnit(ix + dx, iy + dy, salt) * 2 - 1; };
    return (corner(0, 0) * (1 - sx) + corner(1, 0) * sx) * (1 - sy) + (corner(0, 1) * (1 - sx) + corner(1, 1) * sx) * sy;
}

// A float picture painted pixel by pixel, stored with a camera's noise.
class Photo {
public:
    Photo(int width, int height) : w(width), h(height), pixels(static_cast<std::size_t>(width) * height, Colour{0, 0, 0}) {}

    void paint(const std::function<Colour(int x, int y, Colour under)>& colour) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                Colour& c = pixels[static_cast<std::size_t>(y) * w + x];
                c = colour(x, y, c);
            }
    }

    // Bytes with Gaussian sensor noise of `sigma` (in 0…1 units) per channel.
    Canvas canvas(double sigma, std::uint32_t salt = 1) const {
        Canvas out(w, h, Colour{0, 0, 0});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Colour c = pixels[static_cast<std::size_t>(y) * w + x];
                out.set(x, y, {c.r + sigma * hashGauss(x, y, salt), c.g + sigma * hashGauss(x, y, salt + 1), c.b + sigma * hashGauss(x, y, salt + 2)});
            }
        return out;
    }

    int w, h;
    std::vector<Colour> pixels;
};

// Fine wind waves seen from the shore or the air: horizontal streaks a row
// or a few high, broken up along the row, `amplitude` in luminance.
inline double waves(int x, int y, double streakRows, double amplitude, std::uint32_t salt) {
    const auto streak = static_cast<std::int64_t>(std::floor(y / std::max(1.0, streakRows)));
    const double length = 24 + 90 * hashUnit(streak, 0, salt);
    const double along = std::sin(x / length * 6.283185307179586 + 6.283185307179586 * hashUnit(streak, 1, salt));
    return amplitude * (0.8 * hashGauss(streak, 2, salt) + 0.6 * along);
}

// A hazy dawn over the sea: a pale sky, a band of far hills on the horizon,
// and low-saturation blue-grey water with fine wave streaks getting coarser
// towards the camera.
inline Canvas hazyDawnSea(int w, int h) {
    Photo p(w, h);
    const double sea = h * 0.47;
    const Colour skyTop{0.70, 0.72, 0.77}, skyLow{0.86, 0.83, 0.80};
    const Colour hillTop{0.60, 0.62, 0.67}, hillFoot{0.66, 0.67, 0.70};
    const Colour seaFar{0.74, 0.75, 0.77}, seaNear{0.50, 0.54, 0.58};
    p.paint([&](int x, int y, Colour) {
        const double ridge = h * (0.405 + 0.018 * std::sin(x * 0.011 + 0.5) + 0.008 * std::sin(x * 0.037 + 1.3));
        if (y < sea) {
            const Colour air = mix(skyTop, skyLow, std::clamp(y / ridge, 0.0, 1.0));
            const Colour hill = shade(mix(hillTop, hillFoot, std::clamp((y - ridge) / (sea - ridge), 0.0, 1.0)),
                                      0.012 * valueNoise(x, y, 3, 11));
            return mix(air, hill, std::clamp((y + 0.5 - ridge) / 2.5 + 0.5, 0.0, 1.0));
        }
        const double t = (y - sea) / (h - sea);
        return shade(mix(seaFar, seaNear, t), waves(x, y, 1 + 4 * t, 0.006 + 0.03 * t, 21));
    });
    return p.canvas(0.003);
}

// An aerial view with no sky at all: hazy sea over the top third, paler
// towards the top, a slanting beach strip, and textured land (woods,
// roofs) below.
inline Canvas aerialHazySea(int w, int h) {
    Photo p(w, h);
    const Colour hazeTop{0.95, 0.945, 0.95}, seaLow{0.66, 0.69, 0.71};
    const Colour sand{0.80, 0.76, 0.66}, wood{0.20, 0.27, 0.18}, town{0.55, 0.50, 0.46};
    p.paint([&](int x, int y, Colour) {
        const double coast = h * (0.30 - 0.10 * x / w) + 4 * std::sin(x * 0.05);
        if (y < coast) {
            const double t = y / coast;
            return shade(mix(hazeTop, seaLow, t * t), waves(x, y, 1 + t, 0.0015 + 0.01 * t, 31));
        }
        if (y < coast + h * 0.03) return shade(sand, 0.02 * valueNoise(x, y, 2, 33));
        const double patch = valueNoise(x, y, 40, 35);
        const Colour ground = patch > 0.3 ? town : wood;
        return shade(ground, 0.08 * valueNoise(x, y, 1.5, 37) + 0.04 * valueNoise(x, y, 6, 39));
    });
    return p.canvas(0.002);
}

// A sunset over the sea: a dusky mauve sky warming to saturated orange at
// the horizon, the sun low in it with a bright glow, and dark water with the
// sky's colour and a broken column of the sun's reflection.
inline Canvas sunsetOverSea(int w, int h) {
    Photo p(w, h);
    const double horizon = h * 0.55, sunX = w * 0.62, sunY = h * 0.47, sunR = w * 0.022;
    const Colour top{0.56, 0.52, 0.58}, middle{0.86, 0.74, 0.70}, low{0.96, 0.62, 0.34}, glow{1.0, 0.90, 0.74}, sun{1.0, 0.97, 0.88};
    p.paint([&](int x, int y, Colour) {
        if (y < horizon) {
            const double t = y / horizon;
            Colour c = t < 0.5 ? mix(top, middle, t / 0.5) : mix(middle, low, (t - 0.5) / 0.5);
            const double d2 = ((x - sunX) * (x - sunX) + (y - sunY) * (y - sunY)) / (w * 0.08 * w * 0.08);
            c = mix(c, glow, std::exp(-d2 / 2) * 0.85);
            if (d2 * (w * 0.08 * w * 0.08) < sunR * sunR) c = sun;
            return c;
        }
        const double t = (y - horizon) / (h - horizon);
        Colour water = mix(Colour{0.62, 0.40, 0.28}, Colour{0.16, 0.11, 0.13}, std::sqrt(t));
        const double reach = w * (0.02 + 0.05 * t);
        const double wave = waves(x, y, 1 + 3 * t, 0.01 + 0.03 * t, 41);
        if (std::fabs(x - sunX) < reach && wave > 0.004) water = mix(water, Colour{1.0, 0.84, 0.58}, 0.8);
        return shade(water, wave);
    });
    return p.canvas(0.003);
}

// A deep, polarised blue sky over a stone building with a tower, dark
// windows and a lawn.
inline Canvas deepBlueOverBuilding(int w, int h) {
    Photo p(w, h);
    const Colour zenith{0.04, 0.05, 0.35}, low{0.10, 0.16, 0.52}, stone{0.70, 0.62, 0.50}, glass{0.14, 0.15, 0.18};
    const double roofline = h * 0.42, towerTop = h * 0.2, ground = h * 0.85;
    p.paint([&](int x, int y, Colour) {
        const bool tower = x > w * 0.44 && x < w * 0.56;
        if (y < (tower ? towerTop : roofline)) return mix(zenith, low, y / roofline);
        if (y >= ground) return shade(Colour{0.22, 0.38, 0.12}, 0.06 * valueNoise(x, y, 1.5, 51));
        const int col = static_cast<int>(x / (w * 0.05)), row = static_cast<int>((y - roofline) / (h * 0.09));
        const double cx = x - (col + 0.5) * w * 0.05, cy = y - roofline - (row + 0.5) * h * 0.09;
        if (y > roofline && std::fabs(cx) < w * 0.012 && std::fabs(cy) < h * 0.025) return glass;
        return shade(stone, 0.025 * valueNoise(x, y, 2, 53));
    });
    return p.canvas(0.004);
}

// A hotel photographed from its lawn: a pale facade with a grid of windows
// fills the frame but for a triangle of pale blue sky in the top left
// corner, crossed by a few branches; shrubs at the left, lawn at the foot.
inline Canvas cornerSkyHotel(int w, int h) {
    Photo p(w, h);
    const Colour skyTop{0.64, 0.74, 0.83}, skyLow{0.70, 0.78, 0.86}, facade{0.76, 0.77, 0.76}, glass{0.22, 0.24, 0.27};
    const Colour leaves{0.16, 0.24, 0.10}, lawnGreen{0.28, 0.40, 0.15};
    p.paint([&](int x, int y, Colour) {
        const double edge = w * 0.18 + y * 0.35; // the facade's slanting left edge
        if (y >= h * 0.9) return shade(lawnGreen, 0.07 * valueNoise(x, y, 1.5, 61));
        if (x < w * 0.2 && y > h * 0.5) return shade(leaves, 0.09 * valueNoise(x, y, 1.5, 63));
        if (x < edge && y < h * 0.5) {
            // Thin dark branches reaching in from the top left.
            const double branch = std::fabs(y - (h * 0.08 + x * 0.25 + 6 * std::sin(x * 0.08)));
            if (branch < 1.5 || std::fabs(x - (w * 0.05 + y * 0.2)) < 1.2) return Colour{0.12, 0.11, 0.10};
            return mix(skyTop, skyLow, y / (h * 0.5));
        }
        const double cellW = w * 0.07, cellH = h * 0.1;
        const double cx = std::fmod(x - edge + cellW * 4, cellW), cy = std::fmod(y + cellH * 0.3, cellH);
        if (cx > cellW * 0.3 && cx < cellW * 0.75 && cy > cellH * 0.25 && cy < cellH * 0.8) return glass;
        return shade(facade, 0.02 * valueNoise(x, y, 2, 65) - 0.04 * (cy < cellH * 0.12 ? 1 : 0));
    });
    return p.canvas(0.004);
}

} // namespace tessary::sky_scenes::real
