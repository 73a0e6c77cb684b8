#include "ImageEngine/Photo/ArchitecturalStraightener.h"

#include "Foundation/Support/SRGB.h"
#include "Foundation/Support/System.h"
#include "ImageEngine/Core/ParallelBands.h"
#include "ImageEngine/Core/Resampler.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <type_traits>

namespace tessary {

namespace {

using StraightenParameters = ArchitecturalStraightener::StraightenParameters;
using DetectedLine = ArchitecturalStraightener::DetectedLine;
using GrayBitmap = ArchitecturalStraightener::GrayBitmap;

constexpr int minimumBitmapSide = 32;
constexpr double analysisMaxDimension = 720;

// Hough angles: −20° … +20° in quarter-degree steps.
constexpr int angleCount = 161;
constexpr double angleStepDegrees = 0.25;
constexpr double firstAngleDegrees = -20;

constexpr int edgeThreshold = 120;
constexpr int maximumLines = 40;
constexpr int suppressAngleSteps = 12;
constexpr int suppressBins = 8;
constexpr double minimumVotesPerRow = 0.22;

constexpr double maximumKeystone = 0.25;
constexpr double maximumRotation = 0.10471975511965977;  // 6°
constexpr double minimumKeystone = 0.008;
constexpr double minimumRotation = 0.002617993877991494; // 0.15°
constexpr double negligible = 0.0001;
constexpr double minimumOffsetSpread = 0.08; // of the width, to measure a keystone
// Lines whose directions differ by more than this need a keystone to agree.
constexpr double maximumDisagreement = 0.08726646259971647; // 5°

// The warp resamples the full-size photo close to one to one, where
// Lanczos keeps the most detail (as the engine's scaler does); replicated
// borders keep the frame's edges from fading into black.
constexpr int warpInterpolation = cv::INTER_LANCZOS4;

// Sides of a scaled copy, rounded down; the epsilon keeps 6000 × (720 / 6000)
// from landing a hair under 720.
int scaledSide(int side, double scale) {
    return static_cast<int>(std::floor(side * scale + 1e-6));
}

float srgbToLinear(float encoded) {
    return srgb::toLinear(std::clamp(encoded, 0.0f, 1.0f));
}

const std::array<float, 256>& srgbByteToLinear() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> values{};
        for (int i = 0; i < 256; ++i) values[static_cast<std::size_t>(i)] = srgbToLinear(static_cast<float>(i) / 255.0f);
        return values;
    }();
    return table;
}

std::uint8_t linearByte(float value) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

// Rec. 709 luminance of linear values; grey images are their own luminance;
// alpha composites over black, as drawing into an opaque grey bitmap does.
template <class Sample, class Linearise>
void linearGrey(std::span<const Sample> samples, int channels, std::uint8_t* out, Linearise linear, float alphaScale) {
    const std::size_t count = samples.size() / static_cast<std::size_t>(channels);
    const Sample* p = samples.data();
    for (std::size_t i = 0; i < count; ++i, p += channels) {
        float y;
        float alpha = 1.0f;
        if (channels >= 3) {
            y = srgb::rec709Luminance(linear(p[0]), linear(p[1]), linear(p[2]));
            if (channels == 4) alpha = static_cast<float>(p[3]) * alphaScale;
        } else {
            y = linear(p[0]);
            if (channels == 2) alpha = static_cast<float>(p[1]) * alphaScale;
        }
        out[i] = linearByte(y * std::clamp(alpha, 0.0f, 1.0f));
    }
}

long roundHalfAwayFromZero(double value) {
    long whole = static_cast<long>(value); // towards zero
    const double fraction = value - static_cast<double>(whole);
    if (fraction >= 0.5) ++whole;
    else if (fraction <= -0.5) --whole;
    return whole;
}

cv::Matx33d translation(double dx, double dy) {
    return {1, 0, dx, 0, 1, dy, 0, 0, 1};
}

int openCVType(const Image& image) {
    return CV_MAKETYPE(image.pixelType() == PixelType::uint8 ? CV_8U : CV_32F, image.channels());
}

