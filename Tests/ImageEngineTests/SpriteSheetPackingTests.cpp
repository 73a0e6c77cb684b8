/*
 * Packs generated images into atlas pages and checks page sizes, positions, pixels, duplicates and
 * error texts. expectSoundAtlas tests rules that hold for a packing wherever the frames land,
 * while the tests with worked-out numbers pin exact rectangles. Frames are built in memory by
 * frameImage, or written to a temporary folder where loading and scaling are the point. The later
 * tests take the pixel buffer, the packer's list of free rectangles and the table of data formats
 * on their own, without the compiler.
 */
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "ImageEngine/Texture/Sprites/MaxRectsPacker.h"
#include "ImageEngine/Texture/Sprites/SpriteDuplicates.h"
#include "ImageEngine/Texture/Sprites/SpriteSheetCompiler.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/LimitedChild.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace tessary {
namespace {

namespace fs = std::filesystem;
using Compiler = SpriteSheetCompiler;
using Options = SpriteSheetCompiler::Options;
using ErrorKind = SpriteSheetCompiler::AtlasError::Kind;

// Initialised in the order left, top, right, bottom, so {2, 3, 4, 5} around a 10 × 12 pattern
// gives a 16 × 20 image.
struct Margins {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// An opaque pattern unique to `seed`, inside transparent margins.
RGBAImage frameImage(int width, int height, std::uint32_t seed, Margins margins = {}) {
    // Only the pattern is written below; the margins keep the transparent pixels the image starts
    // with.
    RGBAImage image(width + margins.left + margins.right, height + margins.top + margins.bottom);
    // Unsigned arithmetic wraps by definition, so a seed gives the same pattern on every platform.
    std::uint32_t state = seed * 2654435761u + 1u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            // The offset counts whole rows of the full image, margins included, at four bytes a
            // pixel. With left 2, top 3 and a width of 16, the first pattern pixel is at (3 × 16 +
            // 2) × 4 = 200.
            const std::size_t at = (static_cast<std::size_t>(y + margins.top) * static_cast<std::size_t>(image.width) +
                                    static_cast<std::size_t>(x + margins.left)) * 4u;
            image.pixels[at] = static_cast<std::uint8_t>(state >> 24);
            image.pixels[at + 1] = static_cast<std::uint8_t>(state >> 16);
            // The seed goes into the blue channel of each pattern pixel, so two images whose seeds
            // differ in the low byte differ at every pixel and can't pass for duplicates.
            image.pixels[at + 2] = static_cast<std::uint8_t>(seed);
            // Full opacity makes premultiplied and straight colour the same, so these pixels come
            // through a PNG unchanged, and trimming cuts the margins but none of the pattern.
            image.pixels[at + 3] = 255;
        }
    }
    return image;
}

