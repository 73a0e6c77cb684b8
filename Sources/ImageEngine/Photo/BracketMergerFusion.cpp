// Exposure fusion: per-pixel weights for exposure, saturation and contrast,
// blended through Laplacian pyramids.
//
// The weights are normalised per pixel at full size before their Gaussian
// pyramids are built, so every level's weights already sum to one. Dividing
// each level by its own blurred weight sum instead lets a frame's share drift
// from level to level near strong edges, which paints wide glows into flat
// areas beside them.
//
// The pyramids are guided by one plane shared by all frames, the frames'
// mean planes averaged. The weights' pyramid is reduced, and the frames'
// bands and the collapse are expanded, with taps weighted by how alike the
// guide is on both ends: shares and low frequencies stay on their own side
// of strong edges and blend as before elsewhere. The guide's own levels are
// reduced guided by themselves: a plain reduce blurs a narrow dark object (a
// tree against the sky) into the sky a few levels down, and from there its
// frame's share spread into the sky beside it as a glow. Expanding every
// frame and the collapse with one operator keeps a lone frame exact, and the
// normalised taps keep the weights summing to one at every level.
//
// Memory: level 0 is never stored as planes. A first pass reads every
// frame's rows together, computing the normalised weights and the guide a
// row at a time, and keeps only their level 1; the last pass computes each
// output row from the frames' rows, their level 1 (reduced again from those
// rows) and the collapsed blend. Levels 1 and below are built a frame at a
// time. Since the guided taps depend on the guide alone, one set serves all
// frames and the blend at level 0. Every value is still computed by exactly
// the float expressions of the plain plane-by-plane method, in the same
// order, so results match it bit for bit; rows are split into bands spread
// over the processors, each output value depending only on inputs.

#include "ImageEngine/Photo/BracketMerger.h"
#include "ImageEngine/Photo/BracketMergerFrames.h"
#include "ImageEngine/Core/ParallelBands.h"
#include "Foundation/Support/System.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TESSARY_FUSION_AVX2 1
#endif

namespace tessary {
namespace {

constexpr int smallestSide = 16;

using bracket_detail::FrameRows;

struct Tables {
    std::array<float, 256> unit{};     // byte / 255
    std::array<float, 256> exposure{}; // exp(−(x − 0.5)² / 0.08) of that
};

const Tables& tables() {
    static const Tables built = [] {
        Tables t;
        for (int i = 0; i < 256; ++i) {
            const float x = static_cast<float>(i) / 255.0f;
            t.unit[static_cast<std::size_t>(i)] = x;
            const float d = x - 0.5f;
            t.exposure[static_cast<std::size_t>(i)] = std::exp(-(d * d) / 0.08f);
        }
        return t;
    }();
    return built;
}

struct Size {
    int w = 0;
    int h = 0;
    std::size_t count() const { return static_cast<std::size_t>(w) * static_cast<std::size_t>(h); }
    Size half() const { return {(w + 1) / 2, (h + 1) / 2}; }
};

struct FreeFloats {
    void operator()(float* p) const { std::free(p); }
};
using Floats = std::unique_ptr<float[], FreeFloats>;

// Planes of a megabyte or more are asked for in 2 MB pages: a 24 MP bracket's
// pyramid faults in some 300 MB of fresh planes, and at 4 KB a page the
// faults alone cost several per cent of the fusion's time.
Floats floats(std::size_t count) {
    static constexpr std::size_t hugePage = std::size_t{2} << 20;
    const std::size_t bytes = std::max<std::size_t>(count * sizeof(float), 1);
    void* p = nullptr;
    if (bytes < hugePage / 2) {
        p = std::malloc(bytes);
    } else {
        const std::size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
        p = std::aligned_alloc(hugePage, rounded);
#if defined(MADV_HUGEPAGE)
        if (p) ::madvise(p, rounded, MADV_HUGEPAGE);
#endif
    }
    if (!p) throw std::bad_alloc();
    return Floats(static_cast<float*>(p));
}

// --- Row kernels ---------------------------------------------------------

float reduceTap(float a, float b, float c, float d, float e) {
    return ((((a + 4.0f * b) + 6.0f * c) + 4.0f * d) + e) * 0.0625f;
}

// One row reduced horizontally: (width + 1) / 2 values.
void reduceRow(const float* in, int width, float* out) {
    const int outWidth = (width + 1) / 2;
    const auto at = [&](int i) { return in[std::clamp(i, 0, width - 1)]; };
    const int interiorEnd = std::max(1, (width - 1) / 2); // 2j + 2 ≤ width − 1 below this
    int j = 0;
    for (; j < std::min(1, outWidth); ++j) out[j] = reduceTap(at(2 * j - 2), at(2 * j - 1), at(2 * j), at(2 * j + 1), at(2 * j + 2));
    for (; j < std::min(interiorEnd, outWidth); ++j) {
        const float* p = in + 2 * j;
        out[j] = reduceTap(p[-2], p[-1], p[0], p[1], p[2]);
    }
    for (; j < outWidth; ++j) out[j] = reduceTap(at(2 * j - 2), at(2 * j - 1), at(2 * j), at(2 * j + 1), at(2 * j + 2));
}

void reduceRows(const float* a, const float* b, const float* c, const float* d, const float* e, int count, float* out) {
    for (int i = 0; i < count; ++i) out[i] = reduceTap(a[i], b[i], c[i], d[i], e[i]);
}

float expandEven(float centre, float before, float after) { return ((6.0f * centre + before) + after) * 0.125f; }
float expandOdd(float centre, float after) { return (centre + after) * 0.5f; }

// One row of `coarseWidth` values expanded horizontally to `width` values.
void expandRow(const float* in, int coarseWidth, float* out, int width) {
    const auto at = [&](int i) { return in[std::clamp(i, 0, coarseWidth - 1)]; };
    const auto one = [&](int x) {
        const int half = x / 2;
        out[x] = (x & 1) != 0 ? expandOdd(in[half], at(half + 1)) : expandEven(in[half], at(half - 1), at(half + 1));
    };
    // Pairs (2h, 2h + 1) with both neighbours of h inside the row.
    const int pairEnd = std::min(coarseWidth - 1, width / 2);
    int x = 0;
    for (; x < std::min(2, width); ++x) one(x);
    for (int h = 1; h < pairEnd; ++h) {
        out[2 * h] = expandEven(in[h], in[h - 1], in[h + 1]);
        out[2 * h + 1] = expandOdd(in[h], in[h + 1]);
    }
    for (x = std::max(x, 2 * std::max(1, pairEnd)); x < width; ++x) one(x);
}

// --- Row ring ------------------------------------------------------------

// The last few rows some horizontal pass produced, by row index. Passes read
// at most five consecutive rows at a time, so eight slots never evict a row
// still in use.
class RowRing {
public:
    explicit RowRing(std::size_t rowFloats) : rowFloats_(rowFloats), data_(floats(rowFloats * slots)) { tags_.fill(-1); }

