#pragma once

#include <cstddef>

// Helpers shared by the sky analysis, painter and editor: single-precision
// curves and the 4-neighbour walk over a plane.
// The order of operations is fixed so that painted skies and edits come out
// bit-identical on every build.

namespace tessary::sky_math {

// v limited to 0 … 1; a value that is not a number becomes 0.
inline float clamp01(float v) {
    if (!(v > 0.0f)) return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

// u × u × (3 − 2u), evaluated as (3 − (u + u)) × (u × u).
inline float smoothCurve(float u) { return (3.0f - (u + u)) * (u * u); }

// The smooth step of clamp01((v − e0) / (e1 − e0)), the divisor being the
// single-precision difference of the edges.
inline float smoothstep(float e0, float e1, float v) { return smoothCurve(clamp01((v - e0) / (e1 - e0))); }

} // namespace tessary::sky_math

namespace tessary::sky_detail {

// Calls visit(q) for the 4-neighbours of p inside a plane of width w and n
// cells, in the order left, right, up, down. Growth that depends on order relies on it.
template <class Visit> inline void forNeighbours(std::ptrdiff_t p, std::ptrdiff_t w, std::ptrdiff_t n, const Visit& visit) {
    const std::ptrdiff_t x = p % w;
    if (x > 0) visit(p - 1);
    if (x < w - 1) visit(p + 1);
    if (p >= w) visit(p - w);
    if (p + w < n) visit(p + w);
}

} // namespace tessary::sky_detail