// Does no bounds check; callers have to keep x and y inside the image.
std::array<std::uint8_t, 4> pixelAt(const RGBAImage& image, int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 4u;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

using Frames = std::vector<Compiler::LoadedFrame>;

// Numbering the names keeps them unique, which expectSoundAtlas needs because it finds sources by
// name.
Frames namedFrames(const std::vector<RGBAImage>& images) {
    Frames frames;
    for (std::size_t i = 0; i < images.size(); ++i) frames.push_back({"frame_" + std::to_string(i) + ".png", images[i]});
    return frames;
}

// Subtracting 1 flips the lowest set bit and the bits below it, so only a single-bit value gives
// zero: 128 & 127 is 0, but 96 & 95 is 64. The test for a positive value rules out 0, which would
// pass otherwise.
bool isPowerOfTwo(int value) { return value > 0 && (value & (value - 1)) == 0; }

// Everything a packed atlas must satisfy whatever the frames: each input on
// exactly one page, footprints (with padding) inside the page and apart, the
// pixels copied exactly (turned when rotated), padding left transparent, and
// duplicates sharing the place of the frame they repeat.
void expectSoundAtlas(const Compiler::Atlas& atlas, const Frames& inputs, const Options& options) {
    // Points into the inputs without copying their pixels. Two inputs with one name would
    // overwrite each other here.
    std::map<std::string, const RGBAImage*> sources;
    for (const auto& input : inputs) sources[input.name] = &input.pixels;
    // A multiset keeps repeats, so a frame placed on two pages is noticed as well as one that was
    // left out.
    std::multiset<std::string> seen;
    const int e = options.extrude, p = options.padding;
    for (std::size_t pageIndex = 0; pageIndex < atlas.pages.size(); ++pageIndex) {
        SCOPED_TRACE("page " + std::to_string(pageIndex));
        const Compiler::AtlasResult& page = atlas.pages[pageIndex];
        EXPECT_TRUE(isPowerOfTwo(page.sheetWidth) && isPowerOfTwo(page.sheetHeight));
        EXPECT_LE(page.sheetWidth, options.maxSheetSize);
        EXPECT_LE(page.sheetHeight, options.maxSheetSize);
        // These two must hold before any pixel is read, because the reads below are bounded by the
        // sheet size and not by the image.
        ASSERT_EQ(page.image.width, page.sheetWidth);
        ASSERT_EQ(page.image.height, page.sheetHeight);
        const SpriteRect sheet{0, 0, page.sheetWidth, page.sheetHeight};

        std::vector<SpriteRect> footprints;
        std::vector<SpriteRect> uniqueRects;
        int duplicates = 0;
        for (const Compiler::Frame& frame : page.frames) {
            SCOPED_TRACE(frame.name);
            seen.insert(frame.name);
            // Stops here for an unknown name; the lookup on the next line would otherwise insert a
            // null pointer and follow it.
            ASSERT_TRUE(sources.count(frame.name));
            const RGBAImage& source = *sources[frame.name];
            EXPECT_EQ(frame.sourceSize, (SpriteSize{source.width, source.height}));
            EXPECT_EQ(frame.trimmed, frame.spriteSourceSize.width != source.width || frame.spriteSourceSize.height != source.height);
            EXPECT_EQ(frame.frame.width, frame.spriteSourceSize.width);
            EXPECT_EQ(frame.frame.height, frame.spriteSourceSize.height);
            // The stored rectangle keeps the unturned size, so width and height swap for the area
            // covered on the sheet: a rotated 32 × 64 frame covers 64 × 32.
            const int w = frame.rotated ? frame.frame.height : frame.frame.width;
            const int h = frame.rotated ? frame.frame.width : frame.frame.height;
            // The page holds the kept pixels exactly.
            RGBAImage kept = source.cropped(frame.spriteSourceSize);
            // The source is turned the same way as the sprite, so both can be compared pixel by
            // pixel in sheet coordinates.
            if (frame.rotated) kept = kept.rotatedClockwise();
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    ASSERT_EQ(pixelAt(page.image, frame.frame.x + x, frame.frame.y + y), pixelAt(kept, x, y)) << x << "," << y;
                }
            // A duplicate's pixels have been compared by now, but it adds no footprint: it lies
            // exactly on its original and would be reported as an overlap.
            if (frame.isDuplicate) {
                ++duplicates;
                continue;
            }
            // The extruded border belongs to the area a frame occupies. A 24 × 24 frame at (1, 1)
            // with a border of 1 gives (0, 0, 26, 26).
            const SpriteRect footprint{frame.frame.x - e, frame.frame.y - e, w + 2 * e, h + 2 * e};
            EXPECT_TRUE(sheet.contains(footprint));
            footprints.push_back(footprint);
            uniqueRects.push_back(frame.frame);
        }
        // A second pass, so that each original on the page is already listed wherever its
        // duplicates stand in the order. It also shows that a duplicate is on the same page as its
        // original.
        for (const Compiler::Frame& frame : page.frames) {
            if (frame.isDuplicate) {
                EXPECT_NE(std::find(uniqueRects.begin(), uniqueRects.end(), frame.frame), uniqueRects.end()) << frame.name;
            }
        }
        EXPECT_EQ(page.duplicateCount, duplicates);
        for (std::size_t a = 0; a < footprints.size(); ++a) {
            // Padding is added only to the right and below. As each pair is tried both ways round,
            // that is enough to demand the gap on either side. With padding 4, a frame of width 62
            // at x = 0 reaches 66, and a neighbour starting at 66 just touches it. The cut at the
            // sheet edge reflects that no padding is needed there.
            const SpriteRect padded = SpriteRect{footprints[a].x, footprints[a].y, footprints[a].width + p,
                                                 footprints[a].height + p}.intersection(sheet);
            for (std::size_t b = 0; b < footprints.size(); ++b) {
                if (a != b) {
                    EXPECT_FALSE(padded.intersects(footprints[b])) << a << " overlaps " << b;
                }
            }
        }
        // Outside every footprint (padding included) the page is transparent.
        for (int y = 0; y < page.sheetHeight; ++y) {
            for (int x = 0; x < page.sheetWidth; ++x) {
                // Covers both the padding and the unused space: a pixel in no footprint must have
                // zero alpha, so a border drawn too far is caught here.
                const bool inside = std::any_of(footprints.begin(), footprints.end(),
                                                [&](const SpriteRect& r) { return r.contains({x, y, 1, 1}); });
                if (!inside) {
                    ASSERT_EQ(pixelAt(page.image, x, y)[3], 0) << x << "," << y;
                }
            }
        }
    }
    // Built from the inputs as a multiset too, so the comparison checks how often each name occurs
    // and not only that it does.
    std::multiset<std::string> expected;
    for (const auto& input : inputs) expected.insert(input.name);
    EXPECT_EQ(seen, expected);
}

// ---- Packing over a table of frame sets ----------------------------------

struct PackingCase {
    std::string name;
    // A function rather than a list, so the images are made when the test runs and not while the
    // table is built.
    std::function<Frames()> frames;
    Options options;
    bool allowMultiplePages;
    std::size_t pages;
    std::vector<SpriteSize> pageSizes; // checked when given
    int duplicates;
};

// Fixes the scale at 1.0; the cases here pass images and not files, and the scaling test sets its
// own value.
Options makeOptions(bool trim, int padding, int extrude, int maxSheetSize, bool rotation) {
    return Options{trim, padding, extrude, maxSheetSize, 1.0, rotation};
}

