#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <latch>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Support/SRGB.h"
#include "ImageEngine/Photo/BracketMerger.h"
#include "ImageEngine/Core/Image.h"

using namespace tessary;

namespace {

// ---------------------------------------------------------------------------
// The fusion written the plain way, one whole plane at a time, straight from
// its definition. The engine streams rows and spreads them over threads; its
// bytes must still be exactly these.

struct Plain {
    std::vector<float> values;
    int w = 0;
    int h = 0;
    float at(int x, int y) const { return values[static_cast<std::size_t>(y) * w + x]; }
};

Plain plainReduce(const Plain& in) {
    const int ow = (in.w + 1) / 2;
    const int oh = (in.h + 1) / 2;
    Plain mid{std::vector<float>(static_cast<std::size_t>(ow) * in.h), ow, in.h};
    for (int y = 0; y < in.h; ++y)
        for (int j = 0; j < ow; ++j) {
            const auto x = [&](int i) { return in.at(std::clamp(i, 0, in.w - 1), y); };
            const int c = 2 * j;
            mid.values[static_cast<std::size_t>(y) * ow + j] = (x(c - 2) + 4 * x(c - 1) + 6 * x(c) + 4 * x(c + 1) + x(c + 2)) * 0.0625f;
        }
    Plain out{std::vector<float>(static_cast<std::size_t>(ow) * oh), ow, oh};
    for (int i = 0; i < oh; ++i)
        for (int j = 0; j < ow; ++j) {
            const auto x = [&](int r) { return mid.at(j, std::clamp(r, 0, in.h - 1)); };
            const int c = 2 * i;
            out.values[static_cast<std::size_t>(i) * ow + j] = (x(c - 2) + 4 * x(c - 1) + 6 * x(c) + 4 * x(c + 1) + x(c + 2)) * 0.0625f;
        }
    return out;
}

Plain plainExpand(const Plain& in, int wf, int hf) {
    Plain mid{std::vector<float>(static_cast<std::size_t>(wf) * in.h), wf, in.h};
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < wf; ++x) {
            const int half = x / 2;
            const int right = std::min(half + 1, in.w - 1);
            const int left = std::max(half - 1, 0);
            mid.values[static_cast<std::size_t>(y) * wf + x] =
                x % 2 == 1 ? (in.at(half, y) + in.at(right, y)) * 0.5f : (6 * in.at(half, y) + in.at(left, y) + in.at(right, y)) * 0.125f;
        }
    Plain out{std::vector<float>(static_cast<std::size_t>(wf) * hf), wf, hf};
    for (int y = 0; y < hf; ++y)
        for (int x = 0; x < wf; ++x) {
            const int half = y / 2;
            const int below = std::min(half + 1, in.h - 1);
            const int above = std::max(half - 1, 0);
            out.values[static_cast<std::size_t>(y) * wf + x] =
                y % 2 == 1 ? (mid.at(x, half) + mid.at(x, below)) * 0.5f : (6 * mid.at(x, half) + mid.at(x, above) + mid.at(x, below)) * 0.125f;
        }
    return out;
}

// How much a tap counts in the guided steps for a guide difference d:
// exp(−(d / 0.2)²), tabulated in steps of 1/1024 of |d| and floored at 0.001.
float plainSimilarity(float d) {
    const int i = std::min(static_cast<int>(std::fabs(d) * 1024.0f + 0.5f), 1024);
    const float scaled = static_cast<float>(i) / 1024.0f / 0.2f;
    return std::max(std::exp(-(scaled * scaled)), 0.001f);
}

// reduce's 5 × 5 taps, each also weighted by its guide value's similarity to
// the centre tap's, normalised.
Plain plainGuidedReduce(const Plain& in, const Plain& guide) {
    const float binomial[5] = {1, 4, 6, 4, 1};
    Plain out{std::vector<float>(static_cast<std::size_t>((in.w + 1) / 2) * ((in.h + 1) / 2)), (in.w + 1) / 2, (in.h + 1) / 2};
    for (int i = 0; i < out.h; ++i)
        for (int j = 0; j < out.w; ++j) {
            const float centre = guide.at(2 * j, 2 * i);
            float sum = 0;
            float norm = 0;
            for (int t = 0; t < 5; ++t)
                for (int u = 0; u < 5; ++u) {
                    const int x = std::clamp(2 * j - 2 + u, 0, in.w - 1);
                    const int y = std::clamp(2 * i - 2 + t, 0, in.h - 1);
                    const float w = binomial[t] * binomial[u] * plainSimilarity(guide.at(x, y) - centre);
                    sum += w * in.at(x, y);
                    norm += w;
                }
            out.values[static_cast<std::size_t>(i) * out.w + j] = sum / norm;
        }
    return out;
}