    template <class Fill> const float* get(int row, Fill& fill) {
        const auto slot = static_cast<std::size_t>(row) & (slots - 1);
        float* p = data_.get() + slot * rowFloats_;
        if (tags_[slot] != row) {
            fill(row, p);
            tags_[slot] = row;
        }
        return p;
    }

private:
    static constexpr std::size_t slots = 8;
    std::size_t rowFloats_;
    Floats data_;
    std::array<int, slots> tags_{};
};

// --- Bands ---------------------------------------------------------------

template <class Body> void forRowBands(int rows, int width, int threads, const Body& body) {
    const long long work = static_cast<long long>(rows) * width;
    const int pieces = static_cast<int>(std::clamp<long long>(work / 65536, 1, std::min<long long>(rows, threads * 4LL)));
    forEachPiece(pieces, pieces == 1 ? 1 : threads, [&](int piece) {
        const int begin = static_cast<int>(static_cast<long long>(rows) * piece / pieces);
        const int end = static_cast<int>(static_cast<long long>(rows) * (piece + 1) / pieces);
        if (begin < end) body(begin, end);
    });
}

// Reduces `channels` planes of size `from` into `out` (the planes of the
// halved size, one after another). makeFill() gives each band a callable
// fill(row, dst) writing input row `row` reduced horizontally, channel after
// channel. rowDone(i) runs after output row i is written.
template <class MakeFill, class RowDone>
void reduceLevel(Size from, int channels, const MakeFill& makeFill, float* out, int threads, const RowDone& rowDone) {
    const Size to = from.half();
    forRowBands(to.h, from.w, threads, [&](int begin, int end) {
        auto fill = makeFill();
        RowRing ring(static_cast<std::size_t>(channels) * static_cast<std::size_t>(to.w));
        for (int i = begin; i < end; ++i) {
            std::array<const float*, 5> rows{};
            for (int k = 0; k < 5; ++k) rows[static_cast<std::size_t>(k)] = ring.get(std::clamp(2 * i - 2 + k, 0, from.h - 1), fill);
            for (int c = 0; c < channels; ++c) {
                const std::size_t offset = static_cast<std::size_t>(c) * static_cast<std::size_t>(to.w);
                reduceRows(rows[0] + offset, rows[1] + offset, rows[2] + offset, rows[3] + offset, rows[4] + offset, to.w,
                           out + static_cast<std::size_t>(c) * to.count() + static_cast<std::size_t>(i) * static_cast<std::size_t>(to.w));
            }
            rowDone(i);
        }
    });
}

// fill(row, dst) for planes already in memory.
auto planeFill(const float* planes, Size size, int channels) {
    return [=] {
        return [=](int row, float* dst) {
            const int outWidth = (size.w + 1) / 2;
            for (int c = 0; c < channels; ++c)
                reduceRow(planes + static_cast<std::size_t>(c) * size.count() + static_cast<std::size_t>(row) * static_cast<std::size_t>(size.w),
                          size.w, dst + static_cast<std::size_t>(c) * static_cast<std::size_t>(outWidth));
        };
    };
}

// The three vertical inputs of expanded row y: the coarse rows at y / 2 and
// beside it, expanded horizontally through `ring`.
struct ExpandRows {
    const float* centre;
    const float* before; // even rows only
    const float* after;
    bool even;
};

template <class Fill> ExpandRows expandRows(int y, int coarseHeight, RowRing& ring, Fill& fill) {
    const int half = y / 2;
    ExpandRows rows{};
    rows.even = (y & 1) == 0;
    rows.centre = ring.get(half, fill);
    rows.after = ring.get(std::min(half + 1, coarseHeight - 1), fill);
    rows.before = rows.even ? ring.get(std::max(half - 1, 0), fill) : nullptr;
    return rows;
}

float expandedAt(const ExpandRows& rows, std::size_t offset, int x) {
    const std::size_t i = offset + static_cast<std::size_t>(x);
    return rows.even ? expandEven(rows.centre[i], rows.before[i], rows.after[i]) : expandOdd(rows.centre[i], rows.after[i]);
}

// fill(row, dst): a frame row as unit floats, reduced horizontally, R G B.
auto byteFill(const FrameRows& frame) {
    const int width = frame.width();
    return [&frame, width] {
        return [&frame, width, bytes = std::vector<std::uint8_t>(static_cast<std::size_t>(width) * 3),
                unit = std::vector<float>(static_cast<std::size_t>(width))](int row, float* dst) mutable {
            const auto& table = tables().unit;
            const std::uint8_t* p = frame.row(row, bytes.data());
            const int outWidth = (width + 1) / 2;
            for (int c = 0; c < 3; ++c) {
                for (int x = 0; x < width; ++x) unit[static_cast<std::size_t>(x)] = table[p[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)]];
                reduceRow(unit.data(), width, dst + static_cast<std::size_t>(c) * static_cast<std::size_t>(outWidth));
            }
        };
    };
}

// --- Guided steps ----------------------------------------------------------

// How much a tap counts for a difference d of the guide: exp(−(d / 0.2)²),
// tabulated over |d| in steps of 1/1024 and never below 0.001, so a pixel
// unlike all its taps (a thin line the coarser guide has blurred away) falls
// back to the plain kernel instead of dividing by nothing.
class Similarity {
public:
    Similarity() {
        for (int i = 0; i <= steps; ++i) {
            const float d = static_cast<float>(i) / static_cast<float>(steps) / 0.2f;
            table_[static_cast<std::size_t>(i)] = std::max(std::exp(-(d * d)), 0.001f);
        }
    }
    float operator()(float difference) const {
        return table_[static_cast<std::size_t>(std::min(static_cast<int>(std::fabs(difference) * static_cast<float>(steps) + 0.5f), steps))];
    }
    const float* table() const { return table_.data(); }
    static constexpr int steps = 1024;

private:
    std::array<float, steps + 1> table_{};
};

const Similarity& similarity() {
    static const Similarity built;
    return built;
}

// --- Vector kernels ----------------------------------------------------------

// The guided steps' inner loops over runs of contiguous values. With AVX2
// eight values go side by side, each lane doing exactly the scalar loop's
// single-precision operations in the same order (no contraction), so the
// results never depend on the machine.
namespace kernels {

// t[m] = weight × similar(coarse[m] − fine[m]).
void similarTaps(float weight, const float* coarse, const float* fine, std::size_t from, std::size_t n, float* t) {
    const Similarity& similar = similarity();
    for (std::size_t m = from; m < n; ++m) t[m] = weight * similar(coarse[m] - fine[m]);
}
// to[m] += t[m].
void addTo(float* to, const float* t, std::size_t from, std::size_t n) {
    for (std::size_t m = from; m < n; ++m) to[m] += t[m];
}
// to[m] += t[m] × v[m].
void addProductTo(float* to, const float* t, const float* v, std::size_t from, std::size_t n) {
    for (std::size_t m = from; m < n; ++m) to[m] += t[m] * v[m];
}
// out[2m] = sum[m] / norm[m].
void divideToEven(const float* sum, const float* norm, std::size_t from, std::size_t n, float* out) {
    for (std::size_t m = from; m < n; ++m) out[2 * m] = sum[m] / norm[m];
}

#ifdef TESSARY_FUSION_AVX2
bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

[[gnu::target("avx2")]] std::size_t similarTapsAvx2(float weight, const float* coarse, const float* fine, std::size_t n, float* t) {
    const float* table = similarity().table();
    const __m256 w = _mm256_set1_ps(weight);
    const __m256 scale = _mm256_set1_ps(static_cast<float>(Similarity::steps));
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    std::size_t m = 0;
    for (; m + 8 <= n; m += 8) {
        const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(coarse + m), _mm256_loadu_ps(fine + m));
        const __m256 x = _mm256_add_ps(_mm256_mul_ps(_mm256_and_ps(d, magnitude), scale), half);
        // Clamped before the conversion, which agrees with the scalar index for every value up to it.
        const __m256i index = _mm256_cvttps_epi32(_mm256_min_ps(x, scale));
        _mm256_storeu_ps(t + m, _mm256_mul_ps(w, _mm256_i32gather_ps(table, index, 4)));
    }
    return m;
}

[[gnu::target("avx2")]] std::size_t addToAvx2(float* to, const float* t, std::size_t n) {
    std::size_t m = 0;
    for (; m + 8 <= n; m += 8) _mm256_storeu_ps(to + m, _mm256_add_ps(_mm256_loadu_ps(to + m), _mm256_loadu_ps(t + m)));
    return m;
}

[[gnu::target("avx2")]] std::size_t addProductToAvx2(float* to, const float* t, const float* v, std::size_t n) {
    std::size_t m = 0;
    for (; m + 8 <= n; m += 8)
        _mm256_storeu_ps(to + m, _mm256_add_ps(_mm256_loadu_ps(to + m), _mm256_mul_ps(_mm256_loadu_ps(t + m), _mm256_loadu_ps(v + m))));
    return m;
}

[[gnu::target("avx2")]] std::size_t divideToEvenAvx2(const float* sum, const float* norm, std::size_t n, float* out) {
    std::size_t m = 0;
    alignas(32) std::array<float, 8> q{};
    for (; m + 8 <= n; m += 8) {
        _mm256_store_ps(q.data(), _mm256_div_ps(_mm256_loadu_ps(sum + m), _mm256_loadu_ps(norm + m)));
        for (std::size_t i = 0; i < 8; ++i) out[2 * (m + i)] = q[i];
    }
    return m;
}

[[gnu::target("avx2")]] std::size_t divideByAvx2(float* to, const float* by, std::size_t n) {
    std::size_t m = 0;
    for (; m + 8 <= n; m += 8) _mm256_storeu_ps(to + m, _mm256_div_ps(_mm256_loadu_ps(to + m), _mm256_loadu_ps(by + m)));
    return m;
}

// FineRows' weights for columns [from, to), eight at a time while they fit;
// the first column not done. Needs m[from − 1] to m[to].
[[gnu::target("avx2")]] std::size_t weighRowAvx2(const std::array<const float*, 6>& rgbExposures, const float* up, const float* m, const float* down,
                                                 std::size_t from, std::size_t to, float* out) {
    const auto& [r, g, b, e0, e1, e2] = rgbExposures;
    const __m256 third = _mm256_set1_ps(3.0f);
    const __m256 floor = _mm256_set1_ps(0.02f);
    const __m256 four = _mm256_set1_ps(4.0f);
    const __m256 detail = _mm256_set1_ps(0.01f);
    const __m256 least = _mm256_set1_ps(0.000001f);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    std::size_t x = from;
    for (; x + 8 <= to; x += 8) {
        const __m256 mean = _mm256_loadu_ps(m + x);
        const __m256 db = _mm256_sub_ps(_mm256_loadu_ps(b + x), mean);
        const __m256 dg = _mm256_sub_ps(_mm256_loadu_ps(g + x), mean);
        const __m256 dr = _mm256_sub_ps(_mm256_loadu_ps(r + x), mean);
        const __m256 squares = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(db, db), _mm256_mul_ps(dg, dg)), _mm256_mul_ps(dr, dr));
        const __m256 saturation = _mm256_sqrt_ps(_mm256_div_ps(squares, third));
        const __m256 weight = _mm256_mul_ps(_mm256_loadu_ps(e2 + x),
                                            _mm256_mul_ps(_mm256_loadu_ps(e1 + x), _mm256_mul_ps(_mm256_loadu_ps(e0 + x), _mm256_add_ps(saturation, floor))));
        const __m256 sides = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(m + x - 1), _mm256_loadu_ps(m + x + 1)), _mm256_loadu_ps(up + x)),
                                           _mm256_loadu_ps(down + x));
        const __m256 laplacian = _mm256_sub_ps(sides, _mm256_mul_ps(four, mean));
        _mm256_storeu_ps(out + x, _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_and_ps(laplacian, magnitude), detail), weight), least));
    }
    return x;
}

