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

// Smooth value noise, 0 … 1, features about `scale` pixels across; each
// stream is a different field.
inline double valueNoise(double x, double y, double scale, std::uint32_t stream) {
    const double fx = x / scale, fy = y / scale;
    const double ix = std::floor(fx), iy = std::floor(fy);
    const auto lattice = [&](double i, double j) {
        return hashUnit(static_cast<std::uint32_t>(static_cast<std::int64_t>(i) + 65536), static_cast<std::uint32_t>(static_cast<std::int64_t>(j) + 65536), stream);
    };
    const double u = fx - ix, v = fy - iy;
    const double su = u * u * (3 - 2 * u), sv = v * v * (3 - 2 * v);
    const double top = lattice(ix, iy) + (lattice(ix + 1, iy) - lattice(ix, iy)) * su;
    const double bottom = lattice(ix, iy + 1) + (lattice(ix + 1, iy + 1) - lattice(ix, iy + 1)) * su;
    return top + (bottom - top) * sv;
}

// A lens's softness: the colours and the coverage blurred alike by a
// Gaussian of `sigma` pixels, so that the coverage stays the share of each
// pixel the foreground fills.
inline void opticalBlur(Scene& s, double sigma) {
    const int reach = static_cast<int>(std::ceil(sigma * 3));
    std::vector<double> kernel(static_cast<std::size_t>(2 * reach + 1));
    double total = 0;
    for (int i = -reach; i <= reach; ++i) total += kernel[static_cast<std::size_t>(i + reach)] = std::exp(-0.5 * i * i / (sigma * sigma));
    for (double& k : kernel) k /= total;
    const auto pass = [&](bool across) {
        const int lines = across ? s.h : s.w, length = across ? s.w : s.h;
        std::vector<Colour> colour(static_cast<std::size_t>(length));
        std::vector<float> cover(static_cast<std::size_t>(length));
        for (int line = 0; line < lines; ++line) {
            const auto index = [&](int i) { return across ? static_cast<std::size_t>(line) * s.w + i : static_cast<std::size_t>(i) * s.w + line; };
            for (int i = 0; i < length; ++i) {
                Colour c{0, 0, 0};
                double f = 0;
                for (int k = -reach; k <= reach; ++k) {
                    const std::size_t j = index(std::clamp(i + k, 0, length - 1));
                    const double wk = kernel[static_cast<std::size_t>(k + reach)];
                    c.r += s.rgb[j].r * wk, c.g += s.rgb[j].g * wk, c.b += s.rgb[j].b * wk;
                    f += s.fg[j] * wk;
                }
                colour[static_cast<std::size_t>(i)] = c;
                cover[static_cast<std::size_t>(i)] = static_cast<float>(f);
            }
            for (int i = 0; i < length; ++i) s.rgb[index(i)] = colour[static_cast<std::size_t>(i)], s.fg[index(i)] = cover[static_cast<std::size_t>(i)];
        }
    };
    pass(true);
    pass(false);
}

// A tree: a crown whose lacy, ragged leaves leave gaps of sky 5 to 40 px
// across at 3000 px wide (`u` = width / 3000), on a trunk down to row
// `foot`. Marks the pixels it paints in `leaves` when given.
struct Crown {
    double cx, cy, radius;
};

inline void leafyCrown(Scene& s, Crown crown, int foot, double u, std::vector<std::uint8_t>* leaves = nullptr) {
    const int trunk = static_cast<int>(14 * u);
    for (int y = static_cast<int>(crown.cy - crown.radius * 1.5); y < foot; ++y)
        for (int x = static_cast<int>(crown.cx - crown.radius * 1.5); x < crown.cx + crown.radius * 1.5; ++x) {
            if (x < 0 || y < 0 || x >= s.w || y >= s.h) continue;
            const double d = std::hypot(x - crown.cx, (y - crown.cy) * 1.2) / crown.radius;
            const double density = 1.0 - d + 0.34 * (valueNoise(x, y, 70 * u, 11) - 0.5) + 0.26 * (valueNoise(x, y, 16 * u, 12) - 0.5) +
                                   0.22 * (valueNoise(x, y, 4 * u, 13) - 0.5);
            const bool hole = d > 0.25 && valueNoise(x, y, 22 * u, 14) > 0.78;
            if ((density > 0.22 && !hole) || (std::abs(x - crown.cx) < trunk && y > crown.cy)) {
                const double leaf = valueNoise(x, y, 2.5 * u, 15);
                s.paint(x, y, mix({0.06, 0.13, 0.04}, {0.22, 0.34, 0.13}, leaf), 1.0);
                if (leaves) (*leaves)[static_cast<std::size_t>(y) * s.w + x] = 1;
            }
        }
}