// expand's taps (1 6 1 at even positions, 1 1 at odd ones, both ways), each
// also weighted by the similarity of its coarse guide value to the fine
// pixel's, normalised.
Plain plainGuidedExpand(const Plain& in, const Plain& coarseGuide, const Plain& fineGuide) {
    Plain out{std::vector<float>(fineGuide.values.size()), fineGuide.w, fineGuide.h};
    const auto taps = [](int position, int size) {
        const int half = position / 2;
        if (position % 2 == 1) return std::vector<std::pair<int, float>>{{half, 1.0f}, {std::min(half + 1, size - 1), 1.0f}};
        return std::vector<std::pair<int, float>>{{std::max(half - 1, 0), 1.0f}, {half, 6.0f}, {std::min(half + 1, size - 1), 1.0f}};
    };
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            float sum = 0;
            float norm = 0;
            for (const auto& [row, rowWeight] : taps(y, in.h))
                for (const auto& [column, columnWeight] : taps(x, in.w)) {
                    const float w = rowWeight * columnWeight * plainSimilarity(coarseGuide.at(column, row) - fineGuide.at(x, y));
                    sum += w * in.at(column, row);
                    norm += w;
                }
            out.values[static_cast<std::size_t>(y) * out.w + x] = sum / norm;
        }
    return out;
}

int plainLevels(int w, int h) {
    const int shorter = std::min(w, h);
    return std::clamp(static_cast<int>(std::floor(std::log2(static_cast<double>(shorter)))) - 2, 1, 10);
}

// Frames are 8-bit RGB, all the same size, already moved where they belong.
std::vector<std::uint8_t> plainFuse(const std::vector<Image>& frames) {
    const int w = frames[0].width();
    const int h = frames[0].height();
    const int levels = plainLevels(w, h);
    std::vector<std::pair<int, int>> sizes{{w, h}};
    for (int k = 1; k < levels; ++k) sizes.emplace_back((sizes.back().first + 1) / 2, (sizes.back().second + 1) / 2);
    const auto zero = [&](int k) {
        const auto [lw, lh] = sizes[static_cast<std::size_t>(k)];
        return Plain{std::vector<float>(static_cast<std::size_t>(lw) * lh, 0.0f), lw, lh};
    };
    std::vector<std::vector<Plain>> acc(3);
    for (int k = 0; k < levels; ++k)
        for (auto& channel : acc) channel.push_back(zero(k));
    struct Planes {
        Plain r, g, b, weight;
    };
    const auto planesOf = [&](const Image& frame) {
        const auto bytes = frame.samples<std::uint8_t>();
        Plain r = zero(0), g = zero(0), b = zero(0), m = zero(0), weight = zero(0);
        for (std::size_t i = 0; i < r.values.size(); ++i) {
            r.values[i] = bytes[i * 3] / 255.0f;
            g.values[i] = bytes[i * 3 + 1] / 255.0f;
            b.values[i] = bytes[i * 3 + 2] / 255.0f;
            m.values[i] = (r.values[i] + g.values[i] + b.values[i]) / 3;
        }
        const auto e = [](float x) { return std::exp(-(x - 0.5f) * (x - 0.5f) / 0.08f); };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * w + x;
                const float mv = m.values[i];
                const float s = std::sqrt(((b.values[i] - mv) * (b.values[i] - mv) + (g.values[i] - mv) * (g.values[i] - mv) +
                                           (r.values[i] - mv) * (r.values[i] - mv)) /
                                          3);
                float W = e(b.values[i]) * (e(g.values[i]) * (e(r.values[i]) * (s + 0.02f)));
                const auto mm = [&](int xx, int yy) { return m.at(std::clamp(xx, 0, w - 1), std::clamp(yy, 0, h - 1)); };
                const float lap = mm(x - 1, y) + mm(x + 1, y) + mm(x, y - 1) + mm(x, y + 1) - 4 * mv;
                W = (std::fabs(lap) + 0.01f) * W + 0.000001f;
                weight.values[i] = W;
            }
        return Planes{r, g, b, weight};
    };
    // The weights are normalised per pixel at full size, before their pyramids.
    // The guide is the frames' mean planes averaged; each of its levels is
    // the one above reduced guided by itself.
    Plain total = zero(0);
    std::vector<Plain> guide{zero(0)};
    for (const Image& frame : frames) {
        const Planes planes = planesOf(frame);
        for (std::size_t i = 0; i < total.values.size(); ++i) {
            total.values[i] += planes.weight.values[i];
            guide[0].values[i] += (planes.r.values[i] + planes.g.values[i] + planes.b.values[i]) / 3;
        }
    }
    for (float& v : guide[0].values) v *= 1.0f / static_cast<float>(frames.size());
    for (int k = 1; k < levels; ++k) guide.push_back(plainGuidedReduce(guide.back(), guide.back()));
    for (const Image& frame : frames) {
        Planes planes = planesOf(frame);
        for (std::size_t i = 0; i < total.values.size(); ++i) planes.weight.values[i] /= total.values[i];
        std::vector<Plain> gauss{planes.weight};
        for (int k = 1; k < levels; ++k) gauss.push_back(plainGuidedReduce(gauss.back(), guide[static_cast<std::size_t>(k - 1)]));
        const Plain* channels[3] = {&planes.r, &planes.g, &planes.b};
        for (int c = 0; c < 3; ++c) {
            Plain cur = *channels[c];
            for (int k = 0; k + 1 < levels; ++k) {
                const Plain down = plainReduce(cur);
                const Plain up = plainGuidedExpand(down, guide[static_cast<std::size_t>(k + 1)], guide[static_cast<std::size_t>(k)]);
                auto& a = acc[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)].values;
                for (std::size_t i = 0; i < a.size(); ++i) a[i] += (cur.values[i] - up.values[i]) * gauss[static_cast<std::size_t>(k)].values[i];
                cur = down;
            }
            auto& a = acc[static_cast<std::size_t>(c)][static_cast<std::size_t>(levels - 1)].values;
            for (std::size_t i = 0; i < a.size(); ++i) a[i] += cur.values[i] * gauss[static_cast<std::size_t>(levels - 1)].values[i];
        }
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4, 255);
    for (int c = 0; c < 3; ++c) {
        Plain result;
        for (int k = levels - 1; k >= 0; --k) {
            Plain level = acc[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)];
            if (k < levels - 1) {
                const Plain up = plainGuidedExpand(result, guide[static_cast<std::size_t>(k + 1)], guide[static_cast<std::size_t>(k)]);
                for (std::size_t i = 0; i < level.values.size(); ++i) level.values[i] += up.values[i];
            }
            result = level;
        }
        for (std::size_t i = 0; i < result.values.size(); ++i)
            out[i * 4 + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(std::clamp(result.values[i] * 255 + 0.5f, 0.0f, 255.0f));
    }
    // The engine returns RGB without the fourth byte; compare like with like.
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < out.size(); i += 4) rgb.insert(rgb.end(), out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(i + 3));
    return rgb;
}

