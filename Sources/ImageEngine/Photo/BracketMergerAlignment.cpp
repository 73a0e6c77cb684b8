// Measuring the shift between two frames of a bracket.
//
// Phase correlation finds the shift to within about a pixel, first on
// box-reduced copies (so large frames cost little) and then at full size on
// the most textured window. OpenCV's sub-pixel estimate is too coarse to
// round to the right whole pixel, so the answer is settled by normalised
// cross-correlation of fine detail at whole-pixel displacements around it
// (blind to the brightness and contrast differences between exposures), with
// a parabola through the best one and its neighbours placing it between
// pixels. For a symmetric correlation peak the parabola crosses half a pixel
// exactly where the shift does, so rounding lands on the right pixel.

#include "ImageEngine/Photo/BracketMergerFrames.h"

#include "BatchCore/Support/System.h"
#include "ImageEngine/Core/ParallelBands.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tessary::bracket_detail {
namespace {

constexpr int coarseSide = 512;      // longer side of the reduced copies
constexpr int windowSide = 512;      // full-size window of the fine steps
constexpr double shiftLimit = 0.03;  // of the reference's longer side
constexpr double weakestMatch = 0.2; // correlation below this is no match

// --- Frame rows -------------------------------------------------------------

std::uint8_t byteOf(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

std::uint8_t byteOf(std::uint8_t v) { return v; }

template <class T>
void convertRow(const T* source, int channels, int width, int tx, std::uint8_t* out) {
    for (int x = 0; x < width; ++x, out += 3) {
        const int sx = std::clamp(x - tx, 0, width - 1);
        const T* p = source + static_cast<std::ptrdiff_t>(sx) * channels;
        if (channels <= 2) {
            out[0] = out[1] = out[2] = byteOf(p[0]);
        } else {
            out[0] = byteOf(p[0]);
            out[1] = byteOf(p[1]);
            out[2] = byteOf(p[2]);
        }
    }
}

} // namespace

FrameRows::FrameRows(const Image& image, BracketMerger::Translation shift) : image_(image), shift_(shift) {}

const std::uint8_t* FrameRows::row(int y, std::uint8_t* scratch) const {
    const int width = image_.width();
    const int sy = std::clamp(y - shift_.ty, 0, image_.height() - 1);
    const int channels = image_.channels();
    if (image_.pixelType() == PixelType::uint8) {
        const std::uint8_t* source = image_.row<std::uint8_t>(sy).data();
        if (channels != 3) {
            convertRow(source, channels, width, shift_.tx, scratch);
            return scratch;
        }
        if (shift_.tx == 0) return source;
        // Moved rows: the overlapping run in one copy, then the edge pixel repeated.
        const int tx = std::clamp(shift_.tx, -width, width);
        const int from = std::max(0, -tx);
        const int to = std::max(0, tx);
        const int run = width - std::abs(tx);
        if (run > 0) std::memmove(scratch + to * 3, source + from * 3, static_cast<std::size_t>(run) * 3);
        const std::uint8_t* first = source;
        const std::uint8_t* last = source + static_cast<std::ptrdiff_t>(width - 1) * 3;
        for (int x = 0; x < to; ++x) std::memcpy(scratch + x * 3, first, 3);
        for (int x = std::max(0, run + to); x < width; ++x) std::memcpy(scratch + x * 3, last, 3);
        return scratch;
    }
    convertRow(image_.row<float>(sy).data(), channels, width, shift_.tx, scratch);
    return scratch;
}

namespace {

// --- Grey copies ------------------------------------------------------------

// The top-left width × height area of a frame as grey, each `factor` ×
// `factor` block averaged into one value. Rows of blocks are spread over the
// processors.
cv::Mat reducedGrey(const Image& image, int width, int height, int factor) {
    const int columns = std::max(1, width / factor);
    const int rows = std::max(1, height / factor);
    const FrameRows frame(image);
    cv::Mat grey(rows, columns, CV_32F, cv::Scalar(0));
    const float scale = 1.0f / static_cast<float>(factor * factor);
    const int pieces = std::min(rows, 4 * activeProcessorCount());
    forEachPiece(pieces, activeProcessorCount(), [&](int piece) {
        std::vector<std::uint8_t> scratch(static_cast<std::size_t>(image.width()) * 3);
        std::vector<float> line(static_cast<std::size_t>(width));
        for (int r = rows * piece / pieces; r < rows * (piece + 1) / pieces; ++r) {
            float* out = grey.ptr<float>(r);
            for (int y = r * factor; y < std::min(height, (r + 1) * factor); ++y) {
                const std::uint8_t* p = frame.row(y, scratch.data());
                for (int x = 0; x < width; ++x, p += 3) line[static_cast<std::size_t>(x)] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
                for (int c = 0; c < columns; ++c) {
                    float sum = 0.0f;
                    for (int x = c * factor; x < std::min(width, (c + 1) * factor); ++x) sum += line[static_cast<std::size_t>(x)];
                    out[c] += sum;
                }
            }
            for (int c = 0; c < columns; ++c) out[c] *= scale;
        }
    });
    return grey;
}

// A full-size grey window of a frame; pixels outside the frame repeat its edge.
cv::Mat greyWindow(const Image& image, int left, int top, int columns, int rows) {
    const FrameRows frame(image);
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(image.width()) * 3);
    cv::Mat grey(rows, columns, CV_32F);
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* p = frame.row(std::clamp(top + r, 0, image.height() - 1), scratch.data());
        float* out = grey.ptr<float>(r);
        for (int c = 0; c < columns; ++c) {
            const std::uint8_t* q = p + static_cast<std::ptrdiff_t>(std::clamp(left + c, 0, image.width() - 1)) * 3;
            out[c] = 0.299f * q[0] + 0.587f * q[1] + 0.114f * q[2];
        }
    }
    return grey;
}

