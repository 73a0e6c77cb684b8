// Exposure fusion: per-pixel weights for exposure, saturation and contrast,
// blended through Laplacian pyramids.
//
// The weights are normalised per pixel at full size before their Gaussian
// pyramids are built, so every level's weights already sum to one. Dividing
// each level by its own blurred weight sum instead lets a frame's share drift
// from level to level near strong edges, which paints wide glows into flat
// areas beside them. Normalising needs the frames' summed weights first, so
// the frames are weighed in a first pass (one full-size plane of sums) and
// folded into the pyramids in a second.
//
// The pyramids are guided by one plane shared by all frames, the frames'
// mean planes averaged (summed in the first pass), and its plain pyramid.
// Two frames that differ mostly by an offset (a dark and a bright exposure)
// keep that offset in their coarsest levels; a plain pyramid blends it over
// a span of the coarsest level's size, so a flat sky beside dark foliage took
// up to a third of the bright frame's offset next to the edge. Here the
// weights' pyramid is reduced, and the frames' bands and the collapse are
// expanded, with taps weighted by how alike the guide is on both ends: shares
// and low frequencies stay on their own side of strong edges and blend as
// before elsewhere. Expanding every frame and the collapse with one operator
// keeps a lone frame exact, and the normalised taps keep the weights summing
// to one at every level.
//
// Every value is computed by exactly the float expressions of the plain
// plane-by-plane method, in the same order, so results match it bit for bit;
// what differs is how the work is laid out:
// - a frame is never copied into float planes: its rows are read as bytes and
//   turned into floats (through a 256-entry table) as each pass needs them;
// - the horizontal half of every plain reduce is kept for a few rows in a
//   small ring, so no full-size intermediate exists;
// - the guided expand is folded into the pass that uses it (the Laplacian
//   band, the collapse) a row at a time, so the expanded plane is never
//   stored;
// - rows are split into bands spread over the processors; each output value
//   depends only on inputs, never on another band.
// Accumulators are not cleared: the first frame assigns where later ones add.
// A frame's weight pyramid and reduced colour planes are allocated once and
// rewritten by every frame, then freed before the collapse; the guide's
// levels are freed as the collapse passes them.

#include "ImageEngine/Photo/BracketMerger.h"
#include "ImageEngine/Photo/BracketMergerFrames.h"
#include "ImageEngine/Core/ParallelBands.h"
#include "Foundation/Support/System.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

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

using Floats = std::unique_ptr<float[]>;

Floats floats(std::size_t count) { return std::make_unique_for_overwrite<float[]>(count); }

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

private:
    static constexpr int steps = 1024;
    std::array<float, steps + 1> table_{};
};

const Similarity& similarity() {
    static const Similarity built;
    return built;
}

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

// Row y of three coarse planes (size `coarse`) expanded to `width` columns
// like expand, each tap further weighted by the similarity of its coarse
// guide value to the fine pixel's (`fineGuide`, row y), and normalised. The
// same operator builds every frame's Laplacian bands and collapses the blend,
// so a frame alone still comes back as it was; the blend's low frequencies
// do not cross strong edges.
void guidedExpandRow(const float* coarsePlanes, const float* coarseGuide, Size coarse, const float* fineGuide, int y, int width, float* out) {
    const Similarity& similar = similarity();
    const int half = y / 2;
    std::array<std::size_t, 3> rows{};
    std::array<float, 3> rowWeights{};
    int rowCount = 0;
    const auto rowAt = [&](int r) { return static_cast<std::size_t>(r) * static_cast<std::size_t>(coarse.w); };
    if ((y & 1) != 0) {
        rows = {rowAt(half), rowAt(std::min(half + 1, coarse.h - 1)), 0};
        rowWeights = {1, 1, 0};
        rowCount = 2;
    } else {
        rows = {rowAt(std::max(half - 1, 0)), rowAt(half), rowAt(std::min(half + 1, coarse.h - 1))};
        rowWeights = {1, 6, 1};
        rowCount = 3;
    }
    const float* red = coarsePlanes;
    const float* green = coarsePlanes + coarse.count();
    const float* blue = coarsePlanes + 2 * coarse.count();
    const auto w = static_cast<std::size_t>(width);
    for (int x = 0; x < width; ++x) {
        const int centre = x / 2;
        std::array<std::size_t, 3> columns{};
        std::array<float, 3> columnWeights{};
        int columnCount = 0;
        if ((x & 1) != 0) {
            columns = {static_cast<std::size_t>(centre), static_cast<std::size_t>(std::min(centre + 1, coarse.w - 1)), 0};
            columnWeights = {1, 1, 0};
            columnCount = 2;
        } else {
            columns = {static_cast<std::size_t>(std::max(centre - 1, 0)), static_cast<std::size_t>(centre), static_cast<std::size_t>(std::min(centre + 1, coarse.w - 1))};
            columnWeights = {1, 6, 1};
            columnCount = 3;
        }
        const float g = fineGuide[x];
        float r = 0;
        float gr = 0;
        float b = 0;
        float norm = 0;
        for (int i = 0; i < rowCount; ++i)
            for (int j = 0; j < columnCount; ++j) {
                const std::size_t at = rows[static_cast<std::size_t>(i)] + columns[static_cast<std::size_t>(j)];
                const float tap = rowWeights[static_cast<std::size_t>(i)] * columnWeights[static_cast<std::size_t>(j)] * similar(coarseGuide[at] - g);
                r += tap * red[at];
                gr += tap * green[at];
                b += tap * blue[at];
                norm += tap;
            }
        const auto i = static_cast<std::size_t>(x);
        out[i] = r / norm;
        out[w + i] = gr / norm;
        out[2 * w + i] = b / norm;
    }
}

