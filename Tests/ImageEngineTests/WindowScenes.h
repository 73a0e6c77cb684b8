#pragma once

// Daylight exteriors for the lit-window finder, 800 × 600 like its work
// image: a sky across the top (its rows are given with the scene),
// and below it either a house front with real window panes (among them
// brick fronts with mullioned, leaded windows seen from the street) or garden,
// palace and landscape details that look like panes to a darkness test
// (shadows in a dry meadow, a bench's slatted back, a low wall between
// piers, capped posts, a cornice's dentils, dappled shade, a hazy forest
// seen from the air). Every scene carries camera noise. Each scene lists
// the rectangles of its true panes, which alone may be lit.
//
// Header-only, over the sky tests' canvas (SkyScenes.h).

#include "SkyScenes.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tessary::window_scenes {

using sky_scenes::Canvas;
using sky_scenes::Colour;

struct Box {
    int x0, y0, x1, y1; // columns x0 … x1 − 1, rows y0 … y1 − 1
};

struct WindowScene {
    std::string name;
    Canvas canvas;
    std::vector<Box> panes; // the true window glass; empty where there is no house
    int skyRows = 0;        // rows 0 … skyRows − 1 are sky
};

inline constexpr int sceneWidth = 800;
inline constexpr int sceneHeight = 600;

// A small deterministic generator for noise and jitter.
class Jitter {
public:
    explicit Jitter(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    double uniform() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }
    double normal() {
        const double u = std::max(uniform(), 1e-12), v = uniform();
        return std::sqrt(-2 * std::log(u)) * std::cos(2 * 3.14159265358979 * v);
    }

private:
    std::uint64_t state_;
};

