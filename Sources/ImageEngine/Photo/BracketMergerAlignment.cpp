// Measuring the shift between two frames of a bracket.
//
// Frames of a bracket differ by several stops, so they are compared in a form
// that exposure does not change: the logarithm of their linear-light
// luminance, where a change of exposure only adds a constant, with clipped
// and near-black pixels (which carry no picture) masked out of every
// comparison and dark pixels, coarse steps in that form, counting for less.
// Normalised correlation of the masked fine detail, tried at every
// displacement up to the limit, finds the shift to within about a pixel,
// first on box-reduced copies (so large frames cost little) and then at full
// size on the window with the most texture both frames show. The answer is
// settled by the same correlation at whole-pixel displacements around it,
// weighted as finely as the masks allow, with a parabola through the best
// one and its neighbours placing it between pixels. For a symmetric
// correlation peak the parabola crosses half a pixel exactly where the shift
// does, so rounding lands on the right pixel. Median-threshold bitmaps,
// searched at every displacement, vouch for that answer or stand in for it;
// a frame neither places clearly is refused, since a wrong shift lays the
// picture twice.

#include "ImageEngine/Photo/BracketMergerFrames.h"

#include "Foundation/Support/SRGB.h"
#include "Foundation/Support/System.h"
#include "ImageEngine/Core/ParallelBands.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <memory>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace tessary::bracket_detail {
namespace {

constexpr int coarseSide = 512;      // longer side of the reduced copies
constexpr int windowSide = 512;      // full-size window of the fine steps
constexpr double shiftLimit = 0.03;  // of the reference's longer side
constexpr double weakestMatch = 0.2; // correlation below this is no match

// Luminance (in 8-bit levels) outside this range is clipped or too close to
// black to be compared across exposures.
constexpr float darkestUsable = 6.0f;
// A nearly black frame (a bracket's darkest, often its first) has most of its
// pixels below that; measured against such a frame, levels from this one up
// are compared too, so it keeps enough picture to be placed at all.
constexpr float darkestUsableInDarkFrames = 2.0f;
constexpr double darkFrameMean = 16.0; // mean luminance (8-bit levels) below which a frame is nearly black
constexpr float brightestUsable = 249.0f;
// Dark levels are coarse steps in the log domain (one level at 10 is a 24%
// change of light), so pixels count for less the closer they are to black,
// fully from this many levels above darkestUsable.
constexpr float reliableAbove = 30.0f;
// Detail is a band of fine structure: a light blur (which calms the noise and
// quantisation of dark frames, large in the log domain) less a wider one.
// Its reach is masked around unusable pixels.
constexpr double detailInnerSigma = 1.0;
constexpr double detailOuterSigma = 3.0;
constexpr int detailReach = 8;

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

// Luminance of a frame area in the log domain, with the pixels that can be
// compared (255) and those that cannot (0).
struct LogGrey {
    cv::Mat values;      // CV_32F: log of linear-light luminance, clamped to the usable range
    cv::Mat usable;      // CV_8U
    cv::Mat reliability; // CV_32F, 0…1: how much a usable pixel counts
};

float reliabilityOf(float luma, float dark) {
    return std::clamp((luma - dark) / reliableAbove, 0.0f, 1.0f);
}

float lumaOf(const std::uint8_t* p) {
    return srgb::rec601Luma(p[0], p[1], p[2]);
}

bool usableLuma(float luma, float dark = darkestUsable) {
    return luma >= dark && luma <= brightestUsable;
}

// Natural log of the linear light of an sRGB-encoded level (0…255).
float logLinear(float level, float dark) {
    const float v = std::clamp(level, dark, brightestUsable) / 255.0f;
    return std::log(srgb::toLinear(v));
}

void toLog(cv::Mat& grey, float dark) {
    for (int r = 0; r < grey.rows; ++r) {
        float* p = grey.ptr<float>(r);
        for (int c = 0; c < grey.cols; ++c) p[c] = logLinear(p[c], dark);
    }
}

// The top-left width × height area of a frame, each `factor` × `factor`
// block averaged into one value; a block is usable only when all its pixels
// are. Rows of blocks are spread over the processors.
LogGrey reducedGrey(const Image& image, int width, int height, int factor, float dark) {
    const int columns = std::max(1, width / factor);
    const int rows = std::max(1, height / factor);
    const FrameRows frame(image);
    LogGrey out{cv::Mat(rows, columns, CV_32F, cv::Scalar(0)), cv::Mat(rows, columns, CV_8U, cv::Scalar(255)), cv::Mat(rows, columns, CV_32F)};
    const float scale = 1.0f / static_cast<float>(factor * factor);
    const int pieces = std::min(rows, 4 * activeProcessorCount());
    forEachPiece(pieces, activeProcessorCount(), [&](int piece) {
        std::vector<std::uint8_t> scratch(static_cast<std::size_t>(image.width()) * 3);
        std::vector<float> line(static_cast<std::size_t>(width));
        for (int r = rows * piece / pieces; r < rows * (piece + 1) / pieces; ++r) {
            float* sums = out.values.ptr<float>(r);
            std::uint8_t* usable = out.usable.ptr<std::uint8_t>(r);
            for (int y = r * factor; y < std::min(height, (r + 1) * factor); ++y) {
                const std::uint8_t* p = frame.row(y, scratch.data());
                for (int x = 0; x < width; ++x, p += 3) line[static_cast<std::size_t>(x)] = lumaOf(p);
                for (int c = 0; c < columns; ++c) {
                    float sum = 0.0f;
                    bool all = true;
                    for (int x = c * factor; x < std::min(width, (c + 1) * factor); ++x) {
                        const float luma = line[static_cast<std::size_t>(x)];
                        sum += luma;
                        all = all && usableLuma(luma, dark);
                    }
                    sums[c] += sum;
                    if (!all) usable[c] = 0;
                }
            }
            float* reliability = out.reliability.ptr<float>(r);
            for (int c = 0; c < columns; ++c) {
                reliability[c] = reliabilityOf(sums[c] * scale, dark);
                sums[c] = logLinear(sums[c] * scale, dark);
            }
        }
    });
    return out;
}

// A full-size window of a frame; pixels outside the frame repeat its edge.
LogGrey greyWindow(const Image& image, int left, int top, int columns, int rows, float dark) {
    const FrameRows frame(image);
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(image.width()) * 3);
    LogGrey out{cv::Mat(rows, columns, CV_32F), cv::Mat(rows, columns, CV_8U), cv::Mat(rows, columns, CV_32F)};
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* p = frame.row(std::clamp(top + r, 0, image.height() - 1), scratch.data());
        float* values = out.values.ptr<float>(r);
        std::uint8_t* usable = out.usable.ptr<std::uint8_t>(r);
        float* reliability = out.reliability.ptr<float>(r);
        for (int c = 0; c < columns; ++c) {
            const float luma = lumaOf(p + static_cast<std::ptrdiff_t>(std::clamp(left + c, 0, image.width() - 1)) * 3);
            values[c] = luma;
            usable[c] = usableLuma(luma, dark) ? 255 : 0;
            reliability[c] = reliabilityOf(luma, dark);
        }
    }
    toLog(out.values, dark);
    return out;
}

