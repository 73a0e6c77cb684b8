#include "ImageEngine/Core/Plane.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <string_view>

#include <fmt/format.h>

namespace tessary {

namespace {

// Element count of a width × height × channels array, checked before any
// allocation or read so that a caller's size mistake cannot reach memory.
std::size_t elementCount(std::string_view operation, std::int64_t width, std::int64_t height, std::int64_t channels = 1) {
    if (width < 0 || height < 0) {
        throw std::invalid_argument(fmt::format("{}: negative size {} x {}", operation, width, height));
    }
    if (channels < 1) throw std::invalid_argument(fmt::format("{}: channel count {} is below 1", operation, channels));
    std::int64_t count = 0;
    constexpr auto limit = static_cast<std::int64_t>(std::numeric_limits<std::ptrdiff_t>::max() / sizeof(float));
    if (__builtin_mul_overflow(width, height, &count) || __builtin_mul_overflow(count, channels, &count) || count > limit) {
        throw std::invalid_argument(fmt::format("{}: size {} x {} x {} is too large", operation, width, height, channels));
    }
    return static_cast<std::size_t>(count);
}

void requireLength(std::string_view operation, std::string_view what, std::size_t actual, std::size_t expected) {
    if (actual != expected) {
        throw std::invalid_argument(fmt::format("{}: {} holds {} values, expected {}", operation, what, actual, expected));
    }
}

void requireRadius(std::string_view operation, std::int64_t radius) {
    // 2 × radius + 1 must stay representable.
    if (radius < 0 || radius > (std::numeric_limits<std::int64_t>::max() - 1) / 2) {
        throw std::invalid_argument(fmt::format("{}: radius {} is out of range", operation, radius));
    }
}

// ---- box blur ---------------------------------------------------------------

// The build keeps -O2's cheapest vectoriser, which only takes loops whose trip
// count is a known multiple of the vector width; the kernels below therefore run
// fixed-size chunks on restrict-qualified rows, then a scalar tail. Vector lanes
// do the same single-precision operations as the scalar code, so results are
// unchanged.
constexpr std::ptrdiff_t kChunk = 16;

// Vertical running-sum step over one row of columns.
void blurStep(float* __restrict dst, float* __restrict sum, const float* __restrict add, const float* __restrict remove, std::ptrdiff_t n,
              float divisor) {
    std::ptrdiff_t x = 0;
    for (; x + kChunk <= n; x += kChunk) {
        for (std::ptrdiff_t k = 0; k < kChunk; ++k) {
            dst[x + k] = sum[x + k] / divisor;
            sum[x + k] += add[x + k] - remove[x + k];
        }
    }
    for (; x < n; ++x) {
        dst[x] = sum[x] / divisor;
        sum[x] += add[x] - remove[x];
    }
}

void accumulate(float* __restrict sum, const float* __restrict src, std::ptrdiff_t n) {
    std::ptrdiff_t x = 0;
    for (; x + kChunk <= n; x += kChunk)
        for (std::ptrdiff_t k = 0; k < kChunk; ++k) sum[x + k] += src[x + k];
    for (; x < n; ++x) sum[x] += src[x];
}

// Horizontal pass over Rows rows at once: each row keeps its own running sum
// (edge replication), and interleaving them hides the latency of the sum's
// dependency chain.
template <int Rows>
void blurRows(const std::array<const float*, Rows>& in, const std::array<float*, Rows>& out, std::ptrdiff_t n, std::int64_t radius,
              float divisor) {
    float sum[Rows] = {};
    for (std::int64_t k = -radius; k <= radius; ++k) {
        const auto i = static_cast<std::ptrdiff_t>(std::clamp<std::int64_t>(k, 0, n - 1));
        for (int q = 0; q < Rows; ++q) sum[q] += in[q][i];
    }
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        const auto addAt = static_cast<std::ptrdiff_t>(std::min<std::int64_t>(j + radius + 1, n - 1));
        const auto removeAt = static_cast<std::ptrdiff_t>(std::max<std::int64_t>(j - radius, 0));
        for (int q = 0; q < Rows; ++q) {
            out[q][j] = sum[q] / divisor;
            sum[q] += in[q][addAt] - in[q][removeAt];
        }
    }
}

// The rows of a horizontal pass that the vertical window still needs. Keeping
// only those (a few rows, in cache) instead of a whole intermediate plane saves
// a plane's worth of memory traffic.
template <typename T>
class RowRing {
public:
    RowRing(std::ptrdiff_t width, std::ptrdiff_t capacity)
        : width_(width), capacity_(capacity), rows_(static_cast<std::size_t>(width * capacity)) {}
    T* row(std::ptrdiff_t index) { return rows_.data() + (index % capacity_) * width_; }

private:
    std::ptrdiff_t width_;
    std::ptrdiff_t capacity_;
    std::vector<T> rows_;
};

// ---- minimum / maximum --------------------------------------------------------

template <bool Minimum, typename T>
inline T pick(T current, T candidate) {
    if constexpr (Minimum) return candidate < current ? candidate : current;
    else return current < candidate ? candidate : current;
}

// dst[x] = pick(dst[x], src[x]) over a contiguous run.
template <bool Minimum, typename T>
void pickInto(T* __restrict dst, const T* __restrict src, std::ptrdiff_t n) {
    std::ptrdiff_t x = 0;
    for (; x + kChunk <= n; x += kChunk)
        for (std::ptrdiff_t k = 0; k < kChunk; ++k) dst[x + k] = pick<Minimum>(dst[x + k], src[x + k]);
    for (; x < n; ++x) dst[x] = pick<Minimum>(dst[x], src[x]);
}

// Minimum and maximum are exact and order-free, so the square window cut at the
// frame is built from shifted whole-row comparisons: each offset d folds in the
// neighbours d to the right (where they exist) and d to the left.
template <bool Minimum, typename T>
std::vector<T> extremeFilter(std::span<const T> in, std::size_t width, std::size_t height, std::int64_t radius) {
    std::vector<T> out(in.size());
    if (in.empty()) return out;
    const auto w = static_cast<std::ptrdiff_t>(width);
    const auto h = static_cast<std::ptrdiff_t>(height);
    const auto rx = static_cast<std::ptrdiff_t>(std::min<std::int64_t>(radius, w - 1));
    const auto ry = static_cast<std::ptrdiff_t>(std::min<std::int64_t>(radius, h - 1));

    // The vertical window needs rows y − ry … y + ry; writing row R evicts row R − capacity.
    RowRing<T> horizontal(w, std::min(2 * ry + 1, h));
    std::ptrdiff_t computed = 0;
    auto computeThrough = [&](std::ptrdiff_t last) {
        for (; computed <= last; ++computed) {
            const T* src = in.data() + computed * w;
            T* dst = horizontal.row(computed);
            std::copy_n(src, w, dst);
            for (std::ptrdiff_t d = 1; d <= rx; ++d) {
                pickInto<Minimum>(dst, src + d, w - d);
                pickInto<Minimum>(dst + d, src, w - d);
            }
        }
    };
    // Column pass a row at a time so that the inner loop runs over contiguous memory.
    for (std::ptrdiff_t y = 0; y < h; ++y) {
        const std::ptrdiff_t first = std::max<std::ptrdiff_t>(y - ry, 0);
        const std::ptrdiff_t last = std::min(y + ry, h - 1);
        computeThrough(last);
        T* dst = out.data() + y * w;
        std::copy_n(horizontal.row(first), w, dst);
        for (std::ptrdiff_t k = first + 1; k <= last; ++k) pickInto<Minimum>(dst, horizontal.row(k), w);
    }
    return out;
}

// ---- push-pull fill ---------------------------------------------------------

// Source position of a fine pixel on the half-size level: (i + 0.5) × 0.5 − 0.5,
// clamped to the coarse side.
struct HalfPosition {
    std::ptrdiff_t low;
    std::ptrdiff_t high;
    float fraction;
};

HalfPosition halfPosition(std::ptrdiff_t i, std::ptrdiff_t coarseSide) {
    float s = (static_cast<float>(i) + 0.5f) * 0.5f - 0.5f;
    const auto top = static_cast<float>(coarseSide - 1);
    if (!(s > 0.0f)) s = 0.0f;
    if (s > top) s = top;
    const auto low = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(s), coarseSide - 1);
    return {low, std::min(low + 1, coarseSide - 1), s - static_cast<float>(low)};
}