// Where `moved` lies against `fixed` (the displacement of its content), to
// about a pixel. cv::phaseCorrelate writes its window into inputs of
// DFT-friendly size, so the window is applied here, on copies.
cv::Point2d correlate(const cv::Mat& fixed, const cv::Mat& moved) {
    if (fixed.rows < 8 || fixed.cols < 8) return {0, 0};
    cv::Mat window;
    cv::createHanningWindow(window, fixed.size(), CV_32F);
    cv::Mat a;
    cv::Mat b;
    cv::multiply(fixed - cv::mean(fixed), window, a);
    cv::multiply(moved - cv::mean(moved), window, b);
    return cv::phaseCorrelate(a, b);
}

// Fine detail of a grey image: what a blur of a few pixels takes away. Soft
// edges (shading, a lamp's falloff) clip at different places in different
// exposures and would pull the match; fine detail stays put.
cv::Mat detail(const cv::Mat& grey) {
    cv::Mat blurred;
    cv::GaussianBlur(grey, blurred, cv::Size(), 2.0, 2.0, cv::BORDER_REPLICATE);
    return grey - blurred;
}

// Normalised cross-correlation of a template's detail with a target's, read
// at whole-pixel displacements: template pixel (x, y) meets target pixel
// origin + (x, y) + d, for d within `reach` of `centre` on both axes.
// Template pixels near clipped black or white take no part.
class Matcher {
public:
    Matcher(const cv::Mat& templ, const cv::Mat& target, cv::Point origin, cv::Point centre, int reach)
        : target_(detail(target)), origin_(origin), centre_(centre), reach_(reach) {
        cv::Mat clipped = (templ <= 4.0f) | (templ >= 251.0f);
        cv::dilate(clipped, clipped, cv::Mat(), cv::Point(-1, -1), 2);
        cv::Mat used;
        cv::bitwise_not(clipped, used);
        const cv::Mat fine = detail(templ);
        cv::Scalar mean;
        cv::Scalar deviation;
        cv::meanStdDev(fine, mean, deviation, used);
        deviation_ = deviation[0];
        count_ = cv::countNonZero(used);
        used.convertTo(weight_, CV_32F, 1.0 / 255.0);
        normalised_ = cv::Mat::zeros(templ.size(), CV_32F);
        if (deviation_ > 0) {
            fine.convertTo(normalised_, CV_32F, 1.0 / deviation_, -mean[0] / deviation_);
            normalised_ = normalised_.mul(weight_);
        }
    }

    bool textured() const { return deviation_ > minimumDeviation && count_ >= 64; }
    bool reaches(cv::Point d) const { return std::abs(d.x - centre_.x) <= reach_ && std::abs(d.y - centre_.y) <= reach_; }

    double at(cv::Point d) {
        for (const auto& [where, score] : seen_)
            if (where == d) return score;
        double sum = 0;
        double squares = 0;
        double product = 0;
        for (int y = 0; y < normalised_.rows; ++y) {
            const float* t = normalised_.ptr<float>(y);
            const float* w = weight_.ptr<float>(y);
            const float* s = target_.ptr<float>(origin_.y + y + d.y) + origin_.x + d.x;
            float rowSum = 0;
            float rowSquares = 0;
            float rowProduct = 0;
            for (int x = 0; x < normalised_.cols; ++x) {
                const float v = w[x] * s[x];
                rowSum += v;
                rowSquares += v * s[x];
                rowProduct += t[x] * s[x];
            }
            sum += rowSum;
            squares += rowSquares;
            product += rowProduct;
        }
        const double n = count_;
        const double variance = squares / n - (sum / n) * (sum / n);
        const double score = variance > 1e-6 ? product / (n * std::sqrt(variance)) : 0.0;
        seen_.emplace_back(d, score);
        return score;
    }

private:
    static constexpr double minimumDeviation = 0.25; // grey levels of detail