// Usable pixels far enough from unusable ones that a blur of `reach` pixels
// does not mix them in.
cv::Mat shrunk(const cv::Mat& usable, int reach) {
    cv::Mat out;
    cv::erode(usable, out, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 2 * reach + 1)), cv::Point(-1, -1), 1,
              cv::BORDER_REPLICATE);
    return out;
}

// Fine detail of a log-luminance image, set to 0 where unusable pixels take
// part. Soft edges (shading, a lamp's falloff) clip at different places in
// different exposures and would pull the match; fine detail stays put.
cv::Mat detail(const LogGrey& grey, int reach) {
    cv::Mat light = grey.values;
    cv::Mat wide;
    if (detailInnerSigma > 0) cv::GaussianBlur(grey.values, light, cv::Size(), detailInnerSigma, detailInnerSigma, cv::BORDER_REPLICATE);
    cv::GaussianBlur(grey.values, wide, cv::Size(), detailOuterSigma, detailOuterSigma, cv::BORDER_REPLICATE);
    cv::Mat fine = light - wide;
    fine.setTo(0, shrunk(grey.usable, reach) == 0);
    return fine;
}

// Detail scaled by how much each pixel counts.
cv::Mat weightedDetail(const LogGrey& grey, int reach) {
    return detail(grey, reach).mul(grey.reliability);
}

// Where a template of detail lies in a larger search image, as the
// displacement from `origin` (the template's place when nothing moved) with
// the best normalised correlation; every displacement the search image
// leaves room for is tried, so no spurious peak outside that range (a
// repeating window grid, say) can win.
cv::Point bestDisplacement(const cv::Mat& templ, const cv::Mat& search, cv::Point origin) {
    cv::Mat scores;
    cv::matchTemplate(search, templ, scores, cv::TM_CCOEFF_NORMED);
    cv::patchNaNs(scores, -1.0);
    cv::Point best;
    cv::minMaxLoc(scores, nullptr, nullptr, nullptr, &best);
    return best - origin;
}

