#pragma once

// Full-size scenes for the blend tests, four times the analysis size so
// that the carry from the analysis planes to the photo shows, with a
// camera's grain on every pixel and the foreground coverage kept beside the
// picture.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Core/PixelImage.h"

namespace tessary::sky_blend_scenes {

struct Colour {
    double r, g, b;
};

inline Colour mix(Colour a, Colour b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Repeatable hash of a pixel and a stream, 0 … 1.
inline double hashUnit(std::uint32_t x, std::uint32_t y, std::uint32_t stream) {
    std::uint32_t v = x * 73856093u ^ y * 19349663u ^ stream * 83492791u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    v ^= v >> 15;
    v *= 0x27d4eb2du;
    v ^= v >> 16;
    return (static_cast<double>(v) + 0.5) / 4294967296.0;
}

// Gaussian grain of unit deviation (Box–Muller on two hashed streams).
inline double gaussian(int x, int y, std::uint32_t stream) {
    const double u = hashUnit(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), stream * 2u);
    const double v = hashUnit(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), stream * 2u + 1u);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
}

// A photo under construction: linear colours per pixel and the share of each
// pixel covered by the foreground (0 = sky).
struct Scene {
    Scene(int width, int height) : w(width), h(height), rgb(static_cast<std::size_t>(width) * height), fg(rgb.size(), 0.0f) {}

    Colour& at(int x, int y) { return rgb[static_cast<std::size_t>(y) * w + x]; }
    float& cover(int x, int y) { return fg[static_cast<std::size_t>(y) * w + x]; }
    float coverAt(int x, int y) const { return fg[static_cast<std::size_t>(y) * w + x]; }

    // Paints `c` over the pixel with coverage `a` and records it as foreground.
    void paint(int x, int y, Colour c, double a) {
        if (x < 0 || y < 0 || x >= w || y >= h || !(a > 0.0)) return;
        a = std::min(a, 1.0);
        at(x, y) = mix(at(x, y), c, a);
        float& f = cover(x, y);
        f = static_cast<float>(f + (1.0 - f) * a);
    }

    // The 8-bit photo, with a camera's grain of `sigma` levels added.
    Image image(double sigma) const {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h * 4, 255);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Colour c = rgb[static_cast<std::size_t>(y) * w + x];
                const double shared = gaussian(x, y, 7) * sigma * 0.6;
                const double v[3] = {c.r, c.g, c.b};
                for (int ch = 0; ch < 3; ++ch) {
                    const double level = v[ch] * 255.0 + shared + gaussian(x, y, static_cast<std::uint32_t>(ch)) * sigma * 0.8;
                    bytes[(static_cast<std::size_t>(y) * w + x) * 4 + static_cast<std::size_t>(ch)] =
                        static_cast<std::uint8_t>(std::lround(std::clamp(level, 0.0, 255.0)));
                }
            }
        return *PixelImage(w, h, bytes).toImage();
    }

    int w, h;
    std::vector<Colour> rgb;
    std::vector<float> fg;
};

// Smooth value noise for the blotches of weathered concrete, 0 … 1.
inline double blotch(double x, double y) {
    const double fx = std::floor(x), fy = std::floor(y);
    const auto lattice = [](double i, double j) {
        return hashUnit(static_cast<std::uint32_t>(static_cast<std::int64_t>(i) + 4096), static_cast<std::uint32_t>(static_cast<std::int64_t>(j) + 4096), 99);
    };
    const double u = x - fx, v = y - fy;
    const double su = u * u * (3 - 2 * u), sv = v * v * (3 - 2 * v);
    const double top = lattice(fx, fy) + (lattice(fx + 1, fy) - lattice(fx, fy)) * su;
    const double bottom = lattice(fx, fy + 1) + (lattice(fx + 1, fy + 1) - lattice(fx, fy + 1)) * su;
    return top + (bottom - top) * sv;
}

