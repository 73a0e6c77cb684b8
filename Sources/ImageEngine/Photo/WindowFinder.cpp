#include "ImageEngine/Photo/WindowFinder.h"

#include "ImageEngine/Core/Plane.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>

namespace tessary {

namespace {

struct Patch {
    std::vector<std::int64_t> pixels; // in flood-fill order
    std::int64_t minX = 0, maxX = 0, minY = 0, maxY = 0;

    std::int64_t width() const { return maxX - minX + 1; }
    std::int64_t height() const { return maxY - minY + 1; }
    std::int64_t area() const { return width() * height(); }
    std::int64_t size() const { return static_cast<std::int64_t>(pixels.size()); }
};

// Direction (−1 above the pane, +1 below) → height of the other sash as a fraction of the pane's.
using SashTable = std::map<int, double>;

// Overlap of two closed ranges (negative when apart) and the gap between them.
std::int64_t overlap(std::int64_t lo1, std::int64_t hi1, std::int64_t lo2, std::int64_t hi2) { return std::min(hi1, hi2) - std::max(lo1, lo2); }
std::int64_t gap(std::int64_t lo1, std::int64_t hi1, std::int64_t lo2, std::int64_t hi2) { return std::max(lo2 - hi1, lo1 - hi2); }

class Finder {
public:
    Finder(const PixelImage& image, const SkyDetector::Analysis& sky)
        : image_(image), sky_(sky), w_(image.width()), h_(image.height()), n_(w_ * h_),
          stopRow_(static_cast<std::int64_t>(static_cast<double>(h_) * 0.94)), lum_(image.luminance()) {
        const bool hasSubject = sky.subject.has_value();
        usable_.resize(static_cast<std::size_t>(n_));
        for (std::size_t i = 0; i < usable_.size(); ++i) {
            usable_[i] = sky.core[i] == 0 && sky.zoneSoft[i] < 0.2f && (!hasSubject || (*sky.subject)[i] >= 0.5f) &&
                         (!sky.building || (*sky.building)[i] != 0);
        }
    }

    WindowFinder::Lights run();

private:
    std::size_t at(std::int64_t x, std::int64_t y) const { return static_cast<std::size_t>(y * w_ + x); }
    float channel(std::size_t i, int c) const { return static_cast<float>(image_.rgba[i * 4 + static_cast<std::size_t>(c)]) / 255.0f; }

    using Mean = std::array<double, 3>;

    std::vector<std::uint8_t> candidates() const;
    std::vector<Patch> patches(const std::vector<std::uint8_t>& mask) const;
    bool partners(const Patch& a, const Patch& b) const;
    static bool siblings(const Patch& a, const Patch& b);
    bool accepted(const std::vector<Patch>& all, const std::vector<bool>& framed, std::size_t i) const;
    bool straightSides(const Patch& patch) const;
    // Mean colour of the rectangle's usable pixels that are no candidate
    // glass, or none when fewer than eight are.
    std::optional<Mean> wallMean(std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1) const;
    // Share of the rectangle's usable pixels that are candidate glass.
    double glassShare(std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1) const;
    std::optional<Mean> framingWall(const Patch& patch) const;
    bool facadeAround(const std::vector<Patch>& all, const std::vector<std::size_t>& members, const Mean& wall) const;
    float median(const Patch& patch) const;
    // Mean luminance over the rectangle's pixels inside the image, or none.
    std::optional<double> meanLum(std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1) const;
    bool bright(std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1, float median) const;
    SashTable otherSash(const Patch& patch, const SashTable* borrowed);