// Normalised cross-correlation of a template's detail with a target's, read
// at whole-pixel displacements: template pixel (x, y) meets target pixel
// origin + (x, y) + d, for d within `reach` of `centre` on both axes.
// Template pixels near unusable ones take no part; the target's detail is 0
// near its own.
class Matcher {
public:
    // `start` is where the match is first sought: template pixels whose
    // partners there are unusable in the target take no part either.
    Matcher(const LogGrey& templ, const LogGrey& target, cv::Point origin, cv::Point centre, int reach, cv::Point start)
        : target_(weightedDetail(target, detailReach)), origin_(origin), centre_(centre), reach_(reach) {
        shrunk(templ.usable, detailReach).convertTo(weight_, CV_32F, 1.0 / 255.0);
        weight_ = weight_.mul(templ.reliability);
        const cv::Mat partners = shrunk(target.usable, detailReach + 2);
        for (int y = 0; y < weight_.rows; ++y) {
            float* w = weight_.ptr<float>(y);
            const int ty = origin.y + start.y + y;
            const std::uint8_t* usable = ty >= 0 && ty < partners.rows ? partners.ptr<std::uint8_t>(ty) : nullptr;
            for (int x = 0; x < weight_.cols; ++x) {
                const int tx = origin.x + start.x + x;
                if (usable == nullptr || tx < 0 || tx >= partners.cols || usable[tx] == 0) w[x] = 0.0f;
            }
        }
        const cv::Mat fine = detail(templ, detailReach);
        count_ = cv::sum(weight_)[0];
        normalised_ = cv::Mat::zeros(templ.values.size(), CV_32F);
        if (count_ <= 0) return;
        const double mean = cv::sum(fine.mul(weight_))[0] / count_;
        const double variance = cv::sum(fine.mul(fine).mul(weight_))[0] / count_ - mean * mean;
        deviation_ = variance > 0 ? std::sqrt(variance) : 0.0;
        if (deviation_ > 0) {
            fine.convertTo(normalised_, CV_32F, 1.0 / deviation_, -mean / deviation_);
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
    static constexpr double minimumDeviation = 0.004; // of detail in log luminance (0.4%)

    cv::Mat target_;
    cv::Point origin_;
    cv::Point centre_;
    int reach_;
    double deviation_ = 0;
    double count_ = 0; // the weights' sum
    cv::Mat weight_;   // how much each template pixel takes part, 0…1
    cv::Mat normalised_; // zero-mean, unit-variance template detail, 0 where it takes no part
    std::vector<std::pair<cv::Point, double>> seen_;
};

// A displacement, or why none was found.
struct Match {
    std::optional<cv::Point2d> displacement;
    const char* failure = nullptr;
};

constexpr const char* featurelessText = "too little detail where both frames are exposed";
constexpr const char* weakText = "no clear match";
constexpr const char* tooFarText = "the shift exceeds 3% of the frame";

// The displacement of best correlation near `start`, found by climbing whole
// pixels, then placed between pixels by a parabola through its neighbours.
// None when the template has no texture or the best match is weak.
Match bestMatch(Matcher& matcher, cv::Point start) {
    if (!matcher.textured()) return {std::nullopt, featurelessText};
    const auto inside = [&](cv::Point d) {
        // Room for the parabola's neighbours too.
        return matcher.reaches(d + cv::Point(1, 1)) && matcher.reaches(d - cv::Point(1, 1));
    };
    if (!inside(start)) return {std::nullopt, tooFarText};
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
    if (!(bestScore >= weakestMatch)) return {std::nullopt, weakText};
    const auto vertex = [&](double before, double after) {
        const double curvature = before - 2 * bestScore + after;
        return curvature < 0 ? std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5) : 0.0;
    };
    return {cv::Point2d(best.x + vertex(matcher.at(best - cv::Point(1, 0)), matcher.at(best + cv::Point(1, 0))),
                        best.y + vertex(matcher.at(best - cv::Point(0, 1)), matcher.at(best + cv::Point(0, 1))))};
}

// The window of the reduced reference with the most texture in both
// directions (largest smaller eigenvalue of the structure tensor) where both
// frames can be compared, as far from unusable pixels as the fine detail
// needs and weighted as the fine match will weigh it.
cv::Point bestWindow(const LogGrey& reference, const LogGrey& target, int factor, int columns, int rows) {
    const cv::Mat& grey = reference.values;
    if (columns >= grey.cols && rows >= grey.rows) return {0, 0};
    cv::Mat gx;
    cv::Mat gy;
    cv::Sobel(grey, gx, CV_32F, 1, 0);
    cv::Sobel(grey, gy, CV_32F, 0, 1);
    // Clipped and black areas look different in every exposure: no texture counted there.
    const int reach = 1 + (detailReach + factor - 1) / factor;
    const cv::Mat weight = reference.reliability.mul(target.reliability);
    gx = gx.mul(weight);
    gy = gy.mul(weight);
    const cv::Mat unusable = shrunk(reference.usable & target.usable, reach) == 0;
    gx.setTo(0, unusable);
    gy.setTo(0, unusable);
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

LogGrey part(const LogGrey& grey, const cv::Rect& area) {
    return {grey.values(area), grey.usable(area), grey.reliability(area)};
}

int reductionFor(int width, int height) {
    const int longer = std::max(width, height);
    return std::max(1, (longer + coarseSide - 1) / coarseSide);
}

// --- Median-threshold bitmaps ------------------------------------------------
//
// Correlation of fine detail is precise but, in a dark frame's noise or a
// soft outdoor scene, can peak confidently at the wrong place. Each frame's
// median-threshold bitmap (OpenCV's AlignMTB: above or below the frame's own
// median, with pixels near the median left out) is the same at any exposure
// wherever the tone curve keeps the order of levels, and camera noise only
// flips pixels near the median, which are left out. The bitmaps are compared
// at every displacement up to the limit on reduced copies, not by the
// library's greedy descent, which a repeating floor of boards or a soft
// gradient leads astray; a match is taken only when it stands clearly below
// every other dip of the error surface.

constexpr int bitmapSide = 384;         // longer side of the coarsest bitmaps at most
constexpr double clearDip = 0.7;        // a second dip this deep (of the best's depth) makes the match ambiguous
constexpr double leastDepth = 0.08;     // the best dip's depth, of the surface's median, at least
constexpr double leastCompared = 0.005; // share of the overlap outside both exclusion bands, at least

// Bitmaps are made from a copy reduced to about this longer side: enough to
// place a frame to a few full-size pixels, which the correlation then refines,
// at a small part of the cost of bitmaps and their refinement at full size.
constexpr int bitmapSourceSide = 1536;

int bitmapFactor(int width, int height) {
    return std::max(1, (std::max(width, height) + bitmapSourceSide - 1) / bitmapSourceSide);
}

// 8-bit luma of the top-left width × height area of a frame, each `factor` ×
// `factor` block averaged into one value (partial blocks at the edges left out).
cv::Mat lumaPlane(const Image& image, int width, int height, int factor) {
    const int columns = std::max(1, width / factor);
    const int rows = std::max(1, height / factor);
    cv::Mat out(rows, columns, CV_8U);
    const FrameRows frame(image);
    const int pieces = std::min(rows, 4 * activeProcessorCount());
    forEachPiece(pieces, activeProcessorCount(), [&](int piece) {
        std::vector<std::uint8_t> scratch(static_cast<std::size_t>(image.width()) * 3);
        std::vector<float> sums(static_cast<std::size_t>(columns));
        for (int r = rows * piece / pieces; r < rows * (piece + 1) / pieces; ++r) {
            std::fill(sums.begin(), sums.end(), 0.0f);
            const int last = std::min(height, (r + 1) * factor);
            for (int y = r * factor; y < last; ++y) {
                const std::uint8_t* p = frame.row(y, scratch.data());
                for (int c = 0; c < columns; ++c) {
                    float sum = 0.0f;
                    for (int x = 0; x < factor && c * factor + x < width; ++x, p += 3) sum += lumaOf(p);
                    sums[static_cast<std::size_t>(c)] += sum;
                }
            }
            const float scale = 1.0f / static_cast<float>(factor * (last - r * factor));
            std::uint8_t* o = out.ptr<std::uint8_t>(r);
            for (int c = 0; c < columns; ++c)
                o[c] = static_cast<std::uint8_t>(std::lround(std::clamp(sums[static_cast<std::size_t>(c)] * scale, 0.0f, 255.0f)));
        }
    });
    return out;
}

// A frame's bitmaps from the finest level (index 0, the frame reduced by
// `factor`) to the coarsest, each level half the one before.
struct BitmapPyramid {
    struct Level {
        cv::Mat threshold; // 255 above the median
        cv::Mat kept;      // 255 outside the exclusion band
    };
    int factor = 1; // full-size pixels per pixel of level 0
    std::vector<Level> levels;
};

int bitmapLevels(int width, int height) {
    int levels = 1;
    for (int longer = std::max(width, height); longer > bitmapSide && std::min(width, height) >> levels >= 32; longer /= 2) ++levels;
    return levels;
}

BitmapPyramid bitmapPyramid(const Image& image, int width, int height) {
    const cv::Ptr<cv::AlignMTB> mtb = cv::createAlignMTB();
    BitmapPyramid out;
    out.factor = bitmapFactor(width, height);
    cv::Mat grey = lumaPlane(image, width, height, out.factor);
    const int levels = bitmapLevels(grey.cols, grey.rows);
    for (int level = 0; level < levels; ++level) {
        if (level > 0) {
            cv::Mat half;
            cv::resize(grey, half, cv::Size((grey.cols + 1) / 2, (grey.rows + 1) / 2), 0, 0, cv::INTER_AREA);
            grey = half;
        }
        BitmapPyramid::Level bitmaps;
        mtb->computeBitmaps(grey, bitmaps.threshold, bitmaps.kept);
        out.levels.push_back(std::move(bitmaps));
    }
    return out;
}

// Share of the compared pixels whose bitmaps differ when the frame is moved
// by d onto the reference, over the reference's area inside `margin`; and
// the share of that area compared at all.
struct BitmapError {
    double error = 1.0;
    double compared = 0.0;
};

BitmapError bitmapError(const BitmapPyramid::Level& reference, const BitmapPyramid::Level& frame, cv::Point d, int margin) {
    const cv::Size size(std::min(reference.threshold.cols, frame.threshold.cols), std::min(reference.threshold.rows, frame.threshold.rows));
    const cv::Rect inner(margin, margin, size.width - 2 * margin, size.height - 2 * margin);
    if (inner.width <= 0 || inner.height <= 0) return {};
    // Reference pixel p meets the frame's pixel p − d.
    const cv::Rect moved = inner - d;
    cv::Mat compared;
    cv::bitwise_and(reference.kept(inner), frame.kept(moved), compared);
    cv::Mat differing;
    cv::bitwise_xor(reference.threshold(inner), frame.threshold(moved), differing);
    cv::bitwise_and(differing, compared, differing);
    const double n = cv::countNonZero(compared);
    if (n < 1) return {1.0, 0.0};
    return {cv::countNonZero(differing) / n, n / static_cast<double>(inner.area())};
}

// A displacement of the frame onto the reference, or why none was found;
// and how well the bitmaps agree with any other displacement.
struct BitmapMatch {
    std::optional<cv::Point2d> shift; // when the bitmaps alone place the frame
    const char* failure = nullptr;
    cv::Mat errors; // the coarsest level's error at every displacement within reach
    int reach = 0;
    int scale = 1;     // full-size pixels per pixel of the coarsest level
    int precision = 1; // full-size pixels per pixel of the finest level
    double best = 0;
    double median = 0;

    // Whether the bitmaps allow `shift`: its error is as low as the best's,
    // as where a single straight edge leaves a whole line of displacements
    // equally good.
    bool allows(cv::Point2d d) const {
        if (errors.empty()) return false;
        const cv::Point at(static_cast<int>(std::lround(d.x / scale)) + reach, static_cast<int>(std::lround(d.y / scale)) + reach);
        if (at.x < 0 || at.y < 0 || at.x >= errors.cols || at.y >= errors.rows) return false;
        return errors.at<double>(at) <= best + 0.25 * (median - best);
    }
};

// Every displacement within `limit` (full-size pixels) on the coarsest
// level, the clear best refined level by level, and placed between whole
// pixels on the finest by a parabola through its neighbours.
BitmapMatch bitmapMatch(const BitmapPyramid& reference, const BitmapPyramid& frame, double fullLimit) {
    const std::size_t levels = std::min(reference.levels.size(), frame.levels.size());
    const std::size_t top = levels - 1;
    const int scale = 1 << top;
    const double limit = fullLimit / reference.factor;
    const int reach = static_cast<int>(std::ceil(limit / scale)) + 1;
    const auto& coarseReference = reference.levels[top];
    const auto& coarseFrame = frame.levels[top];
    BitmapMatch out;
    out.reach = reach;
    out.scale = scale * reference.factor;
    out.precision = reference.factor;
    if (std::min(coarseReference.threshold.cols, coarseReference.threshold.rows) <= 2 * reach + 8) {
        out.failure = "too small to compare";
        return out;
    }

    const int side = 2 * reach + 1;
    cv::Mat errors(side, side, CV_64F);
    double compared = 0;
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            const BitmapError e = bitmapError(coarseReference, coarseFrame, {dx, dy}, reach);
            errors.at<double>(dy + reach, dx + reach) = e.error;
            if (dx == 0 && dy == 0) compared = e.compared;
        }
    if (compared < leastCompared) {
        out.failure = featurelessText;
        return out;
    }
    double best = 0;
    cv::Point at;
    cv::minMaxLoc(errors, &best, nullptr, &at);
    std::vector<double> all(errors.begin<double>(), errors.end<double>());
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2), all.end());
    const double median = all[all.size() / 2];
    const double depth = median - best;
    out.errors = errors;
    out.best = best;
    out.median = median;
    out.failure = weakText;
    if (!(depth > leastDepth * median)) return out;
    // Another dip nearly as deep (a repeating pattern, noise) leaves the match in doubt.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            if (std::max(std::abs(x - at.x), std::abs(y - at.y)) <= 2) continue;
            const double e = errors.at<double>(y, x);
            bool dip = true;
            for (int ny = std::max(0, y - 1); ny <= std::min(side - 1, y + 1) && dip; ++ny)
                for (int nx = std::max(0, x - 1); nx <= std::min(side - 1, x + 1); ++nx)
                    if (errors.at<double>(ny, nx) < e) {
                        dip = false;
                        break;
                    }
            if (dip && median - e > clearDip * depth) return out;
        }
    // Still falling at the edge of the search: the frame lies further away.
    if (std::abs(at.x - reach) == reach || std::abs(at.y - reach) == reach) {
        out.failure = tooFarText;
        return out;
    }

    cv::Point d = at - cv::Point(reach, reach);
    double fx = 0;
    double fy = 0;
    for (std::size_t level = top + 1; level-- > 0;) {
        const auto& r = reference.levels[level];
        const auto& f = frame.levels[level];
        const int margin = static_cast<int>(std::ceil(limit / (1 << level))) + 4;
        if (level != top) d *= 2;
        const int around = level == top ? 0 : 1;
        cv::Point bestHere = d;
        double bestError = 2.0;
        for (int dy = -around; dy <= around; ++dy)
            for (int dx = -around; dx <= around; ++dx) {
                const cv::Point c = d + cv::Point(dx, dy);
                if (std::abs(c.x) > margin || std::abs(c.y) > margin) continue;
                const double e = bitmapError(r, f, c, margin).error;
                if (e < bestError) {
                    bestError = e;
                    bestHere = c;
                }
            }
        d = bestHere;
        if (level == 0) {
            const auto vertex = [&](cv::Point step) {
                if (std::abs(d.x) + 1 > margin || std::abs(d.y) + 1 > margin) return 0.0;
                const double before = bitmapError(r, f, d - step, margin).error;
                const double after = bitmapError(r, f, d + step, margin).error;
                const double curvature = before - 2 * bestError + after;
                return curvature > 0 ? std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5) : 0.0;
            };
            fx = vertex({1, 0});
            fy = vertex({0, 1});
        }
    }
    out.shift = cv::Point2d(d.x + fx, d.y + fy) * reference.factor;
    out.failure = nullptr;
    return out;
}

} // namespace