std::vector<PackingCase> packingCases() {
    return {
        {"Uniform", [] {
             std::vector<RGBAImage> images;
             // A frame takes 24 + 2 × 1 = 26 pixels with its border and 28 with padding. Four in a
             // row need 4 × 28 - 2 = 110 and five would need 138, so a 128 × 128 page has room for
             // 16 and the 12 fit.
             for (std::uint32_t i = 0; i < 12; ++i) images.push_back(frameImage(24, 24, i));
             return namedFrames(images);
         },
         makeOptions(true, 2, 1, 8192, false), false, 1, {{128, 128}}, 0},
        {"MixedSizesWithRotation", [] {
             // Long and narrow shapes in both directions with rotation allowed. No page size is
             // given, so only the page count and the general rules are checked.
             return namedFrames({frameImage(60, 20, 1), frameImage(10, 50, 2), frameImage(33, 33, 3), frameImage(5, 5, 4),
                                 frameImage(80, 12, 5), frameImage(7, 41, 6)});
         },
         makeOptions(true, 1, 0, 8192, true), false, 1, {}, 0},
        {"MixedSizesExtruded", [] {
             // With a border of 2 and padding of 3, the frames themselves end up at least 2 + 3 +
             // 2 = 7 pixels apart.
             return namedFrames({frameImage(60, 20, 1), frameImage(10, 50, 2), frameImage(33, 33, 3), frameImage(5, 5, 4)});
         },
         makeOptions(false, 3, 2, 8192, false), false, 1, {}, 0},
        {"Duplicates", [] {
             const RGBAImage a = frameImage(20, 20, 1), b = frameImage(16, 30, 2);
             // The third image has the size of the first but another seed, so it must stay
             // separate. The last three repeat earlier ones, which gives 3 duplicates.
             return namedFrames({a, b, frameImage(20, 20, 3), a, a, b});
         },
         makeOptions(true, 0, 0, 8192, false), false, 1, {}, 3},
        {"TransparentMargins", [] {
             // Uneven margins, including sides with none, make a mix-up of left with right or top
             // with bottom visible in the pixel comparison.
             return namedFrames({frameImage(10, 12, 1, {2, 3, 4, 5}), frameImage(30, 8, 2, {0, 7, 0, 1}),
                                 frameImage(9, 9, 3, {1, 1, 1, 1})});
         },
         makeOptions(true, 1, 1, 8192, true), false, 1, {}, 0},
        {"SeveralFullPages", [] {
             std::vector<RGBAImage> images;
             // Two frames of 100 side by side need 200, more than the limit of 128, so each of the
             // five fills a page of its own.
             for (std::uint32_t i = 0; i < 5; ++i) images.push_back(frameImage(100, 100, i));
             return namedFrames(images);
         },
         makeOptions(true, 0, 0, 128, false), true, 5, {{128, 128}, {128, 128}, {128, 128}, {128, 128}, {128, 128}}, 0},
        {"DuplicatesFollowTheirOriginalsPage", [] {
             const RGBAImage big = frameImage(100, 100, 9);
             // The two different large frames need a page each, and the 20 × 20 frame fits in the
             // strip 28 pixels wide that one of them leaves. The repeats come after the second
             // page is needed, yet must still refer to the page of the first frame.
             return namedFrames({big, frameImage(100, 100, 8), big, frameImage(20, 20, 7), big});
         },
         makeOptions(true, 0, 0, 128, false), true, 2, {}, 2},
    };
}

void PrintTo(const PackingCase& c, std::ostream* out) { *out << c.name; }

class PackingTest : public ::testing::TestWithParam<PackingCase> {};

TEST_P(PackingTest, PagesHoldEveryFrameApartAndExactly) {
    const PackingCase& c = GetParam();
    const Frames frames = c.frames();
    const Compiler::Atlas atlas = Compiler().compileAtlas(frames, c.options, c.allowMultiplePages);
    // Stops on a wrong page count, because the loop below indexes the pages directly.
    ASSERT_EQ(atlas.pages.size(), c.pages);
    // Runs over the expected sizes, so a case that lists none skips this check.
    for (std::size_t i = 0; i < c.pageSizes.size(); ++i) {
        EXPECT_EQ(atlas.pages[i].sheetWidth, c.pageSizes[i].width) << i;
        EXPECT_EQ(atlas.pages[i].sheetHeight, c.pageSizes[i].height) << i;
    }
    EXPECT_EQ(atlas.duplicateCount(), c.duplicates);
    // The frame count includes duplicates, so it equals the number of inputs even when fewer
    // sprites are drawn.
    EXPECT_EQ(atlas.frameCount(), static_cast<int>(frames.size()));
    expectSoundAtlas(atlas, frames, c.options);
}

INSTANTIATE_TEST_SUITE_P(FrameSets, PackingTest, ::testing::ValuesIn(packingCases()),
                         tessary::testing::CaseName());

// ---- Sizes and places worked out by hand ---------------------------------

TEST(SpritePackingTest, OneHundredPixelFrameGetsA128Page) {
    const Compiler::AtlasResult page =
        Compiler().compileAtlas(namedFrames({frameImage(100, 100, 1)}), makeOptions(true, 0, 0, 8192, false), false).pages.at(0);
    // 100 is raised to the next power of two; 64 would be too small.
    EXPECT_EQ(page.sheetWidth, 128);
    EXPECT_EQ(page.sheetHeight, 128);
    EXPECT_EQ(page.frames.at(0).frame, (SpriteRect{0, 0, 100, 100}));
}

TEST(SpritePackingTest, PaddingIsNotNeededAtThePageEdge) {
    // 62 + 4 padding + 62 = 128: the second frame touches the right edge.
    const Compiler::AtlasResult page = Compiler()
                                           .compileAtlas(namedFrames({frameImage(62, 32, 1), frameImage(62, 32, 2)}),
                                                         makeOptions(true, 4, 0, 8192, false), false)
                                           .pages.at(0);
    // If padding were also kept to the right of the second frame, 62 + 4 + 62 + 4 = 132 would no
    // longer fit in 128.
    EXPECT_EQ(page.sheetWidth, 128);
    EXPECT_EQ(page.sheetHeight, 64);
    EXPECT_EQ(page.frames.at(0).frame, (SpriteRect{0, 0, 62, 32}));
    EXPECT_EQ(page.frames.at(1).frame, (SpriteRect{66, 0, 62, 32}));
}

TEST(SpritePackingTest, PageGrowsAndTurnsAFrameThatOnlyFitsRotated) {
    // The first frame takes the upper half of a 64 × 64 page and leaves 64 × 32. The second is 32
    // × 64 and fits there only when turned.
    const Frames frames = namedFrames({frameImage(64, 32, 1), frameImage(32, 64, 2)});
    const Compiler::AtlasResult page = Compiler().compileAtlas(frames, makeOptions(true, 0, 0, 8192, true), false).pages.at(0);
    EXPECT_EQ(page.sheetWidth, 64);
    EXPECT_EQ(page.sheetHeight, 64);
    EXPECT_FALSE(page.frames.at(0).rotated);
    EXPECT_TRUE(page.frames.at(1).rotated);
    // The place is that of the turned sprite, the size that of the unturned one: on the sheet this
    // frame covers (0, 32, 64, 32).
    EXPECT_EQ(page.frames.at(1).frame, (SpriteRect{0, 32, 32, 64}));
    expectSoundAtlas(Compiler::Atlas{{page}}, frames, makeOptions(true, 0, 0, 8192, true));
}

