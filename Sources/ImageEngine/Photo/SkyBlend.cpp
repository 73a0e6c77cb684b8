#include "ImageEngine/Photo/SkyBlend.h"

#include "Foundation/Support/SRGB.h"

#include "ImageEngine/Core/Plane.h"
#include "ImageEngine/Photo/SkyMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace tessary::sky_detail {

namespace {

// Unflags every 4-connected area of flagged pixels (flag 1) among the first
// n that `drop(area)` names, the areas taken in turn.
template <class Drop>
void unflagAreasWhere(std::vector<float>& flag, std::ptrdiff_t w, std::ptrdiff_t n, const Drop& drop) {
    std::vector<std::uint8_t> seen(flag.size(), 0);
    std::vector<std::int32_t> area;
    for (std::ptrdiff_t start = 0; start < n; ++start) {
        const auto s = static_cast<std::size_t>(start);
        if (flag[s] != 1.0f || seen[s] != 0) continue;
        area.assign(1, static_cast<std::int32_t>(start));
        seen[s] = 1;
        for (std::size_t next = 0; next < area.size(); ++next)
            forNeighbours(area[next], w, n, [&](std::ptrdiff_t q) {
                const auto k = static_cast<std::size_t>(q);
                if (flag[k] != 1.0f || seen[k] != 0) return;
                seen[k] = 1;
                area.push_back(static_cast<std::int32_t>(q));
            });
        if (drop(area))
            for (const std::int32_t p : area) flag[static_cast<std::size_t>(p)] = 0.0f;
    }
}

// Clears the flag of every connected flagged area whose mean hue is off the
// sky's. Real sky (open, or seen through foliage) matches its estimate
// closely on the whole; pale concrete of nearly the sky's hue passes the
// per-pixel limits only where grain happens to push it across them, in
// scattered fragments that stay off the sky's hue on average. Flagged as
// sky, such fragments spread the blend zone over a facade in blocks.
void keepSkyHuedAreas(std::vector<float>& flag, const std::vector<float>& spread, std::ptrdiff_t w, std::ptrdiff_t n) {
    constexpr float maxMeanSpread = 0.04f;
    unflagAreasWhere(flag, w, n, [&](const std::vector<std::int32_t>& area) {
        double sum = 0;
        for (const std::int32_t p : area) sum += spread[static_cast<std::size_t>(p)];
        return sum > static_cast<double>(maxMeanSpread) * static_cast<double>(area.size());
    });
}

// Means over the (2r + 1)² windows of K interleaved planes, cut at the frame,
// made row after row from running column sums. The input rows come from
// `fill(y, values)` (w × K floats) as the window reaches them, so no plane of
// products is ever stored. Sums are kept in double precision: a guided filter
// divides by window variances of 1e-5 and less, which float sums would drown.
template <std::size_t K> class WindowRows {
public:
    WindowRows(std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t r)
        : w_(w), h_(h), r_(r), columns_(static_cast<std::size_t>(w) * K, 0.0), prefix_(static_cast<std::size_t>(w + 1) * K, 0.0),
          means_(static_cast<std::size_t>(w) * K), values_(static_cast<std::size_t>(w) * K), leaving_(values_.size()), columnShare_(static_cast<std::size_t>(w)) {
        for (std::ptrdiff_t x = 0; x < w; ++x)
            columnShare_[static_cast<std::size_t>(x)] = 1.0 / static_cast<double>(std::min(w, x + r + 1) - std::max<std::ptrdiff_t>(0, x - r));
    }

    // The means of row y at columns xa … xb − 1, K per pixel (indexed from
    // column 0); y must not decrease between calls.
    template <class Fill> const double* row(std::ptrdiff_t y, const Fill& fill, std::ptrdiff_t xa, std::ptrdiff_t xb) {
        const std::ptrdiff_t y0 = std::max<std::ptrdiff_t>(0, y - r_), y1 = std::min(h_, y + r_ + 1);
        if (lo_ == hi_) lo_ = hi_ = y0;
        // A row entering and one leaving the window are taken in one pass.
        for (; hi_ < y1 && lo_ < y0; ++hi_, ++lo_) {
            fill(hi_, values_.data());
            fill(lo_, leaving_.data());
            for (std::size_t i = 0; i < values_.size(); ++i) columns_[i] += static_cast<double>(values_[i]) - static_cast<double>(leaving_[i]);
        }
        for (; hi_ < y1; ++hi_) {
            fill(hi_, values_.data());
            for (std::size_t i = 0; i < values_.size(); ++i) columns_[i] += static_cast<double>(values_[i]);
        }
        for (; lo_ < y0; ++lo_) {
            fill(lo_, leaving_.data());
            for (std::size_t i = 0; i < leaving_.size(); ++i) columns_[i] -= static_cast<double>(leaving_[i]);
        }
        // Only differences of the running sums are read, so they may start
        // from whatever lies left of the columns asked for.
        double* prefix = prefix_.data();
        const auto from = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, xa - r_)) * K;
        const auto to = static_cast<std::size_t>(std::min(w_, xb + r_)) * K;
        for (std::size_t i = from; i < to; ++i) prefix[i + K] = prefix[i] + columns_[i];
        const double rowShare = 1.0 / static_cast<double>(y1 - y0);
        for (std::ptrdiff_t x = xa; x < xb; ++x) {
            const auto x0 = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, x - r_)) * K;
            const auto x1 = static_cast<std::size_t>(std::min(w_, x + r_ + 1)) * K;
            const double share = rowShare * columnShare_[static_cast<std::size_t>(x)];
            double* out = means_.data() + static_cast<std::size_t>(x) * K;
            for (std::size_t k = 0; k < K; ++k) out[k] = (prefix[x1 + k] - prefix[x0 + k]) * share;
        }
        return means_.data();
    }