    cv::Mat target_;
    cv::Point origin_;
    cv::Point centre_;
    int reach_;
    double deviation_ = 0;
    int count_ = 0;
    cv::Mat weight_;     // 1 where the template takes part, else 0
    cv::Mat normalised_; // zero-mean, unit-variance template detail, 0 where it takes no part
    std::vector<std::pair<cv::Point, double>> seen_;
};

// The displacement of best correlation near `start`, found by climbing whole
// pixels, then placed between pixels by a parabola through its neighbours.
// None when the template has no texture or the best match is weak.
std::optional<cv::Point2d> bestMatch(Matcher& matcher, cv::Point start) {
    if (!matcher.textured()) return std::nullopt;
    const auto inside = [&](cv::Point d) {
        // Room for the parabola's neighbours too.
        return matcher.reaches(d + cv::Point(1, 1)) && matcher.reaches(d - cv::Point(1, 1));
    };
    if (!inside(start)) return std::nullopt;
    cv::Point best = start;
    double bestScore = matcher.at(best);
    for (int step = 0; step < 64; ++step) {
        cv::Point next = best;
        double nextScore = bestScore;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const cv::Point d = best + cv::Point(dx, dy);
                if ((dx == 0 && dy == 0) || !inside(d)) continue;
                const double score = matcher.at(d);
                if (score > nextScore) {
                    next = d;
                    nextScore = score;
                }
            }
        if (next == best) break;
        best = next;
        bestScore = nextScore;
    }
    if (!(bestScore >= weakestMatch)) return std::nullopt;
    const auto vertex = [&](double before, double after) {
        const double curvature = before - 2 * bestScore + after;
        return curvature < 0 ? std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5) : 0.0;
    };
    return cv::Point2d(best.x + vertex(matcher.at(best - cv::Point(1, 0)), matcher.at(best + cv::Point(1, 0))),
                       best.y + vertex(matcher.at(best - cv::Point(0, 1)), matcher.at(best + cv::Point(0, 1))));
}

// The window of the reduced reference with the most unclipped texture in
// both directions (largest smaller eigenvalue of the structure tensor).
cv::Point bestWindow(const cv::Mat& grey, int columns, int rows) {
    if (columns >= grey.cols && rows >= grey.rows) return {0, 0};
    cv::Mat gx;
    cv::Mat gy;
    cv::Sobel(grey, gx, CV_32F, 1, 0);
    cv::Sobel(grey, gy, CV_32F, 0, 1);
    // Clipped areas look different in every exposure: no texture counted there.
    cv::Mat clipped = (grey <= 4.0f) | (grey >= 251.0f);
    cv::dilate(clipped, clipped, cv::Mat());
    gx.setTo(0, clipped);
    gy.setTo(0, clipped);
    cv::Mat xx;
    cv::Mat xy;
    cv::Mat yy;
    cv::integral(gx.mul(gx), xx, CV_64F);
    cv::integral(gx.mul(gy), xy, CV_64F);
    cv::integral(gy.mul(gy), yy, CV_64F);
    const auto area = [](const cv::Mat& sums, int left, int top, int w, int h) {
        return sums.at<double>(top + h, left + w) - sums.at<double>(top, left + w) - sums.at<double>(top + h, left) +
               sums.at<double>(top, left);
    };
    columns = std::min(columns, grey.cols);
    rows = std::min(rows, grey.rows);
    const int stepX = std::max(1, columns / 2);
    const int stepY = std::max(1, rows / 2);
    cv::Point best{(grey.cols - columns) / 2, (grey.rows - rows) / 2};
    double bestScore = -1;
    for (int top = 0; top + rows <= grey.rows; top += stepY) {
        for (int left = 0; left + columns <= grey.cols; left += stepX) {
            const double a = area(xx, left, top, columns, rows);
            const double b = area(xy, left, top, columns, rows);
            const double c = area(yy, left, top, columns, rows);
            const double smaller = 0.5 * (a + c - std::sqrt((a - c) * (a - c) + 4 * b * b));
            if (smaller > bestScore) {
                bestScore = smaller;
                best = {left, top};
            }
        }
    }
    return best;
}

int reductionFor(int width, int height) {
    const int longer = std::max(width, height);
    return std::max(1, (longer + coarseSide - 1) / coarseSide);
}

} // namespace