// FixedChannels > 0 lets the compiler unroll the common channel counts; 0 reads
// the count at run time.
template <std::ptrdiff_t FixedChannels>
std::vector<float> fillLevel(std::span<const float> values, std::span<const float> weights, std::ptrdiff_t w, std::ptrdiff_t h,
                             std::ptrdiff_t runtimeChannels) {
    const std::ptrdiff_t channels = FixedChannels > 0 ? FixedChannels : runtimeChannels;
    if (w < 2 && h < 2) return {values.begin(), values.end()};
    const std::ptrdiff_t cw = (w + 1) / 2;
    const std::ptrdiff_t ch = (h + 1) / 2;
    const std::ptrdiff_t cells = cw * ch;

    // Pull: weighted means of 2 × 2 blocks. Each cell is summed in registers in
    // the order a row-major scan of the fine pixels would add to it.
    std::vector<float> coarse(static_cast<std::size_t>(cells * channels));
    std::vector<float> coarseWeights(static_cast<std::size_t>(cells));
    std::vector<float> accStorage(static_cast<std::size_t>(FixedChannels > 0 ? 0 : channels));
    float accFixed[FixedChannels > 0 ? FixedChannels : 1] = {};
    float* const acc = FixedChannels > 0 ? accFixed : accStorage.data();
    for (std::ptrdiff_t cy = 0; cy < ch; ++cy) {
        const std::ptrdiff_t rows = std::min<std::ptrdiff_t>(2, h - 2 * cy);
        for (std::ptrdiff_t cx = 0; cx < cw; ++cx) {
            const std::ptrdiff_t cols = std::min<std::ptrdiff_t>(2, w - 2 * cx);
            std::fill_n(acc, channels, 0.0f);
            float weight = 0.0f;
            for (std::ptrdiff_t dy = 0; dy < rows; ++dy) {
                for (std::ptrdiff_t dx = 0; dx < cols; ++dx) {
                    const std::ptrdiff_t pixel = (2 * cy + dy) * w + 2 * cx + dx;
                    const float t = weights[static_cast<std::size_t>(pixel)];
                    if (!(t > 0.0f)) continue;
                    const float* v = values.data() + pixel * channels;
                    for (std::ptrdiff_t k = 0; k < channels; ++k) acc[k] += t * v[k];
                    weight += t;
                }
            }
            const std::ptrdiff_t cell = cy * cw + cx;
            float* out = coarse.data() + cell * channels;
            if (weight > 0.0f) {
                for (std::ptrdiff_t k = 0; k < channels; ++k) out[k] = acc[k] / weight;
                weight = std::min(weight, 1.0f);
            } else {
                for (std::ptrdiff_t k = 0; k < channels; ++k) out[k] = acc[k];
            }
            coarseWeights[static_cast<std::size_t>(cell)] = weight;
        }
    }

    const std::vector<float> c = fillLevel<FixedChannels>(coarse, coarseWeights, cw, ch, channels);

    // Push: blend each under-weighted pixel towards the bilinear coarse estimate.
    std::vector<float> result(values.size());
    std::vector<HalfPosition> columns(static_cast<std::size_t>(w));
    for (std::ptrdiff_t x = 0; x < w; ++x) columns[static_cast<std::size_t>(x)] = halfPosition(x, cw);
    for (std::ptrdiff_t y = 0; y < h; ++y) {
        const HalfPosition row = halfPosition(y, ch);
        const float fy = row.fraction;
        const float gy = 1.0f - fy;
        const float* c0 = c.data() + row.low * cw * channels;
        const float* c1 = c.data() + row.high * cw * channels;
        const float* weightRow = weights.data() + y * w;
        const float* valueRow = values.data() + y * w * channels;
        float* outRow = result.data() + y * w * channels;
        for (std::ptrdiff_t x = 0; x < w; ++x) {
            const float H = weightRow[x];
            if (!(H < 1.0f)) {
                for (std::ptrdiff_t k = 0; k < channels; ++k) outRow[x * channels + k] = valueRow[x * channels + k];
                continue;
            }
            const HalfPosition& col = columns[static_cast<std::size_t>(x)];
            const float fx = col.fraction;
            const float gx = 1.0f - fx;
            const float gh = 1.0f - H;
            const std::ptrdiff_t lo = col.low * channels;
            const std::ptrdiff_t hi = col.high * channels;
            for (std::ptrdiff_t k = 0; k < channels; ++k) {
                const float estimate = (c0[lo + k] * gx + c0[hi + k] * fx) * gy + (c1[lo + k] * gx + c1[hi + k] * fx) * fy;
                outRow[x * channels + k] = valueRow[x * channels + k] * H + estimate * gh;
            }
        }
    }
    return result;
}