// Gaussian sensor noise of `sigma` levels on every channel.
inline void addNoise(Canvas& c, double sigma, std::uint64_t seed) {
    Jitter j(seed);
    for (std::size_t i = 0; i < c.rgba.size(); ++i) {
        if (i % 4 == 3) continue;
        const double v = c.rgba[i] + sigma * j.normal();
        c.rgba[i] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
}

inline Colour shade(Colour c, double d) { return {c.r + d, c.g + d, c.b + d}; }

// A textured area: each 3 × 3 cell one colour, varied by up to ±spread.
inline void mottle(Canvas& c, int x0, int y0, int x1, int y1, Colour base, double spread, std::uint64_t seed) {
    Jitter j(seed);
    for (int y = y0; y < y1; y += 3)
        for (int x = x0; x < x1; x += 3) c.rect(x, y, std::min(x + 3, x1), std::min(y + 3, y1), shade(base, (j.uniform() * 2 - 1) * spread));
}

// An irregular blob: an ellipse with a wavy outline.
inline void blob(Canvas& c, double cx, double cy, double rx, double ry, Colour colour, double phase) {
    for (int y = static_cast<int>(cy - ry * 1.3); y <= static_cast<int>(cy + ry * 1.3); ++y)
        for (int x = static_cast<int>(cx - rx * 1.3); x <= static_cast<int>(cx + rx * 1.3); ++x) {
            const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
            const double angle = std::atan2(dy, dx);
            const double edge = 1 + 0.18 * std::sin(3 * angle + phase) + 0.1 * std::sin(5 * angle + 2 * phase);
            if (dx * dx + dy * dy <= edge * edge) c.set(x, y, colour);
        }
}

inline constexpr Colour duskBlue{0.42, 0.58, 0.82};
inline constexpr Colour glass{0.13, 0.13, 0.14};

inline Canvas withSky(int skyRows) {
    Canvas c(sceneWidth, sceneHeight, duskBlue);
    for (int y = 0; y < skyRows; ++y) c.rect(0, y, sceneWidth, y + 1, shade(duskBlue, 0.12 * y / skyRows));
    return c;
}

// A dry summer meadow under the sky, no building anywhere: two shadowed
// hollows side by side read as dark, nearly colourless patches.
inline WindowScene meadow() {
    Canvas c = withSky(220);
    mottle(c, 0, 220, sceneWidth, sceneHeight, Colour{0.58, 0.53, 0.34}, 0.06, 11);
    blob(c, 300, 380, 26, 18, Colour{0.17, 0.16, 0.12}, 0.4);
    blob(c, 430, 384, 24, 19, Colour{0.16, 0.155, 0.12}, 1.7);
    addNoise(c, 2, 1);
    return {"DryMeadowWithTwoShadowedHollows", std::move(c), {}, 220};
}

// A garden bench against a dark shrub: the gaps of its slatted back, three
// bays by two rows, show the shade behind.
inline WindowScene bench() {
    Canvas c = withSky(200);
    mottle(c, 0, 200, sceneWidth, 330, Colour{0.50, 0.47, 0.40}, 0.05, 12); // gravel and a sunlit hedge top
    c.rect(0, 330, sceneWidth, sceneHeight, Colour{0.55, 0.50, 0.38});      // a sandy terrace
    constexpr Colour wood{0.66, 0.58, 0.46};
    const int left = 280, top = 300;
    c.rect(left, top, left + 190, top + 62, wood);
    for (int bay = 0; bay < 3; ++bay)
        for (int row = 0; row < 2; ++row) {
            const int x = left + 8 + bay * 61, y = top + 8 + row * 26;
            c.rect(x, y, x + 53, y + 18, Colour{0.14, 0.14, 0.12});
        }
    c.rect(left - 6, top + 62, left + 196, top + 76, wood); // the seat
    addNoise(c, 2, 2);
    return {"GardenBenchWithSlattedBack", std::move(c), {}, 200};
}

// A low garden wall: shaded stone between sunlit piers, bright coping on
// top, a sunlit hedge of dry leaves behind and gravel in front.
inline WindowScene gardenWall() {
    Canvas c = withSky(230);
    mottle(c, 0, 230, sceneWidth, 360, Colour{0.56, 0.50, 0.36}, 0.06, 13);
    c.rect(0, 424, sceneWidth, sceneHeight, Colour{0.62, 0.58, 0.50});
    constexpr Colour pier{0.78, 0.74, 0.66};
    c.rect(0, 360, sceneWidth, 372, Colour{0.92, 0.90, 0.85}); // coping
    c.rect(0, 372, sceneWidth, 424, pier);
    for (int x = 40; x + 110 < sceneWidth; x += 140) c.rect(x + 16, 376, x + 126, 420, Colour{0.24, 0.23, 0.21});
    addNoise(c, 2, 3);
    return {"LowGardenWallBetweenPiers", std::move(c), {}, 230};
}

// Stone posts along a drive, each with a dark weathered cap.
inline WindowScene posts() {
    Canvas c = withSky(240);
    mottle(c, 0, 240, sceneWidth, 340, Colour{0.55, 0.52, 0.42}, 0.05, 14);
    c.rect(0, 340, sceneWidth, sceneHeight, Colour{0.60, 0.56, 0.46});
    for (int x = 70; x + 30 < sceneWidth; x += 120) {
        c.rect(x, 300, x + 30, 430, Colour{0.80, 0.77, 0.70});
        c.rect(x - 2, 296, x + 32, 312, Colour{0.20, 0.20, 0.19});
    }
    addNoise(c, 2, 4);
    return {"StonePostsWithDarkCaps", std::move(c), {}, 240};
}

// A pale palace front: a cornice with a row of dark gaps between its dentils,
// a balustrade of dark gaps above it, and two rows of tall framed windows.
inline WindowScene palace() {
    Canvas c = withSky(120);
    constexpr Colour stone{0.86, 0.81, 0.70};
    c.rect(0, 120, sceneWidth, 560, stone);
    c.rect(0, 560, sceneWidth, sceneHeight, Colour{0.55, 0.52, 0.46});
    // Balustrade: balusters with dark gaps between them.
    c.rect(0, 132, sceneWidth, 138, Colour{0.92, 0.88, 0.80});
    for (int x = 10; x + 10 < sceneWidth; x += 22) c.rect(x + 8, 140, x + 20, 170, Colour{0.22, 0.21, 0.19});
    c.rect(0, 170, sceneWidth, 178, Colour{0.92, 0.88, 0.80});
    // Cornice: dentils over a shadowed band.
    for (int x = 6; x + 8 < sceneWidth; x += 18) c.rect(x + 8, 186, x + 18, 198, Colour{0.25, 0.24, 0.22});
    std::vector<Box> panes;
    for (int row = 0; row < 2; ++row)
        for (int k = 0; k < 6; ++k) {
            const int x = 60 + k * 122, y = 240 + row * 160;
            c.rect(x - 6, y - 6, x + 42, y + 96, Colour{0.95, 0.94, 0.90}); // frame
            c.rect(x, y, x + 36, y + 90, glass);
            panes.push_back({x, y, x + 36, y + 90});
        }
    addNoise(c, 2, 5);
    return {"PalaceWithCorniceAndWindows", std::move(c), std::move(panes), 120};
}

// A sunlit wall in the dappled shade of a tree: dark patches of leaf shadow.
inline WindowScene dappledWall() {
    Canvas c = withSky(160);
    c.rect(0, 160, sceneWidth, 540, Colour{0.80, 0.74, 0.62});
    c.rect(0, 540, sceneWidth, sceneHeight, Colour{0.50, 0.47, 0.40});
    Jitter j(6);
    for (int k = 0; k < 9; ++k)
        blob(c, 120 + k * 70 + 20 * j.uniform(), 300 + (k % 3) * 70 + 20 * j.uniform(), 20 + 6 * j.uniform(), 16 + 5 * j.uniform(),
             Colour{0.30, 0.28, 0.25}, k * 0.9);
    addNoise(c, 2, 6);
    return {"SunlitWallInDappledShade", std::move(c), {}, 160};
}

// A hazy forest seen from the air: grey-green crowns with dark gaps.
inline WindowScene aerialForest() {
    Canvas c = withSky(90);
    mottle(c, 0, 90, sceneWidth, sceneHeight, Colour{0.40, 0.42, 0.38}, 0.05, 17);
    Jitter j(7);
    for (int y = 130; y < 580; y += 46)
        for (int x = 20; x < 780; x += 52)
            if (j.uniform() < 0.5) blob(c, x + 10 * j.uniform(), y + 8 * j.uniform(), 9 + 3 * j.uniform(), 8 + 3 * j.uniform(),
                                        Colour{0.15, 0.16, 0.14}, 7 * j.uniform());
    addNoise(c, 2, 7);
    return {"AerialForestWithGaps", std::move(c), {}, 90};
}

// A brick house front: a 2 × 2 checker of brick and mortar tones, four
// windows with light frames 4 px wide around their dark glass.
inline WindowScene brickFacade() {
    Canvas c = withSky(150);
    c.checker(0, 150, sceneWidth, 540, Colour{0.52, 0.30, 0.22}, Colour{0.44, 0.25, 0.18});
    c.rect(0, 540, sceneWidth, sceneHeight, Colour{0.45, 0.44, 0.42});
    std::vector<Box> panes;
    for (int row = 0; row < 2; ++row)
        for (int k = 0; k < 4; ++k) {
            const int x = 110 + k * 170, y = 230 + row * 150;
            c.rect(x - 4, y - 4, x + 44, y + 74, Colour{0.88, 0.87, 0.84});
            c.rect(x, y, x + 40, y + 70, glass);
            panes.push_back({x, y, x + 40, y + 70});
        }
    addNoise(c, 2, 8);
    return {"BrickFacadeWithFramedWindows", std::move(c), std::move(panes), 150};
}

// A brick front with leaded windows in pale stone frames, seen from the
// street: brick courses with mortar lines and burnt bricks, the courses,
// heads and sills falling by `fall` pixels per column toward the far end,
// the uprights leaning by `lean`. Mullions (3 px) split each window into
// lights about 10 × 44 px of dark glass; with a transom (3 px) shorter upper
// lights above them reflect the sky. Leaded glazing crosses every light.
// Every light is a pane.
struct LeadedFront {
    std::string name;
    double fall = 0, lean = 0;
    std::vector<std::pair<int, int>> windows; // facade position (along, down) of each frame's corner
    int across = 2;                           // lights side by side
    bool upperLights = true;                  // a transom with lights above it
    std::uint64_t seed = 0;
};

inline WindowScene leadedFront(const LeadedFront& f) {
    Canvas c = withSky(90);
    constexpr int frame = 4, light = 10, mullion = 3, upper = 24, transom = 3, lower = 44;
    const int outerW = 2 * frame + f.across * light + (f.across - 1) * mullion;
    const int outerH = 2 * frame + (f.upperLights ? upper + transom : 0) + lower;
    const int rows = f.upperLights ? 2 : 1;
    // Facade coordinates of a photo pixel: u along the courses, v down the wall.
    const auto facade = [&](int x, int y) {
        const double u = x - f.lean * (y - 300);
        return std::pair{u, y - f.fall * (u - 400)};
    };
    Jitter bricks(f.seed);
    std::vector<Colour> brickColours(4096);
    for (Colour& b : brickColours) {
        const double burnt = bricks.uniform() < 0.15 ? -0.12 : 0.0;
        const double d = (bricks.uniform() * 2 - 1) * 0.06 + burnt;
        b = {0.34 + d + (bricks.uniform() - 0.5) * 0.04, 0.23 + d * 0.8, 0.18 + d * 0.7};
    }
    const auto perWindow = static_cast<std::size_t>(f.across * rows);
    std::vector<Box> panes(f.windows.size() * perWindow, Box{sceneWidth, sceneHeight, -1, -1});
    for (int y = 90; y < 540; ++y)
        for (int x = 0; x < sceneWidth; ++x) {
            const auto [u, v] = facade(x, y);
            const double course = std::floor(v / 3.0);
            const bool mortar = v - course * 3.0 >= 2.0 || std::fmod(u + (static_cast<int>(course) % 2) * 4.0 + 800.0, 8.0) >= 7.0;
            const auto index =
                static_cast<std::size_t>((static_cast<long long>(course) * 131 + static_cast<long long>(std::floor((u + 800.0) / 8.0))) & 4095);
            Colour colour = mortar ? Colour{0.36, 0.33, 0.29} : brickColours[index];
            for (std::size_t w = 0; w < f.windows.size(); ++w) {
                const double a = u - f.windows[w].first, b = v - f.windows[w].second;
                if (a < 0 || a >= outerW || b < 0 || b >= outerH) continue;
                colour = Colour{0.56, 0.53, 0.46}; // stone frame, mullions and transom
                const double ia = a - frame, ib = b - frame;
                const int column = static_cast<int>(std::floor(ia / (light + mullion)));
                const bool inLight = ia >= 0 && column < f.across && ia - column * (light + mullion) < light;
                const int row = !f.upperLights ? (ib >= 0 && ib < lower ? 0 : -1)
                                : ib >= 0 && ib < upper             ? 0
                                : ib >= upper + transom && ib < upper + transom + lower ? 1
                                                                                        : -1;
                if (!inLight || row < 0) break;
                const double lead = std::fmod(ia, 5.0) < 1.0 || std::fmod(ib, 5.0) < 1.0 ? 0.035 : 0.0;
                const bool reflecting = f.upperLights && row == 0;
                colour = reflecting ? shade(Colour{0.13, 0.14, 0.16}, lead - 0.04 * ib / upper) : shade(Colour{0.07, 0.075, 0.085}, lead);
                Box& box = panes[w * perWindow + static_cast<std::size_t>(row * f.across + column)];
                box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x + 1), std::max(box.y1, y + 1)};
                break;
            }
            c.set(x, y, colour);
        }
    c.rect(0, 540, sceneWidth, sceneHeight, Colour{0.42, 0.41, 0.40});
    addNoise(c, 3, f.seed);
    return {f.name, std::move(c), std::move(panes), 90};
}

// A street of brick houses seen at an angle (courses falling 0.2 px per
// column, uprights leaning 3°), two storeys of cross windows: two lower
// lights and two sky-reflecting upper lights each.
inline WindowScene brickStreetFacade() {
    LeadedFront f{"BrickStreetFrontWithCrossWindows", 0.2, 0.055, {}, 2, true, 21};
    for (int storey = 0; storey < 2; ++storey)
        for (int k = 0; k < 4; ++k) f.windows.emplace_back(90 + k * 160, 175 + storey * 175);
    return leadedFront(f);
}

// Almshouses seen nearly square on: one long row of three-light windows
// set closely, so that their lights stand in a dense row.
inline WindowScene leadedWindowRow() {
    LeadedFront f{"AlmshouseRowOfThreeLightWindows", 0.04, 0.02, {}, 3, false, 22};
    for (int k = 0; k < 8; ++k) f.windows.emplace_back(150 + k * 64, 260);
    return leadedFront(f);
}

} // namespace tessary::window_scenes