cv::Mat wrap(Image& image) {
    return {image.height(), image.width(), openCVType(image), image.data().data(), image.bytesPerRow()};
}

cv::Mat wrap(const Image& image) {
    // OpenCV has no read-only header; the source is only read.
    return {image.height(), image.width(), openCVType(image), const_cast<std::byte*>(image.data().data()), image.bytesPerRow()};
}

void warpInto(const cv::Mat& from, cv::Mat& to, const cv::Matx33d& forward, bool projective) {
    if (projective) {
        cv::warpPerspective(from, to, cv::Mat(forward), to.size(), warpInterpolation, cv::BORDER_REPLICATE);
    } else {
        const cv::Matx23d affine(forward(0, 0), forward(0, 1), forward(0, 2), forward(1, 0), forward(1, 1), forward(1, 2));
        cv::warpAffine(from, to, cv::Mat(affine), to.size(), warpInterpolation, cv::BORDER_REPLICATE);
    }
}

// OpenCV's warps refuse images of SHRT_MAX pixels or more on a side (they
// index with 16 bits). Larger photos (panoramas) are warped in tiles, each
// reading only the source area it maps from, plus the filter's reach.
constexpr int warpSideLimit = SHRT_MAX - 1;
constexpr int warpTileSide = 2048;
constexpr int lanczosReach = 5;

void warpTiled(const cv::Mat& from, cv::Mat& to, const cv::Matx33d& forward, const cv::Matx33d& inverse, bool projective,
               cv::Rect tile) {
    constexpr double far = std::numeric_limits<double>::infinity();
    double minX = far, minY = far, maxX = -far, maxY = -far;
    for (const auto& [x, y] : {std::pair{tile.x, tile.y}, std::pair{tile.x + tile.width - 1, tile.y},
                               std::pair{tile.x, tile.y + tile.height - 1}, std::pair{tile.x + tile.width - 1, tile.y + tile.height - 1}}) {
        const cv::Vec3d p = inverse * cv::Vec3d(x, y, 1);
        minX = std::min(minX, p[0] / p[2]);
        maxX = std::max(maxX, p[0] / p[2]);
        minY = std::min(minY, p[1] / p[2]);
        maxY = std::max(maxY, p[1] / p[2]);
    }
    const auto clampedTo = [](double v, int last) { return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(last))); };
    const int left = clampedTo(std::floor(minX) - lanczosReach, from.cols - 1);
    const int right = clampedTo(std::ceil(maxX) + lanczosReach, from.cols - 1);
    const int top = clampedTo(std::floor(minY) - lanczosReach, from.rows - 1);
    const int bottom = clampedTo(std::ceil(maxY) + lanczosReach, from.rows - 1);
    const cv::Rect source(left, top, right - left + 1, bottom - top + 1);
    if ((source.width > warpSideLimit || source.height > warpSideLimit) && (tile.width > 1 || tile.height > 1)) {
        // A steep keystone spreads a tile over more source: split it.
        const int halfWidth = std::max(1, tile.width / 2);
        const int halfHeight = std::max(1, tile.height / 2);
        for (int y = tile.y; y < tile.y + tile.height; y += halfHeight)
            for (int x = tile.x; x < tile.x + tile.width; x += halfWidth)
                warpTiled(from, to, forward, inverse, projective,
                          cv::Rect(x, y, std::min(halfWidth, tile.x + tile.width - x), std::min(halfHeight, tile.y + tile.height - y)));
        return;
    }
    cv::Mat part = to(tile);
    warpInto(from(source), part, translation(-tile.x, -tile.y) * forward * translation(source.x, source.y), projective);
}

// `forward` maps source pixel-centre coordinates to output ones.
Image warped(const Image& source, const cv::Matx33d& forward, bool projective, int width, int height) {
    Image output = Image::uninitialized(width, height, source.channels(), source.pixelType());
    output.properties = source.properties;
    output.iccProfile = source.iccProfile;
    cv::Mat to = wrap(output);
    const cv::Mat from = wrap(source);
    if (std::max({from.cols, from.rows, width, height}) <= warpSideLimit) {
        warpInto(from, to, forward, projective);
        return output;
    }
    const cv::Matx33d inverse = forward.inv();
    for (int y = 0; y < height; y += warpTileSide)
        for (int x = 0; x < width; x += warpTileSide)
            warpTiled(from, to, forward, inverse, projective,
                      cv::Rect(x, y, std::min(warpTileSide, width - x), std::min(warpTileSide, height - y)));
    return output;
}

