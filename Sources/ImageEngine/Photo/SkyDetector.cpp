#include "ImageEngine/Photo/SkyDetector.h"
#include "ImageEngine/Photo/SkyMath.h"

#include "ImageEngine/Core/Plane.h"
#include "ImageEngine/Photo/SkyBlend.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

namespace tessary {

using sky_detail::forNeighbours;

namespace {

// The per-pixel planes one analysis works on.
struct WorkPlanes {
    std::ptrdiff_t w = 0;
    std::ptrdiff_t h = 0;
    std::ptrdiff_t n = 0;
    std::vector<float> rgb; // interleaved, byte / 255
    std::vector<float> luminance;
    std::vector<float> texture;

    float red(std::ptrdiff_t i) const { return rgb[static_cast<std::size_t>(i) * 3]; }
    float green(std::ptrdiff_t i) const { return rgb[static_cast<std::size_t>(i) * 3 + 1]; }
    float blue(std::ptrdiff_t i) const { return rgb[static_cast<std::size_t>(i) * 3 + 2]; }
    float lum(std::ptrdiff_t i) const { return luminance[static_cast<std::size_t>(i)]; }
    float tex(std::ptrdiff_t i) const { return texture[static_cast<std::size_t>(i)]; }

    // Bright and neutral, bluish, or a deep saturated blue (a polarised or
    // high-altitude sky is dark, about 0.04, 0.05, 0.35, yet plainly blue).
    bool skyLike(std::ptrdiff_t i) const {
        const float r = red(i), g = green(i), b = blue(i), l = lum(i);
        if (l > 0.42f && std::max({r, g, b}) - std::min({r, g, b}) < 0.13f) return true;
        if (l > 0.22f && b > r + 0.035f && b >= g - 0.015f) return true;
        return b >= 0.25f && b > r + 0.15f && b > g + 0.12f;
    }
};

WorkPlanes workPlanes(const PixelImage& image) {
    WorkPlanes planes;
    planes.w = image.width();
    planes.h = image.height();
    planes.n = planes.w * planes.h;
    const auto count = static_cast<std::size_t>(planes.n);
    planes.rgb.resize(count * 3);
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t c = 0; c < 3; ++c) planes.rgb[i * 3 + c] = static_cast<float>(image.rgba[i * 4 + c]) / 255.0f;
    planes.luminance = image.luminance();

    // Central differences of luminance, with positions outside the image moved to the nearest inside.
    std::vector<float> gradient(count);
    const std::vector<float>& L = planes.luminance;
    const std::ptrdiff_t w = planes.w, h = planes.h;
    for (std::ptrdiff_t y = 0; y < h; ++y) {
        const float* above = L.data() + std::max<std::ptrdiff_t>(y - 1, 0) * w;
        const float* below = L.data() + std::min(y + 1, h - 1) * w;
        const float* row = L.data() + y * w;
        float* out = gradient.data() + y * w;
        for (std::ptrdiff_t x = 0; x < w; ++x) {
            const float dx = std::fabs(row[std::min(x + 1, w - 1)] - row[std::max<std::ptrdiff_t>(x - 1, 0)]);
            const float dy = std::fabs(below[x] - above[x]);
            out[x] = (dx + dy) * 0.5f;
        }
    }
    planes.texture = Plane::boxBlur(gradient, w, h, 2);
    return planes;
}

bool subjectHolds(const std::vector<float>* subject, std::ptrdiff_t i) {
    return subject != nullptr && (*subject)[static_cast<std::size_t>(i)] > 0.5f;
}

std::ptrdiff_t lowestRow(const std::vector<std::uint8_t>& sky, std::ptrdiff_t w) {
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(sky.size()) - 1; i >= 0; --i)
        if (sky[static_cast<std::size_t>(i)] != 0) return i / w;
    return 0;
}

// Stage A: growth from the top rows under colour-continuity limits. The
// ancestor test stops a slow drift of brightness along a long chain of small
// steps; because it depends on the chain, the stack discipline, the seed
// order and the neighbour order are all part of the rule.
void growFromTop(const WorkPlanes& p, const std::vector<float>* subject, std::vector<std::uint8_t>& sky) {
    std::vector<std::int32_t> parent(static_cast<std::size_t>(p.n), -1);
    std::vector<std::int32_t> stack;
    for (std::ptrdiff_t i = 0; i < std::min<std::ptrdiff_t>(3, p.h) * p.w; ++i) {
        if (p.skyLike(i) && p.tex(i) < 0.03f && !subjectHolds(subject, i)) {
            sky[static_cast<std::size_t>(i)] = 1;
            stack.push_back(static_cast<std::int32_t>(i));
        }
    }
    while (!stack.empty()) {
        const std::ptrdiff_t i = stack.back();
        stack.pop_back();
        std::ptrdiff_t ancestor = i;
        for (int step = 0; step < 5 && parent[static_cast<std::size_t>(ancestor)] != -1; ++step)
            ancestor = parent[static_cast<std::size_t>(ancestor)];
        const float li = p.lum(i), br = p.blue(i) - p.red(i), gr = p.green(i) - p.red(i), la = p.lum(ancestor);
        forNeighbours(i, p.w, p.n, [&](std::ptrdiff_t q) {
            auto& mark = sky[static_cast<std::size_t>(q)];
            if (mark != 0) return;
            if (!(p.tex(q) < 0.035f) || !p.skyLike(q) || subjectHolds(subject, q)) return;
            const float lq = p.lum(q);
            if (!(std::fabs(lq - li) < 0.03f)) return;
            if (!(std::fabs((p.blue(q) - p.red(q)) - br) < 0.03f)) return;
            if (!(std::fabs((p.green(q) - p.red(q)) - gr) < 0.025f)) return;
            if (!(std::fabs(lq - la) < 0.035f)) return;
            mark = 1;
            parent[static_cast<std::size_t>(q)] = static_cast<std::int32_t>(i);
            stack.push_back(static_cast<std::int32_t>(q));
        });
    }
}