// Turning a square changes nothing about the space it needs, so the flag has to stay false even
// with rotation allowed.
TEST(SpritePackingTest, SquareFramesAreNeverRotated) {
    std::vector<RGBAImage> images;
    for (std::uint32_t i = 0; i < 9; ++i) images.push_back(frameImage(30, 30, i));
    const Compiler::Atlas atlas = Compiler().compileAtlas(namedFrames(images), makeOptions(true, 0, 0, 8192, true), false);
    for (const auto& frame : atlas.pages.at(0).frames) EXPECT_FALSE(frame.rotated) << frame.name;
}

TEST(SpritePackingTest, ExtrudedBorderRepeatsTheOuterPixels) {
    const RGBAImage source = frameImage(3, 4, 5);
    const Compiler::AtlasResult page =
        Compiler().compileAtlas(namedFrames({source}), makeOptions(false, 0, 1, 8192, false), false).pages.at(0);
    const SpriteRect at = page.frames.at(0).frame;
    // The border of 1 moves the frame from the corner to (1, 1), which leaves row 0 and column 0
    // for the repeated pixels.
    ASSERT_EQ(at, (SpriteRect{1, 1, 3, 4}));
    // Left column: the copy shifted by (-1, +1) is drawn last there.
    for (int r = 1; r < 4; ++r) EXPECT_EQ(pixelAt(page.image, 0, at.y + r), pixelAt(source, 0, r - 1)) << r;
    // The copy shifted by (-1, +1) starts at row 2 and doesn't reach this pixel. The copy shifted
    // by (-1, -1) does, and puts source row 1 + 1 - 1 = 1 here.
    EXPECT_EQ(pixelAt(page.image, 0, at.y), pixelAt(source, 0, 1));
    // Only the copy shifted by (-1, -1) reaches the corner of the page, so this is the first
    // source pixel.
    EXPECT_EQ(pixelAt(page.image, 0, 0), pixelAt(source, 0, 0));
    // Opposite corner and the row below the frame.
    EXPECT_EQ(pixelAt(page.image, at.maxX(), at.maxY()), pixelAt(source, 2, 3));
    // Checks opacity alone: the source is fully opaque, so each pixel of the row under the frame
    // must have been covered by some copy.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(pixelAt(page.image, at.x + c, at.maxY())[3], 255) << c;
}

// The border copies must never show through a frame's own transparent
// pixels: the frame's rectangle on the sheet is the source, pixel for pixel.
class ExtrudedSparseFrameTest : public ::testing::TestWithParam<int> {};

TEST_P(ExtrudedSparseFrameTest, FrameRectangleHoldsExactlyTheSource) {
    RGBAImage source(4, 4);
    // Just two opposite corners are opaque. They stretch the bounds over the full 4 × 4, so
    // trimming keeps everything, and the empty pixels between them are where a stray copy would
    // show.
    for (const auto& [x, y, red] : std::vector<std::array<int, 3>>{{0, 0, 200}, {3, 3, 90}}) {
        const std::size_t at = (static_cast<std::size_t>(y) * 4u + static_cast<std::size_t>(x)) * 4u;
        source.pixels[at] = static_cast<std::uint8_t>(red);
        source.pixels[at + 3] = 255;
    }
    const int extrude = GetParam();
    const Compiler::AtlasResult page =
        Compiler().compileAtlas(namedFrames({source}), makeOptions(true, 2, extrude, 8192, false), false).pages.at(0);
    const SpriteRect at = page.frames.at(0).frame;
    // The frame is moved in by the border width on both axes; the padding of 2 adds nothing at the
    // left or top edge.
    ASSERT_EQ(at, (SpriteRect{extrude, extrude, 4, 4}));
    // Compares all the bytes of the cut-out at once, transparent pixels and their colour channels
    // included.
    EXPECT_EQ(page.image.cropped(at).pixels, source.pixels);
    // The border still repeats the opaque corners outside the rectangle.
    EXPECT_EQ(pixelAt(page.image, at.x - 1, at.y - 1), pixelAt(source, 0, 0));
    EXPECT_EQ(pixelAt(page.image, at.maxX(), at.maxY()), pixelAt(source, 3, 3));
}

INSTANTIATE_TEST_SUITE_P(Extrusion, ExtrudedSparseFrameTest, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& param) { return "Extrude" + std::to_string(param.param); });

TEST(SpritePackingTest, TrimmingRecordsTheKeptRectangle) {
    // One frame with margins (2 + 10 + 4 = 16 wide, 3 + 12 + 5 = 20 high), one empty frame and one
    // empty frame that is already a single pixel.
    Frames frames = namedFrames({frameImage(10, 12, 1, {2, 3, 4, 5}), RGBAImage(8, 6), RGBAImage(1, 1)});
    const Compiler::AtlasResult page = Compiler().compileAtlas(frames, makeOptions(true, 0, 0, 8192, false), false).pages.at(0);
    ASSERT_EQ(page.frames.size(), 3u);
    EXPECT_EQ(page.frames[0].spriteSourceSize, (SpriteRect{2, 3, 10, 12}));
    EXPECT_EQ(page.frames[0].sourceSize, (SpriteSize{16, 20}));
    EXPECT_TRUE(page.frames[0].trimmed);
    // A fully transparent frame keeps one pixel.
    EXPECT_EQ(page.frames[1].spriteSourceSize, (SpriteRect{0, 0, 1, 1}));
    EXPECT_TRUE(page.frames[1].trimmed);
    // The one pixel that is kept is the whole source here, so nothing was trimmed, unlike in the 8
    // × 6 frame before it.
    EXPECT_FALSE(page.frames[2].trimmed);

    const Compiler::AtlasResult untrimmed =
        Compiler().compileAtlas(frames, makeOptions(false, 0, 0, 8192, false), false).pages.at(0);
    // Without trimming the kept rectangle is the whole source, and even the empty 8 × 6 frame
    // keeps its size.
    EXPECT_EQ(untrimmed.frames[0].spriteSourceSize, (SpriteRect{0, 0, 16, 20}));
    EXPECT_FALSE(untrimmed.frames[0].trimmed);
    EXPECT_FALSE(untrimmed.frames[1].trimmed);
}