namespace {

struct UsableCount {
    std::size_t usable = 0;
    std::size_t sampled = 0;
    double lumaSum = 0;
};

UsableCount countUsable(const Image& image) {
    UsableCount out;
    if (image.empty()) return out;
    const FrameRows frame(image);
    const int stepX = std::max(1, image.width() / coarseSide);
    const int stepY = std::max(1, image.height() / coarseSide);
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(image.width()) * 3);
    for (int y = 0; y < image.height(); y += stepY) {
        const std::uint8_t* p = frame.row(y, scratch.data());
        for (int x = 0; x < image.width(); x += stepX, ++out.sampled) {
            const float luma = lumaOf(p + static_cast<std::ptrdiff_t>(x) * 3);
            out.lumaSum += luma;
            if (usableLuma(luma)) ++out.usable;
        }
    }
    return out;
}

bool nearlyBlack(const Image& image) {
    const UsableCount count = countUsable(image);
    return count.sampled > 0 && count.lumaSum / static_cast<double>(count.sampled) < darkFrameMean;
}

} // namespace

std::size_t usablePixels(const Image& image) { return countUsable(image).usable; }

double meanLuma(const Image& image) {
    const UsableCount count = countUsable(image);
    return count.sampled > 0 ? count.lumaSum / static_cast<double>(count.sampled) : 0.0;
}