// Stage B: sky seen beside the subject, with relaxed limits, within the rows
// the top growth already reached.
void growBesideSubject(const WorkPlanes& p, const std::vector<float>& subject, std::vector<std::uint8_t>& sky) {
    bool any = false;
    for (std::uint8_t b : sky) any = any || b != 0;
    const std::ptrdiff_t band = any ? lowestRow(sky, p.w) : 0;
    std::vector<std::int32_t> stack;
    for (std::ptrdiff_t i = 0; i < p.n; ++i)
        if (sky[static_cast<std::size_t>(i)] != 0) stack.push_back(static_cast<std::int32_t>(i));
    while (!stack.empty()) {
        const std::ptrdiff_t i = stack.back();
        stack.pop_back();
        forNeighbours(i, p.w, p.n, [&](std::ptrdiff_t q) {
            auto& mark = sky[static_cast<std::size_t>(q)];
            if (mark != 0 || q / p.w > band || !p.skyLike(q) || subject[static_cast<std::size_t>(q)] > 0.5f) return;
            if (!(std::fabs(p.lum(q) - p.lum(i)) < 0.12f)) return;
            mark = 1;
            stack.push_back(static_cast<std::int32_t>(q));
        });
    }
}

// Stage C: everything not sky that is connected to the bottom edge, the side
// edges, or a top-row pixel that does not look like sky.
std::vector<std::uint8_t> outsideRegion(const WorkPlanes& p, const std::vector<std::uint8_t>& sky) {
    std::vector<std::uint8_t> outside(static_cast<std::size_t>(p.n), 0);
    std::vector<std::int32_t> stack;
    const auto seed = [&](std::ptrdiff_t i) {
        const auto k = static_cast<std::size_t>(i);
        if (sky[k] != 0 || outside[k] != 0) return;
        outside[k] = 1;
        stack.push_back(static_cast<std::int32_t>(i));
    };
    for (std::ptrdiff_t x = 0; x < p.w; ++x) seed((p.h - 1) * p.w + x);
    for (std::ptrdiff_t y = 0; y < p.h; ++y) {
        seed(y * p.w);
        seed(y * p.w + p.w - 1);
    }
    for (std::ptrdiff_t x = 0; x < p.w; ++x)
        if (!p.skyLike(x)) seed(x);
    while (!stack.empty()) {
        const std::ptrdiff_t i = stack.back();
        stack.pop_back();
        forNeighbours(i, p.w, p.n, seed);
    }
    return outside;
}

// Stage D: regions enclosed by the sky join it when they look like sky
// (a cloud inside blue sky).
void fillPockets(const WorkPlanes& p, const std::vector<float>* subject, const std::vector<std::uint8_t>& outside,
                 std::vector<std::uint8_t>& sky) {
    std::vector<std::uint8_t> taken(static_cast<std::size_t>(p.n), 0);
    std::vector<std::int32_t> component;
    const auto unclaimed = [&](std::ptrdiff_t i) {
        const auto k = static_cast<std::size_t>(i);
        return sky[k] == 0 && outside[k] == 0 && taken[k] == 0;
    };
    for (std::ptrdiff_t start = 0; start < p.n; ++start) {
        if (!unclaimed(start)) continue;
        component.clear();
        component.push_back(static_cast<std::int32_t>(start));
        taken[static_cast<std::size_t>(start)] = 1;
        std::size_t skyLikeCount = 0;
        for (std::size_t next = 0; next < component.size(); ++next) {
            const std::ptrdiff_t i = component[next];
            if (p.skyLike(i)) ++skyLikeCount;
            forNeighbours(i, p.w, p.n, [&](std::ptrdiff_t q) {
                if (!unclaimed(q)) return;
                taken[static_cast<std::size_t>(q)] = 1;
                component.push_back(static_cast<std::int32_t>(q));
            });
        }
        if (static_cast<double>(skyLikeCount) >= 0.8 * static_cast<double>(component.size())) {
            for (const std::int32_t i : component)
                if (!subjectHolds(subject, i)) sky[static_cast<std::size_t>(i)] = 1;
        }
    }
}

// Stage E: sky-coloured patches not connected to the grown region, when
// large enough, not far below it (white walls and car bodies lower down
// are left alone), and of the sky's hue and no brighter than it as a whole.
// A patch reaching into a barred area (calm water running on under far land
// or below a horizon) is no sky anywhere.
void addDetachedPatches(const WorkPlanes& p, const std::vector<float>* subject, const std::vector<std::uint8_t>& barred,
                        std::vector<std::uint8_t>& sky) {
    const bool hasBars = barred.size() == sky.size();
    const std::ptrdiff_t limitRow = std::min(lowestRow(sky, p.w) + p.h / 4, p.h - 1);
    std::vector<float> weights(static_cast<std::size_t>(p.n));
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = sky[i] != 0 ? 1.0f : 0.0f;
    const std::vector<float> estimate = Plane::fill(p.rgb, weights, p.w, p.h, 3);
    const std::size_t minSize = std::max<std::size_t>(24, static_cast<std::size_t>(static_cast<double>(p.n) * 0.0006));
    constexpr double maxHueOffset = 0.06, maxLift = 0.05;
    const auto matches = [&](std::ptrdiff_t i) {
        const auto k = static_cast<std::size_t>(i);
        if (sky[k] != 0 || subjectHolds(subject, i) || !p.skyLike(i) || !(p.tex(i) < 0.06f)) return false;
        for (std::size_t c = 0; c < 3; ++c)
            if (!(std::fabs(p.rgb[k * 3 + c] - estimate[k * 3 + c]) < 0.1f)) return false;
        return true;
    };
    std::vector<std::uint8_t> taken(static_cast<std::size_t>(p.n), 0);
    std::vector<std::int32_t> patch;
    for (std::ptrdiff_t start = 0; start < p.n; ++start) {
        if (taken[static_cast<std::size_t>(start)] != 0 || !matches(start)) continue;
        patch.clear();
        patch.push_back(static_cast<std::int32_t>(start));
        taken[static_cast<std::size_t>(start)] = 1;
        bool dropped = false;
        double offset[3] = {0, 0, 0};
        for (std::size_t next = 0; next < patch.size(); ++next) {
            const std::ptrdiff_t i = patch[next];
            dropped = dropped || i / p.w > limitRow || (hasBars && barred[static_cast<std::size_t>(i)] != 0);
            for (std::size_t c = 0; c < 3; ++c)
                offset[c] += static_cast<double>(p.rgb[static_cast<std::size_t>(i) * 3 + c] - estimate[static_cast<std::size_t>(i) * 3 + c]);
            forNeighbours(i, p.w, p.n, [&](std::ptrdiff_t q) {
                if (taken[static_cast<std::size_t>(q)] != 0 || !matches(q)) return;
                taken[static_cast<std::size_t>(q)] = 1;
                patch.push_back(static_cast<std::int32_t>(q));
            });
        }
        // Sky cut off by a tree is the sky's own colour, a little lighter or
        // darker; a cream render under a grey sky passes each pixel's limits
        // by grain, yet all of it leans warm by about the same amount, and a
        // white wall in the sky's light is plainly brighter in every channel.
        const double size = static_cast<double>(patch.size());
        const double hueOffset = (std::max({offset[0], offset[1], offset[2]}) - std::min({offset[0], offset[1], offset[2]})) / size;
        const double lift = std::min({offset[0], offset[1], offset[2]}) / size;
        if (patch.size() >= minSize && !dropped && hueOffset < maxHueOffset && lift < maxLift)
            for (const std::int32_t i : patch) sky[static_cast<std::size_t>(i)] = 1;
    }
}