TEST(SpritePackingTest, SameKeptPixelsWithOtherMarginsAreOneSprite) {
    // The first two carry the same pattern in different margins and match only once these are cut,
    // so the comparison has to come after trimming. The third has the same size but another seed.
    const Frames frames = namedFrames({frameImage(10, 10, 4, {1, 1, 1, 1}), frameImage(10, 10, 4, {5, 0, 0, 3}),
                                       frameImage(10, 10, 5)});
    const Compiler::AtlasResult page = Compiler().compileAtlas(frames, makeOptions(true, 0, 0, 8192, false), false).pages.at(0);
    ASSERT_EQ(page.frames.size(), 3u);
    EXPECT_TRUE(page.frames[1].isDuplicate);
    EXPECT_EQ(page.frames[1].frame, page.frames[0].frame);
    // The duplicate takes over the place on the sheet but not the offset or source size: its
    // pattern starts at (5, 0) in a 15 × 13 image.
    EXPECT_EQ(page.frames[1].spriteSourceSize, (SpriteRect{5, 0, 10, 10}));
    EXPECT_EQ(page.frames[1].sourceSize, (SpriteSize{15, 13}));
    EXPECT_FALSE(page.frames[2].isDuplicate);
    EXPECT_EQ(page.duplicateCount, 1);
}

TEST(SpriteDuplicatesTest, HashCollisionsNeverFoldDifferentFrames) {
    // The first and third images hold the same 16 pixels in the same order, since they share a
    // seed and are filled row by row. Only their shapes differ, so equal bytes must not be enough
    // to fold them.
    const RGBAImage a = frameImage(4, 4, 1), b = frameImage(4, 4, 2), c = frameImage(2, 8, 1);
    const std::vector<const RGBAImage*> frames{&a, &b, &c, &b, &a};
    // Gives each frame the same hash, so the answer rests wholly on the comparison that follows a
    // hash match.
    const SpriteFrameHasher collide = [](const RGBAImage&) -> std::uint64_t { return 42; };
    for (const SpriteFrameHasher hasher : {collide, &spriteFrameHash}) {
        const auto duplicates = findDuplicateFrames(frames, hasher);
        // Each entry is the index of the earlier frame that is repeated, or empty for a first
        // occurrence: frame 3 repeats 1 and frame 4 repeats 0. The real hash must give the same
        // answer as the constant one.
        const std::vector<std::optional<std::size_t>> expected{std::nullopt, std::nullopt, std::nullopt, 1, 0};
        EXPECT_EQ(duplicates, expected);
    }
}

// ---- Failures ------------------------------------------------------------

struct FailureCase {
    std::string name;
    std::function<Frames()> frames;
    Options options;
    bool allowMultiplePages;
    ErrorKind kind;
    std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class PackingFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PackingFailureTest, ThrowsTheCaseWithItsDescription) {
    const FailureCase& c = GetParam();
    try {
        Compiler().compileAtlas(c.frames(), c.options, c.allowMultiplePages);
        // Reached only if nothing was thrown. FAIL records the failure and returns, so it isn't
        // caught by the handler below.
        FAIL() << "no error";
    } catch (const Compiler::AtlasError& error) {
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(std::string(error.what()), c.message);
    }
}

// The wide frame needs 250 + 2 × 4 = 258 pixels with its border, over the limit of 256 whichever
// way it is turned; the small frame before it fits, so the message must name the right one. In the
// second case each frame fits alone, but both need 200 of 128 pixels and further pages are not
// allowed. The third passes an empty list of loaded frames, which is reported as a failed load.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackingFailureTest,
    ::testing::Values(
        FailureCase{"FrameWiderThanTheLimitEvenTurned",
                    [] { return Frames{{"small.png", frameImage(8, 8, 1)}, {"wide.png", frameImage(250, 10, 2)}}; },
                    makeOptions(true, 0, 4, 256, true), true, ErrorKind::frameTooLarge,
                    "wide.png is larger than the 256x256 sheet limit."},
        FailureCase{"OnePageIsNotEnough",
                    [] { return namedFrames({frameImage(100, 100, 1), frameImage(100, 100, 2)}); },
                    makeOptions(true, 0, 0, 128, false), false, ErrorKind::sheetTooLarge,
                    "The frames don't fit on a 128x128 sheet. Split the sequence or scale it down."},
        FailureCase{"NothingLoaded", [] { return Frames{}; }, makeOptions(true, 0, 0, 128, false), false,
                    ErrorKind::failedToLoadFrames, "Failed to decode frame images from provided URLs."}),
    tessary::testing::CaseName());

// ---- Frames from files ---------------------------------------------------