// --- The fusion --------------------------------------------------------------

class Fusion {
public:
    Fusion(int width, int height, int levels, int threads) : threads_(threads) {
        Size size{width, height};
        for (int k = 0; k < levels; ++k) {
            sizes_.push_back(size);
            size = size.half();
        }
        weightTotal_ = floats(sizes_[0].count());
        for (const Size& s : sizes_) {
            accumulators_.push_back(floats(3 * s.count()));
            weights_.push_back(floats(s.count()));
            colours_.push_back(&s == &sizes_.front() ? nullptr : floats(3 * s.count()));
            guides_.push_back(floats(s.count()));
        }
    }

    // First pass: adds the frame's full-size weights into the per-pixel
    // total, and its mean plane into the guide's.
    void weighOnly(const FrameRows& frame, bool first) {
        float* total = weightTotal_.get();
        float* guide = guides_[0].get();
        const std::size_t width = static_cast<std::size_t>(sizes_[0].w);
        weigh(frame, [&](int y, const float* weights, const float* mean) {
            const std::size_t row = static_cast<std::size_t>(y) * width;
            float* sum = total + row;
            float* means = guide + row;
            if (first) {
                std::memcpy(sum, weights, width * sizeof(float));
                std::memcpy(means, mean, width * sizeof(float));
            } else {
                for (std::size_t x = 0; x < width; ++x) sum[x] += weights[x];
                for (std::size_t x = 0; x < width; ++x) means[x] += mean[x];
            }
        });
    }

    // After the first pass: the guide, the frames' mean planes averaged,
    // and its plain pyramid. One guide serves every frame, so the guided
    // steps treat all frames alike.
    void buildGuide(std::size_t frameCount) {
        const float share = 1.0f / static_cast<float>(frameCount);
        const Size full = sizes_[0];
        float* guide = guides_[0].get();
        forRowBands(full.h, full.w, threads_, [&](int begin, int end) {
            for (std::size_t i = static_cast<std::size_t>(begin) * static_cast<std::size_t>(full.w); i < static_cast<std::size_t>(end) * static_cast<std::size_t>(full.w); ++i)
                guide[i] *= share;
        });
        for (std::size_t k = 1; k < sizes_.size(); ++k)
            reduceLevel(sizes_[k - 1], 1, planeFill(guides_[k - 1].get(), sizes_[k - 1], 1), guides_[k].get(), threads_, [](int) {});
    }

    // Second pass: the frame's normalised weights and its Laplacian pyramid
    // into the accumulators.
    void fold(const FrameRows& frame, bool first) {
        first_ = first;
        const float* total = weightTotal_.get();
        float* normalised = weights_[0].get();
        const std::size_t width = static_cast<std::size_t>(sizes_[0].w);
        weigh(frame, [&](int y, const float* weights, const float*) {
            const std::size_t row = static_cast<std::size_t>(y) * width;
            for (std::size_t x = 0; x < width; ++x) normalised[row + x] = weights[x] / total[row + x];
        });
        const int levels = static_cast<int>(sizes_.size());
        for (std::size_t k = 1; k < sizes_.size(); ++k) guidedReduce(weights_[k - 1].get(), guides_[k - 1].get(), sizes_[k - 1], weights_[k].get(), threads_);
        if (levels == 1) {
            lastLevel(0, frame);
            return;
        }
        reduceLevel(sizes_[0], 3, byteFill(frame), colours_[1].get(), threads_, [](int) {});
        laplacianLevel(0, frame);
        for (int k = 1; k + 1 < levels; ++k) {
            const Size s = sizes_[static_cast<std::size_t>(k)];
            reduceLevel(s, 3, planeFill(colours_[static_cast<std::size_t>(k)].get(), s, 3), colours_[static_cast<std::size_t>(k + 1)].get(), threads_,
                        [](int) {});
            laplacianLevel(k, frame);
        }
        lastLevel(levels - 1, frame);
    }

