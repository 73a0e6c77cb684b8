#pragma once

// Small generated exterior scenes for the sky tests: a canvas of RGBA bytes
// painted with flat colours, checker textures and shapes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Core/PixelImage.h"
#include "ImageEngine/Photo/SkyDetector.h"

namespace tessary::sky_scenes {

struct Colour {
    double r, g, b;
};

inline std::uint8_t toByte(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

class Canvas {
public:
    Canvas(int width, int height, Colour fill) : w(width), h(height), rgba(static_cast<std::size_t>(width) * height * 4, 255) {
        rect(0, 0, width, height, fill);
    }

    void set(int x, int y, Colour c) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
        p[0] = toByte(c.r);
        p[1] = toByte(c.g);
        p[2] = toByte(c.b);
    }
    // Columns x0 … x1 − 1, rows y0 … y1 − 1.
    void rect(int x0, int y0, int x1, int y1, Colour c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) set(x, y, c);
    }
    // A 2 × 2 checker of two colours: strong texture, like foliage or brick.
    void checker(int x0, int y0, int x1, int y1, Colour a, Colour b) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) set(x, y, ((x / 2 + y / 2) % 2 == 0) ? a : b);
    }
    void ellipse(double cx, double cy, double rx, double ry, Colour c) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
                if (dx * dx + dy * dy <= 1.0) set(x, y, c);
            }
    }

    PixelImage pixels() const { return PixelImage(w, h, rgba); }
    Image image() const { return *pixels().toImage(); }

    int w, h;
    std::vector<std::uint8_t> rgba;
};

inline constexpr Colour overcast{0.79, 0.80, 0.81};
inline constexpr Colour blueSky{0.35, 0.55, 0.85};
inline constexpr Colour houseWall{0.30, 0.22, 0.18};
inline constexpr Colour roof{0.12, 0.10, 0.10};
inline constexpr Colour lawn{0.15, 0.30, 0.10};
inline constexpr Colour leafDark{0.06, 0.16, 0.05};
inline constexpr Colour leafLight{0.18, 0.33, 0.12};

// Even grey-white sky over the top third, a dark house and lawn below.
inline Canvas overcastHouse(int w, int h) {
    Canvas c(w, h, houseWall);
    c.rect(0, 0, w, h / 3, overcast);
    c.rect(0, h * 3 / 4, w, h, lawn);
    return c;
}

// A phone's overcast sky: flat over the top third and a touch bluer than
// neutral (blue leads red by 0.075), over a dark, textured street and facade.
inline Canvas phoneOvercast(int w, int h) {
    Canvas c(w, h, houseWall);
    c.rect(0, 0, w, h / 3, Colour{0.762, 0.80, 0.837});
    c.checker(0, h / 3, w, h, Colour{0.30, 0.26, 0.22}, Colour{0.16, 0.13, 0.11});
    return c;
}

// Clear blue sky over the upper half with a leafy tree crown rising into it
// (sky showing through a few small gaps), a house and lawn.
inline Canvas blueSkyWithTree(int w, int h) {
    Canvas c(w, h, houseWall);
    c.rect(0, 0, w, h / 2, blueSky);
    c.rect(0, h * 3 / 4, w, h, lawn);
    const int x0 = w / 10, x1 = w * 4 / 10, y0 = h / 4;
    c.checker(x0, y0, x1, h * 3 / 4, leafDark, leafLight);
    for (int gx = x0 + 6; gx + 3 < x1 - 4; gx += 10) c.rect(gx, y0 + 5, gx + 3, y0 + 8, blueSky);
    return c;
}

// Blue sky over the top 40 %, a light facade with a row of four dark window
// panes, and a lawn: a daylight exterior to turn into a twilight shot.
inline Canvas exteriorWithWindows(int w, int h) {
    constexpr Colour facade{0.74, 0.71, 0.66};
    constexpr Colour glass{0.14, 0.14, 0.15};
    Canvas c(w, h, facade);
    c.rect(0, 0, w, h * 2 / 5, blueSky);
    c.rect(0, h * 17 / 20, w, h, lawn);
    const int paneW = w * 3 / 100, paneH = h * 6 / 100;
    for (int k = 0; k < 4; ++k) {
        const int x = w * (15 + 22 * k) / 100;
        c.rect(x, h * 52 / 100, x + paneW, h * 52 / 100 + paneH, glass);
    }
    return c;
}

// A pale grey tower of the overcast sky's own brightness, a grid of dark
// windows on it, rising from a dark street into that sky: only the windows
// tell the facade from the sky.
inline Canvas greyTower(int w, int h) {
    constexpr Colour facade{0.78, 0.79, 0.80};
    constexpr Colour glass{0.18, 0.20, 0.22};
    Canvas c(w, h, overcast);
    const int x0 = w * 3 / 10, x1 = w * 7 / 10, top = h / 8, street = h * 9 / 10;
    c.rect(x0, top, x1, street, facade);
    const int cellW = w / 20, cellH = h / 12;
    for (int y = top + cellH / 2; y + cellH / 2 <= street; y += cellH)
        for (int x = x0 + cellW / 4; x + cellW / 2 <= x1; x += cellW) c.rect(x, y, x + cellW / 2, y + cellH / 2, glass);
    c.rect(0, street, w, h, roof);
    return c;
}