// ---------------------------------------------------------------------------
// Fixtures.

std::vector<std::uint8_t> bytesOf(const Image& image) {
    const auto s = image.samples<std::uint8_t>();
    return {s.begin(), s.end()};
}

// Photo-like content: smooth light, hard-edged shapes, fine texture and a few
// clipped areas, varied per seed.
Image photo(int width, int height, std::uint32_t seed, double gain = 1.0) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double fx = 0.02 + 0.05 * unit(random);
    const double fy = 0.03 + 0.05 * unit(random);
    const double phase = 6.28 * unit(random);
    Image image(width, height, 3);
    for (int y = 0; y < height; ++y) {
        auto row = image.row<std::uint8_t>(y);
        for (int x = 0; x < width; ++x) {
            const bool block = ((x * 5 / std::max(1, width)) + (y * 4 / std::max(1, height))) % 3 == 0;
            const double light = 0.45 + 0.3 * std::sin(x * fx + phase) * std::cos(y * fy) + (block ? 0.25 : 0.0);
            for (int c = 0; c < 3; ++c) {
                const double grain = (unit(random) - 0.5) * 0.12;
                const double v = (light * (0.8 + 0.15 * c) + grain) * gain;
                row[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(std::clamp(v * 255.0 + 0.5, 0.0, 255.0));
            }
        }
    }
    return image;
}

// The frame moved by (tx, ty) with its edges extended.
Image moved(const Image& image, int tx, int ty) {
    Image out(image.width(), image.height(), 3);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int sx = std::clamp(x - tx, 0, image.width() - 1);
            const int sy = std::clamp(y - ty, 0, image.height() - 1);
            for (int c = 0; c < 3; ++c)
                out.row<std::uint8_t>(y)[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] =
                    image.row<std::uint8_t>(sy)[static_cast<std::size_t>(sx) * 3 + static_cast<std::size_t>(c)];
        }
    return out;
}

Image fused(const std::vector<Image>& frames, bool align) {
    return BracketMerger().fuse(frames, align);
}

// ---------------------------------------------------------------------------
// Fusion arithmetic.

struct FusionCase {
    int width;
    int height;
    int frames;
};

class FusionMatchesPlainMethod : public ::testing::TestWithParam<FusionCase> {};

TEST_P(FusionMatchesPlainMethod, BitForBit) {
    const FusionCase c = GetParam();
    std::vector<Image> frames;
    const double gains[] = {1.0, 0.45, 1.9, 0.2, 3.0};
    for (int i = 0; i < c.frames; ++i) frames.push_back(photo(c.width, c.height, static_cast<std::uint32_t>(11 + i), gains[i % 5]));
    const Image result = fused(frames, false);
    ASSERT_EQ(result.width(), c.width);
    ASSERT_EQ(result.height(), c.height);
    ASSERT_EQ(result.channels(), 3);
    ASSERT_EQ(result.pixelType(), PixelType::uint8);
    EXPECT_TRUE(bytesOf(result) == plainFuse(frames));
}

// Smallest frames (2 levels), odd sides at every level, one frame, many
// frames, and frames large enough to be split over threads.
INSTANTIATE_TEST_SUITE_P(Sizes, FusionMatchesPlainMethod,
                         ::testing::Values(FusionCase{16, 16, 2}, FusionCase{17, 23, 3}, FusionCase{16, 41, 1}, FusionCase{203, 131, 3},
                                           FusionCase{64, 48, 5}, FusionCase{641, 397, 3}));

TEST(ExposureFusion, SingleFrameFusesToItself) {
    const Image frame = photo(120, 90, 3);
    const auto in = bytesOf(frame);
    const auto out = bytesOf(fused({frame}, false));
    ASSERT_EQ(in.size(), out.size());
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_LE(std::abs(in[i] - out[i]), 1) << "sample " << i;
}