// Eight values from every other column, p[0], p[2] … p[14].
[[gnu::target("avx2")]] inline __m256 everyOther(const float* p) {
    const __m256 two = _mm256_shuffle_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8), _MM_SHUFFLE(2, 0, 2, 0));
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(two), _MM_SHUFFLE(3, 1, 2, 0)));
}

// Level 1 of the guide and of every frame's weights at coarse columns
// [j, j + 8) from five fine rows, each holding the guide and then every
// frame's weights, `planeStride` floats apart: the 5 × 5 guided taps of
// weighLevelZero, summed in its order. Needs fine columns 2j − 2 to 2j + 17.
[[gnu::target("avx2")]] void guidedReduceEightAvx2(const std::array<const float*, 5>& rows, std::size_t planeStride, std::size_t planes, std::size_t j,
                                                   const std::array<float*, 8>& out) {
    static constexpr std::array<float, 5> binomial = {1, 4, 6, 4, 1};
    const float* table = similarity().table();
    const __m256 scale = _mm256_set1_ps(static_cast<float>(Similarity::steps));
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const std::size_t first = 2 * j - 2;
    const __m256 centre = everyOther(rows[2] + 2 * j);
    __m256 tap[25];
    __m256 norm = _mm256_setzero_ps();
    for (std::size_t t = 0; t < 5; ++t)
        for (std::size_t u = 0; u < 5; ++u) {
            const __m256 d = _mm256_sub_ps(everyOther(rows[t] + first + u), centre);
            const __m256 x = _mm256_add_ps(_mm256_mul_ps(_mm256_and_ps(d, magnitude), scale), half);
            const __m256 similar = _mm256_i32gather_ps(table, _mm256_cvttps_epi32(_mm256_min_ps(x, scale)), 4);
            const __m256 w = _mm256_mul_ps(_mm256_set1_ps(binomial[t] * binomial[u]), similar);
            tap[t * 5 + u] = w;
            norm = _mm256_add_ps(norm, w);
        }
    for (std::size_t plane = 0; plane < planes; ++plane) {
        const std::size_t offset = plane * planeStride + first;
        __m256 sum = _mm256_setzero_ps();
        for (std::size_t t = 0; t < 5; ++t)
            for (std::size_t u = 0; u < 5; ++u) sum = _mm256_add_ps(sum, _mm256_mul_ps(tap[t * 5 + u], everyOther(rows[t] + offset + u)));
        _mm256_storeu_ps(out[plane] + j, _mm256_div_ps(sum, norm));
    }
}
#endif

