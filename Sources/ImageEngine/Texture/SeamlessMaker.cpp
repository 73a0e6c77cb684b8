// Seamless textures by folding the edges over each other along minimum-cost
// cuts.

#include "ImageEngine/Texture/SeamlessMaker.h"

#include "Foundation/Support/System.h"
#include "ImageEngine/Core/ParallelBands.h"
#include "ImageEngine/Core/Plane.h"
#include "ImageEngine/Core/Resampler.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

namespace tessary {

namespace fs = std::filesystem;
using PackingError = ChannelPacker::PackingError;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Large enough never to win a minimum, small enough that adding costs to it
// cannot overflow.
constexpr float kBlocked = FLT_MAX / 4.0f;

constexpr int kBandRows = 32;

// Below 65536 pixels, the area of 256 × 256, the work stays on one thread.
int threadsFor(std::size_t pixels) { return pixels < 65536 ? 1 : activeProcessorCount(); }

// Runs body(row) for rows 0 … rows − 1 in bands over threads.
template <class Body> void forEachRow(int rows, std::size_t pixels, const Body& body) {
    // Rounds up so that a partial last band is kept: 100 rows make 4 bands, the last covering rows
    // 96 to 99. Bands can run at the same time, so a body may write only what belongs to its own
    // row.
    const int bands = (rows + kBandRows - 1) / kBandRows;
    forEachPiece(bands, threadsFor(pixels), [&](int band) {
        const int end = std::min(rows, (band + 1) * kBandRows);
        for (int row = band * kBandRows; row < end; ++row) body(row);
    });
}

// Smoothstep weight of the pixel `d` past its cut.
float blendWeight(int d, int feather) {
    // Maps −feather to 0, the cut itself to 0.5 and +feather to 1. With a feather of 2, one pixel
    // past the cut gives t = 0.75 and a weight of about 0.84. The feather must be at least 1, or
    // this divides by zero.
    float t = static_cast<float>(d + feather) / static_cast<float>(2 * feather);
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// t is the share of `own`. The added 0.5 makes the truncating cast round to nearest.
std::uint8_t blend(std::uint8_t own, std::uint8_t other, float t) {
    return static_cast<std::uint8_t>(static_cast<float>(own) * t + static_cast<float>(other) * (1.0f - t) + 0.5f);
}

// Stage 1: the right band folded over the left along cutX. (width − overlapX) × height.
Bytes mergeLeftRight(std::span<const std::uint8_t> rgba, int width, int height, int overlapX,
                     const std::vector<int>& cutX, int feather) {
    const int ow = width - overlapX;
    // Filling with 255 sets the alpha of the result; the loops below write only the three colour
    // channels, so the source's alpha is not carried over.
    Bytes out(static_cast<std::size_t>(ow) * static_cast<std::size_t>(height) * 4, 255);
    forEachRow(height, out.size() / 4, [&](int i) {
        const std::uint8_t* source = rgba.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(width) * 4;
        std::uint8_t* target = out.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(ow) * 4;
        const int c = cutX[static_cast<std::size_t>(i)];
        for (int j = 0; j < ow; ++j) {
            const std::uint8_t* own = source + static_cast<std::size_t>(j) * 4;
            std::uint8_t* to = target + static_cast<std::size_t>(j) * 4;
            // From c + feather on the blend weight is 1, so copying the own pixel gives the same
            // result without the blend. The test against overlapX keeps ow + j inside the row.
            if (j < overlapX && j < c + feather) {
                // Left of the cut the output shows the right band. Output column 0 then comes from
                // source column ow, the neighbour of column ow − 1, which ends the output row, so
                // the two edges continue each other when tiled.
                const std::uint8_t* other = source + static_cast<std::size_t>(ow + j) * 4;
                const float t = blendWeight(j - c, feather);
                for (int k = 0; k < 3; ++k) to[k] = blend(own[k], other[k], t);
            } else {
                to[0] = own[0];
                to[1] = own[1];
                to[2] = own[2];
            }
        }
    });
    return out;
}

// Stage 2: the bottom band of the merged image folded over its top along cutY.
Bytes mergeTopBottom(const Bytes& merged, int ow, int height, int overlapY, const std::vector<int>& cutY, int feather) {
    const int oh = height - overlapY;
    const std::size_t stride = static_cast<std::size_t>(ow) * 4;
    Bytes out(stride * static_cast<std::size_t>(oh), 255);
    forEachRow(oh, out.size() / 4, [&](int j) {
        const std::uint8_t* own = merged.data() + static_cast<std::size_t>(j) * stride;
        // Row oh + j lies in the bottom band only while j is below overlapY. For larger j the
        // pointer is not read, because the condition below takes the own pixel.
        const std::uint8_t* other = merged.data() + static_cast<std::size_t>(oh + j) * stride;
        std::uint8_t* to = out.data() + static_cast<std::size_t>(j) * stride;
        for (int i = 0; i < ow; ++i) {
            const std::size_t at = static_cast<std::size_t>(i) * 4;
            const int c = cutY[static_cast<std::size_t>(i)];
            if (j < overlapY && j < c + feather) {
                const float t = blendWeight(j - c, feather);
                for (std::size_t k = 0; k < 3; ++k) to[at + k] = blend(own[at + k], other[at + k], t);
            } else {
                to[at] = own[at];
                to[at + 1] = own[at + 1];
                to[at + 2] = own[at + 2];
            }
        }
    });
    return out;
}

// Sums over the three colour channels and leaves alpha out, so transparency has no influence on
// where a cut runs.
float squaredDistance(const std::uint8_t* a, const std::uint8_t* b) {
    float sum = 0.0f;
    for (int k = 0; k < 3; ++k) {
        const float d = static_cast<float>(a[k]) - static_cast<float>(b[k]);
        sum += d * d;
    }
    return sum;
}

// columns[r] is the column the path takes in row r, and total is the summed cost over all its
// rows.
struct Path {
    std::vector<int> columns;
    float total = 0;
};

// Minimum accumulated-cost path from the first row to the last, from a fixed
// start column when given (then it must end within one column of it).
Path solve(std::span<const float> cost, int length, int breadth, std::optional<int> start) {
    const std::size_t b = static_cast<std::size_t>(breadth);
    std::vector<float> acc(cost.size());
    // With a fixed start, the other cells of the first row are blocked, so a path through them
    // cannot beat one from the start column.
    for (int c = 0; c < breadth; ++c)
        acc[static_cast<std::size_t>(c)] = (!start || *start == c) ? cost[static_cast<std::size_t>(c)] : kBlocked;
    for (int r = 1; r < length; ++r) {
        const float* above = acc.data() + static_cast<std::size_t>(r - 1) * b;
        float* row = acc.data() + static_cast<std::size_t>(r) * b;
        const float* costs = cost.data() + static_cast<std::size_t>(r) * b;
        for (int c = 0; c < breadth; ++c) {
            float best = above[c];
            if (c > 0) best = std::min(best, above[c - 1]);
            if (c + 1 < breadth) best = std::min(best, above[c + 1]);
            row[c] = costs[c] + best;
        }
    }
    const float* last = acc.data() + static_cast<std::size_t>(length - 1) * b;
    int from = 0;
    int to = breadth - 1;
    // A path that starts at s must end at s − 1, s or s + 1, clamped to the band, so that its two
    // ends meet when the texture repeats. The straight path down column s qualifies, so an end can
    // be reached from any start.
    if (start) {
        from = std::max(0, *start - 1);
        to = std::min(*start + 1, breadth - 1);
    }
    int end = from;
    for (int c = from + 1; c <= to; ++c)
        if (last[c] < last[end]) end = c;

    Path path;
    path.total = last[end];
    path.columns.resize(static_cast<std::size_t>(length));
    int k = end;
    path.columns[static_cast<std::size_t>(length - 1)] = k;
    // Walks back up through the accumulated costs instead of storing a choice per cell. The strict
    // comparisons keep the path straight on a tie, and prefer the left neighbour when left and
    // right are equal and both cheaper.
    for (int r = length - 1; r > 0; --r) {
        const float* above = acc.data() + static_cast<std::size_t>(r - 1) * b;
        int chosen = k;
        if (k > 0 && above[k - 1] < above[chosen]) chosen = k - 1;
        if (k + 1 < breadth && above[k + 1] < above[chosen]) chosen = k + 1;
        k = chosen;
        path.columns[static_cast<std::size_t>(r - 1)] = k;
    }
    return path;
}

// The band is the requested share of the side, but at most a third and at least 4. A side of 300
// with overlap 0.2 gives min(100, 60) = 60; a side of 12 gives min(4, 2) = 2, raised to 4.
int overlapOf(int side, double overlap) {
    int band = std::min(side / 3, static_cast<int>(side * overlap));
    if (band < 5) band = 4;
    return band;
}

// Pixels of another file at this map's size; none when it cannot be read.
std::optional<Bytes> readAt(const fs::path& url, int width, int height) { return ChannelPacker::loadRGB(url, width, height); }

// Compares the paths as text after making them absolute and removing "." and ".." parts. Links are
// not resolved, so two links to one file count as different.
bool samePath(const fs::path& a, const fs::path& b) {
    std::error_code error;
    const fs::path absoluteA = fs::absolute(a, error).lexically_normal();
    const fs::path absoluteB = fs::absolute(b, error).lexically_normal();
    return absoluteA == absoluteB;
}

} // namespace

std::vector<int> SeamlessMaker::seam(std::span<const float> cost, int length, int breadth, bool cyclic) {
    if (length < 1 || breadth < 1 || cost.size() != static_cast<std::size_t>(length) * static_cast<std::size_t>(breadth))
        throw std::invalid_argument("SeamlessMaker::seam: the cost matrix does not match its size");
    Path free = solve(cost, length, breadth, std::nullopt);
    // The unrestricted path is the cheapest there is, so when its ends already meet within one
    // column no fixed start can improve on it.
    if (!cyclic || std::abs(free.columns.front() - free.columns.back()) <= 1) return std::move(free.columns);

    // Limits the number of full solves in wide bands. A breadth of 60 gives step 5 and the starts
    // 1, 6 … 56, which is 12 solves instead of one per column. The result is the best of the
    // starts tried.
    const int step = breadth < 12 ? 1 : breadth / 12;
    std::optional<Path> kept;
    float best = FLT_MAX;
    for (int s = 1; s < breadth; s += step) {
        Path candidate = solve(cost, length, breadth, s);
        if (candidate.total < best) {
            best = candidate.total;
            kept = std::move(candidate);
        }
    }
    // The unrestricted path is the fallback when no candidate has a total below FLT_MAX.
    return kept ? std::move(kept->columns) : std::move(free.columns);
}

SeamlessMaker::Plan SeamlessMaker::plan(std::span<const std::uint8_t> rgba, int width, int height, double overlap) {
    // The band is at least 4 wide, so a side of 5 is the smallest that leaves an output column or
    // row.
    if (width < 5 || height < 5 ||
        rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        throw std::invalid_argument("SeamlessMaker::plan: needs RGBA pixels of at least 5 × 5");
    Plan result;
    result.width = width;
    result.height = height;
    result.overlapX = overlapOf(width, overlap);
    result.overlapY = overlapOf(height, overlap);
    const int smaller = std::min(result.overlapX, result.overlapY);
    // The blend widens with the narrower band: bands of 60 and 80 give 60 / 24 = 2, and narrow
    // ones keep the 1 that blendWeight needs.
    result.feather = smaller < 24 ? 1 : smaller / 24;

    const int ox = result.overlapX;
    const std::size_t w = static_cast<std::size_t>(width);
    // One matrix row per image row and one column per offset into the band. Each cell holds the
    // difference between the left pixel and the right-band pixel that would replace it, so a cheap
    // path runs where both look alike.
    std::vector<float> leftRight(static_cast<std::size_t>(height) * static_cast<std::size_t>(ox));
    forEachRow(height, leftRight.size(), [&](int i) {
        const std::uint8_t* row = rgba.data() + static_cast<std::size_t>(i) * w * 4;
        for (int j = 0; j < ox; ++j)
            leftRight[static_cast<std::size_t>(i) * static_cast<std::size_t>(ox) + static_cast<std::size_t>(j)] =
                squaredDistance(row + static_cast<std::size_t>(j) * 4, row + static_cast<std::size_t>(width - ox + j) * 4);
    });
    result.cutX = seam(leftRight, height, ox, false);

    const int ow = width - ox;
    // The second cut is planned on the merged image, because apply folds top and bottom only after
    // left and right. Costs from the original pixels would describe columns that the first fold
    // has changed.
    const Bytes merged = mergeLeftRight(rgba, width, height, ox, result.cutX, result.feather);
    const int oy = result.overlapY;
    const std::size_t stride = static_cast<std::size_t>(ow) * 4;
    // This matrix is transposed: the cut runs along the width, so its rows are image columns and
    // its columns are offsets into the top band. Each k writes its own column, which keeps the
    // threads apart.
    std::vector<float> topBottom(static_cast<std::size_t>(ow) * static_cast<std::size_t>(oy));
    forEachRow(oy, topBottom.size(), [&](int k) {
        const std::uint8_t* top = merged.data() + static_cast<std::size_t>(k) * stride;
        const std::uint8_t* bottom = merged.data() + static_cast<std::size_t>(height - oy + k) * stride;
        for (int j = 0; j < ow; ++j)
            topBottom[static_cast<std::size_t>(j) * static_cast<std::size_t>(oy) + static_cast<std::size_t>(k)] =
                squaredDistance(top + static_cast<std::size_t>(j) * 4, bottom + static_cast<std::size_t>(j) * 4);
    });
    // This cut is cyclic because the merged image already wraps from right to left: its first and
    // last columns are neighbours in the tiling, and a jump between the cut's ends would show
    // there.
    result.cutY = seam(topBottom, ow, oy, true);
    return result;
}

// The plan may come from a different map of the same size. Using one plan for several maps folds
// them along the same cuts and keeps them aligned with each other.
PackedTexture SeamlessMaker::apply(const Plan& plan, std::span<const std::uint8_t> rgba) {
    const int ow = plan.outputWidth();
    const int oh = plan.outputHeight();
    if (ow < 1 || oh < 1 || plan.feather < 1 || plan.overlapX < 1 || plan.overlapY < 1 ||
        plan.cutX.size() != static_cast<std::size_t>(plan.height) || plan.cutY.size() != static_cast<std::size_t>(ow) ||
        rgba.size() != static_cast<std::size_t>(plan.width) * static_cast<std::size_t>(plan.height) * 4)
        throw std::invalid_argument("SeamlessMaker::apply: the pixels do not match the plan");
    const Bytes merged = mergeLeftRight(rgba, plan.width, plan.height, plan.overlapX, plan.cutX, plan.feather);
    return PackedTexture(ow, oh, mergeTopBottom(merged, ow, plan.height, plan.overlapY, plan.cutY, plan.feather));
}

PackedTexture SeamlessMaker::resized(const PackedTexture& texture, int width, int height) {
    const int w = texture.width();
    const int h = texture.height();
    // An unchanged size returns the texture as it is, alpha included; the resampling path below
    // writes alpha 255.
    if (w == width && h == height) return texture;
    if (w < 1 || h < 1 || width < 1 || height < 1) throw PackingError::compositionFailed();

    // The margin covers the filter's reach, which widens when reducing, and
    // is chosen so that it scales to a whole number of output pixels: the
    // padded copy then maps onto the output at exactly the tile's scale and
    // the wrap-around lines up.
    const auto margin = [](int from, int to) {
        const double scale = static_cast<double>(to) / from;
        // The reach of 3 pixels grows when reducing: at a quarter of the size it is 3 / 0.25 = 12,
        // plus one makes 13. At half size 7 is raised to the least margin of 8.
        const int least = std::max(8, static_cast<int>(std::ceil(3.0 / std::min(1.0, scale))) + 1);
        int best = least;
        double bestError = 1.0;
        // Tries 64 margins and keeps the one whose scaled length is closest to whole. From 300 to
        // 400 a margin of 8 scales to 10.67, but 9 scales to 12, and the search stops there.
        for (int m = least; m < least + 64; ++m) {
            const double error = std::abs(m * scale - std::round(m * scale));
            if (error < bestError) {
                best = m;
                bestError = error;
                if (error < 1e-9) break;
            }
        }
        return best;
    };
    const int mx = margin(w, width);
    const int my = margin(h, height);
    const int pw = w + 2 * mx;
    const int ph = h + 2 * my;
    Bytes padded(static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph) * 3);
    const std::uint8_t* source = texture.rgba().data();
    forEachRow(ph, padded.size() / 3, [&](int y) {
        // In C++ the remainder of a negative number is negative, so h is added and the remainder
        // taken again. With a margin of 9 and a height of 300, row 0 reads source row 291. This
        // also holds for a margin larger than the tile.
        const int sy = (((y - my) % h) + h) % h;
        const std::uint8_t* row = source + static_cast<std::size_t>(sy) * static_cast<std::size_t>(w) * 4;
        std::uint8_t* out = padded.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(pw) * 3;
        for (int x = 0; x < pw; ++x, out += 3) {
            const std::uint8_t* p = row + static_cast<std::size_t>((((x - mx) % w) + w) % w) * 4;
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
        }
    });

    // The same margins in output pixels. In the example of 300 to 400, the margin of 9 becomes 12,
    // so 318 padded columns map to 424, the same 4 : 3 scale as the tile.
    const int ox = static_cast<int>(std::lround(mx * static_cast<double>(width) / w));
    const int oy = static_cast<int>(std::lround(my * static_cast<double>(height) / h));
    const int bw = width + 2 * ox;
    const int bh = height + 2 * oy;
    Bytes bitmap;
    try {
        bitmap = resampleLanczos3(padded, pw, ph, 3, bw, bh);
    } catch (const std::invalid_argument&) {
        // Turns the resampler's exception into the error type that this function throws elsewhere.
        throw PackingError::compositionFailed();
    }
    Bytes rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    forEachRow(height, rgba.size() / 4, [&](int y) {
        // Skips the scaled margin, so only the centre tile is copied out.
        const int by = oy + y;
        std::uint8_t* out = rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
        const std::uint8_t* row = bitmap.data() + static_cast<std::size_t>(by) * static_cast<std::size_t>(bw) * 3;
        for (int x = 0; x < width; ++x, out += 4) {
            const std::uint8_t* p = row + static_cast<std::size_t>(ox + x) * 3;
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
            out[3] = 255;
        }
    });
    return PackedTexture(width, height, std::move(rgba));
}

void SeamlessMaker::evenOut(std::span<std::uint8_t> rgba, int width, int height) {
    if (width < 1 || height < 1) return;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (rgba.size() != count * 4) throw std::invalid_argument("SeamlessMaker::evenOut: the buffer does not match its size");
    const int smaller = std::min(width, height);
    // The radius decides what counts as lighting: a 1000-pixel side gives 100, so variation much
    // broader than that is removed while finer detail stays.
    const int radius = smaller < 40 ? 4 : smaller / 10;
    // One piece per colour channel. Each writes only its own byte of a pixel, so the three can run
    // together on one buffer, and alpha is left untouched.
    forEachPiece(3, count < 65536 ? 1 : 3, [&](int channel) {
        std::vector<float> plane(count);
        double sum = 0;
        for (std::size_t i = 0; i < count; ++i) {
            plane[i] = static_cast<float>(rgba[i * 4 + static_cast<std::size_t>(channel)]);
            sum += plane[i];
        }
        const float mean = static_cast<float>(sum / static_cast<double>(count));
        // Three box blurs in a row come close to a Gaussian, which avoids the blocky traces of a
        // single box.
        std::vector<float> blurred = Plane::boxBlur(plane, width, height, radius);
        blurred = Plane::boxBlur(blurred, width, height, radius);
        blurred = Plane::boxBlur(blurred, width, height, radius);
        for (std::size_t i = 0; i < count; ++i) {
            // Replaces the local average with the overall one: a value of 120 where the
            // surroundings average 100 and the channel averages 130 becomes 150. The 0.5 rounds,
            // and the clamp keeps the cast in range.
            const float v = std::clamp(plane[i] - blurred[i] + mean + 0.5f, 0.0f, 255.0f);
            rgba[i * 4 + static_cast<std::size_t>(channel)] = static_cast<std::uint8_t>(v);
        }
    });
}

PackedTexture SeamlessMaker::makeSeamless(const fs::path& url, const std::optional<fs::path>& planFrom, bool evenLighting) {
    const auto size = ChannelPacker::pixelSize(url);
    if (!size) throw PackingError::cannotRead(url);
    const int width = size->width;
    const int height = size->height;
    if (width < 32 || height < 32)
        throw PackingError::tooSmall(url, width, height, "making it seamless needs at least 32 on each side");
    auto pixels = ChannelPacker::loadRGB(url, width, height);
    if (!pixels) throw PackingError::cannotRead(url);

    const ChannelPacker packer;
    // Normal maps are skipped because their channels hold directions; shifting them towards an
    // average would change the normals.
    if (evenLighting && !packer.identifyNormal(url)) evenOut(*pixels, width, height);

    std::optional<Plan> seams;
    // When the plan source is this same file, its pixels are already loaded, so it is not decoded
    // a second time.
    if (planFrom && !samePath(*planFrom, url)) {
        // The lead is loaded at this map's size, since apply accepts a plan only for matching
        // dimensions. It is evened like the map itself, so its cuts follow the pixels without the
        // lighting. When it cannot be read, the map plans its own seams below.
        if (auto lead = readAt(*planFrom, width, height)) {
            if (evenLighting && !packer.identifyNormal(*planFrom)) evenOut(*lead, width, height);
            seams = plan(*lead, width, height, standardOverlap);
        }
    }
    if (!seams) seams = plan(*pixels, width, height, standardOverlap);
    // Folding shortens both sides by their overlap, so the tile is scaled back to the size of the
    // input file.
    return resized(apply(*seams, *pixels), width, height);
}

} // namespace tessary