// Without a subject mask nothing tells a pale facade, calm water or hazy
// hills from the sky they continue, and the growth above takes them. Guards
// bar what plainly is not sky; when in doubt the region stays as shot.

// The first row, from the top, where the grown sky crosses a straight colour
// step spanning most of the picture: a sea or plain horizon whose colour is a
// small step off the sky's, small enough for the growth to cross. A sky's
// gradient changes far more slowly from row to row, and a cloud's edge is
// neither straight nor that wide. `open` is how many columns the horizon
// can show in (far land on it hides the rest).
std::optional<std::ptrdiff_t> straightHorizon(const WorkPlanes& p, const std::vector<std::uint8_t>& sky, std::ptrdiff_t open) {
    const auto skyAt = [&](std::ptrdiff_t x, std::ptrdiff_t y) { return sky[static_cast<std::size_t>(y * p.w + x)] != 0; };
    std::vector<float> step(static_cast<std::size_t>(p.w) * 3);
    std::vector<std::uint8_t> across(static_cast<std::size_t>(p.w));
    for (std::ptrdiff_t y = 2; y + 1 < p.h; ++y) {
        // Two rows below against two rows above, where all four are sky.
        std::ptrdiff_t count = 0;
        double sum[3] = {0, 0, 0};
        for (std::ptrdiff_t x = 0; x < p.w; ++x) {
            const bool all = skyAt(x, y - 2) && skyAt(x, y - 1) && skyAt(x, y) && skyAt(x, y + 1);
            across[static_cast<std::size_t>(x)] = all ? 1 : 0;
            if (!all) continue;
            ++count;
            for (std::size_t c = 0; c < 3; ++c) {
                const auto at = [&](std::ptrdiff_t row) { return p.rgb[static_cast<std::size_t>(row * p.w + x) * 3 + c]; };
                const float d = (at(y) + at(y + 1) - at(y - 1) - at(y - 2)) * 0.5f;
                step[static_cast<std::size_t>(x) * 3 + c] = d;
                sum[c] += d;
            }
        }
        if (count * 2 < open) continue;
        std::size_t channel = 0;
        for (std::size_t c = 1; c < 3; ++c)
            if (std::fabs(sum[c]) > std::fabs(sum[channel])) channel = c;
        const double mean = sum[channel] / static_cast<double>(count);
        if (std::fabs(mean) < 0.01) continue;
        std::ptrdiff_t alike = 0;
        for (std::ptrdiff_t x = 0; x < p.w; ++x)
            if (across[static_cast<std::size_t>(x)] != 0 && step[static_cast<std::size_t>(x) * 3 + channel] * (mean > 0 ? 1.0f : -1.0f) >= 0.005f)
                ++alike;
        if (static_cast<double>(alike) >= 0.8 * static_cast<double>(count)) return y;
    }
    return std::nullopt;
}

// Water: fine texture much stronger across the rows than along them. Wind
// waves seen from the shore or the air are horizontal streaks a row or a few
// high, while camera noise, a sky's gradient and its clouds vary alike both
// ways at this scale. A streaked area spanning a good part of the width
// bars, in each of its columns, everything from its top down: a hazy sea
// continues a pale sky in colour, and when haze hides the horizon (an
// aerial view) the water reaches the top and no sky is left.
std::vector<std::uint8_t> waterBelow(const WorkPlanes& p) {
    const std::ptrdiff_t w = p.w, h = p.h;
    const auto count = static_cast<std::size_t>(p.n);
    std::vector<float> across(count, 0.0f), along(count, 0.0f);
    // Edges (a roofline, a horizon, a window) and the ringing a resampling
    // leaves beside them are no fine texture: pixels within three of a step
    // of more than 0.05 count neither way.
    std::vector<std::uint8_t> edge(count, 0);
    for (std::ptrdiff_t y = 0; y < h; ++y)
        for (std::ptrdiff_t x = 0; x + 1 < w; ++x) {
            const std::ptrdiff_t i = y * w + x;
            if (std::fabs(p.lum(i + 1) - p.lum(i)) > 0.05f || (y + 1 < h && std::fabs(p.lum(i + w) - p.lum(i)) > 0.05f)) edge[static_cast<std::size_t>(i)] = 1;
        }
    edge = Plane::dilate(edge, w, h, 3, false);
    for (std::ptrdiff_t y = 1; y + 1 < h; ++y)
        for (std::ptrdiff_t x = 1; x + 1 < w; ++x) {
            const std::ptrdiff_t i = y * w + x;
            if (edge[static_cast<std::size_t>(i)] != 0) continue;
            const float l2 = p.lum(i) * 2.0f;
            across[static_cast<std::size_t>(i)] = std::fabs(p.lum(i - w) + p.lum(i + w) - l2);
            along[static_cast<std::size_t>(i)] = std::fabs(p.lum(i - 1) + p.lum(i + 1) - l2);
        }
    const std::ptrdiff_t radius = std::max<std::ptrdiff_t>(4, w / 100);
    const std::vector<float> rows = Plane::boxBlur(across, w, h, radius), columns = Plane::boxBlur(along, w, h, radius);
    std::vector<std::uint8_t> streaked(count, 0);
    for (std::size_t i = 0; i < count; ++i)
        streaked[i] = rows[i] - columns[i] >= 0.002f && rows[i] >= 1.5f * columns[i] ? 1 : 0;

    std::vector<std::uint8_t> water(count, 0), seen(count, 0);
    std::vector<std::int32_t> area;
    std::vector<std::ptrdiff_t> top(static_cast<std::size_t>(w));
    for (std::ptrdiff_t start = 0; start < p.n; ++start) {
        if (seen[static_cast<std::size_t>(start)] != 0 || streaked[static_cast<std::size_t>(start)] == 0) continue;
        area.assign(1, static_cast<std::int32_t>(start));
        seen[static_cast<std::size_t>(start)] = 1;
        std::fill(top.begin(), top.end(), h);
        for (std::size_t next = 0; next < area.size(); ++next) {
            const std::ptrdiff_t i = area[next];
            auto& columnTop = top[static_cast<std::size_t>(i % w)];
            columnTop = std::min(columnTop, i / w);
            forNeighbours(i, w, p.n, [&](std::ptrdiff_t q) {
                if (seen[static_cast<std::size_t>(q)] != 0 || streaked[static_cast<std::size_t>(q)] == 0) return;
                seen[static_cast<std::size_t>(q)] = 1;
                area.push_back(static_cast<std::int32_t>(q));
            });
        }
        const auto span = std::count_if(top.begin(), top.end(), [&](std::ptrdiff_t row) { return row < h; });
        if (span * 10 < w * 3 || static_cast<double>(area.size()) < 0.01 * static_cast<double>(p.n)) continue;
        for (std::ptrdiff_t x = 0; x < w; ++x)
            for (std::ptrdiff_t y = top[static_cast<std::size_t>(x)]; y < h; ++y) water[static_cast<std::size_t>(y * w + x)] = 1;
    }
    return water;
}