TEST(ExposureFusion, TwoIdenticalFramesGiveTheSameResultAsOne) {
    const Image frame = photo(97, 61, 5);
    EXPECT_TRUE(bytesOf(fused({frame, frame}, false)) == bytesOf(fused({frame}, false)));
}

TEST(ExposureFusion, PyramidLevelCounts) {
    struct Case {
        int w, h, levels;
    };
    for (const Case c : {Case{16, 16, 2}, Case{31, 200, 2}, Case{32, 32, 3}, Case{200, 17, 2}, Case{4000, 6000, 9}, Case{6000, 4000, 9},
                         Case{4095, 8000, 9}, Case{4096, 4096, 10}, Case{9000, 9000, 10}, Case{100000, 100000, 10}})
        EXPECT_EQ(BracketMerger::pyramidLevelCount(c.w, c.h), c.levels) << c.w << " x " << c.h;
}

TEST(ExposureFusion, BlackOrWhiteFrameAddsAlmostNothingWhereAnotherHasDetail) {
    const Image detailed = photo(96, 64, 8);
    for (const std::uint8_t level : {std::uint8_t{0}, std::uint8_t{255}}) {
        Image flat(96, 64, 3);
        std::fill(flat.samples<std::uint8_t>().begin(), flat.samples<std::uint8_t>().end(), level);
        const auto in = bytesOf(detailed);
        const auto out = bytesOf(fused({detailed, flat}, false));
        double error = 0;
        for (std::size_t i = 0; i < in.size(); ++i) error += std::abs(in[i] - out[i]);
        EXPECT_LT(error / static_cast<double>(in.size()), 2.0) << "flat frame at " << int(level);
    }
}

// ---------------------------------------------------------------------------
// What frames may be and what comes out.

TEST(ExposureFusion, OutputIsOpaqueRGBWhateverTheFramesCarry) {
    const Image rgb = photo(40, 30, 21);
    Image rgba(40, 30, 4);
    Image floating(40, 30, 3, PixelType::float32);
    for (std::size_t i = 0; i < 40 * 30; ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
            rgba.samples<std::uint8_t>()[i * 4 + c] = rgb.samples<std::uint8_t>()[i * 3 + c];
            floating.samples<float>()[i * 3 + c] = rgb.samples<std::uint8_t>()[i * 3 + c] / 255.0f;
        }
        rgba.samples<std::uint8_t>()[i * 4 + 3] = static_cast<std::uint8_t>(i % 3 == 0 ? 0 : 128);
    }
    rgba.iccProfile = {1, 2, 3};
    const auto expected = bytesOf(fused({rgb, photo(40, 30, 22)}, false));
    for (const Image* first : {&rgba, &floating}) {
        const Image result = fused({*first, photo(40, 30, 22)}, false);
        EXPECT_EQ(result.channels(), 3);
        EXPECT_TRUE(result.isOpaque());
        EXPECT_TRUE(bytesOf(result) == expected);
    }
    EXPECT_EQ(fused({rgba}, false).iccProfile, rgba.iccProfile);
}

TEST(ExposureFusion, ErrorsAndTheirTexts) {
    struct Case {
        std::vector<Image> frames;
        BracketMerger::MergeError::Code code;
        std::string text;
    };
    std::vector<Case> cases;
    cases.push_back({{}, BracketMerger::MergeError::Code::noImages, "No photos to merge."});
    cases.push_back({{Image(15, 200, 3)}, BracketMerger::MergeError::Code::tooSmall, "The photos are too small to merge."});
    cases.push_back({{Image(200, 15, 3), Image(300, 300, 3)}, BracketMerger::MergeError::Code::tooSmall, "The photos are too small to merge."});
    cases.push_back({{Image()}, BracketMerger::MergeError::Code::tooSmall, "The photos are too small to merge."});
    cases.push_back({{Image::uninitialized(6000, 4000, 3), Image::uninitialized(6000, 3999, 3)}, BracketMerger::MergeError::Code::sizeMismatch,
                     "The bracketed photos aren't all the same size."});
    cases.push_back({{Image(64, 48, 3), Image(64, 48, 3), Image(48, 64, 3)}, BracketMerger::MergeError::Code::sizeMismatch,
                     "The bracketed photos aren't all the same size."});
    for (const Case& c : cases) {
        try {
            (void)BracketMerger().fuse(c.frames, true);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const BracketMerger::MergeError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(std::string(error.what()), c.text);
        }
    }
    EXPECT_EQ(std::string(BracketMerger::MergeError(BracketMerger::MergeError::Code::renderFailed).what()), "Could not render the merged photo.");
}

// ---------------------------------------------------------------------------
// Alignment inside the fusion.