    const PixelImage& image_;
    const SkyDetector::Analysis& sky_;
    std::int64_t w_, h_, n_, stopRow_;
    std::vector<float> lum_;
    std::vector<bool> usable_;
    std::vector<std::uint8_t> mask_;
    std::vector<float> glow_;
    std::vector<float> level_;
};

// Dark, nearly colourless pixels darker than their surroundings, away from the
// sky and the bottom 6 % of the photo, cleaned of specks and thin lines.
std::vector<std::uint8_t> Finder::candidates() const {
    const std::int64_t radius = w_ < 112 ? 8 : w_ / 14;
    const std::vector<float> localMean = Plane::boxBlur(lum_, w_, h_, radius);
    std::vector<float> mask(static_cast<std::size_t>(n_), 0.0f);
    for (std::int64_t y = 0; y < stopRow_; ++y) {
        for (std::int64_t x = 0; x < w_; ++x) {
            const std::size_t i = at(x, y);
            if (!usable_[i] || !(lum_[i] < 0.36f)) continue;
            const float r = channel(i, 0), g = channel(i, 1), b = channel(i, 2);
            if (!(std::max({r, g, b}) - std::min({r, g, b}) < 0.22f)) continue;
            if (!(lum_[i] < localMean[i] - 0.1f)) continue;
            mask[i] = 1.0f;
        }
    }
    std::vector<float> eroded = Plane::extreme(mask, w_, h_, 1, true);
    for (float& v : eroded) v = v > 0.5f ? 1.0f : 0.0f;
    const std::vector<float> opened = Plane::extreme(eroded, w_, h_, 1, false);
    std::vector<std::uint8_t> result(opened.size());
    for (std::size_t i = 0; i < opened.size(); ++i) result[i] = opened[i] > 0.5f ? 1 : 0;
    return result;
}

// Connected areas shaped like window panes, in the scan order of their first pixels.
std::vector<Patch> Finder::patches(const std::vector<std::uint8_t>& mask) const {
    const std::int64_t minSize = std::max<std::int64_t>(10, static_cast<std::int64_t>(static_cast<double>(n_) * 0.0002));
    const auto maxSize = static_cast<std::int64_t>(static_cast<double>(n_) * 0.035);
    std::vector<std::uint8_t> visited(mask.size(), 0);
    std::vector<Patch> result;
    for (std::int64_t start = 0; start < n_; ++start) {
        if (mask[static_cast<std::size_t>(start)] == 0 || visited[static_cast<std::size_t>(start)] != 0) continue;
        Patch p;
        p.pixels.push_back(start);
        visited[static_cast<std::size_t>(start)] = 1;
        p.minX = p.maxX = start % w_;
        p.minY = p.maxY = start / w_;
        const auto visit = [&](std::int64_t q) {
            const auto k = static_cast<std::size_t>(q);
            if (mask[k] == 0 || visited[k] != 0) return;
            visited[k] = 1;
            p.pixels.push_back(q);
        };
        for (std::size_t next = 0; next < p.pixels.size(); ++next) {
            const std::int64_t i = p.pixels[next];
            const std::int64_t px = i % w_, py = i / w_;
            p.minX = std::min(p.minX, px);
            p.maxX = std::max(p.maxX, px);
            p.minY = std::min(p.minY, py);
            p.maxY = std::max(p.maxY, py);
            if (px > 0) visit(i - 1);
            if (px < w_ - 1) visit(i + 1);
            if (py > 0) visit(i - w_);
            if (py < h_ - 1) visit(i + w_);
        }
        if (p.size() < minSize || p.size() > maxSize) continue;
        if (p.width() < 3 || p.height() < 3) continue;
        const double aspect = static_cast<double>(p.width()) / static_cast<double>(p.height());
        if (aspect < 0.15 || aspect > 3.5) continue;
        if (static_cast<double>(p.size()) < 0.6 * static_cast<double>(p.area())) continue;
        if (p.minX < 2 || p.maxX >= w_ - 2 || p.minY < 2) continue;
        if (sky_.subject) {
            // The pane sits in the upper part of the house: its bottom edge is not in
            // the lowest fifth of the subject's run through its centre column.
            const std::vector<float>& subject = *sky_.subject;
            const std::int64_t cx = (p.minX + p.maxX) / 2;
            std::int64_t top = p.minY;
            for (std::int64_t row = p.minY - 1; row >= 0 && subject[at(cx, row)] > 0.5f; --row) top = row;
            std::int64_t bottom = p.maxY;
            for (std::int64_t row = p.maxY + 1; row < h_ && subject[at(cx, row)] > 0.5f; ++row) bottom = row;
            if (!(bottom - top > 0 && 0.8 * static_cast<double>(bottom - top) > static_cast<double>(p.maxY - top))) continue;
        }
        result.push_back(std::move(p));
    }
    return result;
}

float Finder::median(const Patch& patch) const {
    std::vector<float> values;
    values.reserve(patch.pixels.size());
    for (std::int64_t i : patch.pixels) values.push_back(lum_[static_cast<std::size_t>(i)]);
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

std::optional<double> Finder::meanLum(std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1) const {
    double sum = 0;
    std::int64_t count = 0;
    for (std::int64_t y = std::max<std::int64_t>(y0, 0); y <= std::min(y1, h_ - 1); ++y) {
        for (std::int64_t x = std::max<std::int64_t>(x0, 0); x <= std::min(x1, w_ - 1); ++x) {
            sum += lum_[at(x, y)];
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    return sum / static_cast<double>(count);
}

bool Finder::bright(std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1, float median) const {
    const std::optional<double> mean = meanLum(x0, x1, y0, y1);
    return mean && *mean > static_cast<double>(median) + 0.25;
}

// Two panes alike in height and size, side by side or stacked.
bool Finder::partners(const Patch& a, const Patch& b) const {
    const auto tallest = static_cast<double>(std::max(a.height(), b.height()));
    if (static_cast<double>(std::abs(a.height() - b.height())) > 0.35 * tallest) return false;
    const double sizeRatio = static_cast<double>(a.size()) / static_cast<double>(b.size());
    if (!(sizeRatio > 0.4 && sizeRatio < 2.5)) return false;
    const bool rowAligned = std::abs((a.minY + a.maxY) - (b.minY + b.maxY)) <= std::max(a.height(), b.height());
    const bool columnAligned = std::abs((a.minX + a.maxX) - (b.minX + b.maxX)) <= std::max(a.width(), b.width());
    return rowAligned || columnAligned;
}

// Two lights of one window: side by side and about as tall, or stacked and
// about as wide, with no more than a mullion or a transom between them (a
// few pixels, or a third of the narrower light across, a quarter of the
// shorter one down; never two thirds of a light). Dentils, balusters,
// railings and slats stand further apart for their size.
bool Finder::siblings(const Patch& a, const Patch& b) {
    const std::int64_t narrower = std::min(a.width(), b.width()), shorter = std::min(a.height(), b.height());
    const bool sideBySide = 2 * overlap(a.minY, a.maxY, b.minY, b.maxY) > shorter &&
                            4 * std::abs(a.height() - b.height()) <= std::max(a.height(), b.height()) &&
                            gap(a.minX, a.maxX, b.minX, b.maxX) <= std::min(std::max<std::int64_t>(5, narrower / 3), 2 * narrower / 3);
    const bool stacked = 2 * overlap(a.minX, a.maxX, b.minX, b.maxX) > narrower &&
                         10 * std::abs(a.width() - b.width()) <= 3 * std::max(a.width(), b.width()) &&
                         gap(a.minY, a.maxY, b.minY, b.maxY) <= std::min(std::max<std::int64_t>(5, shorter / 4), 2 * shorter / 3);
    return sideBySide || stacked;
}

// A pane is a window when another framed pane looks like it, or when it has
// a bright frame on all four sides and the wall above and below it looks
// alike.
bool Finder::accepted(const std::vector<Patch>& all, const std::vector<bool>& framed, std::size_t i) const {
    const Patch& a = all[i];
    for (std::size_t j = 0; j < all.size(); ++j)
        if (j != i && framed[j] && partners(a, all[j])) return true;
    const float m = median(a);
    if (!bright(a.minX, a.maxX, a.minY - 4, a.minY - 2, m)) return false;
    if (!bright(a.minX, a.maxX, a.maxY + 2, a.maxY + 4, m)) return false;
    if (!bright(a.minX - 4, a.minX - 2, a.minY, a.maxY, m)) return false;
    if (!bright(a.maxX + 2, a.maxX + 4, a.minY, a.maxY, m)) return false;
    const double above = meanLum(a.minX, a.maxX, a.minY - 5, a.minY - 3).value_or(0.0);
    const double below = meanLum(a.minX, a.maxX, a.maxY + 3, a.maxY + 5).value_or(0.0);
    return std::abs(above - below) < 0.12;
}

// Glass fills its frame up to straight edges: both upright sides and the
// head or the sill run within a tenth of the pane (one pixel at least) of a
// straight line along three quarters of their length. The uprights lean a
// little at most (a photo a few degrees off level); the head and sill may
// slope as a receding facade's do, and one of them may be bent (an arched
// head) or broken by a sill's shadow. Shadows in grass, gaps in foliage and
// dappled shade have ragged, rounded flanks.
bool Finder::straightSides(const Patch& p) const {
    const std::int64_t W = p.width(), H = p.height();
    std::vector<std::int64_t> rowMin(static_cast<std::size_t>(H), w_), rowMax(static_cast<std::size_t>(H), -1);
    std::vector<std::int64_t> colMin(static_cast<std::size_t>(W), h_), colMax(static_cast<std::size_t>(W), -1);
    for (std::int64_t q : p.pixels) {
        const std::int64_t x = q % w_, y = q / w_;
        const auto r = static_cast<std::size_t>(y - p.minY), c = static_cast<std::size_t>(x - p.minX);
        rowMin[r] = std::min(rowMin[r], x);
        rowMax[r] = std::max(rowMax[r], x);
        colMin[c] = std::min(colMin[c], y);
        colMax[c] = std::max(colMax[c], y);
    }
    // The line through the medians of the side's two halves, so that a sill's
    // shadow or a notch at one end does not tilt it; too steep a line is no side.
    const auto straight = [](const std::vector<std::int64_t>& edge, std::int64_t tolerance, double steepest) {
        const std::size_t half = edge.size() / 2;
        const auto medianOf = [](std::vector<std::int64_t> v) {
            const auto middle = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
            std::nth_element(v.begin(), middle, v.end());
            return static_cast<double>(*middle);
        };
        const double first = medianOf({edge.begin(), edge.begin() + static_cast<std::ptrdiff_t>(half)});
        const double second = medianOf({edge.begin() + static_cast<std::ptrdiff_t>(half), edge.end()});
        const auto run = static_cast<double>(edge.size() - half);
        // A pixel's step is no lean on a short side.
        if (std::abs(second - first) > std::max(1.0, steepest * run)) return false;
        const double slope = (second - first) / run;
        const double centre = static_cast<double>(half) / 2.0 - 0.5;
        std::size_t near = 0;
        for (std::size_t k = 0; k < edge.size(); ++k) {
            const double line = first + slope * (static_cast<double>(k) - centre);
            near += std::abs(static_cast<double>(edge[k]) - line) <= static_cast<double>(tolerance) + 0.5 ? 1 : 0;
        }
        return 4 * near >= 3 * edge.size();
    };
    const std::int64_t tolX = std::max<std::int64_t>(1, W / 10), tolY = std::max<std::int64_t>(1, H / 10);
    constexpr double upright = 0.1, receding = 0.5;
    return straight(rowMin, tolX, upright) && straight(rowMax, tolX, upright) && (straight(colMin, tolY, receding) || straight(colMax, tolY, receding));
}

std::optional<Finder::Mean> Finder::wallMean(std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1) const {
    Mean sums{0, 0, 0};
    std::int64_t count = 0;
    for (std::int64_t y = std::max<std::int64_t>(y0, 0); y <= std::min(y1, h_ - 1); ++y) {
        for (std::int64_t x = std::max<std::int64_t>(x0, 0); x <= std::min(x1, w_ - 1); ++x) {
            const std::size_t i = at(x, y);
            if (!usable_[i] || mask_[i] != 0) continue;
            for (int c = 0; c < 3; ++c) sums[static_cast<std::size_t>(c)] += channel(i, c);
            ++count;
        }
    }
    if (count < 8) return std::nullopt;
    for (double& v : sums) v /= static_cast<double>(count);
    return sums;
}

double Finder::glassShare(std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1) const {
    std::int64_t glass = 0, count = 0;
    for (std::int64_t y = std::max<std::int64_t>(y0, 0); y <= std::min(y1, h_ - 1); ++y) {
        for (std::int64_t x = std::max<std::int64_t>(x0, 0); x <= std::min(x1, w_ - 1); ++x) {
            const std::size_t i = at(x, y);
            if (!usable_[i]) continue;
            glass += mask_[i];
            ++count;
        }
    }
    return count == 0 ? 0.0 : static_cast<double>(glass) / static_cast<double>(count);
}

double colourDistance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

constexpr double wallTolerance = 0.1;

// Glass in a wall: the same wall (with its frame) beside the pane on both
// sides and right above and below it, where those can be seen. A dark cap
// on a post has the post below and the garden beside; a low wall's shaded
// face has its coping above and the ground below. Returns the wall's colour.
std::optional<Finder::Mean> Finder::framingWall(const Patch& p) const {
    const std::int64_t reachX = std::max<std::int64_t>(3, p.width() / 2), reachY = std::max<std::int64_t>(3, p.height() / 2);
    // A light of a divided window has its sibling just past a narrow mullion:
    // that side shows stone and glass, not the wall, and is left out.
    const auto side = [&](std::int64_t x0, std::int64_t x1) {
        return glassShare(x0, x1, p.minY, p.maxY) > 0.25 ? std::nullopt : wallMean(x0, x1, p.minY, p.maxY);
    };
    const std::optional<Mean> left = side(p.minX - 3 - reachX, p.minX - 3);
    const std::optional<Mean> right = side(p.maxX + 3, p.maxX + 3 + reachX);
    if (!left && !right) return std::nullopt;
    if (left && right && colourDistance(*left, *right) > wallTolerance) return std::nullopt;
    Mean wall = left ? *left : *right;
    if (left && right)
        for (std::size_t c = 0; c < 3; ++c) wall[c] = 0.5 * ((*left)[c] + (*right)[c]);
    int seen = (left ? 1 : 0) + (right ? 1 : 0);
    // Above or below may be the window's other sash (a lit curtain, up to
    // about 1.3 panes tall): then the wall shows past it.
    const std::int64_t pastSash = p.height() * 14 / 10;
    for (const int d : {-1, 1}) {
        const std::int64_t edge = d < 0 ? p.minY - 3 : p.maxY + 3;
        const auto band = [&](std::int64_t from) {
            return d < 0 ? wallMean(p.minX, p.maxX, from - reachY, from) : wallMean(p.minX, p.maxX, from, from + reachY);
        };
        const std::optional<Mean> near = band(edge);
        if (!near) continue;
        if (colourDistance(*near, wall) > wallTolerance) {
            const std::optional<Mean> beyond = band(edge + d * pastSash);
            if (!beyond || colourDistance(*beyond, wall) > wallTolerance) return std::nullopt;
        }
        ++seen;
    }
    if (seen < 3) return std::nullopt;
    return wall;
}

// A facade goes on past its windows: beyond the group's outermost panes,
// half a pane to a pane further out, the wall is seen again on at least two
// sides and differs on at most one (the ground or the roof). A bench's back,
// a low wall's bays or a post's cap end where their frame ends.
bool Finder::facadeAround(const std::vector<Patch>& all, const std::vector<std::size_t>& members, const Mean& wall) const {
    std::int64_t minX = w_, maxX = -1, minY = h_, maxY = -1;
    std::vector<std::int64_t> widths, heights;
    for (std::size_t k : members) {
        const Patch& p = all[k];
        minX = std::min(minX, p.minX);
        maxX = std::max(maxX, p.maxX);
        minY = std::min(minY, p.minY);
        maxY = std::max(maxY, p.maxY);
        widths.push_back(p.width());
        heights.push_back(p.height());
    }
    std::nth_element(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2), widths.end());
    std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2), heights.end());
    const std::int64_t W = widths[widths.size() / 2], H = heights[heights.size() / 2];
    const std::array<std::optional<Mean>, 4> sides = {wallMean(minX - W, minX - W / 2, minY, maxY), wallMean(maxX + W / 2, maxX + W, minY, maxY),
                                                      wallMean(minX, maxX, minY - H, minY - H / 2), wallMean(minX, maxX, maxY + H / 2, maxY + H)};
    if (members.size() == 1) {
        // A lone pane has no wall between panes to compare with (its framing
        // may be trim): the wall all round it must be one.
        Mean mean{0, 0, 0};
        int known = 0;
        for (const std::optional<Mean>& side : sides) {
            if (!side) continue;
            for (std::size_t c = 0; c < 3; ++c) mean[c] += (*side)[c];
            ++known;
        }
        if (known < 3) return false;
        for (double& v : mean) v /= known;
        for (const std::optional<Mean>& side : sides)
            if (side && colourDistance(*side, mean) > wallTolerance) return false;
        return true;
    }
    int matching = 0, differing = 0;
    for (const std::optional<Mean>& side : sides) {
        if (!side) continue;
        (colourDistance(*side, wall) > wallTolerance ? differing : matching) += 1;
    }
    return matching >= 2 && differing <= 1;
}

// The other sash of a window, above or below the pane: a band over the pane's
// columns whose colour differs from the wall strips on both sides. Searched
// for, or (with `borrowed`) taken at the height another window's sash had.
// Paints what it finds into glow and level.
SashTable Finder::otherSash(const Patch& patch, const SashTable* borrowed) {
    const std::int64_t W = patch.width(), H = patch.height();
    const std::int64_t s = W >= 6 ? W / 2 : 3;
    const std::int64_t leftFirst = patch.minX - 3 - s, leftLast = patch.minX - 4;
    const std::int64_t rightFirst = patch.maxX + 4, rightLast = patch.maxX + 3 + s;
    const bool leftExists = leftFirst >= 0;
    const bool rightExists = rightLast < w_;

    const auto meanColour = [&](std::int64_t x0, std::int64_t x1, std::int64_t y) {
        Mean sums{0, 0, 0};
        for (std::int64_t x = x0; x <= x1; ++x)
            for (int c = 0; c < 3; ++c) sums[static_cast<std::size_t>(c)] += image_.rgba[at(x, y) * 4 + static_cast<std::size_t>(c)];
        const double divisor = static_cast<double>(x1 - x0 + 1) * 255.0;
        for (double& v : sums) v /= divisor;
        return sums;
    };
    const auto difference = [](const Mean& a, const Mean& b) {
        return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
    };
    const auto allUsable = [&](std::int64_t x0, std::int64_t x1, std::int64_t y) {
        for (std::int64_t x = x0; x <= x1; ++x)
            if (!usable_[at(x, y)]) return false;
        return true;
    };

    SashTable table;
    for (const int d : {-1, 1}) {
        const std::int64_t start = d < 0 ? patch.minY - 1 : patch.maxY + 1;
        std::vector<std::int64_t> rows;
        const auto lent = borrowed ? borrowed->find(d) : SashTable::const_iterator{};
        if (!borrowed || lent == borrowed->end()) {
            const std::int64_t maxLen = 6 * H < 5 * W ? 7 * H / 2 : 5 * H / 4;
            std::int64_t misses = 0;
            std::int64_t row = start;
            for (std::int64_t j = 0; j <= maxLen + 2 && row > 0 && row < stopRow_ && misses <= 3; ++j, row += d) {
                bool hit = leftExists && rightExists && allUsable(patch.minX, patch.maxX, row) && allUsable(leftFirst, leftLast, row) &&
                           allUsable(rightFirst, rightLast, row);
                if (hit) {
                    const Mean pane = meanColour(patch.minX, patch.maxX, row);
                    const Mean left = meanColour(leftFirst, leftLast, row);
                    const Mean right = meanColour(rightFirst, rightLast, row);
                    hit = difference(pane, left) > 0.07 && difference(pane, right) > 0.07 && difference(left, right) < 0.1;
                }
                if (hit) {
                    rows.push_back(row);
                    misses = 0;
                } else {
                    ++misses;
                }
            }
            const auto needed = static_cast<std::size_t>(H > 7 ? H / 2 : 4);
            if (rows.size() < needed) continue;
            rows.pop_back(); // the farthest row is usually the sill or head trim
        } else {
            const std::int64_t n = std::llround(lent->second * static_cast<double>(H));
            if (!(n > 0 && start > 0 && start < stopRow_)) continue;
            std::int64_t contrasting = 0;
            bool blocked = false;
            std::int64_t row = start;
            for (std::int64_t k = 0; k < n && row > 0 && row < stopRow_; ++k, row += d) {
                if (!allUsable(patch.minX, patch.maxX, row)) {
                    blocked = true;
                    break;
                }
                rows.push_back(row);
                if (leftExists && allUsable(leftFirst, leftLast, row) &&
                    difference(meanColour(leftFirst, leftLast, row), meanColour(patch.minX, patch.maxX, row)) > 0.025)
                    ++contrasting;
            }
            if (blocked || static_cast<std::int64_t>(rows.size()) != n || n <= 1 || 2 * contrasting < n) continue;
        }

        std::vector<float> values;
        for (std::int64_t row : rows)
            for (std::int64_t x = patch.minX; x <= patch.maxX; ++x) values.push_back(lum_[at(x, row)]);
        const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        const float sashLevel = *middle;
        const std::int64_t edge = d < 0 ? patch.minY : patch.maxY;
        const auto [lowest, highest] = std::minmax_element(rows.begin(), rows.end());
        for (std::int64_t y = std::min(*lowest, edge); y <= std::max(*highest, edge); ++y) {
            for (std::int64_t x = patch.minX; x <= patch.maxX; ++x) {
                glow_[at(x, y)] = 1.0f;
                if (y < patch.minY || y > patch.maxY) level_[at(x, y)] = sashLevel;
            }
        }
        table[d] = static_cast<double>(rows.size()) / static_cast<double>(H);
    }
    return table;
}

WindowFinder::Lights Finder::run() {
    mask_ = candidates();
    const std::vector<Patch> all = patches(mask_);
    // The lights of a divided window (a mullion or a transom between them)
    // sit in the wall together: their frame and the wall round it are judged
    // on the whole window, since beside one light lies its sibling.
    std::vector<std::size_t> windowOf(all.size());
    std::vector<bool> straight(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        windowOf[i] = i;
        straight[i] = straightSides(all[i]);
    }
    const auto windowRoot = [&](std::size_t k) {
        while (windowOf[k] != k) k = windowOf[k];
        return k;
    };
    for (std::size_t a = 0; a < all.size(); ++a)
        for (std::size_t b = a + 1; b < all.size(); ++b)
            if (straight[a] && straight[b] && siblings(all[a], all[b])) windowOf[windowRoot(b)] = windowRoot(a);
    std::vector<Patch> windows(all.size());
    std::vector<std::size_t> lightCount(all.size(), 0);
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!straight[i]) continue;
        Patch& window = windows[windowRoot(i)];
        if (lightCount[windowRoot(i)]++ == 0) {
            window.minX = all[i].minX, window.maxX = all[i].maxX, window.minY = all[i].minY, window.maxY = all[i].maxY;
        }
        window.minX = std::min(window.minX, all[i].minX);
        window.maxX = std::max(window.maxX, all[i].maxX);
        window.minY = std::min(window.minY, all[i].minY);
        window.maxY = std::max(window.maxY, all[i].maxY);
        window.pixels.insert(window.pixels.end(), all[i].pixels.begin(), all[i].pixels.end());
    }
    std::vector<std::optional<Mean>> windowWalls(all.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        if (lightCount[i] > 0) windowWalls[i] = framingWall(windows[i]);
    std::vector<bool> framed(all.size(), false);
    std::vector<Mean> walls(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!straight[i]) continue;
        if (const std::optional<Mean>& wall = windowWalls[windowRoot(i)]) {
            framed[i] = true;
            walls[i] = *wall;
        }
    }
    std::vector<std::size_t> alike; // framed and accepted, in index order
    std::vector<bool> acceptedWindow(all.size(), false);
    for (std::size_t i = 0; i < all.size(); ++i)
        if (framed[i] && accepted(all, framed, i)) acceptedWindow[windowRoot(i)] = true;
    // Every framed light of an accepted window is one of its panes: an upper
    // light need not look like the lower ones.
    for (std::size_t i = 0; i < all.size(); ++i)
        if (framed[i] && acceptedWindow[windowRoot(i)]) alike.push_back(i);