// A dark, solid, window-shaped area darker than its surroundings.
struct Blob {
    std::ptrdiff_t minX, maxX, minY, maxY;
    std::ptrdiff_t width() const { return maxX - minX + 1; }
    std::ptrdiff_t height() const { return maxY - minY + 1; }
};

std::vector<Blob> darkBlobs(const WorkPlanes& p) {
    const std::vector<float> localMean = Plane::boxBlur(p.luminance, p.w, p.h, std::max<std::ptrdiff_t>(4, p.w / 40));
    const auto dark = [&](std::ptrdiff_t i) { return p.lum(i) < localMean[static_cast<std::size_t>(i)] - 0.1f; };
    const auto minSize = std::max<std::size_t>(12, static_cast<std::size_t>(static_cast<double>(p.n) * 0.00004));
    const auto maxSize = static_cast<std::size_t>(static_cast<double>(p.n) * 0.01);
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(p.n), 0);
    std::vector<std::int32_t> area;
    std::vector<Blob> blobs;
    for (std::ptrdiff_t start = 0; start < p.n; ++start) {
        if (seen[static_cast<std::size_t>(start)] != 0 || !dark(start)) continue;
        area.assign(1, static_cast<std::int32_t>(start));
        seen[static_cast<std::size_t>(start)] = 1;
        Blob b{start % p.w, start % p.w, start / p.w, start / p.w};
        for (std::size_t next = 0; next < area.size(); ++next) {
            const std::ptrdiff_t i = area[next];
            b.minX = std::min(b.minX, i % p.w), b.maxX = std::max(b.maxX, i % p.w);
            b.minY = std::min(b.minY, i / p.w), b.maxY = std::max(b.maxY, i / p.w);
            forNeighbours(i, p.w, p.n, [&](std::ptrdiff_t q) {
                if (seen[static_cast<std::size_t>(q)] != 0 || !dark(q)) return;
                seen[static_cast<std::size_t>(q)] = 1;
                area.push_back(static_cast<std::int32_t>(q));
            });
        }
        const double aspect = static_cast<double>(b.width()) / static_cast<double>(b.height());
        if (area.size() < minSize || area.size() > maxSize || b.width() < 3 || b.height() < 3 || aspect < 0.2 || aspect > 5.0 ||
            static_cast<double>(area.size()) < 0.6 * static_cast<double>(b.width() * b.height()))
            continue;
        blobs.push_back(b);
    }
    return blobs;
}