// Dark hedges with a ragged top from about `skyFoot` down, then from
// `groundAt` × the height the ground between `groundDark` and
// `groundLight`, behind whatever already covers the scene.
inline void paintHedgesAndGround(Scene& s, int skyFoot, double groundAt, Colour groundDark, Colour groundLight,
                                 double u) {
    const int w = s.w, h = s.h;
    for (int y = skyFoot - static_cast<int>(30 * u); y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double top = skyFoot - 24 * u * valueNoise(x, 0, 40 * u, 21);
            if (y < top || s.coverAt(x, y) > 0.5f) continue;
            const Colour c = y < h * groundAt ? mix({0.07, 0.14, 0.05}, {0.18, 0.28, 0.10}, valueNoise(x, y, 3 * u, 22))
                                              : mix(groundDark, groundLight, valueNoise(x, y, 2 * u, 23));
            s.paint(x, y, c, 1.0);
        }
}

// A listing photo's bright, clear blue sky, deeper towards the top, over a
// gabled tile roof with a chimney and two trees whose crowns end in lacy,
// ragged leaves with small holes of sky, a hedge and a lawn; drawn sharp,
// for opticalBlur to soften. Sizes scale with the width.
struct RoofAndTrees {
    Scene scene;
    int skyFoot;                // the hedge's top: sky above it only
    int ridge, ridgeLeft, ridgeRight; // the roof's ridge row and its ends
};

inline RoofAndTrees roofAndTrees(int w, int h) {
    const double u = w / 3000.0;
    RoofAndTrees r{Scene(w, h), h * 74 / 100, static_cast<int>(h * 0.40), static_cast<int>(w * 0.42), static_cast<int>(w * 0.64)};
    Scene& s = r.scene;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s.at(x, y) = mix({0.22, 0.42, 0.80}, {0.56, 0.70, 0.90}, std::min(1.0, static_cast<double>(y) / r.skyFoot));

    const int eaves = static_cast<int>(h * 0.60), left = static_cast<int>(w * 0.30), right = static_cast<int>(w * 0.76);
    const double slopeLeft = static_cast<double>(eaves - r.ridge) / (r.ridgeLeft - left);
    const double slopeRight = static_cast<double>(eaves - r.ridge) / (right - r.ridgeRight);
    const int chimneyLeft = static_cast<int>(w * 0.57), chimneyRight = static_cast<int>(w * 0.59), chimneyTop = static_cast<int>(h * 0.35);
    for (int y = chimneyTop; y < h; ++y)
        for (int x = left; x < right; ++x) {
            const double roofTop = x < r.ridgeLeft ? eaves - (x - left) * slopeLeft : x > r.ridgeRight ? r.ridge + (x - r.ridgeRight) * slopeRight : r.ridge;
            const bool chimney = x >= chimneyLeft && x < chimneyRight;
            if (y < roofTop && !(chimney && y < r.ridge + 20 * u)) continue;
            Colour c;
            if (chimney && y < r.ridge + 20 * u) c = ((y / static_cast<int>(6 * u + 1)) % 2 == 0) ? Colour{0.46, 0.26, 0.20} : Colour{0.38, 0.22, 0.17};
            else if (y < eaves) c = std::fmod(y - roofTop, 16 * u) < 3 * u ? Colour{0.16, 0.13, 0.12} : Colour{0.32, 0.26, 0.23};
            else {
                const bool window = x > left + 90 * u && x < right - 90 * u && std::fmod(x - left, 140 * u) > 60 * u && std::fmod(y, 180 * u) > 70 * u;
                c = window ? Colour{0.14, 0.15, 0.17} : Colour{0.82, 0.78, 0.70};
            }
            s.paint(x, y, mix(c, {0.5, 0.5, 0.5}, (valueNoise(x, y, 3 * u, 5) - 0.5) * 0.12), 1.0);
        }

    leafyCrown(s, {w * 0.13, h * 0.40, h * 0.21}, r.skyFoot, u);
    leafyCrown(s, {w * 0.88, h * 0.45, h * 0.18}, r.skyFoot, u);

    paintHedgesAndGround(s, r.skyFoot, 0.80, {0.20, 0.33, 0.11}, {0.30, 0.42, 0.16}, u);
    return r;
}