    // Alike panes in rows and columns form a facade's windows; each group
    // must sit in a wall that goes on past it, and a long single row of small
    // marks set closer than their own width apart (dentils, balusters, a
    // railing) is ornament, not glass. Lights of divided windows are no such
    // marks: a row of mullioned windows stands as densely.
    std::vector<std::size_t> groupOf(alike.size());
    for (std::size_t k = 0; k < alike.size(); ++k) groupOf[k] = k;
    const auto root = [&](std::size_t k) {
        while (groupOf[k] != k) k = groupOf[k];
        return k;
    };
    for (std::size_t a = 0; a < alike.size(); ++a)
        for (std::size_t b = a + 1; b < alike.size(); ++b)
            if (partners(all[alike[a]], all[alike[b]])) groupOf[root(b)] = root(a);
    std::vector<std::vector<std::size_t>> facadeGroups(alike.size());
    for (std::size_t k = 0; k < alike.size(); ++k) facadeGroups[root(k)].push_back(alike[k]);
    std::vector<std::size_t> panes; // accepted, in index order
    for (const std::vector<std::size_t>& members : facadeGroups) {
        if (members.empty()) continue;
        Mean wall{0, 0, 0};
        for (std::size_t i : members)
            for (std::size_t c = 0; c < 3; ++c) wall[c] += walls[i][c] / static_cast<double>(members.size());
        if (!facadeAround(all, members, wall)) continue;
        std::size_t divided = 0;
        for (std::size_t i : members) divided += lightCount[windowRoot(i)] >= 2 ? 1 : 0;
        if (members.size() >= 5 && 2 * divided < members.size()) {
            std::vector<std::int64_t> lefts;
            std::int64_t widthSum = 0, rowTop = h_, rowBottom = -1;
            for (std::size_t i : members) {
                lefts.push_back(all[i].minX);
                widthSum += all[i].width();
                rowTop = std::min(rowTop, all[i].minY);
                rowBottom = std::max(rowBottom, all[i].maxY);
            }
            std::sort(lefts.begin(), lefts.end());
            const double meanWidth = static_cast<double>(widthSum) / static_cast<double>(members.size());
            const double pitch = static_cast<double>(lefts.back() - lefts.front()) / static_cast<double>(members.size() - 1);
            const bool oneRow = static_cast<double>(rowBottom - rowTop + 1) < 1.5 * static_cast<double>(all[members.front()].height());
            if (oneRow && pitch < 2.0 * meanWidth) continue;
        }
        panes.insert(panes.end(), members.begin(), members.end());
    }
    std::sort(panes.begin(), panes.end());