TEST(SpriteFilesTest, UndecodableFilesAreLeftOutAndNamesKeepTheirExtension) {
    testing::TemporaryDirectory folder;
    frameImage(6, 5, 1).writePNG(folder / "walk_01.png");
    // Has the right extension but no image data, so it must be the contents that decide.
    folder.write("walk_02.png", "not an image");
    frameImage(5, 7, 2, {1, 0, 0, 0}).writePNG(folder / "walk_03.png");
    const Compiler::Atlas atlas = Compiler().compileAtlas(
        {folder / "walk_01.png", folder / "walk_02.png", folder / "missing.png", folder / "walk_03.png"},
        makeOptions(true, 1, 0, 8192, false), true);
    ASSERT_EQ(atlas.pages.size(), 1u);
    // Two of the four paths drop out without an error, and the order of the rest is kept, as the
    // names below show.
    ASSERT_EQ(atlas.frameCount(), 2);
    EXPECT_EQ(atlas.pages[0].frames[0].name, "walk_01.png");
    EXPECT_EQ(atlas.pages[0].frames[1].name, "walk_03.png");
    // The single transparent column on the left is trimmed, so the kept part starts at x = 1.
    EXPECT_EQ(atlas.pages[0].frames[1].spriteSourceSize, (SpriteRect{1, 0, 5, 7}));
    EXPECT_EQ(pixelAt(atlas.pages[0].image, atlas.pages[0].frames[0].frame.x, atlas.pages[0].frames[0].frame.y),
              pixelAt(frameImage(6, 5, 1), 0, 0));
}

TEST(SpriteFilesTest, EmptyListAndAllUnreadableFail) {
    testing::TemporaryDirectory folder;
    const fs::path bad = folder.write("bad.png", "nope");
    const Options options = makeOptions(true, 0, 0, 8192, false);
    try {
        // The element type is spelled out to choose the overload for paths; there is also one for
        // loaded frames, which reports an empty list with a different kind.
        Compiler().compileAtlas(std::vector<fs::path>{}, options, true);
        FAIL();
    } catch (const Compiler::AtlasError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::emptyFrameList);
        EXPECT_STREQ(error.what(), "No animation frames provided for sprite-sheet compilation.");
    }
    try {
        // A list that isn't empty but has no readable file is told apart from an empty one by its
        // error kind.
        Compiler().compile({bad}, options);
        FAIL();
    } catch (const Compiler::AtlasError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::failedToLoadFrames);
    }
}

// Loading frames that must all be there names the first one missing and says
// why, in the decoder's words when it is the decoder that refused it.
TEST(SpriteFilesTest, AFrameThatCannotBeLoadedIsNamedWithItsCause) {
    struct Case {
        const char* name;
        std::string contents; // empty: no file at all
        std::string expected;
    };
    const Case cases[] = {
        {"missing", "", "Could not read the animation frame walk_02.png: it no longer exists."},
        {"empty", std::string(), "Could not read the animation frame walk_02.png: it is empty."},
        {"not an image", "not an image",
         "Could not read the animation frame walk_02.png: it is not a readable image (Not an image in a format this "
         "program reads)."},
    };
    for (const Case& c : cases) {
        testing::TemporaryDirectory folder;
        // The first frame is valid, so the error has to name the second one and not just the start
        // of the list.
        frameImage(6, 5, 1).writePNG(folder / "walk_01.png");
        // Goes by the row's name because the first two rows both have empty contents: one must
        // leave no file, the other a file of zero bytes.
        if (std::string_view(c.name) != "missing") folder.write("walk_02.png", c.contents);
        try {
            Compiler::loadFrames({folder / "walk_01.png", folder / "walk_02.png"}, 1.0);
            // Records the failure without returning, so the remaining rows still run.
            ADD_FAILURE() << c.name;
        } catch (const Compiler::AtlasError& error) {
            EXPECT_EQ(error.kind(), ErrorKind::cannotReadFrame) << c.name;
            EXPECT_EQ(error.frameName(), "walk_02.png") << c.name;
            EXPECT_EQ(std::string(error.what()), c.expected) << c.name;
        }
    }
}

// A sheet too large for the memory left says so after its own text.
TEST(SpritePackingTest, ASheetWithoutMemoryForItSaysSo) {
    std::vector<Compiler::LoadedFrame> frames;
    // The image alone takes 2048 × 2048 × 4 bytes, which is 16 MiB, and the sheet needs at least
    // as much again.
    frames.push_back({"big.png", frameImage(2048, 2048, 3)}); // made before memory is capped
    const std::string told = testing::refusalInLimitedChild<Compiler::AtlasError>(
        [&] {
            // Held in a variable so that it lasts until the lambda ends and is still there while
            // the atlas is compiled.
            const auto taken = testing::takeFreeMemory(std::size_t{1} << 20);
            Compiler().compileAtlas(std::move(frames), makeOptions(false, 0, 0, 8192, false), true);
        },
        std::size_t{1} << 20, 30, "compiled");
    // The error's own sentence comes first, followed by the cause.
    EXPECT_EQ(told, "Unable to create graphics bitmap context for atlas. Out of memory");
}

TEST(SpriteFilesTest, ScaleRoundsHalvesAwayFromZero) {
    testing::TemporaryDirectory folder;
    frameImage(3, 5, 1).writePNG(folder / "a.png");
    Options options = makeOptions(false, 0, 0, 8192, false);
    // 3 × 0.5 = 1.5 becomes 2 and 5 × 0.5 = 2.5 becomes 3. Rounding halves to the even number
    // would give 2 for the height, so the height is what tells the two rules apart.
    options.scale = 0.5;
    const Compiler::AtlasResult page = Compiler().compile({folder / "a.png"}, options);
    EXPECT_EQ(page.frames.at(0).sourceSize, (SpriteSize{2, 3}));
    // 0.03 and 0.05 would round to zero; the result is held at one pixel each way so that the
    // image doesn't vanish.
    options.scale = 0.01;
    EXPECT_EQ(Compiler().compile({folder / "a.png"}, options).frames.at(0).sourceSize, (SpriteSize{1, 1}));
}