struct BitmapStore::Entry {
    const Image* image = nullptr;
    int width = 0;
    int height = 0;
    BitmapPyramid pyramid;
};

BitmapStore::BitmapStore() = default;
BitmapStore::~BitmapStore() = default;

namespace {

const BitmapPyramid& bitmapsOf(BitmapStore& store, const Image& image, int width, int height) {
    for (const auto& entry : store.entries)
        if (entry->image == &image && entry->width == width && entry->height == height) return entry->pyramid;
    store.entries.push_back(std::make_unique<BitmapStore::Entry>(BitmapStore::Entry{&image, width, height, bitmapPyramid(image, width, height)}));
    return store.entries.back()->pyramid;
}

} // namespace

struct Registration::Reference {
    int width = 0;
    int height = 0;
    int factor = 1;
    float dark = darkestUsable;
    LogGrey coarse;
};

Registration::Registration(const Image& reference, double reach, BitmapStore* store)
    : reference_(reference), reach_(reach), store_(store) {
    if (store_ == nullptr) {
        ownStore_ = std::make_unique<BitmapStore>();
        store_ = ownStore_.get();
    }
}

Registration::~Registration() = default;

std::optional<BracketMerger::Translation> Registration::alignment(const Image& image) {
    const Measurement measured = measure(image);
    if (!measured.shift || *measured.shift == BracketMerger::Translation{}) return std::nullopt;
    return measured.shift;
}