    // The weights summed to one at every level, so the blended pyramid
    // collapses as it is.
    Image collapse() {
        weights_.clear();
        colours_.clear();
        weightTotal_.reset();
        const int levels = static_cast<int>(sizes_.size());
        const Size full = sizes_[0];
        Image out = Image::uninitialized(full.w, full.h, 3, PixelType::uint8);
        std::uint8_t* bytes = out.samples<std::uint8_t>().data();

        if (levels == 1) {
            forRowBands(full.h, full.w, threads_, [&](int begin, int end) {
                for (int y = begin; y < end; ++y) {
                    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(full.w);
                    for (int c = 0; c < 3; ++c) {
                        const float* acc = accumulators_[0].get() + static_cast<std::size_t>(c) * full.count() + row;
                        std::uint8_t* o = bytes + row * 3 + static_cast<std::size_t>(c);
                        for (int x = 0; x < full.w; ++x) o[static_cast<std::size_t>(x) * 3] = toByte(acc[x]);
                    }
                }
            });
            return out;
        }

        for (int k = levels - 2; k >= 0; --k) {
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
                    guidedExpandRow(below, coarseGuide, coarse, guide + row, y, s.w, up.data());
                    for (int c = 0; c < 3; ++c) {
                        const float* u = up.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(s.w);
                        float* a = acc + static_cast<std::size_t>(c) * s.count() + row;
                        if (k > 0) {
                            for (int x = 0; x < s.w; ++x) a[x] += u[x];
                        } else {
                            std::uint8_t* o = bytes + row * 3 + static_cast<std::size_t>(c);
                            for (int x = 0; x < s.w; ++x) o[static_cast<std::size_t>(x) * 3] = toByte(a[x] + u[x]);
                        }
                    }
                }
            });
            accumulators_[static_cast<std::size_t>(k + 1)].reset();
            guides_[static_cast<std::size_t>(k + 1)].reset();
        }
        guides_.clear();
        return out;
    }