TEST(ExposureFusion, AlignmentMovesLaterFramesOntoTheFirst) {
    const Image base = photo(160, 120, 31);
    const Image shifted = moved(photo(160, 120, 31, 1.4), 3, 0);
    const Image brighter = photo(160, 120, 31, 1.4);

    // Off: the frames are blended as they are, misaligned.
    EXPECT_TRUE(bytesOf(fused({base, shifted}, false)) == plainFuse({base, shifted}));
    // On: the second frame is moved back by 3 pixels before blending.
    EXPECT_TRUE(bytesOf(fused({base, shifted}, true)) == plainFuse({base, moved(shifted, -3, 0)}));
    // The first frame is the one the others move onto; it never moves.
    EXPECT_TRUE(bytesOf(fused({shifted, brighter}, true)) == plainFuse({shifted, moved(brighter, 3, 0)}));
    // Frames already in place are left alone.
    EXPECT_TRUE(bytesOf(fused({base, brighter}, true)) == plainFuse({base, brighter}));
}

TEST(ExposureFusion, FrameWithoutMeasurableShiftIsBlendedUnmoved) {
    const Image base = photo(80, 60, 41);
    Image flat(80, 60, 3);
    std::fill(flat.samples<std::uint8_t>().begin(), flat.samples<std::uint8_t>().end(), std::uint8_t{128});
    EXPECT_TRUE(bytesOf(fused({base, flat}, true)) == plainFuse({base, flat}));
}

// ---------------------------------------------------------------------------
// Quality: a bracket made from one high-range scene at −2, 0 and +2 EV.

std::uint8_t encodeSRGB(double linear) {
    linear = std::clamp(linear, 0.0, 1.0);
    return static_cast<std::uint8_t>(std::lround(tessary::srgb::toEncoded(linear) * 255.0));
}

// Soft-edged rectangle: 1 inside, 0 outside, over a few pixels between.
double inside(double x, double y, double left, double top, double right, double bottom) {
    const auto edge = [](double d) { return std::clamp(0.5 + d / 6.0, 0.0, 1.0); };
    return edge(x - left) * edge(right - x) * edge(y - top) * edge(bottom - y);
}

// Linear radiance of a room, about 13 stops from end to end: textured walls,
// a window far brighter than they are, and a deep shadow.
double radiance(int x, int y, int c, int width, int height) {
    const double u = static_cast<double>(x) / width;
    const double v = static_cast<double>(y) / height;
    const double texture = 1.0 + 0.3 * std::sin(x * 0.21) * std::cos(y * 0.17) + 0.15 * std::sin((x + 2 * y) * 0.05);
    const double tint = 1.0 + 0.08 * (c - 1);
    const double window = inside(x, y, 0.55 * width, 0.12 * height, 0.9 * width, 0.6 * height);
    const double shadow = inside(x, y, -10, 0.6 * height, 0.3 * width, height + 10);
    const double wall = 0.05 + 0.3 * v * (1.0 - u) + 0.05 * u;
    const double sky = 1.5 + 1.2 * u + 0.3 * std::sin(y * 0.13);
    const double dark = 0.0003 + 0.0003 * u;
    return (wall * (1.0 - window - shadow) + sky * window + dark * shadow) * tint * texture;
}

Image exposure(int width, int height, double stops) {
    Image image(width, height, 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                image.row<std::uint8_t>(y)[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] =
                    encodeSRGB(radiance(x, y, c, width, height) * std::exp2(stops));
    return image;
}

std::size_t clippedPixels(const Image& image) {
    const auto s = image.samples<std::uint8_t>();
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); i += 3)
        if (std::max({s[i], s[i + 1], s[i + 2]}) == 255 || std::min({s[i], s[i + 1], s[i + 2]}) == 0) ++count;
    return count;
}

TEST(ExposureFusion, BracketKeepsHighlightsAndShadowsAndStaysCloseToTheMiddleExposure) {
    const int width = 320;
    const int height = 240;
    const std::vector<Image> bracket = {exposure(width, height, -2), exposure(width, height, 0), exposure(width, height, 2)};
    const Image result = fused(bracket, true);

    const std::size_t fusedClipped = clippedPixels(result);
    std::size_t leastClipped = SIZE_MAX;
    for (const Image& frame : bracket) {
        EXPECT_LT(fusedClipped, clippedPixels(frame));
        leastClipped = std::min(leastClipped, clippedPixels(frame));
    }
    // What is left clips only in thin halos along the window and shadow edges.
    EXPECT_LT(fusedClipped, leastClipped / 2);

    // Mean absolute difference from the 0 EV frame, in 8-bit steps, over the
    // pixels that frame renders unclipped: about 18, as the fusion lifts the
    // dim walls and calms the bright ones; the −2 and +2 EV frames are off by
    // about 45 and 78.
    const auto middle = bracket[1].samples<std::uint8_t>();
    const auto meanError = [&](const Image& image) {
        const auto s = image.samples<std::uint8_t>();
        double error = 0;
        std::size_t counted = 0;
        for (std::size_t i = 0; i < s.size(); i += 3) {
            if (std::max({middle[i], middle[i + 1], middle[i + 2]}) == 255 || std::min({middle[i], middle[i + 1], middle[i + 2]}) == 0) continue;
            for (std::size_t c = 0; c < 3; ++c) error += std::abs(s[i + c] - middle[i + c]);
            counted += 3;
        }
        EXPECT_GT(counted, s.size() / 2);
        return error / static_cast<double>(counted);
    };
    const double fusedError = meanError(result);
    EXPECT_LT(fusedError, 20.0);
    EXPECT_LT(fusedError, meanError(bracket[0]) / 2);
    EXPECT_LT(fusedError, meanError(bracket[2]) / 2);
}