Registration::Measurement Registration::measure(const Image& image) {
    if (image.empty() || reference_.empty()) return {std::nullopt, "no pixels to compare"};
    const int width = std::min(image.width(), reference_.width());
    const int height = std::min(image.height(), reference_.height());
    if (width < 8 || height < 8) return {std::nullopt, "too small to compare"};
    const int factor = reductionFor(width, height);
    const float dark = nearlyBlack(image) || nearlyBlack(reference_) ? darkestUsableInDarkFrames : darkestUsable;

    // The reduced reference is kept for the next frame of the same size.
    Reference scratchReference;
    const Reference* prepared = prepared_.get();
    if (prepared == nullptr || prepared->width != width || prepared->height != height || prepared->dark != dark) {
        scratchReference = {width, height, factor, dark, reducedGrey(reference_, width, height, factor, dark)};
        if (prepared == nullptr && width == reference_.width() && height == reference_.height()) {
            prepared_ = std::make_unique<Reference>(std::move(scratchReference));
            prepared = prepared_.get();
        } else {
            prepared = &scratchReference;
        }
    }
    const double limit = reach_ * shiftLimit * std::max(reference_.width(), reference_.height());

    // The bitmaps decide whether and roughly where the frame matches; the
    // correlation of fine detail, where it agrees, places it more finely.
    // The reference's bitmaps are kept for the next frame; the frame's only
    // in a store of the caller's (whose frames outlive it; in a chain the
    // frame is the next link's reference).
    const BitmapPyramid& referenceBitmaps = bitmapsOf(*store_, reference_, width, height);
    BitmapPyramid unkept;
    if (ownStore_) unkept = bitmapPyramid(image, width, height);
    const BitmapMatch robust = bitmapMatch(referenceBitmaps, ownStore_ ? unkept : bitmapsOf(*store_, image, width, height), limit);
    if (robust.errors.empty()) return {std::nullopt, robust.failure};

    Match match;
    std::optional<Matcher> matcher;
    if (factor == 1) {
        // The template leaves out a border wide enough for every displacement
        // up to the limit and the parabola's neighbours.
        const int margin = std::min(static_cast<int>(std::ceil(limit)) + 2, std::min(width, height) / 4);
        const LogGrey target = reducedGrey(image, width, height, 1, dark);
        const LogGrey templ = part(prepared->coarse, cv::Rect(margin, margin, width - 2 * margin, height - 2 * margin));
        const cv::Point estimate = bestDisplacement(weightedDetail(templ, detailReach), weightedDetail(target, detailReach), {margin, margin});
        const cv::Point start(std::clamp(estimate.x, 1 - margin, margin - 1), std::clamp(estimate.y, 1 - margin, margin - 1));
        matcher.emplace(templ, target, cv::Point(margin, margin), cv::Point(0, 0), margin, start);
        match = bestMatch(*matcher, start);
    } else {
        // Reduced copies: every displacement up to the limit and a little more.
        const int reach = std::min({static_cast<int>(std::ceil(limit / factor)) + 2, width / factor / 4, height / factor / 4});
        const LogGrey coarseTarget = reducedGrey(image, width, height, factor, dark);
        const cv::Rect inner(reach, reach, prepared->coarse.values.cols - 2 * reach, prepared->coarse.values.rows - 2 * reach);
        const cv::Point coarse =
            bestDisplacement(weightedDetail(part(prepared->coarse, inner), detailReach), weightedDetail(coarseTarget, detailReach), {reach, reach}) * factor;
        const int columns = std::min(windowSide, width);
        const int rows = std::min(windowSide, height);
        const cv::Point corner = bestWindow(prepared->coarse, coarseTarget, factor, columns / factor, rows / factor) * factor;
        const int left = std::clamp(corner.x, 0, width - columns);
        const int top = std::clamp(corner.y, 0, height - rows);
        // The target's window lies where the coarse shift puts the
        // reference's, with room around it for the coarse estimate's error.
        const int margin = 2 * factor + 8;
        const LogGrey templ = greyWindow(reference_, left, top, columns, rows, dark);
        const LogGrey target = greyWindow(image, left + coarse.x - margin, top + coarse.y - margin, columns + 2 * margin, rows + 2 * margin, dark);
        const cv::Point fine = bestDisplacement(weightedDetail(templ, detailReach), weightedDetail(target, detailReach), {margin, margin});
        const cv::Point start(coarse.x + std::clamp(fine.x, 1 - margin, margin - 1), coarse.y + std::clamp(fine.y, 1 - margin, margin - 1));
        matcher.emplace(templ, target, cv::Point(margin - coarse.x, margin - coarse.y), coarse, margin, start);
        match = bestMatch(*matcher, start);
    }
    // The image moves back by its content's displacement. The correlation's
    // answer stands where the bitmaps allow it; where they place the frame
    // clearly elsewhere, theirs stands; otherwise none is trusted.
    // Bitmaps of a reduced copy place the frame to within one of its pixels;
    // the correlation, climbing from there, places it finely.
    cv::Point2d shift;
    const double tolerance = std::max(1.0, static_cast<double>(robust.precision));
    const auto near = [&](cv::Point2d a, cv::Point2d b) { return std::abs(a.x - b.x) <= tolerance && std::abs(a.y - b.y) <= tolerance; };
    if (match.displacement && ((robust.shift && near(-*match.displacement, *robust.shift)) || robust.allows(-*match.displacement))) {
        shift = -*match.displacement;
    } else if (robust.shift) {
        shift = *robust.shift;
        if (robust.precision > 1 && matcher) {
            const cv::Point from(static_cast<int>(std::lround(-shift.x)), static_cast<int>(std::lround(-shift.y)));
            const Match refined = bestMatch(*matcher, from);
            if (refined.displacement && near(-*refined.displacement, shift)) shift = -*refined.displacement;
        }
    } else
        return {std::nullopt, match.displacement || robust.failure == tooFarText ? robust.failure : match.failure};
    const double tx = shift.x;
    const double ty = shift.y;
    if (!std::isfinite(tx) || !std::isfinite(ty)) return {std::nullopt, weakText};
    if (std::abs(tx) > limit || std::abs(ty) > limit) return {std::nullopt, tooFarText};
    if (std::abs(tx) < 0.5 && std::abs(ty) < 0.5) return {BracketMerger::Translation{}, nullptr, tx, ty};
    return {BracketMerger::Translation{static_cast<int>(std::round(tx)), static_cast<int>(std::round(ty))}, nullptr, tx, ty};
}

} // namespace tessary::bracket_detail

