/*
 * Tests turning an image into a repeating tile by folding its right and bottom bands over the
 * opposite edges along the cheapest cuts. The steps are checked in the order they build on each
 * other: plan sizes the bands and finds the cuts, seam is the path search, apply folds and blends,
 * and resized brings the result back to a wanted size. makeSeamless is then run on files, and one
 * test rebuilds its result from the separate steps. Most inputs are made so that the right answer
 * is known beforehand, such as uniform maps or bands that match along a single path.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ImageEngine/Texture/SeamlessMaker.h"
#include "ImageEngineTests/MaterialTestImages.h"
#include "TestSupport/TemporaryDirectory.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <vector>

using namespace tessary;
using tessary::testing::TemporaryDirectory;
using tessary::testing::pixelAt;
namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;
using PackingError = ChannelPacker::PackingError;

namespace {

// An opaque image of one colour. Folding, blending and resizing it must give the same colour back,
// so results can be compared exactly.
Bytes uniform(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Bytes rgba;
    rgba.reserve(static_cast<std::size_t>(width * height * 4));
    for (int i = 0; i < width * height; ++i) rgba.insert(rgba.end(), {r, g, b, 255});
    return rgba;
}

// Cost of a path through a row-by-row cost matrix.
float pathCost(const std::vector<float>& cost, int breadth, const std::vector<int>& path) {
    // The path holds one column per row, and its length sets how many rows are summed.
    float total = 0;
    for (std::size_t r = 0; r < path.size(); ++r) total += cost[r * static_cast<std::size_t>(breadth) + static_cast<std::size_t>(path[r])];
    return total;
}

bool movesAtMostOneColumnPerRow(const std::vector<int>& path) {
    // Starts at the second row, so a path with fewer than two entries passes.
    for (std::size_t r = 1; r < path.size(); ++r)
        if (std::abs(path[r] - path[r - 1]) > 1) return false;
    return true;
}

// The cheapest path from column `start` in the first row to column `end` in
// the last, by brute dynamic programming.
float cheapestBetween(const std::vector<float>& cost, int length, int breadth, int start, int end) {
    // best holds the cheapest cost of reaching each column of the current row. FLT_MAX marks a
    // column not yet reachable: only the start is open in row 0, and the reachable range widens by
    // one column per side with every row.
    std::vector<float> best(static_cast<std::size_t>(breadth), FLT_MAX);
    best[static_cast<std::size_t>(start)] = cost[static_cast<std::size_t>(start)];
    for (int r = 1; r < length; ++r) {
        std::vector<float> next(static_cast<std::size_t>(breadth), FLT_MAX);
        // Each cell is entered from the three columns around it in the row above, clipped at the
        // edges, which is the same one-step rule a seam must follow.
        for (int c = 0; c < breadth; ++c)
            for (int from = std::max(0, c - 1); from <= std::min(breadth - 1, c + 1); ++from)
                if (best[static_cast<std::size_t>(from)] < FLT_MAX)
                    next[static_cast<std::size_t>(c)] = std::min(next[static_cast<std::size_t>(c)],
                                                                 best[static_cast<std::size_t>(from)] + cost[static_cast<std::size_t>(r * breadth + c)]);
        best = std::move(next);
    }
    // Remains FLT_MAX when the end lies more than length − 1 columns from the start, so such a
    // pair never wins a minimum.
    return best[static_cast<std::size_t>(end)];
}

} // namespace

// A band is 14 % of the side rounded down, but at least 4; the feather is the narrower band
// divided by 24, but at least 1. For 600, 84 / 24 = 3.5 gives a feather of 3.
TEST(SeamlessPlanTest, BandsAndFeatherFollowTheSize) {
    struct Case {
        int width;
        int height;
        int overlapX;
        int overlapY;
        int feather;
    };
    const std::vector<Case> cases = {
        {32, 32, 4, 4, 1},          // 32 × 0.14 = 4.48
        {1024, 1024, 143, 143, 5},  // 143 / 24
        {20, 40, 4, 5, 1},          // 2.8 → 2, raised to 4; 5.6 → 5 stays
        {100, 60, 14, 8, 1},
        {600, 600, 84, 84, 3},
        {5, 5, 4, 4, 1},            // the smallest fold
        {2384, 2384, 333, 333, 13}, // the working size of a 2048 material
    };
    for (const Case& c : cases) {
        const auto plan = SeamlessMaker::plan(uniform(c.width, c.height, 90, 60, 30), c.width, c.height, 0.14);
        EXPECT_EQ(plan.overlapX, c.overlapX) << c.width << "x" << c.height;
        EXPECT_EQ(plan.overlapY, c.overlapY) << c.width << "x" << c.height;
        EXPECT_EQ(plan.feather, c.feather) << c.width << "x" << c.height;
        EXPECT_EQ(plan.outputWidth(), c.width - c.overlapX);
        EXPECT_EQ(plan.outputHeight(), c.height - c.overlapY);
        // A uniform map costs nothing anywhere: every cut runs along 0.
        EXPECT_EQ(plan.cutX, std::vector<int>(static_cast<std::size_t>(c.height), 0));
        // cutX has one entry per source row, but cutY one per output column, because the
        // left–right fold has already removed overlapX columns by then.
        EXPECT_EQ(plan.cutY, std::vector<int>(static_cast<std::size_t>(c.width - c.overlapX), 0));
        const PackedTexture out = SeamlessMaker::apply(plan, uniform(c.width, c.height, 90, 60, 30));
        EXPECT_EQ(out, PackedTexture(plan.outputWidth(), plan.outputHeight(), uniform(plan.outputWidth(), plan.outputHeight(), 90, 60, 30)));
    }
    // A width of 4 would be used up entirely by the minimum band of 4, so 5 is the smallest side
    // accepted. The second call passes a buffer of 256 bytes where 8 by 9 pixels need 288.
    EXPECT_THROW((void)SeamlessMaker::plan(uniform(4, 40, 1, 1, 1), 4, 40, 0.14), std::invalid_argument);
    EXPECT_THROW((void)SeamlessMaker::plan(uniform(8, 8, 1, 1, 1), 8, 9, 0.14), std::invalid_argument);
}

TEST(SeamlessPlanTest, LeftRightCutFollowsTheOnlyMatchingColumns) {
    // The right band is the left band shifted by half the byte range, except
    // along a known wandering path where the two match exactly.
    const int width = 100;
    const int height = 80;
    const int band = 14; // 100 × 0.14
    tessary::testing::Noise noise(7);
    Bytes rgba(static_cast<std::size_t>(width * height * 4), 255);
    // Every fourth byte is alpha and stays at 255; only the colour channels get noise.
    for (std::size_t i = 0; i < rgba.size(); ++i)
        if (i % 4 != 3) rgba[i] = static_cast<std::uint8_t>(noise.below(256));
    std::vector<int> known(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        // Within each 14 rows the path climbs from 3 to 10 and returns. It never moves more than
        // one column per row, also where the pattern repeats, so it is a path the search is
        // allowed to take.
        const int phase = y % 14;
        known[static_cast<std::size_t>(y)] = 3 + (phase < 7 ? phase : 14 - phase); // 3 … 10 … 3, one step a row
        for (int j = 0; j < band; ++j)
            for (int k = 0; k < 3; ++k) {
                const std::size_t left = static_cast<std::size_t>((y * width + j) * 4 + k);
                const std::size_t right = static_cast<std::size_t>((y * width + width - band + j) * 4 + k);
                // Adding 128 wraps within a byte, 200 becoming 72, so each channel off the path
                // differs by exactly 128. The known path is then the only one without cost, which
                // allows the exact comparison below. The bands start 86 columns apart, so writing
                // the right one leaves the left intact.
                rgba[right] = j == known[static_cast<std::size_t>(y)] ? rgba[left] : static_cast<std::uint8_t>(rgba[left] + 128);
            }
    }
    const auto plan = SeamlessMaker::plan(rgba, width, height, 0.14);
    ASSERT_EQ(plan.overlapX, band);
    EXPECT_EQ(plan.cutX, known);
    // The top–bottom cut closes on itself across the left–right wrap.
    ASSERT_EQ(plan.cutY.size(), static_cast<std::size_t>(width - band));
    // The output repeats sideways, so the cut's last column meets its first; a larger step there
    // would show as a break at the tile border.
    EXPECT_LE(std::abs(plan.cutY.front() - plan.cutY.back()), 1);
    EXPECT_TRUE(movesAtMostOneColumnPerRow(plan.cutY));
}

TEST(SeamlessSeamTest, OpenAndCyclicSeams) {
    // Free diagonal from column 0 to 11 costs nothing but does not close;
    // column 7 is cheap; everything else is dear.
    const int length = 24;
    const int breadth = 12;
    std::vector<float> cost(static_cast<std::size_t>(length * breadth), 9.0f);
    std::vector<int> diagonal;
    for (int r = 0; r < length; ++r) {
        cost[static_cast<std::size_t>(r * breadth + 7)] = 1.0f;
        // Written after column 7 so that the diagonal wins where they cross, in rows 14 and 15.
        // Staying on column 7 therefore costs 24 − 2 = 22, the bound used further down.
        cost[static_cast<std::size_t>(r * breadth + r / 2)] = 0.0f;
        diagonal.push_back(r / 2);
    }
    // An open seam may end anywhere, so it takes the free diagonal from column 0 to column 11.
    EXPECT_EQ(SeamlessMaker::seam(cost, length, breadth, false), diagonal);

    const auto cyclic = SeamlessMaker::seam(cost, length, breadth, true);
    ASSERT_EQ(cyclic.size(), static_cast<std::size_t>(length));
    EXPECT_TRUE(movesAtMostOneColumnPerRow(cyclic));
    EXPECT_LE(std::abs(cyclic.front() - cyclic.back()), 1);
    // Tries every allowed start and every end within one column of it, then compares costs rather
    // than paths, since several closed paths may be equally cheap. The costs are small whole
    // numbers, which floats add exactly.
    float cheapestClosed = FLT_MAX;
    for (int s = 1; s < breadth; ++s) // column 0 is never a start
        for (int e = std::max(0, s - 1); e <= std::min(breadth - 1, s + 1); ++e)
            cheapestClosed = std::min(cheapestClosed, cheapestBetween(cost, length, breadth, s, e));
    EXPECT_FLOAT_EQ(pathCost(cost, breadth, cyclic), cheapestClosed);
    // One closed path below that bound keeps to column 7 for rows 0 to 11, follows the diagonal
    // free of charge through rows 12 to 17, and returns to column 7 for the last six: 12 + 6 = 18.
    EXPECT_LT(pathCost(cost, breadth, cyclic), 22.0f); // better than staying on column 7

    // A free path that already closes is kept, ties going to the lowest column.
    const std::vector<float> flat(static_cast<std::size_t>(length * breadth), 2.0f);
    EXPECT_EQ(SeamlessMaker::seam(flat, length, breadth, true), std::vector<int>(static_cast<std::size_t>(length), 0));
    // 24 × 13 = 312 costs would be needed and only 288 are given.
    EXPECT_THROW((void)SeamlessMaker::seam(flat, length, breadth + 1, true), std::invalid_argument);
}

TEST(SeamlessApplyTest, FoldsTheBandsAndFeathersAcrossTheCuts) {
    // Own columns carry red 10 + x, the right band red 200; own rows carry
    // green 20 + y, the bottom band green 230.
    const int width = 40;
    const int height = 30;
    // Filled in by hand so that folding is tested apart from the search for cuts; straight cuts
    // make the blended values easy to work out.
    SeamlessMaker::Plan plan;
    plan.width = width;
    plan.height = height;
    plan.overlapX = 12;
    plan.overlapY = 9;
    plan.feather = 2;
    plan.cutX.assign(static_cast<std::size_t>(height), 6);
    plan.cutY.assign(static_cast<std::size_t>(width - 12), 3);
    // The folded size, 28 by 21. Source columns 28 to 39 are laid over output columns 0 to 11, and
    // source rows 21 to 29 over output rows 0 to 8.
    const int ow = width - 12;
    const int oh = height - 9;
    Bytes rgba;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x < ow ? 10 + x : 200), static_cast<std::uint8_t>(y < oh ? 20 + y : 230),
                                     7, 0});
    const PackedTexture out = SeamlessMaker::apply(plan, rgba);
    ASSERT_EQ(out.width(), ow);
    ASSERT_EQ(out.height(), oh);

    // Across the left–right cut at column 6, feather 2 (smoothstep weights
    // 0, 0.15625, 0.5, 0.84375, 1), seen on a row below the top band.
    const std::vector<int> red = {200, 200, 200, 200, 200, 171, 108, 46, 18, 19, 20};
    for (int x = 0; x < static_cast<int>(red.size()); ++x) EXPECT_EQ(pixelAt(out, x, 15)[0], red[static_cast<std::size_t>(x)]) << x;
    // Across the top–bottom cut at row 3.
    const std::vector<int> green = {230, 230, 198, 127, 56, 25, 26};
    for (int y = 0; y < static_cast<int>(green.size()); ++y) EXPECT_EQ(pixelAt(out, 20, y)[1], green[static_cast<std::size_t>(y)]) << y;
    // Blue passes through and alpha is opaque.
    for (std::size_t i = 0; i < out.rgba().size(); i += 4) {
        ASSERT_EQ(out.rgba()[i + 2], 7);
        // The source alpha is 0 throughout, so 255 here can only have been set by apply.
        ASSERT_EQ(out.rgba()[i + 3], 255);
    }
    // Across the tile border the image continues as in the source: the last
    // output column is source column ow − 1, the first is source column ow.
    EXPECT_EQ(pixelAt(out, ow - 1, 15)[0], 10 + ow - 1);
    EXPECT_EQ(pixelAt(out, 0, 15)[0], 200);

    // Leaves 27 entries for 28 output columns; the mismatch must be refused rather than read past
    // the end.
    plan.cutY.pop_back();
    EXPECT_THROW((void)SeamlessMaker::apply(plan, rgba), std::invalid_argument);
}

TEST(SeamlessResizeTest, ResamplesAcrossTheWrapAndNeverReturnsTheWrongSize) {
    // One period of a wave in each direction: it tiles at any size.
    const int side = 64;
    Bytes wave;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Stays between 38 and 218, so both v and 255 − v fit in a byte without clipping.
            // Whole periods across both sides make the image continue smoothly at its borders.
            const double v = 128 + 90 * std::sin(2 * std::numbers::pi * x / side) * std::cos(2 * std::numbers::pi * y / side);
            wave.insert(wave.end(), {static_cast<std::uint8_t>(v), 40, static_cast<std::uint8_t>(255 - v), 255});
        }
    const PackedTexture texture(side, side, wave);
    EXPECT_EQ(SeamlessMaker::resized(texture, side, side), texture);

    TemporaryDirectory folder;
    // Covers enlarging, sizes that do not divide evenly, shrinking by different factors per axis,
    // and a tiny result for which only the size is checked.
    for (const auto& [w, h] : {std::pair{100, 100}, std::pair{61, 67}, std::pair{16, 32}, std::pair{3, 3}}) {
        const PackedTexture out = SeamlessMaker::resized(texture, w, h);
        ASSERT_EQ(out.width(), w);
        ASSERT_EQ(out.height(), h);
        if (w >= 16) {
            EXPECT_LT(tessary::testing::worstTilingRatio(out, folder / "wave.png"), 2.0) << w << "x" << h;
        }
    }
    const PackedTexture flat(9, 9, uniform(9, 9, 33, 66, 99));
    // Stretched one way and squeezed the other, a flat colour must come through exactly, which
    // needs resampling weights that add up to one.
    EXPECT_EQ(SeamlessMaker::resized(flat, 20, 5), PackedTexture(20, 5, uniform(20, 5, 33, 66, 99)));

    for (const auto& [w, h] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-3, 4}}) {
        try {
            (void)SeamlessMaker::resized(texture, w, h);
            // Returns from the test if nothing was thrown. The try block is used instead of
            // EXPECT_THROW because the kind of error matters too.
            FAIL() << "expected compositionFailed for " << w << "x" << h;
        } catch (const PackingError& error) {
            EXPECT_EQ(error.kind(), PackingError::Kind::compositionFailed);
        }
    }
}

TEST(SeamlessEvenOutTest, FlattensLightingButKeepsDetailAndMean) {
    Bytes same = uniform(50, 40, 120, 30, 220);
    SeamlessMaker::evenOut(same, 50, 40);
    // With no lighting differences to remove, evening out must not move a single value.
    EXPECT_EQ(same, uniform(50, 40, 120, 30, 220));

    const int width = 200;
    const int height = 120;
    Bytes lit = tessary::testing::surfacePhoto(width, height, 3);
    // Varied alpha values from 0 to 6, so that overwriting the channel with a constant would be
    // noticed.
    for (std::size_t i = 3; i < lit.size(); i += 4) lit[i] = static_cast<std::uint8_t>(i % 7); // alpha must stay
    const Bytes before = lit;
    SeamlessMaker::evenOut(lit, width, height);
    // Averages red only, over the columns from x0 up to but not including x1.
    const auto columnMean = [&](const Bytes& rgba, int x0, int x1) {
        double sum = 0;
        for (int y = 0; y < height; ++y)
            for (int x = x0; x < x1; ++x) sum += rgba[static_cast<std::size_t>((y * width + x) * 4)];
        return sum / ((x1 - x0) * height);
    };
    // Confirms that the photo starts with a brighter right side; without this the next check could
    // pass with nothing evened out.
    EXPECT_GT(columnMean(before, 150, 200) - columnMean(before, 0, 50), 12.0);
    EXPECT_LT(std::abs(columnMean(lit, 150, 200) - columnMean(lit, 0, 50)), 3.0);
    EXPECT_NEAR(columnMean(lit, 0, width), columnMean(before, 0, width), 1.5);
    for (std::size_t i = 3; i < lit.size(); i += 4) ASSERT_EQ(lit[i], before[i]);
}

TEST(MakeSeamlessTest, GivesATileOfTheSameSizeWhoseEdgesMatch) {
    TemporaryDirectory folder;
    const int width = 256;
    const int height = 192;
    const Bytes photo = tessary::testing::surfacePhoto(width, height, 11);
    const fs::path file = tessary::testing::writeRGBA(folder / "Gravel_BaseColor.png", width, height, photo);
    const double before = tessary::testing::worstTilingRatio(PackedTexture(width, height, photo), folder / "before.png");
    // Shows that the untreated photo repeats badly by the same measure and limit that the finished
    // tile must meet below.
    EXPECT_GT(before, 3.0);

    for (const bool even : {false, true}) {
        const PackedTexture tile = SeamlessMaker::makeSeamless(file, std::nullopt, even);
        // Folding alone would leave 256 − 35 = 221 by 192 − 26 = 166 pixels, so the full size
        // shows the result was scaled back.
        ASSERT_EQ(tile.width(), width);
        ASSERT_EQ(tile.height(), height);
        const double after = tessary::testing::worstTilingRatio(tile, folder / "after.png");
        EXPECT_LE(after, 3.0) << "even lighting " << even;
        // Planning from the map itself is the same as planning from nothing.
        EXPECT_EQ(SeamlessMaker::makeSeamless(file, file, even), tile);
        // The same file under another spelling of its path, which must not change the outcome.
        EXPECT_EQ(SeamlessMaker::makeSeamless(file, folder / "." / "Gravel_BaseColor.png", even), tile);
        // An unreadable lead is ignored.
        EXPECT_EQ(SeamlessMaker::makeSeamless(file, folder / "Missing_BaseColor.png", even), tile);
    }
}

TEST(MakeSeamlessTest, SharesTheLeadMapsSeamsAndNeverEvensOutNormals) {
    TemporaryDirectory folder;
    const int width = 128;
    const int height = 96;
    const Bytes colour = tessary::testing::surfacePhoto(width, height, 5);
    const fs::path lead = tessary::testing::writeRGBA(folder / "Tile_BaseColor.png", width, height, colour);
    Bytes rough = tessary::testing::surfacePhoto(width, height, 77);
    const fs::path roughness = tessary::testing::writeRGBA(folder / "Tile_Roughness.png", width, height, rough);

    // The roughness map is folded along cuts found in the colour map, so the maps of one material
    // keep lining up.
    const PackedTexture fromLead = SeamlessMaker::makeSeamless(roughness, lead, false);
    const auto leadPixels = ChannelPacker::loadRGB(lead, width, height);
    const auto ownPixels = ChannelPacker::loadRGB(roughness, width, height);
    const auto leadPlan = SeamlessMaker::plan(*leadPixels, width, height, 0.14);
    // Rebuilds the result step by step: cuts from the lead, pixels from the map itself, and the
    // folded 111 by 83 image resized to 128 by 96.
    EXPECT_EQ(fromLead, SeamlessMaker::resized(SeamlessMaker::apply(leadPlan, *ownPixels), width, height));
    // The map's own cuts lead elsewhere, so the equality above cannot be met by ignoring the lead.
    EXPECT_NE(fromLead, SeamlessMaker::makeSeamless(roughness, std::nullopt, false));

    // A lead of another size is resampled to the map's size first.
    const fs::path bigLead = tessary::testing::writeRGBA(folder / "Big_BaseColor.png", width * 2, height * 2,
                                                         tessary::testing::surfacePhoto(width * 2, height * 2, 9));
    EXPECT_EQ(SeamlessMaker::makeSeamless(roughness, bigLead, false).width(), width);

    // Normal maps keep their colours: evening out would bend the normals.
    const fs::path normal = tessary::testing::writeRGBA(folder / "Tile_Normal.png", width, height, colour);
    // This file holds the same pixels as the lead and differs only in name, and the lead does
    // change under evening out. The file name is therefore what marks a normal map.
    EXPECT_EQ(SeamlessMaker::makeSeamless(normal, std::nullopt, true), SeamlessMaker::makeSeamless(normal, std::nullopt, false));
    EXPECT_NE(SeamlessMaker::makeSeamless(lead, std::nullopt, true), SeamlessMaker::makeSeamless(lead, std::nullopt, false));
}

TEST(MakeSeamlessTest, RejectsSmallAndUnreadableMaps) {
    TemporaryDirectory folder;
    struct Case {
        const char* name;
        int width;
        int height;
    };
    // Each case is one pixel short on one side and ample on the other, so both sides must be
    // checked separately.
    for (const Case& c : {Case{"Narrow.png", 31, 500}, Case{"Low.png", 500, 31}}) {
        const fs::path file = tessary::testing::writeRGBA(folder / c.name, c.width, c.height, uniform(c.width, c.height, 1, 2, 3));
        try {
            (void)SeamlessMaker::makeSeamless(file, std::nullopt, false);
            FAIL() << c.name;
        } catch (const PackingError& error) {
            // Readable but too small: the message says what size it needs.
            EXPECT_EQ(error.kind(), PackingError::Kind::tooSmall);
            EXPECT_EQ(std::string(error.what()), fmt::format("{} is {}x{} pixels; making it seamless needs at least 32 on each side.",
                                                             c.name, c.width, c.height));
        }
    }
    // A file that exists but does not decode, followed by one that does not exist; both must raise
    // the same error type.
    const fs::path junk = folder.write("Junk.png", "no image here");
    EXPECT_THROW((void)SeamlessMaker::makeSeamless(junk, std::nullopt, false), PackingError);
    EXPECT_THROW((void)SeamlessMaker::makeSeamless(folder / "none.png", std::nullopt, false), PackingError);

    // A uniform map comes back as it was.
    const fs::path flat = tessary::testing::writeRGBA(folder / "Flat.png", 40, 33, uniform(40, 33, 70, 140, 210));
    // The 40 by 33 map is folded to 35 by 29 and enlarged again, here with evening out on, and a
    // flat colour must survive all of it unchanged.
    EXPECT_EQ(SeamlessMaker::makeSeamless(flat, std::nullopt, true), PackedTexture(40, 33, uniform(40, 33, 70, 140, 210)));
}