// A clear blue sky over a flat-roofed block of flats, its walls pale render
// or brick, a grid of dark windows whose outer columns end a little inside
// the walls' corners and whose top row sits just under the parapet; sky
// beside the block down to a street of low hedges. Drawn sharp, for
// opticalBlur to soften. Sizes scale with the width.
struct FacadeLook {
    bool brick = false;
    double margin = 26; // wall left beside the outer windows, pixels at 3000 wide
};

struct WindowedFacade {
    Scene scene;
    int skyFoot;             // the hedges' top: sky above it only
    int left, right, top;    // the block's walls and its parapet
};

inline WindowedFacade windowedFacade(int w, int h, const FacadeLook& look = {}) {
    const double u = w / 3000.0;
    const int windowW = static_cast<int>(92 * u), windowH = static_cast<int>(132 * u), gapX = static_cast<int>(104 * u), gapY = static_cast<int>(118 * u);
    const int columns = 6, rows = 4;
    const int gridW = columns * windowW + (columns - 1) * gapX;
    const int margin = static_cast<int>(look.margin * u);
    WindowedFacade f{Scene(w, h), h * 80 / 100, 0, 0, static_cast<int>(h * 0.22)};
    f.left = (w - gridW) / 2 - margin;
    f.right = f.left + gridW + 2 * margin;
    Scene& s = f.scene;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s.at(x, y) = mix({0.24, 0.44, 0.82}, {0.58, 0.72, 0.91}, std::min(1.0, static_cast<double>(y) / f.skyFoot));
    const int firstRow = f.top + static_cast<int>(44 * u);
    for (int y = f.top; y < h; ++y)
        for (int x = f.left; x < f.right; ++x) {
            Colour c = look.brick ? Colour{0.55, 0.31, 0.22} : Colour{0.86, 0.83, 0.77};
            if (look.brick) {
                // Courses of bricks in running bond, mortar joints paler.
                const double course = 7 * u, length = 22 * u;
                const int row = static_cast<int>((y - f.top) / course);
                const double along = std::fmod(x - f.left + (row % 2) * length * 0.5, length);
                const auto brickIndex = static_cast<std::uint32_t>((x - f.left + (row % 2) * length * 0.5) / length);
                if (std::fmod(y - f.top, course) < 1.2 * u || along < 1.2 * u) c = {0.70, 0.66, 0.60};
                else c = mix(c, {0.42, 0.22, 0.16}, hashUnit(brickIndex, static_cast<std::uint32_t>(row), 31) * 0.5);
            }
            if (y < f.top + static_cast<int>(14 * u)) c = mix(c, {0.35, 0.35, 0.36}, 0.5); // the parapet's coping
            const int gx = x - f.left - margin, gy = y - firstRow;
            if (gx >= 0 && gy >= 0 && gx < gridW) {
                const int inX = gx % (windowW + gapX), inY = gy % (windowH + gapY);
                if (gy / (windowH + gapY) < rows && inX < windowW && inY < windowH) {
                    const bool frame = inX < 5 * u || inX >= windowW - 5 * u || inY < 5 * u || inY >= windowH - 5 * u || std::abs(inX - windowW / 2) < 2 * u;
                    c = frame ? Colour{0.80, 0.80, 0.78} : mix({0.10, 0.12, 0.15}, {0.22, 0.25, 0.29}, static_cast<double>(inY) / windowH);
                }
            }
            s.paint(x, y, mix(c, {0.5, 0.5, 0.5}, (valueNoise(x, y, 3 * u, 5) - 0.5) * 0.10), 1.0);
        }
    paintHedgesAndGround(s, f.skyFoot, 0.86, {0.36, 0.35, 0.33}, {0.46, 0.45, 0.43}, u);
    return f;
}