private:
    static std::uint8_t toByte(float v) {
        const float scaled = v * 255.0f + 0.5f;
        if (!(scaled > 0.0f)) return 0;
        if (scaled >= 255.0f) return 255;
        return static_cast<std::uint8_t>(scaled);
    }

    // Level-0 weights of the frame, a row at a time: rowDone(y, weights,
    // means) receives row y's width values of each (from any band's thread).
    template <class RowDone> void weigh(const FrameRows& frame, const RowDone& rowDone) const {
        const Size s = sizes_[0];
        forRowBands(s.h, s.w, threads_, [&](int begin, int end) {
            const Tables& t = tables();
            std::vector<std::uint8_t> rowBytes(static_cast<std::size_t>(s.w) * 3);
            std::vector<std::uint8_t> meanBytes(static_cast<std::size_t>(s.w) * 3);
            std::vector<float> out(static_cast<std::size_t>(s.w));
            RowRing means(static_cast<std::size_t>(s.w));
            auto fillMean = [&](int row, float* dst) {
                const std::uint8_t* p = frame.row(row, meanBytes.data());
                for (int x = 0; x < s.w; ++x, p += 3) dst[x] = (t.unit[p[0]] + t.unit[p[1]] + t.unit[p[2]]) / 3.0f;
            };
            for (int y = begin; y < end; ++y) {
                const float* up = means.get(std::max(y - 1, 0), fillMean);
                const float* m = means.get(y, fillMean);
                const float* down = means.get(std::min(y + 1, s.h - 1), fillMean);
                const std::uint8_t* p = frame.row(y, rowBytes.data());
                for (int x = 0; x < s.w; ++x) {
                    const std::uint8_t* q = p + static_cast<std::size_t>(x) * 3;
                    const float r = t.unit[q[0]];
                    const float g = t.unit[q[1]];
                    const float b = t.unit[q[2]];
                    const float mean = m[x];
                    const float db = b - mean;
                    const float dg = g - mean;
                    const float dr = r - mean;
                    const float saturation = std::sqrt((db * db + dg * dg + dr * dr) / 3.0f);
                    const float weight = t.exposure[q[2]] * (t.exposure[q[1]] * (t.exposure[q[0]] * (saturation + 0.02f)));
                    const float left = m[x > 0 ? x - 1 : 0];
                    const float right = m[x + 1 < s.w ? x + 1 : s.w - 1];
                    const float laplacian = left + right + up[x] + down[x] - 4.0f * mean;
                    out[static_cast<std::size_t>(x)] = (std::fabs(laplacian) + 0.01f) * weight + 0.000001f;
                }
                rowDone(y, out.data(), m);
            }
        });
    }

    // Adds (cur − expand(reduce(cur))) × weights into accumulator k; the
    // reduced planes are already in colours_[k + 1].
    void laplacianLevel(int k, const FrameRows& frame) {
        const Size s = sizes_[static_cast<std::size_t>(k)];
        const Size coarse = sizes_[static_cast<std::size_t>(k + 1)];
        const float* down = colours_[static_cast<std::size_t>(k + 1)].get();
        const float* current = k == 0 ? nullptr : colours_[static_cast<std::size_t>(k)].get();
        const float* weights = weights_[static_cast<std::size_t>(k)].get();
        const float* coarseGuide = guides_[static_cast<std::size_t>(k + 1)].get();
        const float* guide = guides_[static_cast<std::size_t>(k)].get();
        float* acc = accumulators_[static_cast<std::size_t>(k)].get();
        forRowBands(s.h, s.w, threads_, [&](int begin, int end) {
            std::vector<float> up(3 * static_cast<std::size_t>(s.w));
            std::vector<std::uint8_t> bytes(k == 0 ? static_cast<std::size_t>(s.w) * 3 : 0);
            std::vector<float> unit(k == 0 ? static_cast<std::size_t>(s.w) : 0);
            for (int y = begin; y < end; ++y) {
                const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(s.w);
                guidedExpandRow(down, coarseGuide, coarse, guide + row, y, s.w, up.data());
                const std::uint8_t* p = k == 0 ? frame.row(y, bytes.data()) : nullptr;
                const float* w = weights + row;
                for (int c = 0; c < 3; ++c) {
                    const float* cur = nullptr;
                    if (k == 0) {
                        const auto& table = tables().unit;
                        for (int x = 0; x < s.w; ++x) unit[static_cast<std::size_t>(x)] = table[p[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)]];
                        cur = unit.data();
                    } else {
                        cur = current + static_cast<std::size_t>(c) * s.count() + row;
                    }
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

    // The coarsest level: cur × weights into its accumulator.
    void lastLevel(int k, const FrameRows& frame) {
        const Size s = sizes_[static_cast<std::size_t>(k)];
        const float* current = k == 0 ? nullptr : colours_[static_cast<std::size_t>(k)].get();
        const float* weights = weights_[static_cast<std::size_t>(k)].get();
        float* acc = accumulators_[static_cast<std::size_t>(k)].get();
        forRowBands(s.h, s.w, threads_, [&](int begin, int end) {
            std::vector<std::uint8_t> bytes(k == 0 ? static_cast<std::size_t>(s.w) * 3 : 0);
            for (int y = begin; y < end; ++y) {
                const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(s.w);
                const std::uint8_t* p = k == 0 ? frame.row(y, bytes.data()) : nullptr;
                const float* w = weights + row;
                for (int c = 0; c < 3; ++c) {
                    float* a = acc + static_cast<std::size_t>(c) * s.count() + row;
                    for (int x = 0; x < s.w; ++x) {
                        const float cur = k == 0 ? tables().unit[p[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)]]
                                                 : current[static_cast<std::size_t>(c) * s.count() + row + static_cast<std::size_t>(x)];
                        a[x] = first_ ? cur * w[x] : a[x] + cur * w[x];
                    }
                }
            }
        });
    }

    int threads_;
    bool first_ = true;
    std::vector<Size> sizes_;
    std::vector<Floats> accumulators_; // per level: R, G and B planes
    Floats weightTotal_;               // every frame's full-size weights, summed
    std::vector<Floats> weights_;      // this frame's weight pyramid
    std::vector<Floats> guides_;       // the frames' mean planes averaged, and its pyramid
    std::vector<Floats> colours_;      // this frame's reduced R G B planes; none at level 0 (read from the frame)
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

    Fusion fusion(width, height, pyramidLevelCount(width, height), activeProcessorCount());
    // Each frame's shift is measured once, in the first pass.
    std::vector<Translation> shifts(frames.size());
    if (align) {
        std::vector<FrameAlignment> measured = BracketMerger::align(frames);
        for (std::size_t i = 0; i < frames.size(); ++i) shifts[i] = measured[i].shift.value_or(Translation{});
        if (alignments) *alignments = std::move(measured);
    } else if (alignments) {
        alignments->assign(frames.size(), FrameAlignment{std::nullopt, "alignment off"});
        (*alignments)[0].shift = Translation{};
    }
    for (std::size_t i = 0; i < frames.size(); ++i) fusion.weighOnly(FrameRows(frames[i], shifts[i]), i == 0);
    fusion.buildGuide(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) fusion.fold(FrameRows(frames[i], shifts[i]), i == 0);
    Image fused = fusion.collapse();
    fused.iccProfile = frames.front().iccProfile;
    return fused;
}

} // namespace tessary