struct Registration::Reference {
    int width = 0;
    int height = 0;
    int factor = 1;
    cv::Mat coarse;
};

Registration::Registration(const Image& reference) : reference_(reference) {}

Registration::~Registration() = default;

std::optional<BracketMerger::Translation> Registration::alignment(const Image& image) {
    if (image.empty() || reference_.empty()) return std::nullopt;
    const int width = std::min(image.width(), reference_.width());
    const int height = std::min(image.height(), reference_.height());
    if (width < 8 || height < 8) return std::nullopt;
    const int factor = reductionFor(width, height);

    // The reduced reference is kept for the next frame of the same size.
    Reference scratchReference;
    const Reference* prepared = prepared_.get();
    if (prepared == nullptr || prepared->width != width || prepared->height != height) {
        scratchReference = {width, height, factor, reducedGrey(reference_, width, height, factor)};
        if (prepared == nullptr && width == reference_.width() && height == reference_.height()) {
            prepared_ = std::make_unique<Reference>(std::move(scratchReference));
            prepared = prepared_.get();
        } else {
            prepared = &scratchReference;
        }
    }
    const double limit = shiftLimit * std::max(reference_.width(), reference_.height());

    std::optional<cv::Point2d> displacement;
    if (factor == 1) {
        const cv::Mat target = reducedGrey(image, width, height, 1);
        const cv::Point2d estimate = correlate(prepared->coarse, target);
        // The template leaves out a border wide enough for every displacement
        // up to the limit and the parabola's neighbours.
        const int margin = std::min(static_cast<int>(std::ceil(limit)) + 2, std::min(width, height) / 4);
        const cv::Mat templ = prepared->coarse(cv::Rect(margin, margin, width - 2 * margin, height - 2 * margin));
        Matcher matcher(templ, target, {margin, margin}, {0, 0}, margin);
        const cv::Point start(std::clamp(static_cast<int>(std::lround(estimate.x)), 1 - margin, margin - 1),
                              std::clamp(static_cast<int>(std::lround(estimate.y)), 1 - margin, margin - 1));
        displacement = bestMatch(matcher, start);
    } else {
        const cv::Mat coarseTarget = reducedGrey(image, width, height, factor);
        const cv::Point2d coarse = correlate(prepared->coarse, coarseTarget) * factor;
        if (std::abs(coarse.x) > limit + 2 * factor || std::abs(coarse.y) > limit + 2 * factor) return std::nullopt;
        const int columns = std::min(windowSide, width);
        const int rows = std::min(windowSide, height);
        const cv::Point corner = bestWindow(prepared->coarse, columns / factor, rows / factor) * factor;
        const int left = std::clamp(corner.x, 0, width - columns);
        const int top = std::clamp(corner.y, 0, height - rows);
        const cv::Point move(static_cast<int>(std::lround(coarse.x)), static_cast<int>(std::lround(coarse.y)));
        const cv::Mat templ = greyWindow(reference_, left, top, columns, rows);
        const cv::Point2d fine = correlate(templ, greyWindow(image, left + move.x, top + move.y, columns, rows));
        // The target's window lies where the coarse shift puts the
        // reference's, with room around it for the coarse estimate's error.
        const int margin = 2 * factor + 8;
        const cv::Mat target = greyWindow(image, left + move.x - margin, top + move.y - margin, columns + 2 * margin, rows + 2 * margin);
        Matcher matcher(templ, target, {margin - move.x, margin - move.y}, move, margin);
        const cv::Point start(move.x + std::clamp(static_cast<int>(std::lround(fine.x)), 1 - margin, margin - 1),
                              move.y + std::clamp(static_cast<int>(std::lround(fine.y)), 1 - margin, margin - 1));
        displacement = bestMatch(matcher, start);
    }
    if (!displacement) return std::nullopt;

    // The image moves back by its content's displacement.
    const double tx = -displacement->x;
    const double ty = -displacement->y;
    if (!std::isfinite(tx) || !std::isfinite(ty)) return std::nullopt;
    if (std::abs(tx) > limit || std::abs(ty) > limit) return std::nullopt;
    if (std::abs(tx) < 0.5 && std::abs(ty) < 0.5) return std::nullopt;
    return BracketMerger::Translation{static_cast<int>(std::round(tx)), static_cast<int>(std::round(ty))};
}

} // namespace tessary::bracket_detail

namespace tessary {

std::optional<BracketMerger::Translation> BracketMerger::alignment(const Image& image, const Image& reference) {
    return bracket_detail::Registration(reference).alignment(image);
}

} // namespace tessary