// Interpolating straight alpha would pull colour out of transparent pixels,
// so translucent images are warped premultiplied.
Image warpedWithAlpha(const Image& source, const cv::Matx33d& forward, bool projective, int width, int height) {
    const int channels = source.channels();
    const auto stride = static_cast<std::size_t>(channels);
    Image premultiplied = source.converted(channels, PixelType::float32);
    auto in = premultiplied.samples<float>();
    for (std::size_t i = 0; i < in.size(); i += stride) {
        const float alpha = in[i + stride - 1];
        for (std::size_t c = 0; c + 1 < stride; ++c) in[i + c] *= alpha;
    }
    Image result = warped(premultiplied, forward, projective, width, height);
    auto out = result.samples<float>();
    for (std::size_t i = 0; i < out.size(); i += stride) {
        const float alpha = std::clamp(out[i + stride - 1], 0.0f, 1.0f);
        out[i + stride - 1] = alpha;
        for (std::size_t c = 0; c + 1 < stride; ++c) out[i + c] = alpha > 0 ? out[i + c] / alpha : 0.0f;
    }
    return std::move(result).converted(channels, source.pixelType());
}

// How much of each output pixel the frame covers, from the frame's corners
// as `forward` maps them (a convex quadrilateral): 0 outside it, 1 half
// a pixel or more inside, a ramp between so its edges are smooth. The colour
// of an uncovered pixel becomes 0, which is what a writer without alpha shows.
template <class Sample>
void applyCoverage(Image& image, int sourceWidth, int sourceHeight, const cv::Matx33d& forward) {
    std::array<cv::Point2d, 4> corners;
    const double right = sourceWidth - 0.5;
    const double bottom = sourceHeight - 0.5;
    const std::array<cv::Point2d, 4> source = {cv::Point2d{-0.5, -0.5}, {right, -0.5}, {right, bottom}, {-0.5, bottom}};
    for (std::size_t i = 0; i < 4; ++i) {
        const cv::Vec3d p = forward * cv::Vec3d(source[i].x, source[i].y, 1);
        corners[i] = {p[0] / p[2], p[1] / p[2]};
    }
    // Each edge as a·x + b·y + c, the signed distance, positive inside.
    struct Edge {
        double a, b, c;
    };
    std::array<Edge, 4> edges{};
    const cv::Point2d centre = (corners[0] + corners[1] + corners[2] + corners[3]) * 0.25;
    for (std::size_t i = 0; i < 4; ++i) {
        const cv::Point2d from = corners[i];
        const cv::Point2d to = corners[(i + 1) % 4];
        const double length = std::hypot(to.x - from.x, to.y - from.y);
        Edge e{-(to.y - from.y) / length, (to.x - from.x) / length, 0};
        e.c = -(e.a * from.x + e.b * from.y);
        if (e.a * centre.x + e.b * centre.y + e.c < 0) e = {-e.a, -e.b, -e.c};
        edges[i] = e;
    }
    const auto channels = static_cast<std::size_t>(image.channels());
    forEachPiece(std::min(image.height(), 4 * activeProcessorCount()), activeProcessorCount(), [&](int piece) {
        const int pieces = std::min(image.height(), 4 * activeProcessorCount());
        for (int y = image.height() * piece / pieces; y < image.height() * (piece + 1) / pieces; ++y) {
            Sample* row = image.row<Sample>(y).data();
            for (int x = 0; x < image.width(); ++x) {
                double inside = 1e9;
                for (const Edge& e : edges) inside = std::min(inside, e.a * x + e.b * y + e.c);
                if (inside >= 0.5) continue;
                const double coverage = std::clamp(inside + 0.5, 0.0, 1.0);
                Sample* pixel = row + static_cast<std::size_t>(x) * channels;
                if (coverage <= 0) {
                    std::fill(pixel, pixel + channels, Sample{});
                } else if constexpr (std::is_floating_point_v<Sample>) {
                    pixel[channels - 1] = static_cast<Sample>(pixel[channels - 1] * coverage);
                } else {
                    pixel[channels - 1] = static_cast<Sample>(std::lround(pixel[channels - 1] * coverage));
                }
            }
        }
    });
}