// An exterior: a bright, flat, grey sky over a dark band of coloured,
// finely textured foliage. The sky is best exposed in the darkest frame and
// clips in the others; the foliage is best in the brightest. Textured pixels
// weigh far more than flat ones, so were each level divided by its own
// blurred weight sum, the foliage's frame would take over the sky beside the
// edge and paint a wide glow into it. With the weights normalised per pixel
// first, a plain pyramid still eases from one frame to the other at the
// coarse levels near the edge: the bright frame is the dark one plus an
// offset on both sides of the edge, and its coarsest levels carry that offset
// a level's span into the sky (a step of about 31 levels; hard masks give
// about 32, enfuse blending with these same weights about 31, enfuse with its
// own weights about 20). A pyramid guided by the frames' means keeps each
// side's low frequencies on its side.
struct Exterior {
    static constexpr int width = 512;
    static constexpr int height = 512;
    static constexpr int edge = 300; // first row of foliage

    static Image exposure(double stops) {
        Image image(width, height, 3);
        const double tint[3] = {0.3, 1.0, 0.44};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double foliage = 0.03 * (1.0 + 0.9 * std::sin(x * 1.3) * std::cos(y * 1.04) + 0.45 * std::sin((x - y) * 0.39));
                for (int c = 0; c < 3; ++c) {
                    const double radiance = y < edge ? 1.5 : foliage * tint[c];
                    image.row<std::uint8_t>(y)[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] = encodeSRGB(radiance * std::exp2(stops));
                }
            }
        return image;
    }

    // Mean luminance of a row, in 8-bit levels.
    static double rowLuminance(const Image& image, int y) {
        double sum = 0;
        const auto row = image.row<std::uint8_t>(y);
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = row.data() + static_cast<std::size_t>(x) * 3;
            sum += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
        }
        return sum / width;
    }

    // Largest minus smallest row luminance over the sky's `reach` rows above
    // the edge (the two rows touching it left out).
    static double skyStep(const Image& image, int reach) {
        double lowest = 1e9;
        double highest = -1e9;
        for (int y = edge - reach; y < edge - 2; ++y) {
            lowest = std::min(lowest, rowLuminance(image, y));
            highest = std::max(highest, rowLuminance(image, y));
        }
        return highest - lowest;
    }
};

TEST(ExposureFusion, SkyBesideADarkTexturedEdgeGetsNoWideGlow) {
    const std::vector<Image> bracket = {Exterior::exposure(-2), Exterior::exposure(0), Exterior::exposure(2)};
    double framesStep = 0;
    double darkestSky = 255;
    double brightestSky = 0;
    for (const Image& frame : bracket) {
        framesStep = std::max(framesStep, Exterior::skyStep(frame, 130));
        darkestSky = std::min(darkestSky, Exterior::rowLuminance(frame, 0));
        brightestSky = std::max(brightestSky, Exterior::rowLuminance(frame, 0));
    }
    ASSERT_EQ(framesStep, 0.0); // the frames' sky is flat
    const Image result = fused(bracket, false);

    // Beside the edge the sky brightens by well under half the spread of the
    // frames' skies (about a third; the foliage's frame taking over the sky
    // would be about three quarters, 65 levels here).
    EXPECT_LT(Exterior::skyStep(result, 130), 0.4 * (brightestSky - darkestSky));
    // Beyond 130 pixels it is the open sky's level.
    const double openSky = Exterior::rowLuminance(result, 0);
    for (int y = 0; y <= Exterior::edge - 130; ++y) ASSERT_NEAR(Exterior::rowLuminance(result, y), openSky, 2.0) << "row " << y;
}

// Beside the edge the sky stays as flat as enfuse's own fusion keeps it
// (20.4 levels over the same rows), while the foliage keeps the brightness
// its best-exposed frame gives it (about 72 levels on average when the
// weights' pyramid and the blend ignored the edge; darker when a deeper
// pyramid mixes the dark frame's low frequencies into it).
TEST(ExposureFusion, SkyBesideADarkEdgeStaysFlatWithoutDarkeningTheFoliage) {
    const std::vector<Image> bracket = {Exterior::exposure(-2), Exterior::exposure(0), Exterior::exposure(2)};
    const Image result = fused(bracket, false);
    EXPECT_LT(Exterior::skyStep(result, 130), 20.0);
    double foliage = 0;
    for (int y = Exterior::edge; y < Exterior::height; ++y) foliage += Exterior::rowLuminance(result, y);
    foliage /= Exterior::height - Exterior::edge;
    EXPECT_GT(foliage, 71.0);
}