// Bars facade grids: four or more alike dark blobs (windows) linked in rows
// or columns with gaps of at most three window sizes. The grid's box, grown
// by half the gap, is facade however sky-like the wall between the windows.
// Windows often end a little inside a wall's corner, so the grown box may
// reach past the wall into the sky beside it; barred, that sky would be left
// as shot in a blocky strip. Along each line out of the box the bar stops
// where the grown sky starts with a clear colour step from the wall (the
// mean of the box outside its windows); the pixels of the step nearer the
// sky's colour than the wall's go with the sky. A wall of the sky's own
// colour shows no step and stays barred to the box's edge.
void barFacadeGrids(const WorkPlanes& p, const std::vector<std::uint8_t>& grown, std::vector<std::uint8_t>& barred) {
    std::vector<Blob> blobs = darkBlobs(p);
    if (blobs.size() < 4) return;
    std::sort(blobs.begin(), blobs.end(), [](const Blob& a, const Blob& b) { return a.minY < b.minY; });
    std::ptrdiff_t tallest = 0;
    for (const Blob& b : blobs) tallest = std::max(tallest, b.height());
    std::vector<std::size_t> parent(blobs.size());
    for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    const auto find = [&](std::size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    std::vector<double> gapX(blobs.size(), 0), gapY(blobs.size(), 0);
    std::vector<int> linksX(blobs.size(), 0), linksY(blobs.size(), 0);
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        const Blob& a = blobs[i];
        for (std::size_t j = i + 1; j < blobs.size() && blobs[j].minY - a.maxY <= 3 * tallest; ++j) {
            const Blob& b = blobs[j];
            const std::ptrdiff_t wMax = std::max(a.width(), b.width()), hMax = std::max(a.height(), b.height());
            if (std::abs(a.width() - b.width()) * 100 > 35 * wMax || std::abs(a.height() - b.height()) * 100 > 35 * hMax) continue;
            const std::ptrdiff_t gx = std::max(b.minX - a.maxX, a.minX - b.maxX) - 1;
            const std::ptrdiff_t gy = std::max(b.minY - a.maxY, a.minY - b.maxY) - 1;
            const bool inRow = std::abs((a.minY + a.maxY) - (b.minY + b.maxY)) <= hMax / 2 && gx >= 1 && gx <= 3 * wMax;
            const bool inColumn = std::abs((a.minX + a.maxX) - (b.minX + b.maxX)) <= wMax / 2 && gy >= 1 && gy <= 3 * hMax;
            if (!inRow && !inColumn) continue;
            parent[find(j)] = find(i);
            for (const std::size_t k : {i, j}) {
                if (inRow) gapX[k] += static_cast<double>(gx), ++linksX[k];
                if (inColumn) gapY[k] += static_cast<double>(gy), ++linksY[k];
            }
        }
    }
    struct Grid {
        Blob box{};
        std::size_t members = 0;
        double gapX = 0, gapY = 0;
        int linksX = 0, linksY = 0;
    };
    std::vector<Grid> grids(blobs.size());
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        Grid& g = grids[find(i)];
        const Blob& b = blobs[i];
        g.box = g.members == 0 ? b : Blob{std::min(g.box.minX, b.minX), std::max(g.box.maxX, b.maxX), std::min(g.box.minY, b.minY), std::max(g.box.maxY, b.maxY)};
        ++g.members;
        g.gapX += gapX[i], g.linksX += linksX[i];
        g.gapY += gapY[i], g.linksY += linksY[i];
    }
    std::vector<std::uint8_t> window(static_cast<std::size_t>(p.n), 0);
    for (const Blob& b : blobs)
        for (std::ptrdiff_t y = b.minY; y <= b.maxY; ++y) std::fill_n(window.begin() + y * p.w + b.minX, b.width(), std::uint8_t{1});
    const auto distance = [&](std::ptrdiff_t i, const float* c) {
        return std::max({std::fabs(p.red(i) - c[0]), std::fabs(p.green(i) - c[1]), std::fabs(p.blue(i) - c[2])});
    };
    for (std::size_t k = 0; k < grids.size(); ++k) {
        const Grid& g = grids[k];
        if (g.members < 4) continue;
        const auto half = [](double sum, int links) { return links > 0 ? static_cast<std::ptrdiff_t>(sum / links / 2.0 + 0.5) : 0; };
        const std::ptrdiff_t mx = std::max<std::ptrdiff_t>(2, half(g.gapX, g.linksX));
        const std::ptrdiff_t my = std::max<std::ptrdiff_t>(2, half(g.gapY, g.linksY));
        const Blob& box = g.box;
        float wall[3] = {0, 0, 0};
        std::size_t wallCount = 0;
        for (std::ptrdiff_t y = box.minY; y <= box.maxY; ++y)
            for (std::ptrdiff_t x = box.minX; x <= box.maxX; ++x) {
                const std::ptrdiff_t i = y * p.w + x;
                if (window[static_cast<std::size_t>(i)] != 0) continue;
                wall[0] += p.red(i), wall[1] += p.green(i), wall[2] += p.blue(i);
                ++wallCount;
            }
        for (float& c : wall) c /= static_cast<float>(std::max<std::size_t>(wallCount, 1));
        for (std::ptrdiff_t y = box.minY; y <= box.maxY; ++y) std::fill_n(barred.begin() + y * p.w + box.minX, box.width(), std::uint8_t{1});
        // One line out of the box, from `from` stepping by `step`, `reach` pixels.
        const auto barLine = [&](std::ptrdiff_t from, std::ptrdiff_t step, std::ptrdiff_t reach) {
            std::ptrdiff_t end = reach;
            for (std::ptrdiff_t j = 0; j < reach; ++j) {
                const std::ptrdiff_t i = from + j * step;
                if (grown[static_cast<std::size_t>(i)] == 0 || distance(i, wall) < 0.06f) continue;
                end = j;
                const float sky[3] = {p.red(i), p.green(i), p.blue(i)};
                while (end > 0 && distance(from + (end - 1) * step, sky) < distance(from + (end - 1) * step, wall)) --end;
                break;
            }
            for (std::ptrdiff_t j = 0; j < end; ++j) barred[static_cast<std::size_t>(from + j * step)] = 1;
        };
        for (std::ptrdiff_t y = box.minY; y <= box.maxY; ++y) {
            barLine(y * p.w + box.minX - 1, -1, std::min(mx, box.minX));
            barLine(y * p.w + box.maxX + 1, 1, std::min(mx, p.w - 1 - box.maxX));
        }
        // Above and below, the corners beyond the box's sides included.
        const std::ptrdiff_t x0 = std::max<std::ptrdiff_t>(0, box.minX - mx), x1 = std::min(p.w - 1, box.maxX + mx);
        for (std::ptrdiff_t x = x0; x <= x1; ++x) {
            barLine((box.minY - 1) * p.w + x, -p.w, std::min(my, box.minY));
            barLine((box.maxY + 1) * p.w + x, p.w, std::min(my, p.h - 1 - box.maxY));
        }
    }
}