// Clamp of a bilinear source position to 0 … side − 1; a value that is not a number goes to 0.
float clampPosition(float s, std::int64_t side) {
    const auto top = static_cast<float>(side - 1);
    if (!(s > 0.0f)) return 0.0f;
    return s > top ? top : s;
}

} // namespace

std::vector<float> Plane::boxBlur(std::span<const float> values, std::int64_t width, std::int64_t height, std::int64_t radius) {
    constexpr std::string_view operation = "Plane::boxBlur";
    const std::size_t count = elementCount(operation, width, height);
    requireLength(operation, "the plane", values.size(), count);
    requireRadius(operation, radius);
    std::vector<float> out(count, 0.0f);
    if (count == 0) return out;

    const auto w = static_cast<std::ptrdiff_t>(width);
    const auto h = static_cast<std::ptrdiff_t>(height);
    const auto divisor = static_cast<float>(2 * radius + 1);

    // Horizontal rows are made on demand, kRows at a time, into a ring that
    // holds what the vertical window still needs: at row y it reads rows
    // y − radius and up to y + radius + 1, and a batch may run kRows − 1 rows ahead.
    constexpr int kRows = 4;
    const std::ptrdiff_t capacity = radius >= h ? h : std::min<std::ptrdiff_t>(2 * static_cast<std::ptrdiff_t>(radius) + kRows + 1, h);
    RowRing<float> horizontal(w, capacity);
    std::ptrdiff_t computed = 0;
    auto computeThrough = [&](std::ptrdiff_t last) {
        while (computed <= last) {
            if (computed + kRows <= h) {
                std::array<const float*, kRows> in{};
                std::array<float*, kRows> rows{};
                for (int q = 0; q < kRows; ++q) {
                    in[static_cast<std::size_t>(q)] = values.data() + (computed + q) * w;
                    rows[static_cast<std::size_t>(q)] = horizontal.row(computed + q);
                }
                blurRows<kRows>(in, rows, w, radius, divisor);
                computed += kRows;
            } else {
                blurRows<1>({values.data() + computed * w}, {horizontal.row(computed)}, w, radius, divisor);
                ++computed;
            }
        }
    };

    // Vertical pass: every column's running sum advanced together, one row at a
    // time, so the inner loops are contiguous. Each column sees exactly the
    // additions of a column-by-column pass, in the same order.
    std::vector<float> sums(static_cast<std::size_t>(w), 0.0f);
    computeThrough(static_cast<std::ptrdiff_t>(std::min<std::int64_t>(radius, h - 1)));
    for (std::int64_t k = -radius; k <= radius; ++k) {
        accumulate(sums.data(), horizontal.row(static_cast<std::ptrdiff_t>(std::clamp<std::int64_t>(k, 0, h - 1))), w);
    }
    for (std::ptrdiff_t y = 0; y < h; ++y) {
        const auto addAt = static_cast<std::ptrdiff_t>(std::min<std::int64_t>(y + radius + 1, h - 1));
        const auto removeAt = static_cast<std::ptrdiff_t>(std::max<std::int64_t>(y - radius, 0));
        computeThrough(addAt);
        blurStep(out.data() + y * w, sums.data(), horizontal.row(addAt), horizontal.row(removeAt), w, divisor);
    }
    return out;
}