private:
    std::ptrdiff_t w_, h_, r_;
    std::ptrdiff_t lo_ = 0, hi_ = 0; // rows summed in columns_
    std::vector<double> columns_, prefix_, means_;
    std::vector<float> values_, leaving_;
    std::vector<double> columnShare_;
};

// The sky's colour carried straight across each row between the nearest sky
// on the left and on the right, R G B interleaved; zero in a row without
// sky. Across a crown the sky runs on at the same height, where the general
// fill, spread from all round, mixes the deeper sky above with the paler
// sky below.
std::vector<float> skyAcrossRows(const BlendInputs& in, std::ptrdiff_t lastRow) {
    const std::ptrdiff_t w = in.width;
    std::vector<float> across(static_cast<std::size_t>(w * (lastRow + 1)) * 3, 0.0f);
    std::vector<std::ptrdiff_t> left(static_cast<std::size_t>(w));
    for (std::ptrdiff_t y = 0; y <= lastRow; ++y) {
        const auto row = static_cast<std::size_t>(y * w);
        std::ptrdiff_t last = -1;
        for (std::ptrdiff_t x = 0; x < w; ++x) {
            if (in.sky[row + static_cast<std::size_t>(x)] != 0) last = x;
            left[static_cast<std::size_t>(x)] = last;
        }
        std::ptrdiff_t next = -1;
        for (std::ptrdiff_t x = w - 1; x >= 0; --x) {
            if (in.sky[row + static_cast<std::size_t>(x)] != 0) next = x;
            const std::ptrdiff_t l = left[static_cast<std::size_t>(x)];
            if (l < 0 && next < 0) continue;
            const std::ptrdiff_t a = l < 0 ? next : l, b = next < 0 ? l : next;
            const float t = b == a ? 0.0f : static_cast<float>(x - a) / static_cast<float>(b - a);
            for (std::size_t c = 0; c < 3; ++c) {
                const float ca = in.rgb[(row + static_cast<std::size_t>(a)) * 3 + c], cb = in.rgb[(row + static_cast<std::size_t>(b)) * 3 + c];
                across[(row + static_cast<std::size_t>(x)) * 3 + c] = ca + (cb - ca) * t;
            }
        }
    }
    return across;
}