// A tree in front of a pale house wall with a pale window, against the sky
// beside and above the wall: between the crown's leaves some gaps show the
// sky, others the wall or the window. Drawn sharp, for opticalBlur to
// soften. Sizes scale with the width.
struct WallLook {
    Colour skyTop, skyLow;
    Colour wall, glass;
};

struct CrownBeforeWall {
    Scene scene;
    std::vector<std::uint8_t> paleBetweenLeaves; // 1 where the wall or window shows between the crown's leaves, 3 px clear of them
};

inline CrownBeforeWall crownBeforeWall(int w, int h, const WallLook& look) {
    const double u = w / 3000.0;
    CrownBeforeWall c{Scene(w, h), std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, 0)};
    Scene& s = c.scene;
    const int skyFoot = h * 78 / 100, wallLeft = static_cast<int>(w * 0.35), wallTop = static_cast<int>(h * 0.42);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s.at(x, y) = mix(look.skyTop, look.skyLow, std::min(1.0, static_cast<double>(y) / skyFoot));
    std::vector<std::uint8_t> wall(static_cast<std::size_t>(w) * h, 0);
    for (int y = wallTop; y < h; ++y)
        for (int x = wallLeft; x < static_cast<int>(w * 0.95); ++x) {
            Colour p = y < wallTop + 12 * u ? Colour{0.30, 0.29, 0.28} : look.wall;
            const bool window = x >= w * 0.40 && x < w * 0.50 && y >= h * 0.50 && y < h * 0.66;
            if (window) {
                const double fx = x - w * 0.40, fy = y - h * 0.50;
                const bool frame = fx < 10 * u || fx >= w * 0.10 - 10 * u || fy < 10 * u || fy >= h * 0.16 - 10 * u || std::abs(fx - w * 0.05) < 4 * u;
                p = frame ? Colour{0.93, 0.93, 0.91} : look.glass;
            }
            s.paint(x, y, mix(p, {0.5, 0.5, 0.5}, (valueNoise(x, y, 3 * u, 5) - 0.5) * 0.08), 1.0);
            if (y >= wallTop + 12 * u) wall[static_cast<std::size_t>(y) * w + x] = 1;
        }
    std::vector<std::uint8_t> leaves(wall.size(), 0);
    const Crown crown{w * 0.40, h * 0.46, h * 0.22};
    leafyCrown(s, crown, skyFoot, u, &leaves);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto i = static_cast<std::size_t>(y) * w + x;
            if (wall[i] == 0 || std::hypot(x - crown.cx, (y - crown.cy) * 1.2) >= crown.radius) continue;
            // Clear of the leaves by three pixels, past what the lens mixes.
            bool clear = true;
            for (int dy = -3; dy <= 3 && clear; ++dy)
                for (int dx = -3; dx <= 3 && clear; ++dx)
                    clear = y + dy < 0 || y + dy >= h || x + dx < 0 || x + dx >= w || leaves[static_cast<std::size_t>(y + dy) * w + x + dx] == 0;
            c.paleBetweenLeaves[i] = clear ? 1 : 0;
        }
    for (int y = skyFoot - static_cast<int>(30 * u); y < h; ++y)
        for (int x = 0; x < wallLeft; ++x) {
            const double top = skyFoot - 24 * u * valueNoise(x, 0, 40 * u, 21);
            if (y < top || s.coverAt(x, y) > 0.5f) continue;
            s.paint(x, y, mix({0.07, 0.14, 0.05}, {0.18, 0.28, 0.10}, valueNoise(x, y, 3 * u, 22)), 1.0);
        }
    return c;
}

} // namespace tessary::sky_blend_scenes
