#pragma once

// Whole-plane operations shared by the photo analyses, and the table-driven
// bilinear sampler that carries a small analysis plane onto a full-size photo.
//
// A plane is a flat row-major array of 32-bit floats, row 0 at the top,
// element index (y × width + x) × channels + channel. A mask is a byte array in
// the same layout, 1 for set and 0 for clear. All arithmetic is single precision
// in the order written in Plane.cpp; results are bit-for-bit reproducible.
//
// Every operation allocates its result, never modifies its inputs, keeps no
// state and may run on any number of threads at once. An array whose length is
// not exactly width × height (× channels), a negative size or radius, or a size
// product that overflows is a caller's mistake and throws std::invalid_argument
// before anything is read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace tessary {

namespace Plane {

// Separable box blur with edge replication: a horizontal pass then a vertical
// pass, each a running window sum over 2 × radius + 1 samples divided by the
// full window size (also at the borders). Cost does not depend on the radius.
std::vector<float> boxBlur(std::span<const float> values, std::int64_t width, std::int64_t height, std::int64_t radius);

// Push-pull hole filling: pixels whose weight is below 1 are blended towards a
// smooth estimate pulled from the weighted pixels through a half-size pyramid;
// pixels with weight 1 or more keep their values exactly. `values` holds
// `channels` floats per pixel, `weights` one float per pixel.
std::vector<float> fill(std::span<const float> values, std::span<const float> weights, std::int64_t width, std::int64_t height,
                        std::int64_t channels);

// Separable square-window minimum (`minimum` set) or maximum filter. The window
// is cut at the frame, never padded.
std::vector<float> extreme(std::span<const float> values, std::int64_t width, std::int64_t height, std::int64_t radius, bool minimum);

// Dilates (or, with `erode`, erodes) the set area of a mask by a
// (2 × radius + 1)-pixel square; any non-zero byte counts as set and the result
// holds only 0 and 1. Because the window is cut at the frame, an area touching
// the frame is not eroded from the frame's side.
std::vector<std::uint8_t> dilate(std::span<const std::uint8_t> mask, std::int64_t width, std::int64_t height, std::int64_t radius,
                                 bool erode);

} // namespace Plane

// Pixel-centre-aligned bilinear sampling of a planeWidth × planeHeight plane at
// every pixel of a fullWidth × fullHeight photo. The per-column divisions and
// clamps are done once here; a caller does one row computation per row and one
// table lookup per column:
//
//     for (std::int64_t y = 0; y < sampler.fullHeight(); ++y) {
//         const auto mask = sampler.row(maskPlane, y);
//         for (std::int64_t x = 0; x < sampler.fullWidth(); ++x) use(mask(x));
//     }
//
// Reads never leave the plane.
class PlaneSampler {
public:
    // Plane sides at least 1 (an empty plane cannot be sampled), full-size
    // sides not negative; otherwise std::invalid_argument.
    PlaneSampler(std::int64_t planeWidth, std::int64_t planeHeight, std::int64_t fullWidth, std::int64_t fullHeight);

    std::int64_t planeWidth() const noexcept { return planeWidth_; }
    std::int64_t planeHeight() const noexcept { return planeHeight_; }
    // Per full-size column: left and right source columns and the right one's weight (0 to below 1).
    std::span<const std::int32_t> columnLow() const noexcept { return columnLow_; }
    std::span<const std::int32_t> columnHigh() const noexcept { return columnHigh_; }
    std::span<const float> columnFraction() const noexcept { return columnFraction_; }
    std::int64_t fullHeight() const noexcept { return fullHeight_; }
    std::int64_t fullWidth() const noexcept { return static_cast<std::int64_t>(columnLow_.size()); }

    // Source rows of full-size row `row` and the lower one's weight; rows outside
    // the photo clamp to the edge rows.
    struct RowPosition {
        std::int64_t y0 = 0;
        std::int64_t y1 = 0;
        float fy = 0;
    };
    RowPosition rowPosition(std::int64_t fullRow) const noexcept;

    class Row;
    // Binds a plane of planeWidth × planeHeight × channels floats to one
    // full-size row. The sampler and the plane must outlive the returned Row.
    Row row(std::span<const float> plane, std::int64_t fullRow, std::int64_t channels = 1) const;

private:
    std::int64_t planeWidth_ = 0;
    std::int64_t planeHeight_ = 0;
    std::vector<std::int32_t> columnLow_;
    std::vector<std::int32_t> columnHigh_;
    std::vector<float> columnFraction_;
    std::int64_t fullHeight_ = 0;
};

// One full-size row of a bound plane; several channels share the same weights.
class PlaneSampler::Row {
public:
    // Value at full-size column `column` of channel `channel`:
    // (p[y0, lo] × (1 − f) + p[y0, hi] × f) × (1 − fy) + (p[y1, lo] × (1 − f) + p[y1, hi] × f) × fy.
    // Throws std::out_of_range for a column or channel outside the sampler's sizes.
    float operator()(std::int64_t column, std::int64_t channel = 0) const {
        if (static_cast<std::uint64_t>(column) >= static_cast<std::uint64_t>(fullWidth_) ||
            static_cast<std::uint64_t>(channel) >= static_cast<std::uint64_t>(channels_)) [[unlikely]] {
            outOfRange();
        }
        const std::ptrdiff_t lo = static_cast<std::ptrdiff_t>(low_[column]) * channels_ + channel;
        const std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(high_[column]) * channels_ + channel;
        const float f = fraction_[column];
        const float g = 1.0f - f;
        return (top_[lo] * g + top_[hi] * f) * oneMinusFy_ + (bottom_[lo] * g + bottom_[hi] * f) * fy_;
    }

    std::int64_t width() const noexcept { return fullWidth_; }
    std::int64_t channels() const noexcept { return channels_; }

private:
    friend class PlaneSampler;
    Row() = default;
    [[noreturn]] static void outOfRange();

    const float* top_ = nullptr;
    const float* bottom_ = nullptr;
    const std::int32_t* low_ = nullptr;
    const std::int32_t* high_ = nullptr;
    const float* fraction_ = nullptr;
    float fy_ = 0;
    float oneMinusFy_ = 1;
    std::int64_t fullWidth_ = 0;
    std::int64_t channels_ = 1;
};

} // namespace tessary