// Clears the flag of every flagged area apart from the sky itself that lies
// mostly against a surface brighter than the sky. Where leaves cross a pale
// wall, the lens blends them into a band one or two pixels wide that passes
// through the sky's colour on its way from the wall down to the leaves; sky
// seen between leaves has leaves round it, not something brighter. Flagged,
// such a band draws the fringe, and with it the new sky, over the wall.
// Brighter means brighter than the sky found nearby and the sky across the
// row: a pale sky low down a narrow wedge (between a gable and a chimney)
// outshines the fill from above, not the same sky beside it.
void dropBandsOnPaleSurfaces(std::vector<float>& flag, const BlendInputs& in, const std::vector<float>& estimate, std::ptrdiff_t w,
                             std::ptrdiff_t n) {
    const auto count = static_cast<std::size_t>(n);
    const std::vector<float> across = skyAcrossRows(in, in.height - 1);
    std::vector<std::uint8_t> pale(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const float skyLum = std::max(srgb::rec601Luma(estimate[i * 3], estimate[i * 3 + 1], estimate[i * 3 + 2]),
                                      srgb::rec601Luma(across[i * 3], across[i * 3 + 1], across[i * 3 + 2]));
        pale[i] = in.sky[i] == 0 && flag[i] != 1.0f && in.luminance[i] > 1.05f * skyLum ? 1 : 0;
    }
    // A surface, not grain: at least three pale pixels in the 3 × 3 window.
    // A pocket of real sky a little brighter than its fill has single ones.
    {
        std::vector<float> share(count);
        for (std::size_t i = 0; i < count; ++i) share[i] = pale[i];
        share = Plane::boxBlur(share, in.width, in.height, 1);
        for (std::size_t i = 0; i < count; ++i) pale[i] = pale[i] != 0 && share[i] * 9.0f > 2.5f ? 1 : 0;
    }
    const std::vector<std::uint8_t> nearPale = Plane::dilate(pale, in.width, in.height, 2, false);
    unflagAreasWhere(flag, w, n, [&](const std::vector<std::int32_t>& area) {
        bool sky = false;
        std::size_t againstPale = 0;
        for (const std::int32_t p : area) {
            const auto k = static_cast<std::size_t>(p);
            sky = sky || in.sky[k] != 0;
            againstPale += nearPale[k];
        }
        return !sky && 2 * againstPale >= area.size();
    });
}

// Deep in a crown the leaves' texture is averaged away at the work size, so
// the fringe stops short of the gaps there, or takes them only as far as
// they match the general fill, and leaves them as shot. A gap not open to
// the sky is still sky when it matches the sky carried across its row
// closely and green foliage darker than the sky closes round it; it takes
// the new sky as strongly as its match allows. A pale wall or window seen
// through the leaves is off the sky's hue or brightness, and glass in a wall
// has the wall round it, not leaves. `strength` holds the pockets already
// taken (left alone); rows past `lastRow` are not looked at.
void takeEnclosedGaps(const BlendInputs& in, std::ptrdiff_t lastRow, std::size_t maxSize,
                      std::vector<float>& strength) {
    using sky_math::smoothstep;
    const std::ptrdiff_t w = in.width, all = in.width * in.height, n = w * (lastRow + 1);
    const bool hasBars = in.barred.size() == static_cast<std::size_t>(all);
    const std::vector<float> across = skyAcrossRows(in, lastRow);
    // How the pixel's colour stands to the sky across its row: the spread of
    // the channel ratios and their mean; no match where no sky is across.
    const auto match = [&](std::ptrdiff_t i, float& spread, float& level) {
        const auto k = static_cast<std::size_t>(i);
        float lo = 0, hi = 0, sum = 0;
        for (std::size_t c = 0; c < 3; ++c) {
            const float ref = across[k * 3 + c];
            if (!(ref > 0.04f)) return false;
            const float ratio = in.rgb[k * 3 + c] / ref;
            lo = c == 0 ? ratio : std::min(lo, ratio);
            hi = c == 0 ? ratio : std::max(hi, ratio);
            sum += ratio;
        }
        spread = hi - lo, level = sum / 3.0f;
        return lo > 0.9f && spread < 0.07f;
    };
    const auto candidate = [&](std::ptrdiff_t i) {
        const auto k = static_cast<std::size_t>(i);
        float spread = 0, level = 0;
        return in.sky[k] == 0 && strength[k] == 0.0f && !(hasBars && in.barred[k] != 0) && match(i, spread, level);
    };
    // Foliage: green, and dark enough against this sky. A facade's dark
    // window bands and frames are grey or bluish.
    const auto dark = [&](std::ptrdiff_t i) {
        const auto k = static_cast<std::size_t>(i);
        const float* ref = across.data() + k * 3;
        const float r = in.rgb[k * 3], g = in.rgb[k * 3 + 1], b = in.rgb[k * 3 + 2];
        return g >= r && g > b + 0.01f && 0.55f * srgb::rec601Luma(ref[0], ref[1], ref[2]) > in.luminance[k];
    };

    std::vector<std::uint8_t> seen(static_cast<std::size_t>(n), 0);
    std::vector<std::int32_t> component;
    for (std::ptrdiff_t start = 0; start < n; ++start) {
        if (seen[static_cast<std::size_t>(start)] != 0 || !candidate(start)) continue;
        component.assign(1, static_cast<std::int32_t>(start));
        seen[static_cast<std::size_t>(start)] = 1;
        bool open = false; // reaches the sky or the rows not looked at
        for (std::size_t next = 0; component.size() <= maxSize && next < component.size(); ++next) {
            forNeighbours(component[next], w, all, [&](std::ptrdiff_t q) {
                const auto k = static_cast<std::size_t>(q);
                if (q >= n || in.sky[k] != 0) {
                    open = true;
                    return;
                }
                if (seen[k] != 0 || !candidate(q)) return;
                seen[k] = 1;
                component.push_back(static_cast<std::int32_t>(q));
            });
        }
        if (open || component.size() > maxSize) continue;
        // What lies round the gap, three and five pixels out along the rows
        // and columns, the open sky left out: past a window's frame that is
        // its wall.
        double spreadSum = 0, levelSum = 0;
        std::size_t around = 0, darkAround = 0;
        for (const std::int32_t p : component) {
            float spread = 0, level = 0;
            match(p, spread, level);
            spreadSum += spread, levelSum += level;
            const std::ptrdiff_t x = p % w, y = p / w;
            for (const std::ptrdiff_t r : {3, 5}) {
                for (const auto& [dx, dy] : {std::pair<std::ptrdiff_t, std::ptrdiff_t>{r, 0}, {-r, 0}, {0, r}, {0, -r}}) {
                    if (x + dx < 0 || x + dx >= w || y + dy < 0 || y + dy > lastRow) continue;
                    const std::ptrdiff_t q = p + dy * w + dx;
                    if (in.sky[static_cast<std::size_t>(q)] != 0 || (seen[static_cast<std::size_t>(q)] != 0 && candidate(q))) continue;
                    ++around;
                    darkAround += dark(q) ? 1 : 0;
                }
            }
        }
        const auto size = static_cast<double>(component.size());
        const auto meanSpread = static_cast<float>(spreadSum / size), level = static_cast<float>(levelSum / size);
        const float share = around > 0 ? static_cast<float>(darkAround) / static_cast<float>(around) : 0.0f;
        const float s = (1.0f - smoothstep(0.04f, 0.07f, meanSpread)) * (1.0f - smoothstep(0.04f, 0.08f, std::fabs(level - 1.0f))) *
                        smoothstep(0.45f, 0.65f, share);
        // A pixel out into the leaves as well: the zone is softened by a pixel
        // afterwards, which would leave a small gap half its due, and the
        // editor's colour test keeps the leaves themselves.
        for (const std::int32_t p : component) {
            const std::ptrdiff_t x = p % w, y = p / w;
            for (std::ptrdiff_t qy = std::max<std::ptrdiff_t>(0, y - 1); qy <= std::min(in.height - 1, y + 1); ++qy)
                for (std::ptrdiff_t qx = std::max<std::ptrdiff_t>(0, x - 1); qx <= std::min(w - 1, x + 1); ++qx) {
                    float& v = strength[static_cast<std::size_t>(qy * w + qx)];
                    v = std::max(v, s);
                }
        }
    }
}

} // namespace