// The straightened photo with alpha where the source frame does not cover
// the output: the wedges beside a keystone kept at its wider edge.
Image withUncoveredAreasClear(Image image, int sourceWidth, int sourceHeight, const cv::Matx33d& forward) {
    if (!image.hasAlpha()) image = std::move(image).converted(image.channels() + 1, image.pixelType());
    if (image.pixelType() == PixelType::uint8) applyCoverage<std::uint8_t>(image, sourceWidth, sourceHeight, forward);
    else applyCoverage<float>(image, sourceWidth, sourceHeight, forward);
    return image;
}

struct Steps {
    bool rotate;
    bool keystone;
    bool any() const { return rotate || keystone; }
};

Steps stepsFor(const StraightenParameters& parameters) {
    const double rotation = parameters.rotationAngleRadians;
    const double keystone = parameters.verticalKeystoneCorrection;
    // A keystone of 100% or more would fold an edge to nothing or beyond.
    return {std::abs(rotation) > negligible && std::isfinite(rotation),
            std::abs(keystone) > negligible && std::abs(keystone) < 1};
}

// The Hough line's angle is a quarter-degree step and ties go to the first
// angle, so a thick or blurred edge can read up to a step or two off (a
// level facade measured 0.45° of roll). The edge points near the line,
// placed to a fraction of a pixel along their row, give its true slope by a
// weighted least-squares fit.
// None when the line does not hold up: fewer rows than a line needs carry
// an edge point on it (a diagonal through the corners of a grid of windows
// collects votes from many short edges, not from one long one).
std::optional<DetectedLine> refined(const GrayBitmap& bitmap, const DetectedLine hough) {
    DetectedLine line = hough;
    const int width = bitmap.width;
    const int height = bitmap.height;
    const std::uint8_t* pixels = bitmap.pixels.data();
    const auto at = [&](int x, int y) { return static_cast<int>(pixels[static_cast<std::ptrdiff_t>(y) * width + x]); };
    const auto gx = [&](int x, int y) {
        return 2 * at(x + 1, y) + at(x + 1, y - 1) + at(x + 1, y + 1) - 2 * at(x - 1, y) - at(x - 1, y - 1) - at(x - 1, y + 1);
    };
    const auto gy = [&](int x, int y) {
        return 2 * at(x, y + 1) + at(x - 1, y + 1) + at(x + 1, y + 1) - 2 * at(x, y - 1) - at(x - 1, y - 1) - at(x + 1, y - 1);
    };
    for (const double reach : {2.5, 1.5}) {
        // Rising and falling edges apart: the two sides of a thin bar are
        // two lines, not one.
        struct Sums {
            double w = 0, t = 0, r = 0, tt = 0, tr = 0;
            int points = 0;
        } sums[2];
        for (int y = 2; y <= height - 3; ++y) {
            const double t = y - 0.5 * height;
            const double centre = line.x0 + line.slope * t;
            const int from = std::max(3, static_cast<int>(std::floor(centre - reach)));
            const int to = std::min(width - 4, static_cast<int>(std::ceil(centre + reach)));
            for (int x = from; x <= to; ++x) {
                const int g = gx(x, y);
                const int a = std::abs(g);
                if (a <= edgeThreshold || 5 * std::abs(gy(x, y)) >= 2 * a) continue;
                const int left = std::abs(gx(x - 1, y)), right = std::abs(gx(x + 1, y));
                if (left > a || right >= a) continue; // the peak along the row only
                const double curve = left - 2.0 * a + right;
                const double r = x + (curve < 0 ? 0.5 * (left - right) / curve : 0.0) - centre;
                if (std::abs(r) > reach) continue;
                Sums& s = sums[g > 0 ? 1 : 0];
                s.w += a, s.t += a * t, s.r += a * r, s.tt += a * t * t, s.tr += a * t * r;
                ++s.points;
            }
        }
        const Sums& s = sums[0].w > sums[1].w ? sums[0] : sums[1];
        const double spread = s.w * s.tt - s.t * s.t;
        if (s.points < minimumVotesPerRow * height || !(spread > 0)) return std::nullopt;
        // The residuals' trend corrects the slope; x0 stays the peak's column,
        // near enough for the keystone's offsets.
        line.slope += (s.w * s.tr - s.t * s.r) / spread;
    }
    if (std::abs(std::atan(line.slope) - std::atan(hough.slope)) * 180 / std::numbers::pi < 1.5 * angleStepDegrees) return hough;
    return line;
}

} // namespace