void similarTaps(float weight, const float* coarse, const float* fine, std::size_t n, float* t) {
    std::size_t done = 0;
#ifdef TESSARY_FUSION_AVX2
    if (hasAvx2()) done = similarTapsAvx2(weight, coarse, fine, n, t);
#endif
    similarTaps(weight, coarse, fine, done, n, t);
}
void divideBy(float* to, const float* by, std::size_t n) {
    std::size_t done = 0;
#ifdef TESSARY_FUSION_AVX2
    if (hasAvx2()) done = divideByAvx2(to, by, n);
#endif
    for (std::size_t m = done; m < n; ++m) to[m] = to[m] / by[m];
}
void addTo(float* to, const float* t, std::size_t n) {
    std::size_t done = 0;
#ifdef TESSARY_FUSION_AVX2
    if (hasAvx2()) done = addToAvx2(to, t, n);
#endif
    addTo(to, t, done, n);
}
void addProductTo(float* to, const float* t, const float* v, std::size_t n) {
    std::size_t done = 0;
#ifdef TESSARY_FUSION_AVX2
    if (hasAvx2()) done = addProductToAvx2(to, t, v, n);
#endif
    addProductTo(to, t, v, done, n);
}
void divideToEven(const float* sum, const float* norm, std::size_t n, float* out) {
    std::size_t done = 0;
#ifdef TESSARY_FUSION_AVX2
    if (hasAvx2()) done = divideToEvenAvx2(sum, norm, n, out);
#endif
    divideToEven(sum, norm, done, n, out);
}

} // namespace kernels

// A weight plane of size `from` blurred and halved like reduce, each of the
// 5 × 5 taps further weighted by the similarity of its guide value to the
// centre tap's, and normalised: weights do not spread across the scene's
// strong edges, and planes that summed to one at each pixel still do.
void guidedReduce(const float* in, const float* guide, Size from, float* out, int threads) {
    static constexpr std::array<float, 5> binomial = {1, 4, 6, 4, 1};
    const Size to = from.half();
    const Similarity& similar = similarity();
    forRowBands(to.h, from.w, threads, [&](int begin, int end) {
        std::vector<int> columns(static_cast<std::size_t>(to.w) * 5);
        for (int j = 0; j < to.w; ++j)
            for (int u = 0; u < 5; ++u) columns[static_cast<std::size_t>(j) * 5 + static_cast<std::size_t>(u)] = std::clamp(2 * j - 2 + u, 0, from.w - 1);
        for (int i = begin; i < end; ++i) {
            std::array<std::size_t, 5> rows{};
            for (int t = 0; t < 5; ++t) rows[static_cast<std::size_t>(t)] = static_cast<std::size_t>(std::clamp(2 * i - 2 + t, 0, from.h - 1)) * static_cast<std::size_t>(from.w);
            float* o = out + static_cast<std::size_t>(i) * static_cast<std::size_t>(to.w);
            for (int j = 0; j < to.w; ++j) {
                const int* column = columns.data() + static_cast<std::size_t>(j) * 5;
                const float centre = guide[rows[2] + static_cast<std::size_t>(column[2])];
                float sum = 0;
                float norm = 0;
                for (std::size_t t = 0; t < 5; ++t)
                    for (std::size_t u = 0; u < 5; ++u) {
                        const std::size_t at = rows[t] + static_cast<std::size_t>(column[u]);
                        const float w = binomial[t] * binomial[u] * similar(guide[at] - centre);
                        sum += w * in[at];
                        norm += w;
                    }
                o[j] = sum / norm;
            }
        }
    });
}

// The coarse rows feeding expanded row y and their vertical weights: 1 6 1
// round y / 2 for even rows, 1 1 for odd ones.
struct ExpandTaps {
    std::array<int, 3> rows{};
    std::array<float, 3> weights{};
    int count = 0;
};

ExpandTaps expandTaps(int y, int coarseHeight) {
    const int half = y / 2;
    if ((y & 1) != 0) return {{half, std::min(half + 1, coarseHeight - 1), 0}, {1, 1, 0}, 2};
    return {{std::max(half - 1, 0), half, std::min(half + 1, coarseHeight - 1)}, {1, 6, 1}, 3};
}

// Three coarse planes (R, G, B) seen through their rows at ExpandTaps::rows,
// each row's channels channelStride floats apart.
struct ExpandSource {
    std::array<const float*, 3> rows{};
    std::size_t channelStride = 0;
};

ExpandSource planeSource(const float* planes, Size coarse, const ExpandTaps& taps) {
    ExpandSource source{{}, coarse.count()};
    for (int i = 0; i < taps.count; ++i)
        source.rows[static_cast<std::size_t>(i)] = planes + static_cast<std::size_t>(taps.rows[static_cast<std::size_t>(i)]) * static_cast<std::size_t>(coarse.w);
    return source;
}

// Row y of every source expanded to `width` columns like expand, each tap
// further weighted by the similarity of its coarse guide value to the fine
// pixel's (`fineGuide`, row y), and normalised. The same operator builds
// every frame's Laplacian bands and collapses the blend, so a frame alone
// still comes back as it was; the blend's low frequencies do not cross
// strong edges. The taps depend on the guide alone, so they are worked out
// once for all sources. out receives each source's R, G and B rows, source
// after source.
// One expanded pixel from `Rows` coarse rows and `Columns` coarse columns.
template <int Rows, int Columns>
void guidedExpandPixel(const std::array<const float*, 3>& guideRows, const std::array<float, 3>& rowWeights, const std::array<std::size_t, 3>& columns,
                       const std::array<float, 3>& columnWeights, float g, std::span<const ExpandSource> sources, float* out, std::size_t width) {
    const Similarity& similar = similarity();
    std::array<float, Rows * Columns> tap{};
    float norm = 0;
    for (std::size_t i = 0; i < Rows; ++i)
        for (std::size_t j = 0; j < Columns; ++j) {
            const float t = rowWeights[i] * columnWeights[j] * similar(guideRows[i][columns[j]] - g);
            tap[i * Columns + j] = t;
            norm += t;
        }
    for (const ExpandSource& source : sources)
        for (std::size_t c = 0; c < 3; ++c, out += width) {
            const std::size_t channel = c * source.channelStride;
            float v = 0;
            for (std::size_t i = 0; i < Rows; ++i) {
                const float* row = source.rows[i] + channel;
                for (std::size_t j = 0; j < Columns; ++j) v += tap[i * Columns + j] * row[columns[j]];
            }
            *out = v / norm;
        }
}

