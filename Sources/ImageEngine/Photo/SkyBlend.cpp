#include "ImageEngine/Photo/SkyBlend.h"

#include "Foundation/Support/SRGB.h"

#include "ImageEngine/Core/Plane.h"
#include "ImageEngine/Photo/SkyMath.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tessary::sky_detail {

namespace {

// Clears the flag of every connected flagged area whose mean hue is off the
// sky's. Real sky (open, or seen through foliage) matches its estimate
// closely on the whole; pale concrete of nearly the sky's hue passes the
// per-pixel limits only where grain happens to push it across them, in
// scattered fragments that stay off the sky's hue on average. Flagged as
// sky, such fragments spread the blend zone over a facade in blocks.
void keepSkyHuedAreas(std::vector<float>& flag, const std::vector<float>& spread, std::ptrdiff_t w, std::ptrdiff_t n) {
    constexpr float maxMeanSpread = 0.04f;
    std::vector<std::uint8_t> seen(flag.size(), 0);
    std::vector<std::int32_t> area;
    for (std::ptrdiff_t start = 0; start < n; ++start) {
        const auto s = static_cast<std::size_t>(start);
        if (flag[s] != 1.0f || seen[s] != 0) continue;
        area.assign(1, static_cast<std::int32_t>(start));
        seen[s] = 1;
        double sum = 0;
        for (std::size_t next = 0; next < area.size(); ++next) {
            sum += spread[static_cast<std::size_t>(area[next])];
            forNeighbours(area[next], w, n, [&](std::ptrdiff_t q) {
                const auto k = static_cast<std::size_t>(q);
                if (flag[k] != 1.0f || seen[k] != 0) return;
                seen[k] = 1;
                area.push_back(static_cast<std::int32_t>(q));
            });
        }
        if (sum > static_cast<double>(maxMeanSpread) * static_cast<double>(area.size()))
            for (const std::int32_t p : area) flag[static_cast<std::size_t>(p)] = 0.0f;
    }
}

} // namespace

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
    // channel, with the same hue (the three ratios alike), in an area whose
    // pixels have the sky's hue on average.
    std::vector<float> flag(count);
    std::vector<float> spread(count);
    for (std::size_t i = 0; i < count; ++i) {
        float lo = 0, hi = 0;
        for (std::size_t c = 0; c < 3; ++c) {
            const float ratio = in.rgb[i * 3 + c] / std::max(estimate[i * 3 + c], 0.04f);
            lo = c == 0 ? ratio : std::min(lo, ratio);
            hi = c == 0 ? ratio : std::max(hi, ratio);
        }
        flag[i] = lo > 0.9f && hi - lo < 0.07f ? 1.0f : 0.0f;
        spread[i] = hi - lo;
    }
    keepSkyHuedAreas(flag, spread, w, n);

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
    const std::size_t minBlob = std::max<std::size_t>(40, static_cast<std::size_t>(static_cast<double>(n) * 0.004));
    const std::ptrdiff_t limit = std::min(n, (rowLimit + 1) * w);
    std::vector<std::uint8_t> taken(count, 0);
    std::vector<std::uint8_t> stranded(count, 0);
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
            for (const std::int32_t p : component) stranded[static_cast<std::size_t>(p)] = 1;
    }

    // 7. Outside the outer ring: stranded pockets fully, the fringe as far as
    // sky colour is near.
    const std::vector<float> flagNear = Plane::extreme(flag, in.width, in.height, 2, false);
    const std::vector<float> flagShare = Plane::boxBlur(flag, in.width, in.height, 5);
    for (std::size_t i = 0; i < count; ++i) {
        if (ring3[i] != 0) continue;
        if (stranded[i] != 0) zone[i] = 1.0f;
        else if (dist[i] > 0) zone[i] = std::max(flagNear[i], smoothstep(0.03f, 0.15f, flagShare[i]));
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