    glow_.assign(static_cast<std::size_t>(n_), 0.0f);
    level_.assign(static_cast<std::size_t>(n_), 0.2f);
    for (std::size_t i : panes) {
        const Patch& p = all[i];
        const float m = median(p);
        for (std::int64_t q : p.pixels) glow_[static_cast<std::size_t>(q)] = 1.0f;
        for (std::int64_t y = std::max<std::int64_t>(p.minY - 2, 0); y <= std::min(p.maxY + 2, h_ - 1); ++y)
            for (std::int64_t x = std::max<std::int64_t>(p.minX - 2, 0); x <= std::min(p.maxX + 2, w_ - 1); ++x) level_[at(x, y)] = m;
        // Fill gaps inside the pane's outline, by rows and by columns: leaded
        // glazing and reflections notch the dark glass from either side.
        std::vector<std::int64_t> rowMin(static_cast<std::size_t>(p.height()), w_), rowMax(static_cast<std::size_t>(p.height()), -1);
        std::vector<std::int64_t> colMin(static_cast<std::size_t>(p.width()), h_), colMax(static_cast<std::size_t>(p.width()), -1);
        for (std::int64_t q : p.pixels) {
            const auto r = static_cast<std::size_t>(q / w_ - p.minY), c = static_cast<std::size_t>(q % w_ - p.minX);
            rowMin[r] = std::min(rowMin[r], q % w_);
            rowMax[r] = std::max(rowMax[r], q % w_);
            colMin[c] = std::min(colMin[c], q / w_);
            colMax[c] = std::max(colMax[c], q / w_);
        }
        for (std::int64_t r = 0; r < p.height(); ++r)
            for (std::int64_t x = rowMin[static_cast<std::size_t>(r)]; x <= rowMax[static_cast<std::size_t>(r)]; ++x) glow_[at(x, p.minY + r)] = 1.0f;
        for (std::int64_t c = 0; c < p.width(); ++c)
            for (std::int64_t y = colMin[static_cast<std::size_t>(c)]; y <= colMax[static_cast<std::size_t>(c)]; ++y) glow_[at(p.minX + c, y)] = 1.0f;
    }