namespace tessary {

std::optional<BracketMerger::Translation> BracketMerger::alignment(const Image& image, const Image& reference) {
    return bracket_detail::Registration(reference).alignment(image);
}

namespace bracket_detail {
namespace {

// Each frame's move onto `anchor` before rounding, or none with the reason.
// Frames are taken outward from the anchor in mean brightness and each is
// measured against the placed frame nearest it in brightness, or failing
// that against the next nearest.
struct Chain {
    std::vector<std::optional<cv::Point2d>> moves;
    std::vector<const char*> failures;
};

Chain chain(std::span<const Image> frames, const std::vector<double>& brightness, std::size_t anchor, BitmapStore& bitmaps) {
    Chain out{std::vector<std::optional<cv::Point2d>>(frames.size()), std::vector<const char*>(frames.size(), nullptr)};
    out.moves[anchor] = cv::Point2d();
    const auto distance = [&](std::size_t a, std::size_t b) { return std::abs(brightness[a] - brightness[b]); };
    std::vector<std::size_t> order(frames.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return distance(a, anchor) < distance(b, anchor); });
    std::vector<std::unique_ptr<Registration>> registrations(frames.size());
    std::vector<std::size_t> placed{anchor};
    for (const std::size_t i : order) {
        if (i == anchor) continue;
        std::vector<std::size_t> partners = placed;
        std::stable_sort(partners.begin(), partners.end(), [&](std::size_t a, std::size_t b) { return distance(a, i) < distance(b, i); });
        for (const std::size_t partner : partners) {
            // Two frames within the limit of the first may lie twice as far apart.
            if (!registrations[partner]) registrations[partner] = std::make_unique<Registration>(frames[partner], partner == 0 ? 1.0 : 2.0, &bitmaps);
            const auto measured = registrations[partner]->measure(frames[i]);
            if (!measured.shift) {
                if (out.failures[i] == nullptr) out.failures[i] = measured.failure;
                continue;
            }
            out.moves[i] = *out.moves[partner] + cv::Point2d(measured.x, measured.y);
            out.failures[i] = nullptr;
            placed.push_back(i);
            break;
        }
    }
    return out;
}

} // namespace
} // namespace bracket_detail