// The outputs of one parity (even: columns h − 1, h, h + 1 weighted 1 6 1;
// odd: columns h, h + 1 weighted 1 1) for h in [from, to), none of whose
// columns is clamped: taps for a run of pixels first, then each source's
// sums over that run, so that the inner loops run over contiguous values.
// Every sum is taken in the same order as guidedExpandPixel's.
template <int Rows, int Columns>
void guidedExpandRun(const std::array<const float*, 3>& guideRows, const std::array<float, 3>& rowWeights, const float* fineGuide, int from, int to,
                     std::span<const ExpandSource> sources, float* out, std::size_t width) {
    static constexpr std::size_t run = 256;
    static constexpr std::array<float, 3> columnWeights = Columns == 3 ? std::array<float, 3>{1, 6, 1} : std::array<float, 3>{1, 1, 0};
    static constexpr std::size_t parity = Columns == 3 ? 0 : 1;
    static constexpr std::ptrdiff_t firstColumn = Columns == 3 ? -1 : 0;
    std::array<std::array<float, run>, Rows * Columns> tap;
    std::array<float, run> norm;
    std::array<float, run> sum;
    std::array<float, run> fine;
    for (int h0 = from; h0 < to; h0 += static_cast<int>(run)) {
        const std::size_t n = std::min(run, static_cast<std::size_t>(to - h0));
        const float* fineRow = fineGuide + 2 * static_cast<std::size_t>(h0) + parity;
        for (std::size_t m = 0; m < n; ++m) fine[m] = fineRow[2 * m];
        for (std::size_t i = 0; i < Rows; ++i)
            for (std::size_t j = 0; j < Columns; ++j) {
                const float weight = rowWeights[i] * columnWeights[j];
                const float* coarse = guideRows[i] + h0 + firstColumn + static_cast<std::ptrdiff_t>(j);
                kernels::similarTaps(weight, coarse, fine.data(), n, tap[i * Columns + j].data());
            }
        std::fill_n(norm.data(), n, 0.0f);
        for (const auto& t : tap) kernels::addTo(norm.data(), t.data(), n);
        float* o = out + 2 * static_cast<std::size_t>(h0) + parity;
        for (const ExpandSource& source : sources)
            for (std::size_t c = 0; c < 3; ++c, o += width) {
                std::fill_n(sum.data(), n, 0.0f);
                for (std::size_t i = 0; i < Rows; ++i)
                    for (std::size_t j = 0; j < Columns; ++j) {
                        const float* value = source.rows[i] + c * source.channelStride + h0 + firstColumn + static_cast<std::ptrdiff_t>(j);
                        kernels::addProductTo(sum.data(), tap[i * Columns + j].data(), value, n);
                    }
                kernels::divideToEven(sum.data(), norm.data(), n, o);
            }
    }
}

template <int Rows>
void guidedExpandRowOf(const ExpandTaps& taps, const std::array<const float*, 3>& guideRows, Size coarse, const float* fineGuide, int width,
                       std::span<const ExpandSource> sources, float* out) {
    const auto w = static_cast<std::size_t>(width);
    static constexpr std::array<float, 3> even = {1, 6, 1};
    static constexpr std::array<float, 3> odd = {1, 1, 0};
    const auto pixel = [&](int x) {
        const int centre = x / 2;
        if ((x & 1) != 0) {
            const std::array<std::size_t, 3> columns = {static_cast<std::size_t>(centre), static_cast<std::size_t>(std::min(centre + 1, coarse.w - 1)), 0};
            guidedExpandPixel<Rows, 2>(guideRows, taps.weights, columns, odd, fineGuide[x], sources, out + x, w);
        } else {
            const std::array<std::size_t, 3> columns = {static_cast<std::size_t>(std::max(centre - 1, 0)), static_cast<std::size_t>(centre),
                                                        static_cast<std::size_t>(std::min(centre + 1, coarse.w - 1))};
            guidedExpandPixel<Rows, 3>(guideRows, taps.weights, columns, even, fineGuide[x], sources, out + x, w);
        }
    };
    // Pixels whose columns are all inside the coarse row: even x = 2h for h
    // in [1, evenEnd), odd x = 2h + 1 for h in [0, oddEnd).
    const int evenEnd = std::max(1, std::min(coarse.w - 1, (width + 1) / 2));
    const int oddEnd = std::max(0, std::min(coarse.w - 1, width / 2));
    for (int x = 0; x < width; ++x) {
        const int h = x / 2;
        const bool inside = (x & 1) != 0 ? h < oddEnd : (h >= 1 && h < evenEnd);
        if (!inside) pixel(x);
    }
    guidedExpandRun<Rows, 3>(guideRows, taps.weights, fineGuide, 1, evenEnd, sources, out, w);
    guidedExpandRun<Rows, 2>(guideRows, taps.weights, fineGuide, 0, oddEnd, sources, out, w);
}

void guidedExpandRow(const ExpandTaps& taps, const float* coarseGuide, Size coarse, const float* fineGuide, int width,
                     std::span<const ExpandSource> sources, float* out) {
    std::array<const float*, 3> guideRows{};
    for (int i = 0; i < taps.count; ++i)
        guideRows[static_cast<std::size_t>(i)] = coarseGuide + static_cast<std::size_t>(taps.rows[static_cast<std::size_t>(i)]) * static_cast<std::size_t>(coarse.w);
    if (taps.count == 3) guidedExpandRowOf<3>(taps, guideRows, coarse, fineGuide, width, sources, out);
    else guidedExpandRowOf<2>(taps, guideRows, coarse, fineGuide, width, sources, out);
}

// --- Level 0, a row at a time ----------------------------------------------

// One band's view of level 0 of the whole bracket: row y's guide (the
// frames' mean planes averaged) followed by every frame's weights normalised
// over the frames, worked out when first asked for and kept for the next few
// rows. Nothing of level 0 is ever stored whole.
class FineRows {
public:
    FineRows(std::span<const FrameRows> frames, Size size)
        : frames_(frames), size_(size), width_(static_cast<std::size_t>(size.w)), rows_((frames.size() + 1) * width_),
          total_(width_), rgbExposures_(width_ * 6), bytes_(width_ * 3) {
        means_.reserve(frames.size());
        for (std::size_t f = 0; f < frames.size(); ++f) means_.emplace_back(width_);
    }