TEST(SpriteFilesTest, GreyRGBAndSixteenBitFilesBecomePremultipliedRGBA) {
    testing::TemporaryDirectory folder;
    struct Row {
        std::string file;
        Image image;
        SampleDepth depth;
        std::array<int, 4> expected;
    };
    std::vector<Row> rows;
    // A grey value has to be spread over the three colour channels and given full opacity.
    rows.push_back({"grey.png", Image(2, 2, 1), SampleDepth::uint8, {100, 100, 100, 255}});
    std::fill(rows.back().image.samples<std::uint8_t>().begin(), rows.back().image.samples<std::uint8_t>().end(), 100);
    rows.push_back({"rgb.png", Image(2, 2, 3), SampleDepth::uint8, {10, 20, 30, 255}});
    // The 12 samples are four pixels of three channels; i % 3 + 1 runs through 1, 2, 3, so each
    // pixel is 10, 20, 30.
    for (std::size_t i = 0; i < 12; ++i) rows.back().image.samples<std::uint8_t>()[i] = static_cast<std::uint8_t>(10 * (i % 3 + 1));
    // Colour 1.0, 0.5, 0.0 at alpha 0.5 premultiplies to 0.5, 0.25, 0, which is about 128, 64, 0
    // in eight bits.
    rows.push_back({"deep.png", Image(2, 2, 4, PixelType::float32), SampleDepth::uint16, {128, 64, 0, 128}});
    for (std::size_t i = 0; i < 16; i += 4) {
        auto samples = rows.back().image.samples<float>();
        samples[i] = 1.0f;
        samples[i + 1] = 0.5f;
        samples[i + 2] = 0.0f;
        samples[i + 3] = 0.5f;
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        CoreImagePipeline::shared().write(row.image, folder / row.file, row.depth, 1.0);
        const auto loaded = RGBAImage::load(folder / row.file, 1.0);
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->width, 2);
        const auto pixel = pixelAt(*loaded, 1, 1);
        // One step of tolerance covers the rounding on the way through 16 bits and the
        // multiplication by alpha.
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(pixel[static_cast<std::size_t>(c)], row.expected[static_cast<std::size_t>(c)], 1) << c;
    }
}

// ---- The pixel buffer ----------------------------------------------------

TEST(RGBAImageTest, MakePremultipliesAndStraightImageUndoesIt) {
    Image straight(2, 1, 4);
    auto samples = straight.samples<std::uint8_t>();
    // The first pixel premultiplies to 200 × 128 / 255 = 100.4, 50.2 and 25.1, stored as 100, 50
    // and 25. The second has zero alpha, so its colour is lost and becomes 0.
    const std::array<std::uint8_t, 8> values{200, 100, 50, 128, 9, 9, 9, 0};
    std::copy(values.begin(), values.end(), samples.begin());
    const auto image = RGBAImage::make(straight, 1.0);
    ASSERT_TRUE(image);
    EXPECT_EQ(pixelAt(*image, 0, 0), (std::array<std::uint8_t, 4>{100, 50, 25, 128}));
    EXPECT_EQ(pixelAt(*image, 1, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    const Image back = image->straightImage();
    const auto out = back.samples<std::uint8_t>();
    // Going back gives 100 × 255 / 128 = 199.2, not 200: the eight-bit rounding can't be undone,
    // hence the tolerance on colour. Alpha is not scaled and must match exactly.
    EXPECT_NEAR(out[0], 200, 1);
    EXPECT_NEAR(out[1], 100, 1);
    EXPECT_NEAR(out[2], 50, 1);
    EXPECT_EQ(out[3], 128);
}

TEST(RGBAImageTest, WrittenPNGHoldsStraightColour) {
    testing::TemporaryDirectory folder;
    RGBAImage image(1, 1);
    // Premultiplied values; divided by alpha they give 60 × 255 / 120 = 127.5 and 63.75, which are
    // read back as 128 and 64.
    image.pixels = {60, 30, 0, 120};
    // The folder "sub" doesn't exist yet, so writing has to create it.
    image.writePNG(folder / "sub" / "page.png");
    const auto decoded = image_files::decode(folder / "sub" / "page.png");
    ASSERT_TRUE(decoded);
    const Image rgba = decoded->image.converted(4, PixelType::uint8);
    const auto out = rgba.samples<std::uint8_t>();
    EXPECT_EQ(out[0], 128);
    EXPECT_EQ(out[1], 64);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 120);
    // Counts the entries of the folder: the page must be the only one, with no leftover from
    // writing beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "sub"), fs::directory_iterator()), 1);
}

TEST(RGBAImageTest, RotateCropAndBounds) {
    RGBAImage image(3, 2);
    // Only alpha is set, to 10 + 3y + x, so each pixel can be recognised by one number.
    for (int i = 0; i < 6; ++i) image.pixels[static_cast<std::size_t>(i) * 4 + 3] = static_cast<std::uint8_t>(10 + i);
    const RGBAImage turned = image.rotatedClockwise();
    ASSERT_EQ(turned.width, 2);
    ASSERT_EQ(turned.height, 3);
    // Turning clockwise brings the bottom row to the left column: the new pixel (0, 0) is the old
    // (0, 1), with alpha 13.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(pixelAt(turned, x, y), pixelAt(image, y, 2 - 1 - x)) << x << "," << y;

    const RGBAImage part = image.cropped({1, 1, 2, 1});
    // The crop takes columns 1 and 2 of row 1, whose alpha values are 10 + 3 + 1 = 14 and 15.
    EXPECT_EQ(part.pixels, (std::vector<std::uint8_t>{0, 0, 0, 14, 0, 0, 0, 15}));

    RGBAImage sparse(5, 4);
    // With no visible pixel there is no rectangle, so the result is empty rather than a rectangle
    // of size zero.
    EXPECT_FALSE(sparse.opaqueBounds());
    // Alpha 1 is enough to count as visible. The pixels at (3, 1) and (1, 2) span columns 1 to 3
    // and rows 1 to 2, which is 3 × 2 from (1, 1).
    sparse.pixels[(1 * 5 + 3) * 4 + 3] = 1;
    sparse.pixels[(2 * 5 + 1) * 4 + 3] = 255;
    EXPECT_EQ(sparse.opaqueBounds(), (SpriteRect{1, 1, 3, 2}));
    EXPECT_FALSE(RGBAImage(0, 0).opaqueBounds());
}

// ---- Free rectangles -----------------------------------------------------

struct SplitCase {
    std::string name;
    // Applied one after another to the same packer, so each split works on what the earlier ones
    // left.
    std::vector<SpriteRect> usedInOrder;
    std::vector<SpriteRect> expectedFree;
};

void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

class MaxRectsSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(MaxRectsSplitTest, LeavesTheMaximalFreeRectangles) {
    MaxRectsPacker packer(10, 10, 0);
    for (const SpriteRect& used : GetParam().usedInOrder) packer.split(used);
    // Compares the order of the list as well. That matters because find settles a tie by taking
    // the first.
    EXPECT_EQ(packer.freeRectangles(), GetParam().expectedFree);
}

// Free rectangles are as large as possible and may overlap: the corner case leaves the full-height
// strip on the right and the full-width strip below, which share (4, 3, 6, 7). In TwoInARow the
// second split cuts the right strip down to that shared part; it lies inside the strip below and
// is dropped. The last case drops it the other way round, since the strip below is the one that is
// cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaxRectsSplitTest,
    ::testing::Values(SplitCase{"Corner", {{0, 0, 4, 3}}, {{4, 0, 6, 10}, {0, 3, 10, 7}}},
                      SplitCase{"Middle", {{3, 4, 2, 2}}, {{0, 0, 3, 10}, {5, 0, 5, 10}, {0, 0, 10, 4}, {0, 6, 10, 4}}},
                      SplitCase{"TwoInARow", {{0, 0, 4, 3}, {4, 0, 6, 3}}, {{0, 3, 10, 7}}},
                      SplitCase{"WholePage", {{0, 0, 10, 10}}, {}},
                      SplitCase{"UntouchedRectanglesStay", {{0, 0, 4, 3}, {0, 0, 4, 10}}, {{4, 0, 6, 10}}}),
    tessary::testing::CaseName());