// A narrow dark object, a cypress against a flat sky (the same sky and
// foliage as above, the tree from row 100 down): its column is too narrow to
// survive the plain reduce of the guide a few levels down, so those levels'
// guided steps could no longer tell tree from sky, spread the tree's
// bright-frame share into the sky beside it and left a glow hugging the tree
// (33.1 levels for a 24-pixel tree, 21.0 for a 16-pixel one, where enfuse
// keeps 7.3 and 5.0). The sky step is taken across the columns 3 to 120
// pixels from the tree on both sides, each column's mean over rows 150 to
// 449; the tree must keep the brightness its best-exposed frame gives it.
struct Cypress {
    static constexpr int side = 512;
    static constexpr int centre = 256;

    static Image exposure(double stops, int halfWidth) {
        Image image(side, side, 3);
        const double tint[3] = {0.3, 1.0, 0.44};
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const bool tree = y >= 100 && std::abs(x - centre) < halfWidth;
                const double foliage = 0.03 * (1.0 + 0.9 * std::sin(x * 1.3) * std::cos(y * 1.04) + 0.45 * std::sin((x - y) * 0.39));
                for (int c = 0; c < 3; ++c) {
                    const double radiance = tree ? foliage * tint[c] : 1.5;
                    image.row<std::uint8_t>(y)[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] = encodeSRGB(radiance * std::exp2(stops));
                }
            }
        return image;
    }

    // Mean luminance of column x over rows 150 to 449, in 8-bit levels.
    static double columnLuminance(const Image& image, int x) {
        double sum = 0;
        for (int y = 150; y < 450; ++y) {
            const std::uint8_t* p = image.row<std::uint8_t>(y).data() + static_cast<std::size_t>(x) * 3;
            sum += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
        }
        return sum / 300;
    }

    static double skyStep(const Image& image, int halfWidth) {
        double lowest = 1e9;
        double highest = -1e9;
        for (int d = 3; d < 120; ++d)
            for (const int x : {centre + halfWidth - 1 + d, centre - halfWidth + 1 - d}) {
                lowest = std::min(lowest, columnLuminance(image, x));
                highest = std::max(highest, columnLuminance(image, x));
            }
        return highest - lowest;
    }

    static double treeLuminance(const Image& image, int halfWidth) {
        double sum = 0;
        for (int x = centre - halfWidth + 1; x < centre + halfWidth; ++x) sum += columnLuminance(image, x);
        return sum / (2 * halfWidth - 1);
    }
};

class SkyBesideANarrowDarkObject : public ::testing::TestWithParam<int> {};

TEST_P(SkyBesideANarrowDarkObject, StaysAsFlatAsEnfuseKeepsIt) {
    const int halfWidth = GetParam();
    const std::vector<Image> bracket = {Cypress::exposure(-2, halfWidth), Cypress::exposure(0, halfWidth), Cypress::exposure(2, halfWidth)};
    const Image result = fused(bracket, false);
    EXPECT_LT(Cypress::skyStep(result, halfWidth), 5.0);
    EXPECT_GT(Cypress::treeLuminance(result, halfWidth), 0.8 * Cypress::treeLuminance(bracket[2], halfWidth));
}

// Trees 16, 24 and 80 pixels wide.
INSTANTIATE_TEST_SUITE_P(Widths, SkyBesideANarrowDarkObject, ::testing::Values(8, 12, 40));

// A bright window with soft edges (a 40-pixel ramp) in a flat wall: the
// middle frame renders the ramp's first part well and clips in the rest,
// where the darkest frame takes over. Where the frames hand over inside the
// ramp, the result must keep rising: a blend that cannot spread the hand-over
// there leaves a dark rim inside the window's edge.
TEST(ExposureFusion, SoftWindowEdgeRisesWithoutARim) {
    constexpr int width = 512;
    constexpr int height = 384;
    const auto soft = [](double d) { return std::clamp(0.5 + d / 40.0, 0.0, 1.0); };
    const auto frame = [&](double stops) {
        Image image(width, height, 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double window = soft(x - 256.0) * soft(480.0 - x) * soft(y - 96.0) * soft(288.0 - y);
                const double radiance = 0.09 * (1.0 - window) + 2.3 * window;
                for (int c = 0; c < 3; ++c)
                    image.row<std::uint8_t>(y)[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] = encodeSRGB(radiance * std::exp2(stops));
            }
        return image;
    };
    const Image result = fused({frame(-2), frame(0), frame(2)}, false);
    const auto green = [&](int x, int y) { return static_cast<int>(result.row<std::uint8_t>(y)[static_cast<std::size_t>(x) * 3 + 1]); };
    // Into the window across its left edge (row 192) and its top edge (column 368).
    for (int x = 236; x < 300; ++x) EXPECT_GE(green(x + 1, 192) + 1, green(x, 192)) << "column " << x;
    for (int y = 76; y < 140; ++y) EXPECT_GE(green(368, y + 1) + 1, green(368, y)) << "row " << y;
}

// ---------------------------------------------------------------------------
// reduce and expand.

std::vector<float> randomPlane(int w, int h, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> plane(static_cast<std::size_t>(w) * h);
    for (float& v : plane) v = unit(random);
    return plane;
}