void followSmoothColour(std::span<const float> rgb, std::span<const float> texture, std::int64_t width, std::int64_t height,
                        std::vector<float>& core, std::vector<float>& zone) {
    const std::ptrdiff_t w = width, h = height, n = w * h;
    const auto count = static_cast<std::size_t>(n);
    if (n <= 0) return;
    // A window of about 33 × 33 at the work size holds enough of a glow for
    // the fit to find the colour at which the mask turns, not the grain that
    // made each pixel fall on one side; the fit's ramp, as wide as the window,
    // is then steepened about its middle. eps sits above a camera's grain at
    // that size.
    const std::ptrdiff_t radius = std::max<std::ptrdiff_t>(2, std::max(w, h) / 50);
    constexpr double eps = 2e-5;
    constexpr float steepen = 6.0f;
    // Smooth means hardly a pixel with a luminance step or fine texture
    // anywhere the fit reaches.
    constexpr float smoothBelow = 0.012f, edgeAbove = 0.03f;
    std::vector<float> share(count);
    bool anySmooth = false;
    {
        WindowRows<1> rough(w, h, 2 * radius);
        const auto fill = [&](std::ptrdiff_t y, float* out) {
            const float* t = texture.data() + y * w;
            for (std::ptrdiff_t x = 0; x < w; ++x) out[x] = sky_math::smoothstep(smoothBelow, edgeAbove, t[x]);
        };
        for (std::ptrdiff_t y = 0; y < h; ++y) {
            const double* m = rough.row(y, fill, 0, w);
            float* dst = share.data() + y * w;
            for (std::ptrdiff_t x = 0; x < w; ++x) {
                dst[x] = 1.0f - sky_math::smoothstep(0.0f, 0.01f, static_cast<float>(m[x]));
                anySmooth = anySmooth || dst[x] > 0.0f;
            }
        }
    }
    if (!anySmooth) return;

    // Where the zone is all 0 or all 1 within twice the radius, every window
    // the fit averages is flat, the fit returns that value and the zone stays;
    // only the box around the zone's edges (grown by that reach) is refitted.
    std::ptrdiff_t ex0 = w, ex1 = -1, ey0 = h, ey1 = -1;
    for (std::ptrdiff_t y = 0; y < h; ++y) {
        const float* z = zone.data() + y * w;
        const float* below = y + 1 < h ? z + w : nullptr;
        for (std::ptrdiff_t x = 0; x < w; ++x) {
            const bool edge = (z[x] > 0.0f && z[x] < 1.0f) || (x + 1 < w && z[x + 1] != z[x]) || (below != nullptr && below[x] != z[x]);
            if (!edge) continue;
            ex0 = std::min(ex0, x), ex1 = std::max(ex1, x + 1);
            ey0 = std::min(ey0, y), ey1 = std::max(ey1, y + 1);
        }
    }
    bool refit = false;
    if (ex1 >= 0) {
        ex0 = std::max<std::ptrdiff_t>(0, ex0 - 2 * radius), ex1 = std::min(w, ex1 + 2 * radius + 1);
        ey0 = std::max<std::ptrdiff_t>(0, ey0 - 2 * radius), ey1 = std::min(h, ey1 + 2 * radius + 1);
        // Of that box, only the smooth part is written.
        std::ptrdiff_t sx0 = ex1, sx1 = ex0, sy0 = ey1, sy1 = ey0;
        for (std::ptrdiff_t y = ey0; y < ey1; ++y)
            for (std::ptrdiff_t x = ex0; x < ex1; ++x)
                if (share[static_cast<std::size_t>(y * w + x)] > 0.0f) {
                    sx0 = std::min(sx0, x), sx1 = std::max(sx1, x + 1);
                    sy0 = std::min(sy0, y), sy1 = std::max(sy1, y + 1);
                }
        refit = sx1 > sx0;
        ex0 = sx0, ex1 = sx1, ey0 = sy0, ey1 = sy1;
    }
    if (refit) {
        // The guide centred on its mean, so window products stay small.
        double centre[3] = {0, 0, 0};
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t c = 0; c < 3; ++c) centre[c] += static_cast<double>(rgb[i * 3 + c]);
        const float g[3] = {static_cast<float>(centre[0] / static_cast<double>(count)), static_cast<float>(centre[1] / static_cast<double>(count)),
                            static_cast<float>(centre[2] / static_cast<double>(count))};
        // Everything the refit reads lies within another radius of the
        // coefficients it averages; windows cut at this crop are cut at the
        // frame wherever a result is kept.
        const std::ptrdiff_t cx0 = std::max<std::ptrdiff_t>(0, ex0 - 2 * radius), cx1 = std::min(w, ex1 + 2 * radius);
        const std::ptrdiff_t cy0 = std::max<std::ptrdiff_t>(0, ey0 - 2 * radius), cy1 = std::min(h, ey1 + 2 * radius);
        const std::ptrdiff_t cw = cx1 - cx0, ch = cy1 - cy0;
        const auto guideRow = [&](std::ptrdiff_t y) { return rgb.data() + ((cy0 + y) * w + cx0) * 3; };

        // Per window the fit's coefficients (a0 a1 a2 b), from the means of
        // the guide, its products (00 01 02 11 12 22), the zone and the
        // guide times the zone. They are made row by row as their own means
        // reach them and kept in a ring of as many rows as those means span.
        WindowRows<13> stats(cw, ch, radius);
        const auto statsFill = [&](std::ptrdiff_t y, float* out) {
            const float* px = guideRow(y);
            const float* z = zone.data() + (cy0 + y) * w + cx0;
            for (std::ptrdiff_t x = 0; x < cw; ++x, px += 3, out += 13) {
                const float r = px[0] - g[0], gr = px[1] - g[1], b = px[2] - g[2], p = z[x];
                out[0] = r, out[1] = gr, out[2] = b;
                out[3] = r * r, out[4] = r * gr, out[5] = r * b, out[6] = gr * gr, out[7] = gr * b, out[8] = b * b;
                out[9] = p, out[10] = r * p, out[11] = gr * p, out[12] = b * p;
            }
        };
        const std::ptrdiff_t xa = std::max<std::ptrdiff_t>(0, ex0 - radius - cx0), xb = std::min(cw, ex1 + radius - cx0);
        const std::ptrdiff_t ringRows = 2 * radius + 2;
        std::vector<float> ring(static_cast<std::size_t>(ringRows * cw) * 4, 0.0f);
        std::ptrdiff_t made = -1;
        const auto coefFill = [&](std::ptrdiff_t y, float* out) {
            for (; made < y;) {
                const std::ptrdiff_t row = made < 0 ? y : made + 1;
                const double* s = stats.row(row, statsFill, xa, xb) + xa * 13;
                float* dst = ring.data() + static_cast<std::size_t>((row % ringRows) * cw + xa) * 4;
                for (std::ptrdiff_t x = xa; x < xb; ++x, s += 13, dst += 4) {
                    const double m0 = s[0], m1 = s[1], m2 = s[2], mp = s[9];
                    const double a = s[3] - m0 * m0 + eps, b = s[4] - m0 * m1, c = s[5] - m0 * m2, d = s[6] - m1 * m1 + eps,
                                 e = s[7] - m1 * m2, f = s[8] - m2 * m2 + eps;
                    const double c00 = d * f - e * e, c01 = c * e - b * f, c02 = b * e - c * d;
                    const double c11 = a * f - c * c, c12 = b * c - a * e, c22 = a * d - b * b;
                    const double inverseDet = 1.0 / (a * c00 + b * c01 + c * c02);
                    const double v0 = s[10] - m0 * mp, v1 = s[11] - m1 * mp, v2 = s[12] - m2 * mp;
                    const double a0 = (c00 * v0 + c01 * v1 + c02 * v2) * inverseDet;
                    const double a1 = (c01 * v0 + c11 * v1 + c12 * v2) * inverseDet;
                    const double a2 = (c02 * v0 + c12 * v1 + c22 * v2) * inverseDet;
                    dst[0] = static_cast<float>(a0);
                    dst[1] = static_cast<float>(a1);
                    dst[2] = static_cast<float>(a2);
                    dst[3] = static_cast<float>(mp - (a0 * m0 + a1 * m1 + a2 * m2));
                }
                made = row;
            }
            std::copy_n(ring.data() + static_cast<std::size_t>((y % ringRows) * cw) * 4, cw * 4, out);
        };

        // The fit is read at the colour of a small neighbourhood: steepened, it
        // would turn each pixel's grain into a ragged edge again.
        WindowRows<4> coefMeans(cw, ch, radius);
        WindowRows<3> calm(cw, ch, 2);
        const auto calmFill = [&](std::ptrdiff_t y, float* out) {
            const float* px = guideRow(y);
            for (std::ptrdiff_t x = 0; x < cw * 3; x += 3)
                out[x] = px[x] - g[0], out[x + 1] = px[x + 1] - g[1], out[x + 2] = px[x + 2] - g[2];
        };
        // A refitted row goes back into the zone only once the window sums
        // have let go of it, two rows later.
        const std::ptrdiff_t ow = ex1 - ex0;
        std::vector<float> pending(static_cast<std::size_t>(2 * ow));
        const auto settle = [&](std::ptrdiff_t y) {
            std::copy_n(pending.data() + (y % 2) * ow, ow, zone.data() + y * w + ex0);
        };
        for (std::ptrdiff_t y = ey0; y < ey1; ++y) {
            const double* k = coefMeans.row(y - cy0, coefFill, ex0 - cx0, ex1 - cx0);
            const double* c = calm.row(y - cy0, calmFill, ex0 - cx0, ex1 - cx0);
            float* out = pending.data() + (y % 2) * ow;
            for (std::ptrdiff_t x = ex0; x < ex1; ++x) {
                const auto i = static_cast<std::size_t>(y * w + x);
                float& fitted = out[x - ex0];
                fitted = zone[i];
                if (share[i] <= 0.0f) continue;
                const auto at = static_cast<std::size_t>(x - cx0);
                const double* kk = k + at * 4;
                const double* cc = c + at * 3;
                const auto fit = static_cast<float>(kk[0] * cc[0] + kk[1] * cc[1] + kk[2] * cc[2] + kk[3]);
                fitted += (sky_math::clamp01((fit - 0.5f) * steepen + 0.5f) - fitted) * share[i];
            }
            if (y > ey0) settle(y - 1);
        }
        settle(ey1 - 1);
    }
    // The fit has made the colour decision that the editor's per-pixel test
    // would make again on grainy full-size pixels.
    for (std::size_t i = 0; i < count; ++i)
        if (share[i] > 0.0f) core[i] += (zone[i] - core[i]) * share[i];
}