    const float* get(int y) {
        auto fill = [this](int row, float* dst) { compute(row, dst); };
        return rows_.get(y, fill);
    }

private:
    void compute(int y, float* dst) {
        const Tables& t = tables();
        float* guide = dst;
        float* total = total_.data();
        const int w = size_.w;
        for (std::size_t f = 0; f < frames_.size(); ++f) {
            const FrameRows& frame = frames_[f];
            auto fillMean = [&](int row, float* m) {
                const std::uint8_t* p = frame.row(row, bytes_.data());
                for (int x = 0; x < w; ++x, p += 3) m[x] = (t.unit[p[0]] + t.unit[p[1]] + t.unit[p[2]]) / 3.0f;
            };
            const float* up = means_[f].get(std::max(y - 1, 0), fillMean);
            const float* m = means_[f].get(y, fillMean);
            const float* down = means_[f].get(std::min(y + 1, size_.h - 1), fillMean);
            const std::uint8_t* p = frame.row(y, bytes_.data());
            float* out = dst + (f + 1) * width_;
            std::array<float*, 6> planes{};
            for (std::size_t c = 0; c < 6; ++c) planes[c] = rgbExposures_.data() + c * width_;
            for (std::size_t x = 0; x < width_; ++x)
                for (std::size_t c = 0; c < 3; ++c) {
                    planes[c][x] = t.unit[p[x * 3 + c]];
                    planes[c + 3][x] = t.exposure[p[x * 3 + c]];
                }
            const auto one = [&](int x) {
                const auto i = static_cast<std::size_t>(x);
                const float r = planes[0][i];
                const float g = planes[1][i];
                const float b = planes[2][i];
                const float mean = m[x];
                const float db = b - mean;
                const float dg = g - mean;
                const float dr = r - mean;
                const float saturation = std::sqrt((db * db + dg * dg + dr * dr) / 3.0f);
                const float weight = planes[5][i] * (planes[4][i] * (planes[3][i] * (saturation + 0.02f)));
                const float left = m[x > 0 ? x - 1 : 0];
                const float right = m[x + 1 < w ? x + 1 : w - 1];
                const float laplacian = left + right + up[x] + down[x] - 4.0f * mean;
                out[x] = (std::fabs(laplacian) + 0.01f) * weight + 0.000001f;
            };
            // Columns 1 to w − 2 have both neighbours inside the row.
            int x = 0;
            if (w > 0) one(x++);
#ifdef TESSARY_FUSION_AVX2
            if (kernels::hasAvx2() && w > 2)
                x = static_cast<int>(kernels::weighRowAvx2({planes[0], planes[1], planes[2], planes[3], planes[4], planes[5]}, up, m, down, 1,
                                                           static_cast<std::size_t>(w - 1), out));
#endif
            for (; x < w; ++x) one(x);
            if (f == 0) {
                std::memcpy(total, out, width_ * sizeof(float));
                std::memcpy(guide, m, width_ * sizeof(float));
            } else {
                kernels::addTo(total, out, width_);
                kernels::addTo(guide, m, width_);
            }
        }
        const float share = 1.0f / static_cast<float>(frames_.size());
        for (std::size_t x = 0; x < width_; ++x) guide[x] *= share;
        for (std::size_t f = 0; f < frames_.size(); ++f) kernels::divideBy(dst + (f + 1) * width_, total, width_);
    }

    std::span<const FrameRows> frames_;
    Size size_;
    std::size_t width_;
    RowRing rows_;
    std::vector<RowRing> means_; // per frame: its mean plane's rows
    std::vector<float> total_;
    std::vector<float> rgbExposures_; // row y's R, G and B as unit floats, then their exposure weights
    std::vector<std::uint8_t> bytes_;
};

// --- The fusion --------------------------------------------------------------

// Level 0 is handled with all frames at once, a row at a time: one pass
// makes level 1 of every frame's weights and of the guide, the last one
// computes each output row from the frames' rows, their level-1 colours and
// the collapsed blend of the levels below. Levels 1 and below are built a
// frame at a time from stored planes, as the plain method builds them.
class Fusion {
public:
    Fusion(std::span<const FrameRows> frames, int levels, int threads) : frames_(frames), threads_(threads) {
        Size size{frames.front().width(), frames.front().height()};
        for (int k = 0; k < levels; ++k) {
            sizes_.push_back(size);
            size = size.half();
        }
        const auto count = sizes_.size();
        accumulators_.resize(count);
        weights_.resize(count);
        colours_.resize(count);
        guides_.resize(count);
    }

    Image run() {
        weighLevelZero();
        for (std::size_t f = 0; f < frames_.size(); ++f) fold(f);
        collapseToLevelOne();
        return levelZero();
    }

private:
    // Level 1 of every frame's normalised weights (one set of guided taps
    // serves all frames) and of the guide; then the guide's coarser levels.
    void weighLevelZero() {
        static constexpr std::array<float, 5> binomial = {1, 4, 6, 4, 1};
        const Size fine = sizes_[0];
        const Size coarse = sizes_[1];
        const std::size_t frameCount = frames_.size();
        const auto fineWidth = static_cast<std::size_t>(fine.w);
        levelOneWeights_.clear();
        for (std::size_t f = 0; f < frameCount; ++f) levelOneWeights_.push_back(floats(coarse.count()));
        guides_[1] = floats(coarse.count());
        float* guide = guides_[1].get();
        forRowBands(coarse.h, fine.w, threads_, [&](int begin, int end) {
            const Similarity& similar = similarity();
            FineRows rows(frames_, fine);
            std::vector<int> columns(static_cast<std::size_t>(coarse.w) * 5);
            for (int j = 0; j < coarse.w; ++j)
                for (int u = 0; u < 5; ++u) columns[static_cast<std::size_t>(j) * 5 + static_cast<std::size_t>(u)] = std::clamp(2 * j - 2 + u, 0, fine.w - 1);
            for (int i = begin; i < end; ++i) {
                const std::size_t row = static_cast<std::size_t>(i) * static_cast<std::size_t>(coarse.w);
                std::array<const float*, 5> at{};
                for (int t = 0; t < 5; ++t) at[static_cast<std::size_t>(t)] = rows.get(std::clamp(2 * i - 2 + t, 0, fine.h - 1));
                std::array<float*, 8> outs{};
                outs[0] = guide + row;
                for (std::size_t f = 0; f < frameCount && f + 1 < outs.size(); ++f) outs[f + 1] = levelOneWeights_[f].get() + row;
                // Columns 1 to vectorEnd go eight at a time where the vector unit allows.
                int vectorEnd = 1;
#ifdef TESSARY_FUSION_AVX2
                if (kernels::hasAvx2() && frameCount + 1 <= outs.size())
                    for (; 2 * (vectorEnd + 8) + 1 < fine.w && vectorEnd + 8 <= coarse.w; vectorEnd += 8)
                        kernels::guidedReduceEightAvx2(at, fineWidth, frameCount + 1, static_cast<std::size_t>(vectorEnd), outs);
#endif
                for (int j = 0; j < coarse.w; ++j) {
                    if (j == 1) j = vectorEnd;
                    if (j >= coarse.w) break;
                    const int* column = columns.data() + static_cast<std::size_t>(j) * 5;
                    const float centre = at[2][column[2]];
                    std::array<float, 25> tap{};
                    float norm = 0;
                    for (std::size_t t = 0; t < 5; ++t)
                        for (std::size_t u = 0; u < 5; ++u) {
                            const float w = binomial[t] * binomial[u] * similar(at[t][column[u]] - centre);
                            tap[t * 5 + u] = w;
                            norm += w;
                        }
                    float own = 0;
                    for (std::size_t t = 0; t < 5; ++t)
                        for (std::size_t u = 0; u < 5; ++u) own += tap[t * 5 + u] * at[t][column[u]];
                    guide[row + static_cast<std::size_t>(j)] = own / norm;
                    for (std::size_t f = 0; f < frameCount; ++f) {
                        const std::size_t offset = (f + 1) * fineWidth;
                        float sum = 0;
                        for (std::size_t t = 0; t < 5; ++t)
                            for (std::size_t u = 0; u < 5; ++u) sum += tap[t * 5 + u] * at[t][offset + static_cast<std::size_t>(column[u])];
                        levelOneWeights_[f][row + static_cast<std::size_t>(j)] = sum / norm;
                    }
                }
            }
        });
        for (std::size_t k = 2; k < sizes_.size(); ++k) {
            guides_[k] = floats(sizes_[k].count());
            guidedReduce(guides_[k - 1].get(), guides_[k - 1].get(), sizes_[k - 1], guides_[k].get(), threads_);
        }
    }