// Blue sky down to a straight sea horizon at 45 % of the height; the sea
// starts barely darker than the sky above the horizon and deepens towards
// a dark, textured shore along the bottom.
inline Canvas seaView(int w, int h) {
    Canvas c(w, h, roof);
    const int horizon = h * 45 / 100, shore = h * 8 / 10;
    const auto blend = [](Colour a, Colour b, double t) { return Colour{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; };
    for (int y = 0; y < shore; ++y) {
        const Colour row = y < horizon ? blend({0.42, 0.60, 0.86}, {0.68, 0.79, 0.90}, static_cast<double>(y) / horizon)
                                       : blend({0.66, 0.775, 0.885}, {0.30, 0.45, 0.62}, static_cast<double>(y - horizon) / (shore - horizon));
        c.rect(0, y, w, y + 1, row);
    }
    c.checker(0, shore, w, h, Colour{0.35, 0.30, 0.25}, Colour{0.15, 0.12, 0.10});
    return c;
}

// A hazy coastal view: sky from the top, a band of far hills lying on the
// horizon whose ridge undulates between 38 % and 48 % of the height, a modest
// step darker and greener than the sky just above it with a faint grain, and
// below them either a calm sea from a straight horizon at 50 % or dark land.
struct FarHillsLook {
    Colour skyTop;
    Colour skyLow;     // the sky just above the horizon
    double hillStep;   // how much darker than the sky at the ridge
    bool seaBelow;     // a straight sea horizon under the hills, else land
    double ridgeRows;  // how many rows the haze spreads the ridge over
    bool cloudBand = false; // a soft, greyer band of cloud across the sky above the hills
    double landWidth = 1.0; // the share of the width, from the left, the hills cover
};

// The ridge row of the far hills in column x (fractional, from the top). A
// headland covering a share of the width from the left falls away to the
// horizon at 50 % beyond it.
inline double farRidge(int x, int w, int h, double landWidth = 1.0) {
    const double t = (x + 0.5) / w * 6.283185307179586;
    const double ridge = h * (0.43 + 0.05 * (0.6 * std::sin(1.3 * t + 0.4) + 0.4 * std::sin(3.7 * t + 1.1)));
    return std::min(ridge + std::max(0.0, (x + 0.5) / w - landWidth) * h * 1.5, h * 0.5);
}

inline Canvas seaViewWithFarHills(int w, int h, const FarHillsLook& look) {
    const auto mix = [](Colour a, Colour b, double t) { return Colour{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; };
    // A repeatable grain of ±0.008.
    const auto grain = [](int x, int y) {
        std::uint32_t v = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
        v ^= v >> 13;
        v *= 0x5bd1e995u;
        v ^= v >> 15;
        return (static_cast<double>(v % 1001) / 500.0 - 1.0) * 0.008;
    };
    const int horizon = h / 2, base = look.seaBelow ? horizon : h * 52 / 100, shore = h * 8 / 10;
    // A band of cloud, not straight like a horizon, from about 18 % to 26 % of
    // the height, its edges spread over a few rows.
    const auto skyAt = [&](double x, double y) {
        const Colour clear = mix(look.skyTop, look.skyLow, std::clamp(y / horizon, 0.0, 1.0));
        if (!look.cloudBand) return clear;
        const double wave = h * 0.02 * std::sin(x / w * 9.0);
        const double inBand = std::clamp(std::min(y - h * 0.18 - wave, h * 0.26 + wave - y) / (h * 0.015) + 0.5, 0.0, 1.0);
        return mix(clear, Colour{clear.r - 0.045, clear.g - 0.05, clear.b - 0.08}, inBand);
    };
    Canvas c(w, h, roof);
    for (int x = 0; x < w; ++x) {
        const double ridge = farRidge(x, w, h, look.landWidth);
        // Haze leaves the hills a little greener and less blue than the sky just above them.
        const Colour ridgeSky = skyAt(x + 0.5, ridge);
        const Colour hill{ridgeSky.r - look.hillStep, ridgeSky.g - look.hillStep * 0.8, ridgeSky.b - look.hillStep * 1.4};
        for (int y = 0; y < base; ++y) {
            // The ridge softened by haze, the hills a touch darker towards their foot.
            const double t = std::clamp((y + 0.5 - ridge) / look.ridgeRows + 0.5, 0.0, 1.0);
            const double foot = std::clamp((y - ridge) / (base - ridge), 0.0, 1.0) * 0.02;
            const Colour land{hill.r - foot + grain(x, y), hill.g - foot + grain(x, y), hill.b - foot + grain(x, y)};
            // The sky keeps a fainter grain of its own, as a camera leaves it.
            const Colour air = skyAt(x + 0.5, y + 0.5);
            const double noise = grain(x + 7, y) * 0.5;
            c.set(x, y, mix(Colour{air.r + noise, air.g + noise, air.b + noise}, land, t));
        }
    }
    if (look.seaBelow) {
        const Colour seaTop{look.skyLow.r - 0.04, look.skyLow.g - 0.035, look.skyLow.b - 0.03};
        for (int y = horizon; y < shore; ++y)
            c.rect(0, y, w, y + 1, mix(seaTop, Colour{0.30, 0.42, 0.52}, static_cast<double>(y - horizon) / (shore - horizon)));
        c.checker(0, shore, w, h, Colour{0.35, 0.30, 0.25}, Colour{0.15, 0.12, 0.10});
    } else {
        c.checker(0, base, w, h, Colour{0.22, 0.28, 0.16}, Colour{0.12, 0.17, 0.09});
    }
    return c;
}

// A detector's result for a photo without sky: no core or zone anywhere and a
// flat sky-colour estimate.
inline SkyDetector::Analysis skylessAnalysis(int w, int h, float estimate) {
    SkyDetector::Analysis a;
    a.width = w;
    a.height = h;
    const auto n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    a.core.assign(n, 0);
    a.coreSoft.assign(n, 0.0f);
    a.zoneSoft.assign(n, 0.0f);
    a.estimate.assign(3 * n, estimate);
    return a;
}

} // namespace tessary::sky_scenes