    std::vector<SashTable> tables(panes.size());
    for (std::size_t k = 0; k < panes.size(); ++k) tables[k] = otherSash(all[panes[k]], nullptr);

    // Panes whose own sash was not found take the height of the most similar
    // pane's, unless another pane is stacked on them (then that is the other sash).
    for (std::size_t k = 0; k < panes.size(); ++k) {
        if (!tables[k].empty()) continue;
        const Patch& a = all[panes[k]];
        std::optional<std::size_t> lender;
        for (std::size_t j = 0; j < panes.size(); ++j) {
            if (tables[j].empty()) continue;
            if (!lender || std::abs(all[panes[j]].height() - a.height()) < std::abs(all[panes[*lender]].height() - a.height())) lender = j;
        }
        if (!lender) continue;
        const Patch& b = all[panes[*lender]];
        const double shape = (static_cast<double>(a.width()) / static_cast<double>(a.height())) /
                             (static_cast<double>(b.width()) / static_cast<double>(b.height()));
        if (!(shape > 0.6 && shape < 1.6)) continue;
        bool stacked = false;
        for (std::size_t j = 0; j < panes.size() && !stacked; ++j) {
            if (j == k) continue;
            const Patch& c = all[panes[j]];
            stacked = 2 * overlap(c.minX, c.maxX, a.minX, a.maxX) > a.width() && gap(c.minY, c.maxY, a.minY, a.maxY) < a.height() * 3 / 5;
        }
        if (stacked) continue;
        SashTable capped = tables[*lender];
        for (auto& entry : capped) entry.second = std::min(entry.second, 1.3);
        otherSash(a, &capped);
    }