// Far land on the horizon: hazy hills or a headland a modest step darker and
// less blue than the sky just above them, soft enough at the ridge for the
// growth to cross it, or sky-coloured enough for the detached patches to take
// them. Followed down each column from the grown sky: the first row where the
// colour steps darker and less blue and stays so below; a step under which
// the grown sky brightens again is a cloud band, and the search goes on under
// it. A ridge found along enough neighbouring columns bars, in each of them,
// the sky-like run from the ridge down; `land` marks the stepped band itself.
void barFarLand(const WorkPlanes& p, const std::vector<std::uint8_t>& grown, std::optional<std::ptrdiff_t> horizon,
                std::vector<std::uint8_t>& barred, std::vector<std::uint8_t>& land) {
    const std::ptrdiff_t w = p.w, h = p.h, seaLine = horizon.value_or(h);
    const auto count = static_cast<std::size_t>(p.n);
    // Luminance and blueness (blue's lead over red and green, relative to
    // brightness), summed down each column for window means. Nothing is
    // blurred: the sky's own last rows must not take the colour below them.
    std::vector<float> sumLum(static_cast<std::size_t>((h + 1) * w), 0.0f), sumBlue(sumLum.size(), 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        const float r = p.rgb[i * 3], g = p.rgb[i * 3 + 1], b = p.rgb[i * 3 + 2], l = p.luminance[i];
        sumLum[i + static_cast<std::size_t>(w)] = sumLum[i] + l;
        sumBlue[i + static_cast<std::size_t>(w)] = sumBlue[i] + (b - (r + g) * 0.5f) / std::max(l, 0.05f);
    }
    const std::ptrdiff_t k = std::max<std::ptrdiff_t>(3, h / 100); // window height
    const std::ptrdiff_t gap = std::max<std::ptrdiff_t>(1, k / 2); // rows left out either side of the step
    const auto mean = [&](const std::vector<float>& sums, std::ptrdiff_t x, std::ptrdiff_t y0) {
        return (sums[static_cast<std::size_t>((y0 + k) * w + x)] - sums[static_cast<std::size_t>(y0 * w + x)]) / static_cast<float>(k);
    };
    const auto grownAt = [&](std::ptrdiff_t x, std::ptrdiff_t y) { return grown[static_cast<std::size_t>(y * w + x)] != 0; };

    // Per column: the ridge row, the last row of the stepped band and the last
    // row of the sky-like run below the ridge; -1 where no ridge is found.
    std::vector<std::ptrdiff_t> ridge(static_cast<std::size_t>(w), -1), bandEnd(ridge.size(), -1), runEnd(ridge.size(), -1);
    for (std::ptrdiff_t x = 0; x < w; ++x) {
        std::ptrdiff_t top = 0;
        while (top < h && !grownAt(x, top)) ++top;
        if (top == h) continue;
        std::ptrdiff_t skyEnd = top;
        while (skyEnd + 1 < h && grownAt(x, skyEnd + 1)) ++skyEnd;
        std::ptrdiff_t likeEnd = skyEnd;
        while (likeEnd + 1 < h && p.skyLike((likeEnd + 1) * w + x)) ++likeEnd;
        // Step centre y: a window of rows above, all grown sky, against one
        // below in the sky-like run. A cloud band's step is passed over and
        // the search goes on under it.
        std::ptrdiff_t found = -1, end = -1;
        for (std::ptrdiff_t from = top + gap + k; found < 0 && from <= skyEnd;) {
            float bestStep = 0;
            for (std::ptrdiff_t y = from; y - gap - 1 <= skyEnd && y + gap + k - 1 <= likeEnd; ++y) {
                const float step = mean(sumLum, x, y + gap) - mean(sumLum, x, y - gap - k);
                const bool stepped = step <= -0.035f && mean(sumBlue, x, y + gap) - mean(sumBlue, x, y - gap - k) <= -0.012f;
                if (found >= 0 && !(stepped && step < bestStep)) break;
                if (stepped) found = y, bestStep = step;
            }
            if (found < 0) break;
            const float refLum = mean(sumLum, x, found - gap - k), refBlue = mean(sumBlue, x, found - gap - k);
            // The band: windows that stay darker and less blue than the sky above the step.
            end = -1;
            for (std::ptrdiff_t y = found + gap; y + k - 1 <= likeEnd; ++y) {
                if (!(mean(sumLum, x, y) <= refLum - 0.02f && mean(sumBlue, x, y) <= refBlue - 0.008f)) break;
                end = y + k - 1;
            }
            // Land is darker row after row. A roof or a crown against the sky
            // has one or two blurred, still bluish rows at its edge, which
            // pull a window's mean down as much: without rows enough of their
            // own it is no band, and the sky above it stays sky.
            std::ptrdiff_t darkRows = 0;
            for (std::ptrdiff_t y = found - gap; end >= 0 && y <= end; ++y) {
                const std::ptrdiff_t i = y * w + x;
                const float l = p.lum(i);
                const float blueness = (p.blue(i) - (p.red(i) + p.green(i)) * 0.5f) / std::max(l, 0.05f);
                darkRows += l <= refLum - 0.02f && blueness <= refBlue - 0.008f ? 1 : 0;
            }
            if (end < 0 || darkRows < k) {
                from = found + 1, found = -1;
                continue;
            }
            // Grown sky brightening again right under the band (past its lower
            // edge, above a straight horizon): a cloud band, not land.
            const float bandLum = mean(sumLum, x, end - k + 1);
            for (std::ptrdiff_t y = end + 1; y <= end + 1 + 2 * gap && y + k - 1 <= std::min(skyEnd, seaLine - 1); ++y) {
                if (mean(sumLum, x, y) >= bandLum + 0.02f) {
                    from = y + gap + k, found = -1;
                    break;
                }
            }
        }
        if (found < 0) continue;
        const auto c = static_cast<std::size_t>(x);
        // The ridge itself: the steepest darkening inside the step, on three
        // neighbouring columns, so the sky keeps every row down to its edge.
        const auto rowLum = [&](std::ptrdiff_t y) {
            float sum = 0;
            for (std::ptrdiff_t dx = -1; dx <= 1; ++dx) sum += p.lum(y * w + std::clamp<std::ptrdiff_t>(x + dx, 0, w - 1));
            return sum;
        };
        std::ptrdiff_t edge = found;
        float steepest = 0;
        for (std::ptrdiff_t y = found - gap; y <= found + gap; ++y) {
            const float drop = rowLum(y) - rowLum(y - 1);
            if (drop < steepest) edge = y, steepest = drop;
        }
        ridge[c] = edge, bandEnd[c] = end, runEnd[c] = likeEnd;
    }

    // Follow the ridge along the columns: neighbours (gaps of up to four
    // columns) whose ridge rows are close form one line; a line too short to
    // be land on the horizon is left alone.
    const std::ptrdiff_t minLength = std::max<std::ptrdiff_t>(12, w / 12);
    const std::ptrdiff_t band = std::max<std::ptrdiff_t>(3, h / 40);
    const auto barLine = [&](std::ptrdiff_t first, std::ptrdiff_t last) {
        if (last - first + 1 < minLength) return;
        std::ptrdiff_t left = first;
        for (std::ptrdiff_t x = first; x <= last; ++x) {
            const auto c = static_cast<std::size_t>(x);
            if (ridge[c] >= 0) left = x;
            std::ptrdiff_t right = x;
            while (ridge[static_cast<std::size_t>(right)] < 0) ++right;
            // Columns in a gap take rows on the straight line between their
            // found neighbours, so a sloping ridge is not cut into steps.
            const auto between = [&](const std::vector<std::ptrdiff_t>& rows) {
                const std::ptrdiff_t a = rows[static_cast<std::size_t>(left)], b = rows[static_cast<std::size_t>(right)];
                return right == left ? a : a + ((b - a) * (x - left) * 2 + (right - left)) / ((right - left) * 2);
            };
            const std::ptrdiff_t top = between(ridge);
            std::ptrdiff_t below = runEnd[c];
            if (ridge[c] < 0) {
                below = top;
                while (below + 1 < h && p.skyLike((below + 1) * w + x)) ++below;
            }
            for (std::ptrdiff_t y = top; y <= below; ++y) barred[static_cast<std::size_t>(y * w + x)] = 1;
            for (std::ptrdiff_t y = top; y <= std::min(between(bandEnd) + band, h - 1); ++y) land[static_cast<std::size_t>(y * w + x)] = 1;
        }
    };
    std::ptrdiff_t first = -1, last = -1;
    for (std::ptrdiff_t x = 0; x < w; ++x) {
        const auto c = static_cast<std::size_t>(x);
        if (ridge[c] < 0) continue;
        if (first >= 0 && (x - last > 5 || std::abs(ridge[c] - ridge[static_cast<std::size_t>(last)]) > k + (x - last))) {
            barLine(first, last);
            first = -1;
        }
        if (first < 0) first = x;
        last = x;
    }
    if (first >= 0) barLine(first, last);
}

