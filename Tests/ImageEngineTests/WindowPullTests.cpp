/*
 * Tests the recovery of blown-out windows from a darker frame of the same view, and the darker
 * development of a camera RAW file that can supply such a frame. The recovery tests paint
 * synthetic rooms with rectangles of known colour, run WindowPull::recover on the photo and dark
 * frame, and compare output bytes with values worked out by the same gain and blend arithmetic.
 * The development tests write small linear DNG files to a temporary folder and compare the
 * developed bytes with sRGB encodings of known light levels. If libraw cannot develop such a file,
 * the test that needs it is skipped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Support/SRGB.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Photo/RawDevelopment.h"
#include "ImageEngine/Photo/WindowPull.h"
#include "TestSupport/DngWriter.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
namespace fs = std::filesystem;

namespace {

using RGB = std::array<std::uint8_t, 3>;

// Pixel rectangle whose right and bottom edges are exclusive: x = 400 with width 300 covers
// columns 400 to 699.
struct Rect {
    int x, y, width, height;
    bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// The image starts with undefined contents, so the loop must write each sample; stepping by three
// matches the three byte channels requested here.
Image filled(int width, int height, RGB colour) {
    Image image = Image::uninitialized(width, height, 3);
    auto s = image.samples<std::uint8_t>();
    for (std::size_t i = 0; i < s.size(); i += 3) std::copy(colour.begin(), colour.end(), s.begin() + static_cast<std::ptrdiff_t>(i));
    return image;
}

// Nothing is clipped to the image, so the rectangle must lie inside it. The fixed step of three
// bytes also requires a three-channel uint8 image, which is what filled returns.
void paint(Image& image, const Rect& r, RGB colour) {
    for (int y = r.y; y < r.y + r.height; ++y) {
        auto row = image.row<std::uint8_t>(y);
        for (int x = r.x; x < r.x + r.width; ++x) std::copy(colour.begin(), colour.end(), row.begin() + x * 3);
    }
}

// Takes the channel count from the image rather than assuming three, but reads uint8 samples, so
// float images have to be read another way.
RGB pixel(const Image& image, int x, int y) {
    const auto row = image.row<std::uint8_t>(y);
    const int c = image.channels();
    return {row[static_cast<std::size_t>(x * c)], row[static_cast<std::size_t>(x * c + 1)], row[static_cast<std::size_t>(x * c + 2)]};
}

// The recovered byte of a white photo pixel under a full mask.
std::uint8_t recoveredByte(std::uint8_t darkByte, float gain) {
    // The limit at 1 matters for the brighter channels: with a gain of about 1.99, byte 130 would
    // reach 1.016 of white and is held at 1.
    const float d = std::min(static_cast<float>(darkByte) / 255.0f * gain, 1.0f);
    // This is the blend (d - b) * m + b with photo value b = 1 and mask m = 1, the form also used
    // in OnlyBrightPixelsAreTouched. Adding 0.5 before the cast rounds to the nearest byte: 219.3
    // becomes 219.
    return static_cast<std::uint8_t>(((d - 1.0f) * 1.0f + 1.0f) * 255.0f + 0.5f);
}

// A room: a wall with a blown-out window in the photo; in the dark frame the
// wall is darker and the window shows the view outside.
struct Room {
    // Position and size of the window are even numbers, so its edges fall on the borders of the 2
    // x 2-pixel cells and no cell mixes window and wall. The exact share expected below depends on
    // that.
    static constexpr int width = 1280; // analysis grid 640 x 480
    static constexpr int height = 960;
    static constexpr Rect window{400, 200, 300, 400}; // 150 x 200 grid cells
    static constexpr RGB wall{150, 140, 130};
    static constexpr RGB darkWall{60, 55, 50};
    static constexpr RGB view{110, 130, 170}; // darkest channel 0.431

    Image base = filled(width, height, wall);
    Image dark = filled(width, height, darkWall);
    Room() {
        paint(base, window, {255, 255, 255});
        paint(dark, window, view);
    }
};

} // namespace

// The expected values follow 0.86 divided by the 90th percentile, held between 1 and 2.2. The
// percentile is the sorted value at index 0.9 times the count: index 9 of ten, index 18 of twenty.
TEST(WindowPullGainTest, FollowsThePercentileRule) {
    struct Case {
        std::string name;
        std::vector<float> values;
        float expected;
    };
    std::vector<float> tenValues; // 0.35 … 0.8: the 90th percentile is the last
    for (int i = 1; i <= 10; ++i) tenValues.push_back(static_cast<float>(i) / 20.0f + 0.3f);
    std::vector<float> twentyValues; // index 18 of 20 once sorted
    // Filled in descending order so that sorting matters. Read unsorted, index 18 would hold 0.41
    // and give about 2.10; sorted, it holds 0.58 and gives about 1.48.
    for (int i = 19; i >= 0; --i) twentyValues.push_back(0.4f + 0.01f * static_cast<float>(i));
    // The limits decide several cases: 0.86 / 0.9 is about 0.96 and is raised to 1, while 0.86 /
    // 0.2 is 4.3 and is cut to 2.2. An empty list has no percentile and yields the upper limit.
    const Case cases[] = {
        {"p90 0.43 gives 2.0", {0.43f}, 0.86f / 0.43f},
        {"p90 0.9 gives no darkening", {0.9f, 0.9f}, 1.0f},
        {"p90 0.2 is capped at 2.2", {0.2f}, 2.2f},
        {"p90 0.04 gives 2.2", {0.04f}, 2.2f},
        {"p90 exactly 0.05 gives 2.2", {0.05f}, 2.2f},
        {"empty gives 2.2", {}, 2.2f},
        {"ten values take the tenth", tenValues, 0.86f / 0.8f},
        {"twenty values take index 18", twentyValues, 0.86f / (0.4f + 0.01f * 18.0f)},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(WindowPull::gain(c.values), c.expected) << c.name;
    // Checks against a literal, so this case does not rest on the quotient written in the table.
    EXPECT_NEAR(WindowPull::gain(std::vector<float>{0.43f}), 2.0f, 1e-5f);
}

TEST(WindowPullRecoverTest, ReplacesTheClippedWindowFromTheDarkFrame) {
    const Room room;
    const Image baseBefore = room.base;
    const Image darkBefore = room.dark;
    const auto output = WindowPull::recover(room.base, room.dark);
    ASSERT_TRUE(output.has_value());

    // The share counts grid cells, not pixels: 30,000 of 307,200, about 0.098. It covers the
    // clipped region itself, without the soft border of the mask.
    EXPECT_DOUBLE_EQ(output->share, 150.0 * 200.0 / (640.0 * 480.0));
    ASSERT_EQ(output->image.width(), Room::width);
    ASSERT_EQ(output->image.height(), Room::height);
    EXPECT_EQ(output->image.channels(), 3);
    EXPECT_EQ(output->image.pixelType(), PixelType::uint8);

    // Deep inside the window: the view times the gain (0.86 / 0.431).
    const float gain = 0.86f / (110.0f / 255.0f);
    // Red comes to 0.86 of white, byte 219, because the gain is set by the view's darkest channel.
    // Green and blue pass 1 under the same gain and end at 255.
    const RGB expected{recoveredByte(110, gain), recoveredByte(130, gain), recoveredByte(170, gain)};
    // The point is the centre of the window, 150 pixels from its nearest edge, where the mask has
    // reached its full value.
    EXPECT_EQ(pixel(output->image, 550, 400), expected);
    EXPECT_EQ(expected[0], 219); // 0.86 of white
    // The wall is too dark to be touched, next to the window and far from it.
    EXPECT_EQ(pixel(output->image, Room::window.x - 1, 400), Room::wall);
    EXPECT_EQ(pixel(output->image, 10, 10), Room::wall);

    // The inputs are left as they were.
    EXPECT_TRUE(std::equal(room.base.data().begin(), room.base.data().end(), baseBefore.data().begin()));
    EXPECT_TRUE(std::equal(room.dark.data().begin(), room.dark.data().end(), darkBefore.data().begin()));
}

TEST(WindowPullRecoverTest, SoftMaskFadesInWithoutAHardEdge) {
    const Room room;
    const auto output = WindowPull::recover(room.base, room.dark);
    ASSERT_TRUE(output.has_value());
    // From the window's left edge inwards the red channel falls from nearly
    // white to the recovered value in small steps.
    const int y = 400;
    std::vector<int> reds;
    for (int x = Room::window.x; x < Room::window.x + 60; ++x) reds.push_back(pixel(output->image, x, y)[0]);
    // Strictly between 219 and 255, so at the border the mask is already above zero but not yet
    // full.
    EXPECT_GT(reds.front(), 219);
    EXPECT_LT(reds.front(), 255);
    // Within 60 pixels of the edge the mask must be full.
    EXPECT_EQ(reds.back(), 219);
    for (std::size_t i = 1; i < reds.size(); ++i) {
        EXPECT_LE(reds[i], reds[i - 1]) << "at " << i;
        // The whole fall is at most 36 levels, from 255 to 219. A hard edge would take it in one
        // step; a limit of 4 forces it to spread over several pixels.
        EXPECT_LE(reds[i - 1] - reds[i], 4) << "at " << i;
    }
}

TEST(WindowPullRecoverTest, OnlyBrightPixelsAreTouched) {
    Room room;
    // Small patches inside the window, where the grown mask is full: a cream
    // one (darkest channel 0.745, under 0.78) and a nearly white one
    // (darkest channel 0.863, on the ramp).
    paint(room.base, {500, 300, 4, 4}, {250, 250, 190});
    // Its darkest channel, 190, lies below the start of the brightness ramp, so the pixel weight
    // is zero and the patch must come back unchanged although the mask around it is full.
    paint(room.base, {600, 300, 4, 4}, {240, 235, 220});
    const auto output = WindowPull::recover(room.base, room.dark);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(pixel(output->image, 501, 301), (RGB{250, 250, 190}));

    // Smoothstep on the photo's darkest channel, rising from 0.78 to 0.94. For 220 / 255 = 0.863,
    // t is about 0.517 and the weight m about 0.526.
    const float t = (220.0f / 255.0f - 0.78f) / 0.16000003f;
    const float m = t * t * (3.0f - 2.0f * t);
    const float gain = 0.86f / (110.0f / 255.0f);
    const RGB dark = Room::view;
    const RGB photo{240, 235, 220};
    const RGB ramped = pixel(output->image, 601, 301);
    for (std::size_t c = 0; c < 3; ++c) {
        const float d = std::min(static_cast<float>(dark[c]) / 255.0f * gain, 1.0f);
        const float b = static_cast<float>(photo[c]) / 255.0f;
        // For red, d = 0.86 and b = 0.941 blend to about 0.898, byte 229. The tolerance of one
        // level leaves room for rounding differences.
        EXPECT_NEAR(ramped[c], std::trunc(((d - b) * m + b) * 255.0f + 0.5f), 1.0) << c;
    }
    // Partly recovered: between the photo and the fully recovered value.
    EXPECT_LT(ramped[0], 240);
    EXPECT_GT(ramped[0], 219);
}

TEST(WindowPullRecoverTest, CasesThatGiveNone) {
    struct Case {
        std::string name;
        Image base;
        Image dark;
    };
    std::vector<Case> cases;
    {
        Room room;
        cases.push_back({"a photo without white areas", filled(Room::width, Room::height, Room::wall), room.dark});
    }
    {
        Room room;
        // The view is painted over with near white, so the dark frame holds no detail worth taking
        // even though the photo's window is clipped.
        paint(room.dark, Room::window, {230, 225, 220}); // darkest channel 0.863: not darker enough
        cases.push_back({"white areas also white in the dark frame", room.base, room.dark});
    }
    {
        // 640 x 480 grid: regions need 245 cells; two windows of 12 x 12 cells.
        Image base = filled(Room::width, Room::height, Room::wall);
        paint(base, {100, 100, 24, 24}, {255, 255, 255});
        // Each window has 144 cells, below the 245 needed. Together they have 288, so a test of
        // the total instead of single regions would wrongly accept this pair.
        paint(base, {900, 600, 24, 24}, {255, 255, 255});
        cases.push_back({"windows under the minimum, each judged alone", base, filled(Room::width, Room::height, Room::darkWall)});
    }
    {
        Room room;
        cases.push_back({"frames of different sizes", room.base, filled(Room::width, Room::height - 2, Room::darkWall)});
    }
    {
        // All 49 pixels are white, more than the 20-cell minimum for small grids, so the region
        // size alone would not rule this pair out.
        cases.push_back({"images under 8 pixels", filled(7, 7, {255, 255, 255}), filled(7, 7, {0, 0, 0})});
    }
    for (const Case& c : cases) EXPECT_FALSE(WindowPull::recover(c.base, c.dark).has_value()) << c.name;

    // Full-size frames one row apart are refused before any pixel is read.
    const Image big = Image::uninitialized(6000, 4000, 3);
    // The pixels of both frames are never written, so the answer has to come from the dimensions,
    // 4000 against 3998 rows.
    const Image shorter = Image::uninitialized(6000, 3998, 3);
    EXPECT_FALSE(WindowPull::recover(big, shorter).has_value());
}

TEST(WindowPullRecoverTest, MinimumRegionSizeFollowsTheGrid) {
    // 1280 x 854 pixels: a 640 x 427 grid of 2 x 2-pixel cells, minimum 218
    // cells (0.0008 x 273,280 = 218.6). 160 x 120 pixels: the grid is the
    // pixels (19,200 cells), under 25,000 cells, so the minimum is 20.
    struct Case {
        std::string name;
        int width, height;
        Rect window;
        std::optional<double> share;
    };
    // The cases sit on either side of each limit. A 218 x 4-pixel window is 109 x 2 = 218 cells
    // and just passes, which also shows that 218.6 is cut down, not rounded up to 219. On the
    // small grid 0.0008 of the cells would be only 15, so the floor of 20 decides.
    const Case cases[] = {
        {"218 cells on the large grid", 1280, 854, {100, 100, 218, 4}, 218.0 / 273280.0},
        {"217 cells on the large grid", 1280, 854, {100, 100, 62, 14}, std::nullopt}, // 31 x 7 cells
        {"5 x 4 cells on the small grid", 160, 120, {20, 20, 5, 4}, 20.0 / 19200.0},
        {"19 cells on the small grid", 160, 120, {20, 20, 19, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        Image base = filled(c.width, c.height, {100, 100, 100});
        const Image dark = filled(c.width, c.height, {40, 40, 40});
        paint(base, c.window, {255, 255, 255});
        const auto output = WindowPull::recover(base, dark);
        // Presence must match in both directions; the share is then compared only where a result
        // exists.
        ASSERT_EQ(output.has_value(), c.share.has_value()) << c.name;
        if (output) {
            EXPECT_DOUBLE_EQ(output->share, *c.share) << c.name;
        }
    }
}

TEST(WindowPullRecoverTest, FloatAndAlphaFramesAreReadAsBytes) {
    const Room room;
    const auto expected = WindowPull::recover(room.base, room.dark);
    ASSERT_TRUE(expected.has_value());
    // The detour through float must lead back to the same bytes, since the output is compared with
    // the byte result exactly.
    Image floatBase = room.base.converted(3, PixelType::float32);
    Image alphaDark = room.dark.converted(4, PixelType::uint8);
    // Orientation and colour profile are set on the photo alone, so finding them on the output
    // shows that they are carried over from the photo and not from the dark frame.
    floatBase.properties.orientation = 6;
    floatBase.iccProfile = {1, 2, 3};
    const auto output = WindowPull::recover(floatBase, alphaDark);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->share, expected->share);
    EXPECT_TRUE(std::equal(output->image.data().begin(), output->image.data().end(), expected->image.data().begin()));
    EXPECT_EQ(output->image.properties.orientation, 6);
    EXPECT_EQ(output->image.iccProfile, (std::vector<std::uint8_t>{1, 2, 3}));
}

// ---- darker development of camera RAW files ---------------------------------

namespace {

using tessary::testing::DngWriter;

// Turns linear light into an sRGB level on the 0 to 255 scale without rounding; callers allow a
// tolerance instead. Linear 0.5 gives about 187.5.
double srgbByte(double linear) {
    return tessary::srgb::toEncoded(linear) * 255.0;
}

} // namespace

TEST(WindowPullDarkerDevelopmentTest, NonRawFilesGiveNone) {
    tessary::testing::TemporaryDirectory folder;
    const fs::path jpeg = folder / "photo.jpg";
    // This file really exists and is readable, so its refusal below cannot be put down to a
    // missing file.
    CoreImagePipeline::shared().write(filled(16, 16, {200, 200, 200}), jpeg, SampleDepth::uint8, 0.9);
    // Two reasons for refusal are mixed here: the first four names lack a RAW extension, "dng"
    // being a bare name without a dot, while missing.cr2 has one but no file behind it.
    const fs::path cases[] = {jpeg, folder / "photo.heic", folder / "photo.tiff", folder / "dng", folder / "missing.cr2"};
    for (const fs::path& file : cases) EXPECT_FALSE(WindowPull::darkerDevelopment(file, 2.5f).has_value()) << file;
    // A file named like RAW that is not one.
    const fs::path fake = folder.write("broken.nef", "not a camera file");
    // The extension passes the name check, so the failure comes from the contents. It must be
    // reported as an empty result; an exception would fail the test.
    EXPECT_FALSE(WindowPull::darkerDevelopment(fake, 2.5f).has_value());
}

TEST(WindowPullDarkerDevelopmentTest, RawExtensionsAreMatchedWithoutCase) {
    for (const char* name : {"a.cr2", "a.CR3", "a.Nef", "a.arw", "a.DNG", "a.raf", "a.orf", "a.rw2"})
        EXPECT_TRUE(RawDevelopment::isRawFile(name)) << name;
    // Only the last extension counts, so a.dng.txt is no RAW file, and neither is a bare "cr2" or
    // a name ending in a dot.
    for (const char* name : {"a.jpg", "a.heic", "a.png", "cr2", "a.", "a.dng.txt"}) EXPECT_FALSE(RawDevelopment::isRawFile(name)) << name;
}

TEST(WindowPullDarkerDevelopmentTest, DevelopsADngDarkerByTheStops) {
    tessary::testing::TemporaryDirectory folder;
    const fs::path file = folder / "frame.DNG";
    DngWriter::write(file, 64, 48, 32768, 1); // linear 0.5
    const auto normal = RawDevelopment::develop(file, 0.0f, PixelType::uint8);
    // Support for the generated file depends on libraw, so failure here skips the test. Once the
    // normal development works, the darker one has to work too.
    if (!normal) GTEST_SKIP() << "libraw cannot develop the generated linear DNG";
    const auto darker = WindowPull::darkerDevelopment(file, 2.5f);
    ASSERT_TRUE(darker.has_value());
    for (const Image* image : {&*normal, &*darker}) {
        EXPECT_EQ(image->width(), 64);
        EXPECT_EQ(image->height(), 48);
        EXPECT_EQ(image->channels(), 3);
        EXPECT_EQ(image->pixelType(), PixelType::uint8);
    }
    // At normal exposure this is about level 187.5. Lowered by 2.5 stops, linear 0.088, it is
    // about 84; a shift that stopped at 2 stops would give about 99, well outside the tolerance.
    const double linear = 32768.0 / 65535.0;
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(pixel(*normal, 30, 20)[static_cast<std::size_t>(c)], srgbByte(linear), 2.0);
        // 2.5 stops below: beyond the 2 stops libraw's own shift allows.
        EXPECT_NEAR(pixel(*darker, 30, 20)[static_cast<std::size_t>(c)], srgbByte(linear * std::exp2(-2.5)), 2.0);
    }
    // Without a pixel type the development returns float samples, sRGB-encoded on a 0 to 1 scale,
    // hence the factor of 255 in the comparison.
    const auto floats = RawDevelopment::develop(file, 0.0f);
    ASSERT_TRUE(floats.has_value());
    EXPECT_EQ(floats->pixelType(), PixelType::float32);
    EXPECT_NEAR(floats->samples<float>()[0] * 255.0, srgbByte(linear), 2.0);
}

TEST(WindowPullDarkerDevelopmentTest, PhotoAndDarkerFrameShareSizeAndOrientation) {
    tessary::testing::TemporaryDirectory folder;
    const fs::path file = folder / "turned.dng";
    // Orientation 6 is a quarter turn, so the stored 64 x 48 frame must come out as 48 x 64. Both
    // developments have to apply it, because recover refuses frames of different sizes.
    DngWriter::write(file, 64, 48, 20000, 6); // stored on its side
    const auto photo = RawDevelopment::develop(file, 0.0f);
    if (!photo) GTEST_SKIP() << "libraw cannot develop the generated linear DNG";
    const auto dark = WindowPull::darkerDevelopment(file, 2.5f);
    ASSERT_TRUE(dark.has_value());
    EXPECT_EQ(photo->width(), 48);
    EXPECT_EQ(photo->height(), 64);
    EXPECT_EQ(dark->width(), photo->width());
    EXPECT_EQ(dark->height(), photo->height());
}