    // Grids of small panes close together light up as one window.
    std::vector<std::size_t> parent(panes.size());
    for (std::size_t k = 0; k < parent.size(); ++k) parent[k] = k;
    const auto find = [&](std::size_t k) {
        while (parent[k] != k) k = parent[k];
        return k;
    };
    for (std::size_t i = 0; i < panes.size(); ++i) {
        for (std::size_t j = i + 1; j < panes.size(); ++j) {
            const Patch& a = all[panes[i]];
            const Patch& b = all[panes[j]];
            const bool stackedPair = 2 * overlap(a.minX, a.maxX, b.minX, b.maxX) > std::min(a.width(), b.width()) &&
                                     gap(a.minY, a.maxY, b.minY, b.maxY) < std::min(a.height(), b.height()) * 3 / 5;
            const bool sideBySide = 2 * overlap(a.minY, a.maxY, b.minY, b.maxY) > std::min(a.height(), b.height()) &&
                                    gap(a.minX, a.maxX, b.minX, b.maxX) < std::min(a.width(), b.width()) * 3 / 5;
            if (stackedPair || sideBySide) parent[find(j)] = find(i);
        }
    }
    std::vector<std::vector<std::size_t>> groups(panes.size());
    for (std::size_t k = 0; k < panes.size(); ++k) groups[find(k)].push_back(k);
    for (const std::vector<std::size_t>& members : groups) {
        if (members.size() < 3) continue;
        std::int64_t minX = w_, maxX = -1, minY = h_, maxY = -1, areas = 0;
        for (std::size_t k : members) {
            const Patch& p = all[panes[k]];
            minX = std::min(minX, p.minX);
            maxX = std::max(maxX, p.maxX);
            minY = std::min(minY, p.minY);
            maxY = std::max(maxY, p.maxY);
            areas += p.area();
        }
        if (100 * areas < 55 * (maxX - minX + 1) * (maxY - minY + 1)) continue;
        const Patch& first = all[panes[members.front()]];
        const float reference = level_[at(first.minX, first.minY)];
        // Filled along rows and columns between the panes' own pixels, not
        // over their bounding box: a window seen at an angle is a
        // parallelogram, and its box takes in frame and wall.
        std::vector<std::int64_t> rowMin(static_cast<std::size_t>(maxY - minY + 1), w_), rowMax(rowMin.size(), -1);
        std::vector<std::int64_t> colMin(static_cast<std::size_t>(maxX - minX + 1), h_), colMax(colMin.size(), -1);
        for (std::size_t k : members)
            for (std::int64_t q : all[panes[k]].pixels) {
                const std::int64_t x = q % w_, y = q / w_;
                const auto r = static_cast<std::size_t>(y - minY), c = static_cast<std::size_t>(x - minX);
                rowMin[r] = std::min(rowMin[r], x);
                rowMax[r] = std::max(rowMax[r], x);
                colMin[c] = std::min(colMin[c], y);
                colMax[c] = std::max(colMax[c], y);
            }
        for (std::int64_t y = minY; y <= maxY; ++y) {
            for (std::int64_t x = minX; x <= maxX; ++x) {
                const auto r = static_cast<std::size_t>(y - minY), c = static_cast<std::size_t>(x - minX);
                if (!((x >= rowMin[r] && x <= rowMax[r]) || (y >= colMin[c] && y <= colMax[c]))) continue;
                const std::size_t i = at(x, y);
                if (glow_[i] != 0.0f) continue;
                glow_[i] = 1.0f;
                level_[i] = std::min(reference + 0.3f, std::max(reference, lum_[i]));
            }
        }
    }

    WindowFinder::Lights lights;
    const std::vector<float> dilated = Plane::extreme(glow_, w_, h_, 1, false);
    lights.glow = Plane::boxBlur(dilated, w_, h_, 1);
    // Light kept to the glass: a spill wider than the glow's own soft edge
    // paints the frames and the brick around a window.
    lights.halo = Plane::boxBlur(glow_, w_, h_, 1);
    lights.level = std::move(level_);
    lights.count = static_cast<std::int64_t>(panes.size());
    return lights;
}

} // namespace

WindowFinder::Lights WindowFinder::find(const PixelImage& image, const SkyDetector::Analysis& sky) {
    const std::int64_t w = image.width(), h = image.height();
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(w, 0) * std::max<std::int64_t>(h, 0));
    if (w <= 0 || h <= 0 || sky.width != w || sky.height != h || image.rgba.size() < n * 4 || sky.core.size() != n || sky.zoneSoft.size() != n ||
        (sky.subject && sky.subject->size() != n) || (sky.building && sky.building->size() != n)) {
        throw std::invalid_argument("WindowFinder::find: the image and the sky analysis differ in size");
    }
    return Finder(image, sky).run();
}

} // namespace tessary
