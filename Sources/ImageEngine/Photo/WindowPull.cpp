/*
 * Averages both frames onto one small grid, picks the connected clipped areas there, and blends
 * the brightened dark frame into a byte copy of the photo. In recover, cellMeans feeds
 * replacedRegions, whose mask becomes the soft blend weight and whose dark values set the gain.
 * The copy made at the start is both source and destination, so the grid means have to be taken
 * before the blend writes its first pixel. Grid rows and bands of full-size rows are spread over
 * threads, while the region search between them runs on the calling thread.
 */
#include "ImageEngine/Photo/WindowPull.h"

#include "Foundation/Support/System.h"
#include "ImageEngine/Core/ParallelBands.h"
#include "ImageEngine/Core/Plane.h"
#include "ImageEngine/Photo/RawDevelopment.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tessary {
namespace fs = std::filesystem;

namespace {

// Smallest photo side accepted, and also the smallest grid side, so a very narrow photo still gets
// at least 8 cells across.
constexpr std::int64_t smallestSide = 8;
constexpr double gridCells = 640.0;
constexpr float clippedAbove = 0.93f;
constexpr float darkEnoughBelow = 0.86f;
constexpr float targetLevel = 0.86f;
constexpr float largestGain = 2.2f;
// Weights at or below this are treated as no change. 0.004 is about one step of an 8-bit value, so
// skipping them costs next to nothing visible.
constexpr float maskFloor = 0.004f;
constexpr float rampLow = 0.78f;
constexpr float rampHigh = 0.94f;

// 8-bit samples of an image: the image's own when it already has them (RGB
// or RGBA), else a converted RGB copy held in `holder`.
struct ByteView {
    // Not owned: the pointer is good only while the image it was taken from, or the holder, lives
    // unchanged.
    const std::uint8_t* samples = nullptr;
    std::size_t stride = 3;
};

// The caller keeps both `image` and `holder` alive for as long as the view is used. The stride is
// the channel count, so an alpha sample is stepped over and not read.
ByteView byteView(const Image& image, Image& holder) {
    if (image.pixelType() == PixelType::uint8 && image.channels() >= 3)
        return {image.samples<std::uint8_t>().data(), static_cast<std::size_t>(image.channels())};
    holder = image.converted(3, PixelType::uint8);
    return {holder.samples<std::uint8_t>().data(), 3};
}

struct Grid {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::size_t cells() const { return static_cast<std::size_t>(width * height); }
};

// Mean darkest channel (0…1) per grid cell of both frames, in one pass. Work
// is split by grid row, so no two threads touch the same cell.
void cellMeans(const ByteView& base, const ByteView& dark, std::int64_t width, std::int64_t height, const Grid& grid,
               std::vector<float>& baseSmall, std::vector<float>& darkSmall) {
    std::vector<std::int32_t> cellColumn(static_cast<std::size_t>(width));
    for (std::int64_t x = 0; x < width; ++x) cellColumn[static_cast<std::size_t>(x)] = static_cast<std::int32_t>(std::min(grid.width * x / width, grid.width - 1));
    // First full-size row of every grid row (and one past the last).
    std::vector<std::int64_t> firstRow(static_cast<std::size_t>(grid.height) + 1, height);
    // Going from the bottom row up leaves the smallest y of each grid row as the last value
    // written. With 3000 rows on 480 grid rows, rows 0 to 6 all map to grid row 0, and firstRow[1]
    // ends as 7.
    for (std::int64_t y = height - 1; y >= 0; --y) firstRow[static_cast<std::size_t>(std::min(grid.height * y / height, grid.height - 1))] = y;
    // A grid row that no photo row maps to takes the start of the next one, which makes its range
    // empty. The extra last entry stays at `height` and closes the final range.
    for (std::int64_t r = grid.height - 1; r >= 0; --r)
        firstRow[static_cast<std::size_t>(r)] = std::min(firstRow[static_cast<std::size_t>(r)], firstRow[static_cast<std::size_t>(r) + 1]);

    baseSmall.assign(grid.cells(), 0.0f);
    darkSmall.assign(grid.cells(), 0.0f);
    forEachPiece(static_cast<int>(grid.height), activeProcessorCount(), [&](int r) {
        // Sums are whole numbers, so a cell's mean is free of rounding drift however many pixels
        // it covers.
        std::vector<std::uint64_t> baseSum(static_cast<std::size_t>(grid.width), 0);
        std::vector<std::uint64_t> darkSum(static_cast<std::size_t>(grid.width), 0);
        std::vector<std::uint64_t> count(static_cast<std::size_t>(grid.width), 0);
        for (std::int64_t y = firstRow[static_cast<std::size_t>(r)]; y < firstRow[static_cast<std::size_t>(r) + 1]; ++y) {
            const std::uint8_t* b = base.samples + static_cast<std::size_t>(y * width) * base.stride;
            const std::uint8_t* d = dark.samples + static_cast<std::size_t>(y * width) * dark.stride;
            for (std::int64_t x = 0; x < width; ++x, b += base.stride, d += dark.stride) {
                const auto cell = static_cast<std::size_t>(cellColumn[static_cast<std::size_t>(x)]);
                baseSum[cell] += std::min({b[0], b[1], b[2]});
                darkSum[cell] += std::min({d[0], d[1], d[2]});
                ++count[cell];
            }
        }
        const std::size_t offset = static_cast<std::size_t>(r) * static_cast<std::size_t>(grid.width);
        for (std::size_t c = 0; c < baseSum.size(); ++c) {
            // A cell without pixels keeps 0, which is below the clipping limit, and the division
            // by zero is avoided.
            if (count[c] == 0) continue;
            // Dividing by 255 × count gives the mean on a 0…1 scale. Four pixels whose darkest
            // channels are 250, 255, 240 and 255 sum to 1000, and 1000 / 1020 = 0.98 counts as
            // clipped.
            const double scale = 255.0 * static_cast<double>(count[c]);
            baseSmall[offset + c] = static_cast<float>(static_cast<double>(baseSum[c]) / scale);
            darkSmall[offset + c] = static_cast<float>(static_cast<double>(darkSum[c]) / scale);
        }
    });
}

struct Regions {
    std::vector<float> mask; // 1 for replaced cells
    std::vector<float> darkValues;
    std::size_t replacedCells = 0;
};

// 4-connected areas of clipped cells that are large enough and darker in the
// dark frame.
Regions replacedRegions(const std::vector<float>& baseSmall, const std::vector<float>& darkSmall, const Grid& grid) {
    const std::size_t n = grid.cells();
    // A 640 × 480 grid has 307,200 cells, so a region needs 245. Below 25,000 cells the fixed 20
    // applies, which keeps specks out on small grids.
    const auto minCells = std::max<std::size_t>(static_cast<std::size_t>(std::floor(0.0008 * static_cast<double>(n))), 20);
    Regions result;
    result.mask.assign(n, 0.0f);
    std::vector<std::uint8_t> visited(n, 0);
    std::vector<std::size_t> region;
    const auto clipped = [&](std::size_t i) { return baseSmall[i] > clippedAbove; };
    const auto w = static_cast<std::size_t>(grid.width);
    for (std::size_t start = 0; start < n; ++start) {
        if (visited[start] || !clipped(start)) continue;
        region.clear();
        region.push_back(start);
        visited[start] = 1;
        double darkSum = 0;
        // Breadth-first fill: `region` is both the queue and the finished cell list. It grows
        // while being walked, so it is read by index; push_back could invalidate iterators.
        for (std::size_t head = 0; head < region.size(); ++head) {
            const std::size_t i = region[head];
            darkSum += darkSmall[i];
            const std::size_t x = i % w;
            const auto visit = [&](std::size_t j) {
                if (!visited[j] && clipped(j)) {
                    // Marked when queued, not when reached, so a cell with several clipped
                    // neighbours enters the region once and is summed once.
                    visited[j] = 1;
                    region.push_back(j);
                }
            };
            // The column tests stop the fill from wrapping from one row's end to the next row's
            // start, since those cells are adjacent in memory.
            if (x > 0) visit(i - 1);
            if (x + 1 < w) visit(i + 1);
            if (i >= w) visit(i - w);
            if (i + w < n) visit(i + w);
        }
        // Rejected cells stay visited and keep mask 0, so they are not searched again. A region
        // whose dark mean is 0.90 is dropped even if it is large, because the dark frame is still
        // too bright there.
        if (region.size() < minCells || !(darkSum / static_cast<double>(region.size()) < darkEnoughBelow)) continue;
        for (const std::size_t i : region) {
            result.mask[i] = 1.0f;
            result.darkValues.push_back(darkSmall[i]);
        }
        result.replacedCells += region.size();
    }
    return result;
}

} // namespace