    // Frame f's levels 1 and below: its weight pyramid from its level-1
    // weights, its Laplacian bands, weighted into the accumulators.
    void fold(std::size_t f) {
        first_ = f == 0;
        const FrameRows& frame = frames_[f];
        const int levels = static_cast<int>(sizes_.size());
        if (first_) {
            for (std::size_t k = 1; k < sizes_.size(); ++k) {
                accumulators_[k] = floats(3 * sizes_[k].count());
                colours_[k] = floats(3 * sizes_[k].count());
                if (k > 1) weights_[k] = floats(sizes_[k].count());
            }
        }
        weights_[1] = std::move(levelOneWeights_[f]);
        for (std::size_t k = 2; k < sizes_.size(); ++k) guidedReduce(weights_[k - 1].get(), guides_[k - 1].get(), sizes_[k - 1], weights_[k].get(), threads_);
        reduceLevel(sizes_[0], 3, byteFill(frame), colours_[1].get(), threads_, [](int) {});
        for (int k = 1; k + 1 < levels; ++k) {
            const Size s = sizes_[static_cast<std::size_t>(k)];
            reduceLevel(s, 3, planeFill(colours_[static_cast<std::size_t>(k)].get(), s, 3), colours_[static_cast<std::size_t>(k + 1)].get(), threads_,
                        [](int) {});
            laplacianLevel(k);
        }
        lastLevel(levels - 1);
        weights_[1].reset();
    }

    // The blend's levels added up from the coarsest to level 1: the weights
    // summed to one at every level, so it collapses as it is.
    void collapseToLevelOne() {
        weights_.clear();
        colours_.clear();
        levelOneWeights_.clear();
        for (int k = static_cast<int>(sizes_.size()) - 2; k >= 1; --k) {
            const Size s = sizes_[static_cast<std::size_t>(k)];
            const Size coarse = sizes_[static_cast<std::size_t>(k + 1)];
            const float* below = accumulators_[static_cast<std::size_t>(k + 1)].get();
            const float* coarseGuide = guides_[static_cast<std::size_t>(k + 1)].get();
            const float* guide = guides_[static_cast<std::size_t>(k)].get();
            float* acc = accumulators_[static_cast<std::size_t>(k)].get();
            forRowBands(s.h, s.w, threads_, [&](int begin, int end) {
                std::vector<float> up(3 * static_cast<std::size_t>(s.w));
                for (int y = begin; y < end; ++y) {
                    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(s.w);
                    const ExpandTaps taps = expandTaps(y, coarse.h);
                    const std::array<ExpandSource, 1> source = {planeSource(below, coarse, taps)};
                    guidedExpandRow(taps, coarseGuide, coarse, guide + row, s.w, source, up.data());
                    for (int c = 0; c < 3; ++c) {
                        const float* u = up.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(s.w);
                        float* a = acc + static_cast<std::size_t>(c) * s.count() + row;
                        for (int x = 0; x < s.w; ++x) a[x] += u[x];
                    }
                }
            });
            accumulators_[static_cast<std::size_t>(k + 1)].reset();
            guides_[static_cast<std::size_t>(k + 1)].reset();
        }
    }

    // The output, a row at a time: each frame's level-0 band (its row less
    // its level 1 expanded, level 1 reduced again from its rows) by its
    // weights, plus the collapsed level 1 expanded. One set of guided taps
    // per pixel serves every frame and the blend.
    Image levelZero() {
        const Size full = sizes_[0];
        const Size coarse = sizes_[1];
        const std::size_t frameCount = frames_.size();
        const auto width = static_cast<std::size_t>(full.w);
        const float* blend = accumulators_[1].get();
        const float* coarseGuide = guides_[1].get();
        Image out = Image::uninitialized(full.w, full.h, 3, PixelType::uint8);
        std::uint8_t* bytes = out.samples<std::uint8_t>().data();
        forRowBands(full.h, full.w, threads_, [&](int begin, int end) {
            const auto& unit = tables().unit;
            const std::size_t coarseRow = 3 * static_cast<std::size_t>(coarse.w);
            FineRows rows(frames_, full);
            std::vector<RowRing> halves;
            std::vector<RowRing> reduced;
            std::vector<decltype(byteFill(frames_[0])())> halve;
            for (std::size_t f = 0; f < frameCount; ++f) {
                halves.emplace_back(coarseRow);
                reduced.emplace_back(coarseRow);
                halve.push_back(byteFill(frames_[f])());
            }
            std::vector<ExpandSource> sources(frameCount + 1);
            std::vector<float> up((frameCount + 1) * 3 * width);
            std::vector<float> acc(width);
            std::vector<std::uint8_t> frameBytes(frameCount * width * 3);
            std::vector<const std::uint8_t*> frameRows(frameCount);
            for (int y = begin; y < end; ++y) {
                const ExpandTaps taps = expandTaps(y, coarse.h);
                for (std::size_t f = 0; f < frameCount; ++f) {
                    auto reduce = [&](int r, float* dst) {
                        std::array<const float*, 5> h{};
                        for (int t = 0; t < 5; ++t) h[static_cast<std::size_t>(t)] = halves[f].get(std::clamp(2 * r - 2 + t, 0, full.h - 1), halve[f]);
                        for (std::size_t c = 0; c < 3; ++c) {
                            const std::size_t offset = c * static_cast<std::size_t>(coarse.w);
                            reduceRows(h[0] + offset, h[1] + offset, h[2] + offset, h[3] + offset, h[4] + offset, coarse.w, dst + offset);
                        }
                    };
                    sources[f].channelStride = static_cast<std::size_t>(coarse.w);
                    for (int i = 0; i < taps.count; ++i)
                        sources[f].rows[static_cast<std::size_t>(i)] = reduced[f].get(taps.rows[static_cast<std::size_t>(i)], reduce);
                }
                sources[frameCount] = planeSource(blend, coarse, taps);
                const float* fine = rows.get(y);
                guidedExpandRow(taps, coarseGuide, coarse, fine, full.w, sources, up.data());
                const std::size_t row = static_cast<std::size_t>(y) * width;
                for (std::size_t f = 0; f < frameCount; ++f) frameRows[f] = frames_[f].row(y, frameBytes.data() + f * width * 3);
                for (std::size_t c = 0; c < 3; ++c) {
                    for (std::size_t f = 0; f < frameCount; ++f) {
                        const std::uint8_t* p = frameRows[f] + c;
                        const float* u = up.data() + (f * 3 + c) * width;
                        const float* w = fine + (f + 1) * width;
                        if (f == 0)
                            for (std::size_t x = 0; x < width; ++x) acc[x] = (unit[p[x * 3]] - u[x]) * w[x];
                        else
                            for (std::size_t x = 0; x < width; ++x) acc[x] += (unit[p[x * 3]] - u[x]) * w[x];
                    }
                    const float* u = up.data() + (frameCount * 3 + c) * width;
                    std::uint8_t* o = bytes + row * 3 + c;
                    for (std::size_t x = 0; x < width; ++x) o[x * 3] = toByte(acc[x] + u[x]);
                }
            }
        });
        accumulators_.clear();
        guides_.clear();
        return out;
    }

    static std::uint8_t toByte(float v) {
        const float scaled = v * 255.0f + 0.5f;
        if (!(scaled > 0.0f)) return 0;
        if (scaled >= 255.0f) return 255;
        return static_cast<std::uint8_t>(scaled);
    }