std::vector<float> Plane::fill(std::span<const float> values, std::span<const float> weights, std::int64_t width, std::int64_t height,
                               std::int64_t channels) {
    constexpr std::string_view operation = "Plane::fill";
    const std::size_t count = elementCount(operation, width, height, channels);
    requireLength(operation, "the plane", values.size(), count);
    requireLength(operation, "the weight plane", weights.size(), elementCount(operation, width, height));
    if (count == 0) return {};
    const auto w = static_cast<std::ptrdiff_t>(width);
    const auto h = static_cast<std::ptrdiff_t>(height);
    switch (channels) {
    case 1: return fillLevel<1>(values, weights, w, h, 1);
    case 3: return fillLevel<3>(values, weights, w, h, 3);
    default: return fillLevel<0>(values, weights, w, h, static_cast<std::ptrdiff_t>(channels));
    }
}

std::vector<float> Plane::extreme(std::span<const float> values, std::int64_t width, std::int64_t height, std::int64_t radius,
                                  bool minimum) {
    constexpr std::string_view operation = "Plane::extreme";
    const std::size_t count = elementCount(operation, width, height);
    requireLength(operation, "the plane", values.size(), count);
    requireRadius(operation, radius);
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    return minimum ? extremeFilter<true>(values, w, h, radius) : extremeFilter<false>(values, w, h, radius);
}