void clearBarred(std::vector<std::uint8_t>& sky, const std::vector<std::uint8_t>& barred) {
    for (std::size_t i = 0; i < barred.size(); ++i)
        if (barred[i] != 0) sky[i] = 0;
}

// What the sky may not take without a subject mask: everything from a
// straight horizon inside the grown sky down, far land under a ridge, and
// facade grids.
struct Guards {
    std::vector<std::uint8_t> barred;
    std::optional<std::ptrdiff_t> horizon;
    std::vector<std::uint8_t> land; // far land under a ridge or water, not where a building stands
};

Guards guardsWithoutSubject(const WorkPlanes& p, const std::vector<std::uint8_t>& grown) {
    const auto count = static_cast<std::size_t>(p.n);
    Guards guards{std::vector<std::uint8_t>(count, 0), std::nullopt, std::vector<std::uint8_t>(count, 0)};
    // The sea line bars every row from it down.
    const auto barFrom = [&](std::ptrdiff_t line) {
        guards.horizon = line;
        std::fill(guards.barred.begin() + line * p.w, guards.barred.end(), std::uint8_t{1});
    };
    if (const auto line = straightHorizon(p, grown, p.w)) barFrom(*line);
    barFarLand(p, grown, guards.horizon, guards.barred, guards.land);
    // Far land covering part of the horizon hides it there, and water under
    // the land steps the other way: the sea line is looked for again in the
    // grown sky beside the land, across the columns it leaves open, and the
    // higher of the two lines holds.
    std::vector<std::uint8_t> landColumns(static_cast<std::size_t>(p.w), 0);
    for (std::size_t i = 0; i < count; ++i)
        if (guards.land[i] != 0) landColumns[i % static_cast<std::size_t>(p.w)] = 1;
    const auto covered = std::count(landColumns.begin(), landColumns.end(), std::uint8_t{1});
    if (covered > 0) {
        std::vector<std::uint8_t> beside = grown;
        clearBarred(beside, guards.barred);
        const std::optional<std::ptrdiff_t> line = straightHorizon(p, beside, p.w - covered);
        if (line && (!guards.horizon || *line < *guards.horizon)) barFrom(*line);
    }
    barFacadeGrids(p, grown, guards.barred);
    const std::vector<std::uint8_t> water = waterBelow(p);
    for (std::size_t i = 0; i < count; ++i)
        if (water[i] != 0) guards.barred[i] = 1, guards.land[i] = 1;
    return guards;
}

// Whether smooth, saturated warm colour runs on from the sky mask over at
// least a quarter of its area, on average no darker than the sky: a sunset's
// orange band and the sun's glow, which the mask leaves out as not
// sky-like. A warm facade under a grey sky is darker than that sky.
bool warmSkyBeside(const WorkPlanes& p, const std::vector<std::uint8_t>& sky, std::int64_t skyCount, double skyLuminance) {
    const auto warm = [&](std::ptrdiff_t i) {
        const float r = p.red(i), g = p.green(i), b = p.blue(i);
        return p.tex(i) < 0.035f && p.lum(i) >= 0.3f && r >= g && r - b >= 0.12f && (r - b) / r >= 0.15f;
    };
    std::vector<std::uint8_t> seen(sky.size(), 0);
    std::vector<std::int32_t> stack;
    for (std::ptrdiff_t i = 0; i < p.n; ++i)
        if (sky[static_cast<std::size_t>(i)] != 0) stack.push_back(static_cast<std::int32_t>(i));
    std::int64_t glow = 0;
    double glowLuminance = 0;
    while (!stack.empty()) {
        const std::ptrdiff_t i = stack.back();
        stack.pop_back();
        forNeighbours(i, p.w, p.n, [&](std::ptrdiff_t q) {
            const auto k = static_cast<std::size_t>(q);
            if (sky[k] != 0 || seen[k] != 0 || !warm(q)) return;
            seen[k] = 1;
            ++glow;
            glowLuminance += p.lum(q);
            stack.push_back(static_cast<std::int32_t>(q));
        });
    }
    return glow * 4 >= skyCount && glowLuminance / static_cast<double>(std::max<std::int64_t>(glow, 1)) >= skyLuminance;
}

// Where lit windows may be looked for without a subject mask. Dark gaps in
// foliage, rocks in the water and the shadows under a cornice look like
// glass; when unsure a region is left out.
std::vector<std::uint8_t> buildingRegion(const WorkPlanes& p, std::optional<std::ptrdiff_t> horizon, const std::vector<std::uint8_t>& land,
                                         const std::vector<std::uint8_t>& sky, const std::vector<float>& zone) {
    const auto count = static_cast<std::size_t>(p.n);
    std::vector<std::uint8_t> building(count, 1);
    if (horizon) std::fill(building.begin() + *horizon * p.w, building.end(), std::uint8_t{0});
    for (std::size_t i = 0; i < count; ++i)
        if (land[i] != 0) building[i] = 0;
    // Foliage: a good share of green around the pixel.
    std::vector<float> green(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float r = p.rgb[i * 3], g = p.rgb[i * 3 + 1], b = p.rgb[i * 3 + 2];
        const float hi = std::max({r, g, b}), lo = std::min({r, g, b});
        green[i] = g > r + 0.02f && g > b + 0.02f && hi > 0 && (hi - lo) / hi >= 0.15f ? 1.0f : 0.0f;
    }
    const std::vector<float> greenShare = Plane::boxBlur(green, p.w, p.h, std::max<std::ptrdiff_t>(3, p.w / 60));
    for (std::size_t i = 0; i < count; ++i)
        if (greenShare[i] > 0.25f) building[i] = 0;
    // The band just under the sky, per column: eaves and cornice shadows.
    const std::ptrdiff_t band = std::max<std::ptrdiff_t>(3, p.h / 40);
    for (std::ptrdiff_t x = 0; x < p.w; ++x) {
        std::ptrdiff_t sinceSky = band + 1;
        for (std::ptrdiff_t y = 0; y < p.h; ++y) {
            const auto i = static_cast<std::size_t>(y * p.w + x);
            sinceSky = sky[i] != 0 || zone[i] >= 0.2f ? 0 : sinceSky + 1;
            if (sinceSky <= band) building[i] = 0;
        }
    }
    return building;
}

} // namespace

std::string SkyDetector::Analysis::summary() const {
    return fmt::format("{} sky, {:.0f}% of the photo", isOvercast ? "grey" : isWarm ? "warm" : "blue", coverage * 100.0);
}