    // Adds (cur − expand(reduce(cur))) × weights into accumulator k (k ≥ 1);
    // the reduced planes are already in colours_[k + 1].
    void laplacianLevel(int k) {
        const Size s = sizes_[static_cast<std::size_t>(k)];
        const Size coarse = sizes_[static_cast<std::size_t>(k + 1)];
        const float* down = colours_[static_cast<std::size_t>(k + 1)].get();
        const float* current = colours_[static_cast<std::size_t>(k)].get();
        const float* weights = weights_[static_cast<std::size_t>(k)].get();
        const float* coarseGuide = guides_[static_cast<std::size_t>(k + 1)].get();
        const float* guide = guides_[static_cast<std::size_t>(k)].get();
        float* acc = accumulators_[static_cast<std::size_t>(k)].get();
        forRowBands(s.h, s.w, threads_, [&](int begin, int end) {
            std::vector<float> up(3 * static_cast<std::size_t>(s.w));
            for (int y = begin; y < end; ++y) {
                const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(s.w);
                const ExpandTaps taps = expandTaps(y, coarse.h);
                const std::array<ExpandSource, 1> source = {planeSource(down, coarse, taps)};
                guidedExpandRow(taps, coarseGuide, coarse, guide + row, s.w, source, up.data());
                const float* w = weights + row;
                for (int c = 0; c < 3; ++c) {
                    const float* cur = current + static_cast<std::size_t>(c) * s.count() + row;
                    float* a = acc + static_cast<std::size_t>(c) * s.count() + row;
                    accumulate(a, cur, up.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(s.w), w, s.w);
                }
            }
        });
    }

    void accumulate(float* a, const float* cur, const float* up, const float* w, int count) const {
        if (first_)
            for (int x = 0; x < count; ++x) a[x] = (cur[x] - up[x]) * w[x];
        else
            for (int x = 0; x < count; ++x) a[x] += (cur[x] - up[x]) * w[x];
    }

    // The coarsest level (k ≥ 1): cur × weights into its accumulator.
    void lastLevel(int k) {
        const Size s = sizes_[static_cast<std::size_t>(k)];
        const float* current = colours_[static_cast<std::size_t>(k)].get();
        const float* weights = weights_[static_cast<std::size_t>(k)].get();
        float* acc = accumulators_[static_cast<std::size_t>(k)].get();
        forRowBands(s.h, s.w, threads_, [&](int begin, int end) {
            for (int y = begin; y < end; ++y) {
                const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(s.w);
                const float* w = weights + row;
                for (int c = 0; c < 3; ++c) {
                    float* a = acc + static_cast<std::size_t>(c) * s.count() + row;
                    const float* cur = current + static_cast<std::size_t>(c) * s.count() + row;
                    for (int x = 0; x < s.w; ++x) a[x] = first_ ? cur[x] * w[x] : a[x] + cur[x] * w[x];
                }
            }
        });
    }

    std::span<const FrameRows> frames_;
    int threads_;
    bool first_ = true;
    std::vector<Size> sizes_;
    std::vector<Floats> accumulators_;    // per level from 1: R, G and B planes
    std::vector<Floats> levelOneWeights_; // every frame's level-1 weights, until its fold
    std::vector<Floats> weights_;         // this frame's weight pyramid, from level 1
    std::vector<Floats> guides_;          // the guide's pyramid, from level 1
    std::vector<Floats> colours_;         // this frame's reduced R G B planes, from level 1
};

void checkPlane(std::span<const float> plane, int width, int height) {
    if (width < 1 || height < 1) throw std::invalid_argument("A plane needs sides of at least 1");
    if (plane.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        throw std::invalid_argument("The plane does not hold width × height values");
}

} // namespace

int BracketMerger::pyramidLevelCount(int width, int height) {
    const int shorter = std::min(width, height);
    if (shorter < 1) return 1;
    const int log2 = std::bit_width(static_cast<unsigned>(shorter)) - 1;
    return std::clamp(log2 - 2, 1, 10);
}

std::vector<float> BracketMerger::reduce(std::span<const float> plane, int width, int height) {
    checkPlane(plane, width, height);
    const Size from{width, height};
    std::vector<float> out(from.half().count());
    reduceLevel(from, 1, planeFill(plane.data(), from, 1), out.data(), activeProcessorCount(), [](int) {});
    return out;
}

std::vector<float> BracketMerger::expand(std::span<const float> plane, int width, int height, int targetWidth, int targetHeight) {
    checkPlane(plane, width, height);
    if (targetWidth < 1 || targetHeight < 1 || targetWidth > 2 * width || targetHeight > 2 * height)
        throw std::invalid_argument("An expanded plane has sides from 1 to twice the plane's");
    const Size coarse{width, height};
    const Size to{targetWidth, targetHeight};
    std::vector<float> out(to.count());
    forRowBands(to.h, to.w, activeProcessorCount(), [&](int begin, int end) {
        RowRing ring(static_cast<std::size_t>(to.w));
        auto fill = [&](int row, float* dst) {
            expandRow(plane.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width), width, dst, to.w);
        };
        for (int y = begin; y < end; ++y) {
            const ExpandRows rows = expandRows(y, coarse.h, ring, fill);
            float* o = out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(to.w);
            for (int x = 0; x < to.w; ++x) o[x] = expandedAt(rows, 0, x);
        }
    });
    return out;
}

std::size_t BracketMerger::bestExposedFrame(std::span<const Image> frames) {
    std::size_t best = 0;
    std::size_t bestCount = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::size_t count = bracket_detail::usablePixels(frames[i]);
        if (i == 0 || count > bestCount) {
            best = i;
            bestCount = count;
        }
    }
    return best;
}

Image BracketMerger::fuse(std::span<const Image> frames, bool align, std::vector<FrameAlignment>* alignments) const {
    if (frames.empty()) throw MergeError(MergeError::Code::noImages);
    const int width = frames.front().width();
    const int height = frames.front().height();
    if (width < smallestSide || height < smallestSide) throw MergeError(MergeError::Code::tooSmall);
    for (const Image& frame : frames)
        if (frame.width() != width || frame.height() != height) throw MergeError(MergeError::Code::sizeMismatch);

    // Each frame's shift is measured once.
    std::vector<Translation> shifts(frames.size());
    if (align) {
        std::vector<FrameAlignment> measured = BracketMerger::align(frames);
        for (std::size_t i = 0; i < frames.size(); ++i) shifts[i] = measured[i].shift.value_or(Translation{});
        if (alignments) *alignments = std::move(measured);
    } else if (alignments) {
        alignments->assign(frames.size(), FrameAlignment{std::nullopt, "alignment off"});
        (*alignments)[0].shift = Translation{};
    }
    std::vector<FrameRows> rows;
    rows.reserve(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) rows.emplace_back(frames[i], shifts[i]);
    // Sides of at least 16 give at least two levels, which the fusion relies on.
    Image fused = Fusion(rows, std::max(pyramidLevelCount(width, height), 2), activeProcessorCount()).run();
    fused.iccProfile = frames.front().iccProfile;
    return fused;
}

} // namespace tessary