std::vector<std::uint8_t> Plane::dilate(std::span<const std::uint8_t> mask, std::int64_t width, std::int64_t height, std::int64_t radius,
                                        bool erode) {
    constexpr std::string_view operation = "Plane::dilate";
    const std::size_t count = elementCount(operation, width, height);
    requireLength(operation, "the mask", mask.size(), count);
    requireRadius(operation, radius);
    // Any non-zero byte is above the 0.5 threshold; on 0/1 bytes the window
    // minimum and maximum are exactly the thresholded float filter's answer.
    std::vector<std::uint8_t> binary(count);
    std::transform(mask.begin(), mask.end(), binary.begin(), [](std::uint8_t b) { return static_cast<std::uint8_t>(b != 0); });
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    const std::span<const std::uint8_t> in(binary);
    return erode ? extremeFilter<true>(in, w, h, radius) : extremeFilter<false>(in, w, h, radius);
}

// ---- sampler -------------------------------------------------------------------

PlaneSampler::PlaneSampler(std::int64_t planeWidth, std::int64_t planeHeight, std::int64_t fullWidth, std::int64_t fullHeight)
    : planeWidth_(planeWidth), planeHeight_(planeHeight), fullHeight_(fullHeight) {
    if (planeWidth < 1 || planeHeight < 1 || fullWidth < 0 || fullHeight < 0) {
        throw std::invalid_argument(
            fmt::format("PlaneSampler: cannot sample a {} x {} plane onto {} x {}", planeWidth, planeHeight, fullWidth, fullHeight));
    }
    if (planeWidth > std::numeric_limits<std::int32_t>::max()) {
        throw std::invalid_argument(fmt::format("PlaneSampler: plane width {} does not fit the column tables", planeWidth));
    }
    elementCount("PlaneSampler", planeWidth, planeHeight);
    elementCount("PlaneSampler", fullWidth, fullHeight);

    const auto n = static_cast<std::size_t>(fullWidth);
    columnLow_.resize(n);
    columnHigh_.resize(n);
    columnFraction_.resize(n);
    const auto pw = static_cast<float>(planeWidth);
    const auto fw = static_cast<float>(fullWidth);
    for (std::size_t i = 0; i < n; ++i) {
        const float s = clampPosition((static_cast<float>(i) + 0.5f) * pw / fw - 0.5f, planeWidth);
        const std::int64_t low = std::min<std::int64_t>(static_cast<std::int64_t>(s), planeWidth - 1);
        columnLow_[i] = static_cast<std::int32_t>(low);
        columnHigh_[i] = static_cast<std::int32_t>(std::min(planeWidth - 1, low + 1));
        columnFraction_[i] = s - static_cast<float>(low);
    }
}

PlaneSampler::RowPosition PlaneSampler::rowPosition(std::int64_t fullRow) const noexcept {
    const auto ph = static_cast<float>(planeHeight_);
    const auto fh = static_cast<float>(fullHeight_);
    const float t = clampPosition((static_cast<float>(fullRow) + 0.5f) * ph / fh - 0.5f, planeHeight_);
    const std::int64_t y0 = std::min<std::int64_t>(static_cast<std::int64_t>(t), planeHeight_ - 1);
    return {y0, std::min(planeHeight_ - 1, y0 + 1), t - static_cast<float>(y0)};
}

PlaneSampler::Row PlaneSampler::row(std::span<const float> plane, std::int64_t fullRow, std::int64_t channels) const {
    const std::size_t count = elementCount("PlaneSampler::row", planeWidth_, planeHeight_, channels);
    requireLength("PlaneSampler::row", "the plane", plane.size(), count);
    const RowPosition position = rowPosition(fullRow);
    Row result;
    result.top_ = plane.data() + position.y0 * planeWidth_ * channels;
    result.bottom_ = plane.data() + position.y1 * planeWidth_ * channels;
    result.low_ = columnLow_.data();
    result.high_ = columnHigh_.data();
    result.fraction_ = columnFraction_.data();
    result.fy_ = position.fy;
    result.oneMinusFy_ = 1.0f - position.fy;
    result.fullWidth_ = fullWidth();
    result.channels_ = channels;
    return result;
}

void PlaneSampler::Row::outOfRange() {
    throw std::out_of_range("PlaneSampler::Row: column or channel outside the sampled sizes");
}

} // namespace tessary