BlendResult blendZone(const BlendInputs& in) {
    using sky_math::smoothstep;
    const std::ptrdiff_t w = in.width;
    const std::ptrdiff_t h = in.height;
    const std::ptrdiff_t n = w * h;
    const auto count = static_cast<std::size_t>(n);
    const bool hasSubject = in.subject != nullptr;
    const auto subjectAt = [&](std::ptrdiff_t i) { return (*in.subject)[static_cast<std::size_t>(i)]; };
    const auto skyAt = [&](std::ptrdiff_t i) { return in.sky[static_cast<std::size_t>(i)] != 0; };
    const bool hasBars = in.barred.size() == count;
    const auto barredAt = [&](std::size_t k) { return hasBars && in.barred[k] != 0; };

    BlendResult result;

    // 1. The old sky's colour everywhere, spread from the nearest sky.
    std::vector<float> weights(count);
    for (std::size_t i = 0; i < count; ++i) weights[i] = in.sky[i] != 0 ? 1.0f : 0.0f;
    result.estimate = Plane::fill(in.rgb, weights, in.width, in.height, 3);
    const std::vector<float>& estimate = result.estimate;

    // 2. Sky-match flag: at least 90 % as bright as the estimate in every
    // channel and not plainly brighter on the whole (white paint and render
    // in the sky's light), with the same hue (the three ratios alike), in an
    // area whose pixels have the sky's hue on average.
    std::vector<float> flag(count);
    std::vector<float> spread(count);
    for (std::size_t i = 0; i < count; ++i) {
        float lo = 0, hi = 0, sum = 0;
        for (std::size_t c = 0; c < 3; ++c) {
            const float ratio = in.rgb[i * 3 + c] / std::max(estimate[i * 3 + c], 0.04f);
            lo = c == 0 ? ratio : std::min(lo, ratio);
            hi = c == 0 ? ratio : std::max(hi, ratio);
            sum += ratio;
        }
        flag[i] = lo > 0.9f && hi - lo < 0.07f && sum < 3.0f * 1.07f ? 1.0f : 0.0f;
        spread[i] = hi - lo;
    }
    keepSkyHuedAreas(flag, spread, w, n);
    dropBandsOnPaleSurfaces(flag, in, estimate, w, n);

    // 3. Rings around the mask and the initial zone.
    const std::vector<std::uint8_t> ring2 = Plane::dilate(in.sky, in.width, in.height, 2, false);
    const std::vector<std::uint8_t> ring3 = Plane::dilate(in.sky, in.width, in.height, 3, false);
    result.zone.assign(count, 0.0f);
    std::vector<float>& zone = result.zone;
    for (std::size_t i = 0; i < count; ++i) zone[i] = ring2[i] != 0 ? 1.0f : (ring3[i] != 0 ? 0.5f : 0.0f);

    // 4. Darkest luminance of each 5 × 5 neighbourhood.
    const std::vector<float> localMin = Plane::extreme(in.luminance, in.width, in.height, 2, true);

    // 5. Fringe: textured pixels with something much darker than the sky
    // nearby (branches, crowns), reached outwards from the outer ring.
    // Distances are 16-bit; at the work size maxDist is at most 800, and the cap only
    // keeps an oversized image from wrapping them.
    const std::ptrdiff_t maxDist = std::min<std::ptrdiff_t>(
        hasSubject ? std::max(w, h) : static_cast<std::ptrdiff_t>(static_cast<double>(std::max(w, h)) * 0.18), INT16_MAX - 1);
    const std::ptrdiff_t rowLimit = in.maxRow + h / 50;
    const auto tangled = [&](std::ptrdiff_t q) {
        const auto k = static_cast<std::size_t>(q);
        if (!(in.texture[k] > 0.035f)) return false;
        const float skyLum = srgb::rec601Luma(estimate[k * 3], estimate[k * 3 + 1], estimate[k * 3 + 2]);
        return 0.55f * skyLum > localMin[k];
    };
    std::vector<std::int16_t> dist(count, -1);
    std::vector<std::int32_t> queue;
    queue.reserve(count / 4);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (ring3[static_cast<std::size_t>(i)] != 0) {
            dist[static_cast<std::size_t>(i)] = 0;
            queue.push_back(static_cast<std::int32_t>(i));
        }
    }
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::ptrdiff_t p = queue[head];
        const std::int16_t d = dist[static_cast<std::size_t>(p)];
        if (d >= maxDist) continue;
        forNeighbours(p, w, n, [&](std::ptrdiff_t q) {
            const auto k = static_cast<std::size_t>(q);
            if (dist[k] != -1 || skyAt(q) || q / w > rowLimit || barredAt(k) || !tangled(q)) return;
            dist[k] = static_cast<std::int16_t>(d + 1);
            queue.push_back(static_cast<std::int32_t>(q));
        });
    }

    // 6. Stranded pockets: small sky-coloured areas touching the rings or the
    // fringe (sky seen through foliage). The walk gives up as soon as a
    // component outgrows minBlob, so walls and water cost little.
    // Gaps deep in a crown, which the fringe does not take, follow in
    // takeEnclosedGaps.
    const std::size_t minBlob = std::max<std::size_t>(40, static_cast<std::size_t>(static_cast<double>(n) * 0.004));
    const std::ptrdiff_t limit = std::min(n, (rowLimit + 1) * w);
    std::vector<std::uint8_t> taken(count, 0);
    std::vector<float> stranded(count, 0.0f); // how strongly the new sky shows there
    std::vector<std::int32_t> component;
    for (std::ptrdiff_t i = 0; i < limit; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (dist[k] != -1 || in.sky[k] != 0 || flag[k] != 1.0f || taken[k] != 0 || barredAt(k)) continue;
        component.clear();
        component.push_back(static_cast<std::int32_t>(i));
        taken[k] = 1;
        bool touches = false;
        for (std::size_t next = 0; component.size() <= minBlob && next < component.size(); ++next) {
            forNeighbours(component[next], w, n, [&](std::ptrdiff_t q) {
                const auto qk = static_cast<std::size_t>(q);
                if (dist[qk] >= 0) {
                    touches = true;
                } else if (in.sky[qk] == 0 && flag[qk] == 1.0f && taken[qk] == 0 && !barredAt(qk)) {
                    taken[qk] = 1;
                    component.push_back(static_cast<std::int32_t>(q));
                }
            });
        }
        if (touches && component.size() <= minBlob)
            for (const std::int32_t p : component) stranded[static_cast<std::size_t>(p)] = 1.0f;
    }
    takeEnclosedGaps(in, std::min(rowLimit, h - 1), minBlob, stranded);

    // 7. Outside the outer ring: stranded pockets fully, enclosed gaps as
    // strongly as they match, the fringe as far as sky colour is near.
    const std::vector<float> flagNear = Plane::extreme(flag, in.width, in.height, 2, false);
    const std::vector<float> flagShare = Plane::boxBlur(flag, in.width, in.height, 5);
    for (std::size_t i = 0; i < count; ++i) {
        if (ring3[i] != 0) continue;
        if (dist[i] > 0) zone[i] = std::max(flagNear[i], smoothstep(0.03f, 0.15f, flagShare[i]));
        zone[i] = std::max(zone[i], stranded[i]);
    }

    // Barred pixels stay as shot, rings included.
    if (hasBars)
        for (std::size_t i = 0; i < count; ++i)
            if (in.barred[i] != 0) zone[i] = 0.0f;

    // 8. The subject stays as shot.
    if (hasSubject)
        for (std::size_t i = 0; i < count; ++i) zone[i] *= 1.0f - smoothstep(0.5f, 0.9f, subjectAt(static_cast<std::ptrdiff_t>(i)));

    // 9. Sky-coloured area the zone misses, down to the subject's mean row
    // (or a little past the middle without one) or the lowest sky row.
    std::ptrdiff_t refRow = static_cast<std::ptrdiff_t>(static_cast<double>(h) * 0.55);
    if (hasSubject) {
        std::int64_t rowSum = 0, subjectCount = 0;
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            if (subjectAt(i) > 0.5f) {
                rowSum += i / w;
                ++subjectCount;
            }
        }
        if (subjectCount > 0) refRow = static_cast<std::ptrdiff_t>(rowSum / subjectCount);
    }
    const std::ptrdiff_t lim = std::min(n, (std::max<std::ptrdiff_t>(refRow, in.maxRow) + 1) * w);
    std::int64_t strandedCount = 0;
    for (std::ptrdiff_t i = 0; i < lim; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (flag[k] == 1.0f && in.sky[k] == 0 && zone[k] < 0.5f && !(hasSubject && subjectAt(i) > 0.5f) && !barredAt(k))
            ++strandedCount;
    }
    result.strandedRatio = static_cast<double>(strandedCount) / static_cast<double>(in.skyCount);
    return result;
}

} // namespace tessary::sky_detail