TEST(PyramidSteps, ReduceHalvesWithTheBinomialKernel) {
    // Columns 0 1 2 3 4 in every row, rows scaled 1, 10, 100.
    const std::vector<float> plane = {0, 1, 2, 3, 4, 0, 10, 20, 30, 40, 0, 100, 200, 300, 400};
    const auto out = BracketMerger::reduce(plane, 5, 3);
    ASSERT_EQ(out.size(), 6u);
    // The kernel over columns 0 0 0 1 2 gives 0.375, over 0 1 2 3 4 2, over
    // 2 3 4 4 4 3.625; over rows 1 1 1 10 100 9.4375, over 1 10 100 100 100 71.3125.
    const float column[3] = {0.375f, 2.0f, 3.625f};
    const float rows[2] = {9.4375f, 71.3125f};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(i * 3 + j)], column[j] * rows[i]) << i << "," << j;
}

TEST(PyramidSteps, ReduceAndExpandKeepAConstantPlaneConstant) {
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {5, 3}, {16, 9}, {33, 2}, {2, 33}}) {
        const std::vector<float> plane(static_cast<std::size_t>(w) * h, 0.37f);
        const auto down = BracketMerger::reduce(plane, w, h);
        EXPECT_EQ(down.size(), static_cast<std::size_t>((w + 1) / 2) * ((h + 1) / 2));
        for (float v : down) EXPECT_NEAR(v, 0.37f, 1e-6f);
        const auto up = BracketMerger::expand(down, (w + 1) / 2, (h + 1) / 2, w, h);
        EXPECT_EQ(up.size(), plane.size());
        for (float v : up) EXPECT_NEAR(v, 0.37f, 1e-6f);
    }
}

TEST(PyramidSteps, MatchThePlainTwoPassMethodBitForBit) {
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {1, 7}, {7, 1}, {2, 2}, {3, 5}, {6, 4}, {37, 29}, {600, 450}}) {
        const auto plane = randomPlane(w, h, static_cast<std::uint32_t>(w * 1000 + h));
        const Plain plain{plane, w, h};
        const Plain down = plainReduce(plain);
        EXPECT_TRUE(BracketMerger::reduce(plane, w, h) == down.values) << w << " x " << h;
        // To the size it came from, and to one pixel less where that is possible.
        for (const auto& [tw, th] : std::vector<std::pair<int, int>>{{w, h}, {std::max(1, 2 * down.w - 1), std::max(1, 2 * down.h - 1)}, {2 * down.w, 2 * down.h}})
            EXPECT_TRUE(BracketMerger::expand(down.values, down.w, down.h, tw, th) == plainExpand(down, tw, th).values)
                << w << " x " << h << " to " << tw << " x " << th;
    }
}

TEST(PyramidSteps, RejectPlanesThatDoNotMatchTheirSides) {
    const std::vector<float> plane(12, 0.5f);
    EXPECT_THROW(BracketMerger::reduce(plane, 5, 3), std::invalid_argument);
    EXPECT_THROW(BracketMerger::reduce(plane, 0, 12), std::invalid_argument);
    EXPECT_THROW(BracketMerger::expand(plane, 4, 3, 9, 6), std::invalid_argument);
    EXPECT_THROW(BracketMerger::expand(plane, 4, 3, 8, 0), std::invalid_argument);
    EXPECT_NO_THROW(BracketMerger::expand(plane, 4, 3, 8, 6));
}

// ---------------------------------------------------------------------------
// The merge gate.

TEST(MergeGate, ReturnsTheBodysValueAndPassesItsErrorOn) {
    EXPECT_EQ(MergeGate::shared().run([] { return 42; }), 42);
    EXPECT_EQ(&MergeGate::shared(), &MergeGate::shared());
    EXPECT_THROW(MergeGate::shared().run([]() -> int { throw BracketMerger::MergeError(BracketMerger::MergeError::Code::tooSmall); }),
                 BracketMerger::MergeError);
    // The gate is free again after an error.
    std::thread other([] { EXPECT_EQ(MergeGate::shared().run([] { return std::string("next"); }), "next"); });
    other.join();
}

TEST(MergeGate, RunsOneBodyAtATime) {
    constexpr int callers = 6;
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    std::atomic<int> finished{0};
    std::latch start(callers);
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t)
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int round = 0; round < 20; ++round) {
                MergeGate::shared().run([&] {
                    const int now = inside.fetch_add(1) + 1;
                    int seen = mostInside.load();
                    while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
                    }
                    // Enough work that an unguarded body would overlap another.
                    (void)fused({photo(16, 16, static_cast<std::uint32_t>(round))}, false);
                    inside.fetch_sub(1);
                });
            }
            finished.fetch_add(1);
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(finished.load(), callers);
    EXPECT_EQ(mostInside.load(), 1);
}

TEST(MergeGate, OtherWorkGoesOnWhileAMergeHoldsTheGate) {
    // The body waits for work done on another thread; were that work held up
    // by the gate, this would never finish.
    const Image a = photo(160, 120, 51);
    const int value = MergeGate::shared().run([&] {
        std::optional<BracketMerger::Translation> shift;
        std::thread worker([&] { shift = BracketMerger::alignment(moved(a, 2, 0), a); });
        worker.join();
        return shift ? shift->tx : 0;
    });
    EXPECT_EQ(value, -2);
}

} // namespace