std::optional<SkyDetector::Analysis> SkyDetector::analyze(const Image& photo, const DebugLog& debug) {
    const std::optional<PixelImage> pixels = PixelImage::render(photo, workSize);
    if (!pixels) return std::nullopt;
    return analyze(*pixels, subjectMask(*pixels), debug);
}

std::optional<std::vector<float>> SkyDetector::subjectMask(const PixelImage& image) {
    // No foreground segmentation is available here. A segmentation added later
    // produces one value per pixel of `image` and keeps the subject only when
    // it covers more than 1 % and less than 90 % of the picture.
    (void)image;
    return std::nullopt;
}

std::optional<SkyDetector::Analysis> SkyDetector::analyze(const PixelImage& image, const std::optional<std::vector<float>>& subject,
                                                         const DebugLog& debug) {
    if (image.width() < 32 || image.height() < 32) return std::nullopt;
    const WorkPlanes p = workPlanes(image);
    const auto count = static_cast<std::size_t>(p.n);
    const std::vector<float>* subjectPlane = subject && subject->size() == count ? &*subject : nullptr;

    std::vector<std::uint8_t> sky(count, 0);
    growFromTop(p, subjectPlane, sky);
    std::vector<std::uint8_t> barred;
    std::optional<std::ptrdiff_t> horizonLine;
    std::vector<std::uint8_t> farLand;
    if (subjectPlane == nullptr) {
        Guards guards = guardsWithoutSubject(p, sky);
        barred = std::move(guards.barred);
        horizonLine = guards.horizon;
        farLand = std::move(guards.land);
        clearBarred(sky, barred);
    }
    if (subjectPlane != nullptr) growBesideSubject(p, *subjectPlane, sky);
    fillPockets(p, subjectPlane, outsideRegion(p, sky), sky);
    clearBarred(sky, barred);
    if (std::find(sky.begin(), sky.end(), std::uint8_t{1}) == sky.end()) return std::nullopt;
    addDetachedPatches(p, subjectPlane, barred, sky);
    clearBarred(sky, barred);

    // Coverage gate: too little sky, or sky that barely reaches the top edge
    // (a white wall in a corner), is not replaced.
    std::int64_t skyCount = 0;
    for (std::uint8_t b : sky) skyCount += b;
    std::int64_t topColumns = 0;
    for (std::ptrdiff_t x = 0; x < p.w; ++x)
        if (sky[static_cast<std::size_t>(x)] != 0 || sky[static_cast<std::size_t>(2 * p.w + x)] != 0) ++topColumns;
    Analysis analysis;
    analysis.width = p.w;
    analysis.height = p.h;
    analysis.coverage = static_cast<double>(skyCount) / static_cast<double>(p.n);
    analysis.topEdgeFraction = static_cast<double>(topColumns) / static_cast<double>(p.w);
    if (analysis.coverage < 0.03 || analysis.topEdgeFraction < 0.12) return std::nullopt;

    double sumRed = 0, sumGreen = 0, sumBlue = 0, sumChroma = 0, sumLuminance = 0;
    std::ptrdiff_t maxRow = 0;
    for (std::ptrdiff_t i = 0; i < p.n; ++i) {
        if (sky[static_cast<std::size_t>(i)] == 0) continue;
        const float r = p.red(i), g = p.green(i), b = p.blue(i);
        sumRed += r;
        sumGreen += g;
        sumBlue += b;
        sumChroma += std::max({r, g, b}) - std::min({r, g, b});
        sumLuminance += p.lum(i);
        maxRow = i / p.w;
    }
    const auto skies = static_cast<double>(skyCount);
    analysis.meanRed = sumRed / skies;
    analysis.meanGreen = sumGreen / skies;
    analysis.meanBlue = sumBlue / skies;
    // Phone overcast skies lean blue by 0.073 to 0.075; a clear sky pale enough
    // to pass the chroma limit still leads by about 0.08 or more.
    analysis.isWarm = warmSkyBeside(p, sky, skyCount, sumLuminance / skies);
    analysis.isOvercast = !analysis.isWarm && sumChroma / skies < 0.1 && analysis.meanBlue - analysis.meanRed < 0.078;
    analysis.horizon = static_cast<double>(maxRow + 1) / static_cast<double>(p.h);

    sky_detail::BlendInputs blendInputs;
    blendInputs.width = p.w;
    blendInputs.height = p.h;
    blendInputs.rgb = p.rgb;
    blendInputs.luminance = p.luminance;
    blendInputs.texture = p.texture;
    blendInputs.sky = sky;
    blendInputs.skyCount = skyCount;
    blendInputs.maxRow = maxRow;
    blendInputs.subject = subjectPlane;
    blendInputs.barred = barred;
    sky_detail::BlendResult blend = sky_detail::blendZone(blendInputs);

    if (debug && std::getenv("QN_SKY_DEBUG") != nullptr)
        debug(fmt::format("SKYDEBUG stranded {:.2f} coverage {:.2f}", blend.strandedRatio, analysis.coverage));
    // Too much sky-coloured area left outside the zone: a replacement would
    // leave visible patches of the old sky.
    if (blend.strandedRatio >= 0.15) return std::nullopt;

    const std::vector<std::uint8_t> eroded = Plane::dilate(sky, p.w, p.h, 1, true);
    std::vector<float> erodedPlane(count);
    for (std::size_t i = 0; i < count; ++i) erodedPlane[i] = eroded[i] != 0 ? 1.0f : 0.0f;
    analysis.coreSoft = Plane::boxBlur(erodedPlane, p.w, p.h, 1);
    analysis.zoneSoft = Plane::boxBlur(blend.zone, p.w, p.h, 1);
    sky_detail::followSmoothColour(p.rgb, p.texture, p.w, p.h, analysis.coreSoft, analysis.zoneSoft);
    for (std::size_t i = 0; i < count; ++i) {
        float& zone = analysis.zoneSoft[i];
        if (!barred.empty() && barred[i] != 0) zone = 0.0f;
        if (subjectPlane != nullptr) zone = std::min(zone, 1.0f - sky_math::smoothstep(0.5f, 0.9f, (*subjectPlane)[i]));
        // Certain sky never shows less than the zone allows.
        analysis.coreSoft[i] = std::min(analysis.coreSoft[i], zone);
    }
    if (subjectPlane == nullptr) analysis.building = buildingRegion(p, horizonLine, farLand, sky, analysis.zoneSoft);
    analysis.estimate = std::move(blend.estimate);
    analysis.core = std::move(sky);
    if (subjectPlane != nullptr) analysis.subject = *subjectPlane;
    return analysis;
}

} // namespace tessary