// Frames a few stops apart share most of what they show; frames far apart
// share little (the darkest frame's shadows are black where the brightest
// one's window is white), so each frame is measured against its nearest
// exposure and the moves add up along the chain. The chain starts from the
// best-exposed frame, which most frames can be laid on; when the first frame
// cannot be, from the first itself.
std::vector<BracketMerger::FrameAlignment> BracketMerger::align(std::span<const Image> frames) {
    std::vector<FrameAlignment> out(frames.size());
    if (frames.empty()) return out;
    out[0].shift = Translation{};
    if (frames.size() < 2) return out;

    std::vector<double> brightness(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) brightness[i] = bracket_detail::meanLuma(frames[i]);
    bracket_detail::BitmapStore bitmaps;
    bracket_detail::Chain moves = bracket_detail::chain(frames, brightness, bestExposedFrame(frames), bitmaps);
    if (!moves.moves[0]) moves = bracket_detail::chain(frames, brightness, 0, bitmaps);
    const cv::Point2d first = *moves.moves[0];
    const double limit = bracket_detail::shiftLimit * std::max(frames[0].width(), frames[0].height());
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (!moves.moves[i]) {
            out[i].reason = moves.failures[i];
            continue;
        }
        const cv::Point2d move = *moves.moves[i] - first;
        if (std::abs(move.x) > limit || std::abs(move.y) > limit) out[i].reason = bracket_detail::tooFarText;
        else out[i].shift = Translation{static_cast<int>(std::lround(move.x)), static_cast<int>(std::lround(move.y))};
    }
    return out;
}

} // namespace tessary