std::optional<Image> WindowPull::darkerDevelopment(const fs::path& file, float stops) {
    return RawDevelopment::develop(file, stops, PixelType::uint8);
}

float WindowPull::gain(std::span<const float> replacedDarkValues) {
    if (replacedDarkValues.empty()) return largestGain;
    std::vector<float> sorted(replacedDarkValues.begin(), replacedDarkValues.end());
    std::sort(sorted.begin(), sorted.end());
    // Using a high percentile in place of the maximum keeps a few very bright cells from holding
    // the gain down. With 200 values the index is 180.
    const float p90 = sorted[std::min(sorted.size() * 9 / 10, sorted.size() - 1)];
    // Guards the division against zero. The result agrees with the clamp below, which gives 2.2
    // for any percentile under about 0.39.
    if (!(p90 > 0.05f)) return largestGain;
    // A percentile of 0.50 gives 1.72. At 0.95 the quotient is 0.91 and is raised to 1, so the
    // dark frame is never dimmed further.
    return std::clamp(targetLevel / p90, 1.0f, largestGain);
}

std::optional<WindowPull::Output> WindowPull::recover(const Image& base, const Image& dark) {
    const std::int64_t width = base.width();
    const std::int64_t height = base.height();
    if (width < smallestSide || height < smallestSide) return std::nullopt;
    if (dark.width() != width || dark.height() != height) return std::nullopt;

    // The result starts as the photo's RGB bytes and is also where the
    // photo's values are read from: each pixel is read before it is written.
    Image result = base.converted(3, PixelType::uint8);
    result.properties = base.properties;
    result.iccProfile = base.iccProfile;
    // Points into `result` itself, so its sample buffer has to stay in place until the blend is
    // done.
    const ByteView baseBytes{result.samples<std::uint8_t>().data(), 3};
    Image darkHolder;
    const ByteView darkBytes = byteView(dark, darkHolder);

    // A 4000 × 3000 photo gives u = 0.16 and a 640 × 480 grid. Photos of up to 640 pixels on the
    // longer side keep u = 1, one cell per pixel.
    const double u = std::min(gridCells / static_cast<double>(std::max(width, height)), 1.0);
    const Grid grid{std::max<std::int64_t>(static_cast<std::int64_t>(static_cast<double>(width) * u), smallestSide),
                    std::max<std::int64_t>(static_cast<std::int64_t>(static_cast<double>(height) * u), smallestSide)};
    std::vector<float> baseSmall;
    std::vector<float> darkSmall;
    cellMeans(baseBytes, darkBytes, width, height, grid, baseSmall, darkSmall);

    Regions regions = replacedRegions(baseSmall, darkSmall, grid);
    if (regions.replacedCells == 0) return std::nullopt;
    const float darkGain = gain(regions.darkValues);

    // Growing by two cells before the blur offsets its inward fade, so window edges keep more of
    // their weight. Three box passes together fall off much like a Gaussian.
    std::vector<float> soft = Plane::extreme(regions.mask, grid.width, grid.height, 2, false);
    for (int pass = 0; pass < 3; ++pass) soft = Plane::boxBlur(soft, grid.width, grid.height, 2);

    // A full-size row whose two source rows are all at the floor is skipped whole.
    std::vector<float> rowPeak(static_cast<std::size_t>(grid.height), 0.0f);
    // Bilinear sampling cannot exceed the values it mixes, so the peaks of the two source rows
    // bound the whole full-size row.
    for (std::int64_t r = 0; r < grid.height; ++r) {
        const auto begin = soft.begin() + static_cast<std::ptrdiff_t>(r * grid.width);
        rowPeak[static_cast<std::size_t>(r)] = *std::max_element(begin, begin + static_cast<std::ptrdiff_t>(grid.width));
    }

    const PlaneSampler sampler(grid.width, grid.height, width, height);
    const float rampWidth = rampHigh - rampLow;
    const int bands = static_cast<int>(std::clamp<std::int64_t>(height / 32, 1, 512));
    std::uint8_t* out = result.samples<std::uint8_t>().data();
    forEachPiece(bands, activeProcessorCount(), [&](int band) {
        // Each band ends where the next begins, so every row is handled once even when the
        // division is uneven: 100 rows in 3 bands give 0–33, 33–66 and 66–100, ends excluded.
        const std::int64_t first = height * band / bands;
        const std::int64_t last = height * (band + 1) / bands;
        for (std::int64_t y = first; y < last; ++y) {
            const auto position = sampler.rowPosition(y);
            if (std::max(rowPeak[static_cast<std::size_t>(position.y0)], rowPeak[static_cast<std::size_t>(position.y1)]) <= maskFloor) continue;
            const auto maskRow = sampler.row(soft, y);
            std::uint8_t* pixel = out + static_cast<std::size_t>(y * width) * 3;
            const std::uint8_t* darkPixel = darkBytes.samples + static_cast<std::size_t>(y * width) * darkBytes.stride;
            for (std::int64_t x = 0; x < width; ++x, pixel += 3, darkPixel += darkBytes.stride) {
                float m = maskRow(x);
                if (m <= maskFloor) continue;
                const float lowest = static_cast<float>(std::min({pixel[0], pixel[1], pixel[2]})) / 255.0f;
                // Smoothstep over the bright range: a darkest channel of 0.86 gives t = 0.5 and
                // weight 0.5, while 0.82 gives about 0.16. Window bars and strongly coloured
                // surfaces have a low darkest channel and stay as they were, even under the mask.
                const float t = std::clamp((lowest - rampLow) / rampWidth, 0.0f, 1.0f);
                m = m * (t * t * (3.0f - 2.0f * t));
                if (!(m > maskFloor)) continue;
                for (int c = 0; c < 3; ++c) {
                    const float b = static_cast<float>(pixel[c]) / 255.0f;
                    // Capped at 1 because the gain can push bright dark-frame samples past white,
                    // which would overflow the byte below.
                    const float d = std::min(static_cast<float>(darkPixel[c]) / 255.0f * darkGain, 1.0f);
                    // `m` was fixed before this loop, so overwriting one channel does not alter
                    // the weight of the next. With b = 1, d = 0.6 and m = 0.5 the mix is 0.8,
                    // stored as 204.
                    pixel[c] = static_cast<std::uint8_t>(((d - b) * m + b) * 255.0f + 0.5f);
                }
            }
        }
    });

    return Output{std::move(result), static_cast<double>(regions.replacedCells) / static_cast<double>(grid.cells())};
}

} // namespace tessary