// An overcast sky over a pale concrete tower as bright as the sky and of
// nearly its hue. Its windows are dark ribbons running the tower's whole
// width, cut into panels by dark joints: one dark lattice, not separate
// windows, whose panels are sky-coloured pockets. The lattice runs off the
// bottom of the frame; low dark buildings stand either side.
struct TowerLook {
    double right = 1.0;      // the tower's right side, a share of the width (1 = the frame's edge)
    double cellWide = 0.025; // a panel with its joint, shares of the width and height
    double cellTall = 0.03;
    double ribbon = 0.3;     // share of a storey taken by the window ribbon
    double cool = -0.01;     // blue added to the concrete (towards the sky's hue)
};

struct TowerScene {
    Scene scene;
    int left, top, right;
};

inline TowerScene concreteTower(int w, int h, const TowerLook& look = {}) {
    TowerScene t{Scene(w, h), w * 30 / 100, h * 9 / 100, static_cast<int>(w * look.right)};
    Scene& s = t.scene;
    const int block = h * 80 / 100;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s.at(x, y) = mix({0.76, 0.775, 0.795}, {0.835, 0.845, 0.855}, std::min(1.0, static_cast<double>(y) / block));
    const double cellW = w * look.cellWide, cellH = h * look.cellTall;
    for (int y = t.top; y < h; ++y)
        for (int x = t.left; x < t.right; ++x) {
            const double stain = (blotch(x / (w * 0.05), y / (h * 0.05)) - 0.5) * 0.025;
            Colour c{0.795 + stain, 0.79 + stain, 0.775 + stain + look.cool};
            const double gx = (x - t.left) / cellW, gy = (y - t.top) / cellH;
            const double fx = gx - std::floor(gx), fy = gy - std::floor(gy);
            if (fy >= 0.5 && fy < 0.5 + look.ribbon) c = mix({0.34, 0.37, 0.41}, {0.17, 0.19, 0.22}, std::min(1.0, (fy - 0.5) / (look.ribbon * 0.6)));
            else if (fx < 0.08) c = {0.24, 0.25, 0.26};
            s.paint(x, y, c, 1.0);
        }
    for (int y = block; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x < t.left || x >= t.right) s.paint(x, y, ((x / 6 + y / 6) % 2 == 0) ? Colour{0.30, 0.26, 0.23} : Colour{0.17, 0.15, 0.14}, 1.0);
    return t;
}

// A clear evening sky over dark land, and a low sun whose warm, saturated
// glow spreads into it: the analysis keeps the glow, so the new sky and the
// kept glow meet along a smooth curve through smooth sky.
struct GlowScene {
    Scene scene;
    double cx, cy; // the sun's centre
    int horizon;
};

inline GlowScene sunGlow(int w, int h) {
    GlowScene g{Scene(w, h), w * 0.6, h * 0.5, h * 72 / 100};
    Scene& s = g.scene;
    const double radius = h * 0.2;
    for (int y = 0; y < g.horizon; ++y)
        for (int x = 0; x < w; ++x) {
            const Colour sky = mix({0.26, 0.45, 0.80}, {0.58, 0.70, 0.88}, static_cast<double>(y) / g.horizon);
            const double d = std::hypot(x + 0.5 - g.cx, y + 0.5 - g.cy);
            const double glow = std::exp(-(d / radius) * (d / radius));
            Colour c = mix(sky, {1.0, 0.80, 0.52}, glow * 0.97);
            if (d < h * 0.02) c = {1.0, 0.97, 0.9};
            s.at(x, y) = c;
        }
    for (int y = g.horizon; y < h; ++y)
        for (int x = 0; x < w; ++x) s.paint(x, y, ((x / 5 + y / 5) % 2 == 0) ? Colour{0.20, 0.17, 0.14} : Colour{0.10, 0.09, 0.08}, 1.0);
    return g;
}

} // namespace tessary::sky_blend_scenes