TEST(MaxRectsFindTest, BestShortSideThenLongSideThenFirst) {
    MaxRectsPacker packer(10, 10, 0);
    packer.split({0, 0, 4, 3}); // free: (4,0,6,10), (0,3,10,7)
    // 6 × 7: exact width in the first (short 0, long 3), exact height in the second (short 0, long 4).
    auto spot = packer.find(6, 7, false);
    ASSERT_TRUE(spot);
    // Both free rectangles match one side exactly, so the longer leftover decides, 3 against 4,
    // and the spot is in the first.
    EXPECT_EQ(spot->x, 4);
    EXPECT_EQ(spot->y, 0);
    // 7 × 6 fits only the second unrotated; turned it is the 6 × 7 above.
    spot = packer.find(7, 6, true);
    ASSERT_TRUE(spot);
    // Unturned, the leftovers in the second rectangle are 3 and 1, so the shorter is 1. Turned,
    // the first rectangle fits with 0 to spare and wins.
    EXPECT_TRUE(spot->rotated);
    // 11 is longer than either side of the page, so turning doesn't help and no spot is returned.
    EXPECT_FALSE(packer.find(11, 1, true));
}

TEST(MaxRectsFindTest, PaddingIsCutAtThePageEdge) {
    MaxRectsPacker packer(10, 10, 3);
    // With padding the used area would reach x = 8 + 2 + 3 = 13 and y = 2 + 3 = 5. It is cut to
    // (8, 0, 2, 5), which leaves the strip to the left and the one from y = 5 down.
    packer.place({8, 0, false}, 2, 2);
    EXPECT_EQ(packer.freeRectangles(), (std::vector<SpriteRect>{{0, 0, 8, 10}, {0, 5, 10, 5}}));
}

// ---- Data formats --------------------------------------------------------

TEST(SpriteDataFormatTest, CasesInOrderWithTheirTexts) {
    using Format = Compiler::DataFormat;
    struct Row {
        std::string_view raw, display, suffix;
        bool rotation;
    };
    // The two formats without rotation are the ones whose texts have no field to say that a sprite
    // was turned, so a rotated frame would be shown lying on its side.
    const std::vector<Row> rows{{"json", "JSON Hash (Phaser, PixiJS)", ".json", true},
                                {"json-array", "JSON Array (Phaser, generic)", ".json", true},
                                {"cocos", "Cocos2d (.plist)", ".plist", true},
                                {"godot", "Godot 4 SpriteFrames (.tres)", ".tres", false},
                                {"unity", "Unity sliced sprite (.png.meta)", ".png.meta", false}};
    // Has to match before the loop, which reads both lists with one index.
    ASSERT_EQ(Format::allCases().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Format format = Format::allCases()[i];
        EXPECT_EQ(format.rawValue(), rows[i].raw);
        EXPECT_EQ(format.displayName(), rows[i].display);
        EXPECT_EQ(format.fileSuffix(), rows[i].suffix);
        EXPECT_EQ(format.supportsRotation(), rows[i].rotation);
        // Looking up the raw value must lead back to the same case, so a stored value can be read
        // again.
        EXPECT_EQ(Format::fromRawValue(rows[i].raw), format);
    }
    // The lookup is exact: neither other capitals nor a file suffix such as "plist" stands for a
    // format.
    EXPECT_FALSE(Format::fromRawValue("JSON"));
    EXPECT_FALSE(Format::fromRawValue("plist"));
}

} // namespace
} // namespace tessary