bool ArchitecturalStraightener::StraightenParameters::isIdentity() const {
    return std::abs(verticalKeystoneCorrection) < negligible && std::abs(rotationAngleRadians) < negligible;
}

std::optional<GrayBitmap> ArchitecturalStraightener::grayscaleBitmap(const Image& image, double maxDimension) {
    if (image.width() < minimumBitmapSide || image.height() < minimumBitmapSide) return std::nullopt;
    if (!(maxDimension > 0)) return std::nullopt;
    const double scale = std::min(maxDimension / std::max(image.width(), image.height()), 1.0);
    const int width = scaledSide(image.width(), scale);
    const int height = scaledSide(image.height(), scale);
    if (width < minimumBitmapSide || height < minimumBitmapSide) return std::nullopt;

    // Scaled in the photo's own encoding, as the photo is shown, then made
    // linear for the gradient threshold.
    std::optional<Image> scaledCopy;
    if (width != image.width() || height != image.height()) scaledCopy = resampled(image, width, height);
    const Image& small = scaledCopy ? *scaledCopy : image;

    GrayBitmap bitmap{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
    if (small.pixelType() == PixelType::uint8) {
        const auto& table = srgbByteToLinear();
        linearGrey(small.samples<std::uint8_t>(), small.channels(), bitmap.pixels.data(),
                   [&table](std::uint8_t v) { return table[v]; }, 1.0f / 255.0f);
    } else {
        linearGrey(small.samples<float>(), small.channels(), bitmap.pixels.data(), srgbToLinear, 1.0f);
    }
    return bitmap;
}

std::vector<DetectedLine> ArchitecturalStraightener::detectVerticalLines(const GrayBitmap& bitmap) {
    const int width = bitmap.width;
    const int height = bitmap.height;
    if (width < 5 || height < 5 || bitmap.pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return {};

    // Edge points of near-vertical lines, in scan order, kept per row so each
    // row's offset is computed once per angle.
    std::vector<int> rowStart(static_cast<std::size_t>(height) + 1, 0);
    std::vector<std::int32_t> edgeColumns;
    const std::uint8_t* pixels = bitmap.pixels.data();
    const auto stride = static_cast<std::ptrdiff_t>(width);
    for (int y = 2; y <= height - 3; ++y) {
        rowStart[static_cast<std::size_t>(y)] = static_cast<int>(edgeColumns.size());
        const std::uint8_t* above = pixels + (y - 1) * stride;
        const std::uint8_t* here = pixels + y * stride;
        const std::uint8_t* below = pixels + (y + 1) * stride;
        for (int x = 2; x <= width - 3; ++x) {
            const int gx = 2 * here[x + 1] + above[x + 1] + below[x + 1] - 2 * here[x - 1] - above[x - 1] - below[x - 1];
            const int gy = 2 * below[x] + below[x + 1] + below[x - 1] - 2 * above[x] - above[x + 1] - above[x - 1];
            const int ax = std::abs(gx);
            if (ax > edgeThreshold && 5 * std::abs(gy) < 2 * ax) edgeColumns.push_back(x);
        }
    }
    for (int y = std::max(height - 2, 2); y <= height; ++y) rowStart[static_cast<std::size_t>(y)] = static_cast<int>(edgeColumns.size());
    if (edgeColumns.size() <= static_cast<std::size_t>(height / 2)) return {};

    std::array<double, angleCount> slopes{};
    for (int i = 0; i < angleCount; ++i) {
        const double degrees = angleStepDegrees * i + firstAngleDegrees;
        slopes[static_cast<std::size_t>(i)] = std::tan(degrees * std::numbers::pi / 180.0);
    }

    const int margin = width / 2;
    const int binCount = width + 2 * margin;
    std::vector<std::uint32_t> accumulator(static_cast<std::size_t>(angleCount) * static_cast<std::size_t>(binCount), 0);

    // Each angle owns its own row of counters, so angles spread over threads
    // without changing a single count; a few votes are not worth the threads.
    const bool manyVotes = edgeColumns.size() * angleCount > (std::size_t{1} << 21);
    forEachPiece(angleCount, manyVotes ? activeProcessorCount() : 1, [&](int angle) {
        std::uint32_t* bins = accumulator.data() + static_cast<std::ptrdiff_t>(angle) * binCount;
        const double slope = slopes[static_cast<std::size_t>(angle)];
        for (int y = 2; y <= height - 3; ++y) {
            const double shift = slope * (y - 0.5 * height);
            const int end = rowStart[static_cast<std::size_t>(y) + 1];
            for (int e = rowStart[static_cast<std::size_t>(y)]; e < end; ++e) {
                const long bin = margin + roundHalfAwayFromZero(edgeColumns[static_cast<std::size_t>(e)] - shift);
                if (bin >= 0 && bin < binCount) ++bins[bin];
            }
        }
    });

    const auto minimumVotes = static_cast<std::uint32_t>(minimumVotesPerRow * height);
    std::vector<DetectedLine> lines;
    for (int found = 0; found < maximumLines; ++found) {
        // The first largest counter in angle, then bin, order.
        const auto peak = std::max_element(accumulator.begin(), accumulator.end());
        if (*peak < minimumVotes) break;
        const auto index = static_cast<int>(peak - accumulator.begin());
        const int angle = index / binCount;
        const int bin = index % binCount;
        lines.push_back({static_cast<double>(bin - margin), slopes[static_cast<std::size_t>(angle)], static_cast<int>(*peak)});
        for (int a = std::max(angle - suppressAngleSteps, 0); a <= std::min(angle + suppressAngleSteps, angleCount - 1); ++a) {
            auto* bins = accumulator.data() + static_cast<std::ptrdiff_t>(a) * binCount;
            std::fill(bins + std::max(bin - suppressBins, 0), bins + std::min(bin + suppressBins, binCount - 1) + 1, 0u);
        }
    }
    std::erase_if(lines, [width](const DetectedLine& line) { return line.x0 < 0 || line.x0 >= width; });
    std::vector<DetectedLine> kept;
    for (const DetectedLine& line : lines)
        if (const auto better = refined(bitmap, line)) kept.push_back(*better);
    return kept;
}

ArchitecturalStraightener::StraightenParameters ArchitecturalStraightener::analyze(const Image& image) const {
    return measure(image).parameters;
}

ArchitecturalStraightener::Measurement ArchitecturalStraightener::measure(const Image& image) const {
    const auto bitmap = grayscaleBitmap(image, analysisMaxDimension);
    if (!bitmap) return {StraightenParameters::identity, std::nullopt, std::nullopt};
    auto lines = detectVerticalLines(*bitmap);
    if (lines.size() < 2) {
        // Linear light squeezes dark tones, so the edges of a dark photo (a
        // brick street under cloud) stay under the gradient threshold: look
        // again on the grey as the photo encodes it, where those steps are
        // several times larger. Photos with lines in linear light never get here.
        const auto& toLinear = srgbByteToLinear();
        std::array<std::uint8_t, 256> encode{};
        for (int v = 0, code = 0; v < 256; ++v) {
            while (code < 255 && toLinear[static_cast<std::size_t>(code)] * 255.0f < static_cast<float>(v)) ++code;
            encode[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(code);
        }
        GrayBitmap encoded = *bitmap;
        for (std::uint8_t& p : encoded.pixels) p = encode[p];
        lines = detectVerticalLines(encoded);
    }
    if (lines.size() < 2) return {StraightenParameters::identity, std::nullopt, std::nullopt};

    const double width = bitmap->width;
    const double height = bitmap->height;
    double sumW = 0, sumWS = 0, sumWD = 0, sumWDD = 0, sumWDS = 0;
    double steepest = -std::numeric_limits<double>::infinity(), shallowest = std::numeric_limits<double>::infinity();
    for (const DetectedLine& line : lines) {
        const double w = line.votes;
        const double d = line.x0 - 0.5 * width;
        const double s = line.slope;
        sumW += w;
        sumWS += w * s;
        sumWD += w * d;
        sumWDD += w * d * d;
        sumWDS += w * d * s;
        steepest = std::max(steepest, std::atan(s));
        shallowest = std::min(shallowest, std::atan(s));
    }
    const double meanSlope = sumWS / sumW;
    const double meanOffset = sumWD / sumW;
    const double variance = sumWDD / sumW - meanOffset * meanOffset;
    const double slopePerOffset = variance > 0 ? (sumWDS / sumW - meanSlope * meanOffset) / variance : 0;
    const int lineCount = static_cast<int>(lines.size());

    Measurement out;
    // With lines spread across the width, their slopes change with their
    // offset from the centre: that change is the keystone.
    const bool keystoneMeasurable = lines.size() > 2 && std::sqrt(variance) > minimumOffsetSpread * width;
    if (!keystoneMeasurable && steepest - shallowest > maximumDisagreement) {
        // Lines this far apart are a strong convergence that too few or too
        // bunched lines cannot measure: a roll from them would be a guess.
        out.parameters = {0, 0, 0, true, lineCount};
        out.verticalsUnmeasured = true;
        if (const double keystone = slopePerOffset * height * 0.5; std::abs(keystone) > maximumKeystone) out.refusedKeystone = keystone;
        return out;
    }

    double keystone = keystoneMeasurable ? slopePerOffset * height * 0.5 : 0;
    // Beyond the limits the measure is more likely wrong than the photo.
    if (std::abs(keystone) > maximumKeystone) {
        out.refusedKeystone = keystone;
        keystone = 0;
    }
    if (std::abs(keystone) < minimumKeystone) keystone = 0;

    // Where the keystone is measured the rotation levels the centre line (the
    // keystone, when applied, the rest); where it cannot be, the rotation
    // levels the verticals' mean direction.
    double angle = keystoneMeasurable ? std::atan(meanSlope - meanOffset * slopePerOffset) : std::atan(meanSlope);
    if (out.refusedKeystone && angle != 0) {
        // The keystone left in place must not be made to look worse.
        double leanBefore = 0, leanAfter = 0;
        for (const DetectedLine& line : lines) {
            leanBefore += line.votes * std::abs(std::atan(line.slope));
            leanAfter += line.votes * std::abs(std::atan(line.slope) - angle);
        }
        if (leanAfter >= leanBefore) angle = 0;
    }
    if (std::abs(angle) > maximumRotation) {
        out.refusedRotationRadians = -angle;
        angle = 0;
    }
    if (std::abs(angle) < minimumRotation) angle = 0;

    out.parameters = {keystone, 0, -angle, true, lineCount};
    return out;
}

double ArchitecturalStraightener::keptWidthFraction(const StraightenParameters& parameters, int width, int height) {
    if (width <= 0 || height <= 0) return 1;
    const Steps steps = stepsFor(parameters);
    double kept = 1;
    if (steps.rotate) {
        const double rotation = parameters.rotationAngleRadians;
        const double w = width, h = height;
        kept /= std::abs(std::cos(rotation)) + std::abs(std::sin(rotation)) * std::max(w / h, h / w);
    }
    if (steps.keystone && parameters.autoCrop) {
        const double k = std::abs(parameters.verticalKeystoneCorrection);
        kept *= std::floor(width * (1 - k) / (1 + k) + 1e-9) / width;
    }
    return kept;
}

Image ArchitecturalStraightener::straighten(const Image& image, const StraightenParameters& parameters) const {
    const double keystone = parameters.verticalKeystoneCorrection;
    const double rotation = parameters.rotationAngleRadians;
    const Steps steps = stepsFor(parameters);
    if (image.empty() || !steps.any()) return image;

    // Geometry in continuous coordinates with the frame's corners at (0, 0)
    // and (W, H), y down; pixel centres sit at half-pixel positions.
    const double width = image.width();
    const double height = image.height();
    const double midX = width * 0.5;
    int outputWidth = image.width();

    // Rotation about the centre, counter-clockwise as seen, enlarged just
    // enough that the rotated photo covers the whole frame.
    cv::Matx33d forward = cv::Matx33d::eye();
    cv::Matx33d keystoneOnly = cv::Matx33d::eye();
    if (steps.rotate) {
        const double c = std::cos(rotation);
        const double s = std::sin(rotation);
        const double cover = std::abs(c) + std::abs(s) * std::max(width / height, height / width);
        const cv::Matx33d turn(cover * c, cover * s, 0, -cover * s, cover * c, 0, 0, 0, 1);
        forward = translation(midX, height * 0.5) * turn * translation(-midX, -height * 0.5);
    }

    // Keystone: the frame's corners go to a trapezoid whose wider edge keeps
    // the full width and whose other edge is narrowed by (1 − |k|) / (1 + |k|),
    // which makes lines converging by k parallel again.
    if (steps.keystone) {
        const double narrowest = std::min(1 + keystone, 1 - keystone);
        const double bottomHalf = narrowest * midX / (1 + keystone);
        const double topHalf = narrowest * midX / (1 - keystone);
        const cv::Point2f corners[] = {{0, 0}, {static_cast<float>(width), 0},
                                       {static_cast<float>(width), static_cast<float>(height)}, {0, static_cast<float>(height)}};
        const cv::Point2f trapezoid[] = {{static_cast<float>(midX - topHalf), 0},
                                         {static_cast<float>(midX + topHalf), 0},
                                         {static_cast<float>(midX + bottomHalf), static_cast<float>(height)},
                                         {static_cast<float>(midX - bottomHalf), static_cast<float>(height)}};
        const cv::Matx33d perspective(cv::getPerspectiveTransform(corners, trapezoid));

        const double half = parameters.autoCrop ? std::min(topHalf, bottomHalf) : std::max(topHalf, bottomHalf);
        // The epsilons keep whole-pixel halves from rounding a pixel away.
        const double left = std::clamp(std::ceil(midX - half - 1e-9), 0.0, width - 1);
        outputWidth = std::clamp(static_cast<int>(std::floor(2 * half + 1e-9)), 1, image.width() - static_cast<int>(left));
        keystoneOnly = translation(-left, 0) * perspective;
        forward = keystoneOnly * forward;
    }

    // One resampling for both steps; OpenCV puts pixel centres on integers.
    forward = translation(-0.5, -0.5) * forward * translation(0.5, 0.5);
    Image result = image.hasAlpha() && !image.isOpaque() ? warpedWithAlpha(image, forward, steps.keystone, outputWidth, image.height())
                                                         : warped(image, forward, steps.keystone, outputWidth, image.height());
    // Keeping the wider edge leaves wedges beside the narrower one that the
    // (rotated and cropped) frame does not cover: they are left clear, as a
    // transform leaves them, not filled with smeared edges.
    if (steps.keystone && !parameters.autoCrop)
        return withUncoveredAreasClear(std::move(result), image.width(), image.height(),
                                       translation(-0.5, -0.5) * keystoneOnly * translation(0.5, 0.5));
    return result;
}

Image ArchitecturalStraightener::straighten(Image&& image, const StraightenParameters& parameters) const {
    if (image.empty() || !stepsFor(parameters).any()) return std::move(image);
    return straighten(static_cast<const Image&>(image), parameters);
}

std::pair<Image, ArchitecturalStraightener::StraightenParameters> ArchitecturalStraightener::autoStraighten(const Image& image) const {
    const StraightenParameters parameters = analyze(image);
    return {straighten(image, parameters), parameters};
}

} // namespace tessary
