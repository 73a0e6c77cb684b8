/*
 * Checks how one photo becomes a set of square, tiling material maps: base colour, height, normal,
 * roughness and ambient occlusion. The smaller tests pin down the rule for the map side, the
 * grouping of map files by name and the blur that wraps round the edges. The larger ones write
 * pictures into a temporary folder, pass the path to MaterialMaker::make and read the returned
 * pixels. Pictures with relief go through one shared helper; flat, two-tone, undersized and
 * unreadable ones get their own checks.
 */
#include <gtest/gtest.h>

#include "ImageEngine/Texture/MaterialMaker.h"
#include "ImageEngine/Texture/TextureTools.h"
#include "ImageEngineTests/MaterialTestImages.h"
#include "TestSupport/TemporaryDirectory.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

using namespace tessary;
using tessary::testing::TemporaryDirectory;
using tessary::testing::pixelAt;
namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;
using PackingError = ChannelPacker::PackingError;
using NormalConvention = ChannelPacker::NormalConvention;

namespace {

// Photos of real surfaces shipped by a Debian game-data package
// (extremetuxracer-data, installed by scripts/install-deps).
const std::vector<fs::path> kRealPhotos = {
    "/usr/share/games/etr/terrains/rock07.png",
    "/usr/share/games/etr/terrains/pebbles04.png",
};

// Checks every promise of a made material: five maps of side N, grey maps
// grey, alpha opaque, ranges, and each map tiling.
void expectSoundMaterial(const MaterialMaker::Maps& maps, int n, const fs::path& scratch) {
    EXPECT_EQ(maps.size, n);
    // A power of two has a single bit set, so clearing its lowest bit leaves nothing: 256 & 255 is
    // 0, while 258 & 257 is 256.
    EXPECT_EQ(n & (n - 1), 0) << "power of two";
    const std::vector<std::pair<const char*, const PackedTexture*>> all = {{"baseColor", &maps.baseColor},
                                                                           {"height", &maps.height},
                                                                           {"normal", &maps.normal},
                                                                           {"roughness", &maps.roughness},
                                                                           {"ambientOcclusion", &maps.ambientOcclusion}};
    for (const auto& [name, map] : all) {
        // The size checks are fatal because the loops below index the pixels as n × n × 4 bytes. A
        // fatal failure returns from this helper but not from the test that called it.
        ASSERT_EQ(map->width(), n) << name;
        ASSERT_EQ(map->height(), n) << name;
        for (std::size_t i = 3; i < map->rgba().size(); i += 4) ASSERT_EQ(map->rgba()[i], 255) << name;
        // The checker works on an image file, so each map is written to the scratch folder under
        // its own name. Two materials checked in the same folder would share those names.
        const auto result = TilingChecker::check(tessary::testing::writeRGBA(scratch / (std::string(name) + ".png"), n, n, map->rgba()));
        EXPECT_TRUE(result.isSeamless()) << name << ": " << result.summary();
    }
    for (const PackedTexture* grey : {&maps.height, &maps.roughness, &maps.ambientOcclusion})
        for (std::size_t i = 0; i < grey->rgba().size(); i += 4) {
            ASSERT_EQ(grey->rgba()[i], grey->rgba()[i + 1]);
            ASSERT_EQ(grey->rgba()[i], grey->rgba()[i + 2]);
        }
    for (std::size_t i = 0; i < maps.roughness.rgba().size(); i += 4) {
        // As fractions of 255 the roughness limits are about 0.30 and 0.95, and the occlusion
        // floor is about 0.40. One index serves both maps because their sizes were checked above.
        ASSERT_GE(maps.roughness.rgba()[i], 76);
        ASSERT_LE(maps.roughness.rgba()[i], 242);
        ASSERT_GE(maps.ambientOcclusion.rgba()[i], 101);
    }
    // OpenGL convention: the green channel rises where the height rises
    // downwards, i.e. it correlates with +gy.
    double correlation = 0;
    const auto& h = maps.height.rgba();
    // The first and last rows are left out so that y - 1 and y + 1 stay inside the map.
    for (int y = 1; y + 1 < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Pixels are four bytes, so the red byte of column x in row y is at (y * n + x) * 4.
            // The bytes are promoted to int before the subtraction, so a falling height gives a
            // negative gy.
            const double gy = h[static_cast<std::size_t>(((y + 1) * n + x) * 4)] - h[static_cast<std::size_t>(((y - 1) * n + x) * 4)];
            // Green is taken relative to 128, its level value, so the product is positive when
            // slope and green agree in sign. A gy of 20 with green 150 adds 440, and a gy of -20
            // with green 100 adds 560.
            correlation += gy * (maps.normal.rgba()[static_cast<std::size_t>((y * n + x) * 4 + 1)] - 128.0);
        }
    // A flat height map would sum to exactly 0 and fail here, so this helper suits only pictures
    // with relief.
    EXPECT_GT(correlation, 0.0) << "normal map green should follow the OpenGL convention";
}

} // namespace

// The cases fit one rule: take 0.86 of the photo's shorter side or the requested size, whichever
// is smaller, and go down to a power of two. For a side of 4000 and a request of 1000 the request
// decides, giving 512.
TEST(MaterialSizeTest, MapSideByPhotoAndRequest) {
    struct Case {
        int side;
        int size;
        int n;
    };
    const std::vector<Case> cases = {
        {3000, 2048, 2048}, // 0.86 × 3000 = 2580
        {160, 2048, 128},   // 137
        {4000, 1000, 512},
        {4000, 100, 64},    // requests below 128 still give 64
        {2000, 4096, 1024}, // 1720
        {2382, 2048, 2048}, // 0.86 × 2382 = 2048.5
        {2381, 2048, 1024}, // 2047.66
    };
    for (const Case& c : cases) EXPECT_EQ(MaterialMaker::mapSize(c.side, c.size), c.n) << c.side << " " << c.size;
}

TEST(MaterialSetTest, StemsAndLeadMaps) {
    struct Case {
        const char* file;
        std::optional<MaterialSet::Stem> expected;
    };
    // The flag in a Stem is true for colour maps. A two-part suffix such as _Base_Color is removed
    // whole, the stem keeps its own case, and a name with nothing before the suffix or with no
    // known suffix has no stem.
    const std::vector<Case> cases = {
        {"Wood_Base_Color.png", MaterialSet::Stem{"Wood", true}},
        {"Wood_BaseColor.png", MaterialSet::Stem{"Wood", true}},
        {"wood_albedo.JPG", MaterialSet::Stem{"wood", true}},
        {"Wood_Col.png", MaterialSet::Stem{"Wood", true}},
        {"Wood_Diff.tga", MaterialSet::Stem{"Wood", true}},
        {"_Col.png", std::nullopt},
        {"wood_Roughness.png", MaterialSet::Stem{"wood", false}},
        {"Wood_Normal.png", MaterialSet::Stem{"Wood", false}},
        {"Wood_NormalGL.png", MaterialSet::Stem{"Wood", false}},
        {"Wood_AO.png", MaterialSet::Stem{"Wood", false}},
        {"Wood.png", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(MaterialSet::stem(c.file), c.expected) << c.file;

    TemporaryDirectory withColour;
    // The files hold just the letter x, so the lead has to be found from names and not from
    // picture data.
    const fs::path colour = withColour.write("Wood_Base_Color.png", "x");
    const fs::path rough = withColour.write("wood_Roughness.png", "x");
    const fs::path normal = withColour.write("Wood_Normal.png", "x");
    withColour.write("Wood_Height.psd", "x");
    withColour.write("Stone_Color.png", "x");
    // The lower-case stem "wood" still finds the "Wood" colour map, so stems are matched without
    // regard to case. Stone_Color.png is a colour map too, but belongs to another stem.
    EXPECT_EQ(MaterialSet::lead(rough), colour);
    EXPECT_EQ(MaterialSet::lead(normal), colour);
    EXPECT_EQ(MaterialSet::lead(colour), colour);

    TemporaryDirectory greyOnly;
    const fs::path roughOnly = greyOnly.write("Wood_Roughness.png", "x");
    const fs::path ao = greyOnly.write("Wood_AO.png", "x");
    // With no colour map in the set, both files must agree on one lead. The AO map is chosen
    // although it was written second.
    EXPECT_EQ(MaterialSet::lead(roughOnly), ao);
    EXPECT_EQ(MaterialSet::lead(ao), ao);
    EXPECT_EQ(MaterialSet::lead(greyOnly / "Plain.png"), std::nullopt);
    // A file in a folder that cannot be listed leads nothing unless it is a colour map.
    EXPECT_EQ(MaterialSet::lead(greyOnly / "gone" / "Wood_AO.png"), std::nullopt);
    // A colour map leads its own set, so the answer does not depend on listing the folder.
    EXPECT_EQ(MaterialSet::lead(greyOnly / "gone" / "Wood_Color.png"), greyOnly / "gone" / "Wood_Color.png");
}

TEST(MaterialWrapBlurTest, BlursAcrossTheEdges) {
    const int n = 16;
    std::vector<float> spike(static_cast<std::size_t>(n * n), 0.0f);
    // The spike sits in the corner, where its left and upper neighbours exist only by wrapping
    // round.
    spike[0] = 1.0f;
    // Three passes of 1, 1, 1 combine to the weights 1, 3, 6, 7, 6, 3, 1 over 27. Along the first
    // row, column 1 and the wrapped column 15 therefore both get 6/27 × 7/27.
    const auto blurred = MaterialMaker::wrapBlur(spike, n, 1);
    // The spike spreads to the opposite edges and keeps its total.
    EXPECT_GT(blurred[static_cast<std::size_t>(n - 1)], 0.0f);
    EXPECT_GT(blurred[static_cast<std::size_t>((n - 1) * n)], 0.0f);
    EXPECT_FLOAT_EQ(blurred[static_cast<std::size_t>(n - 1)], blurred[1]);
    double total = 0;
    for (float v : blurred) total += v;
    EXPECT_NEAR(total, 1.0, 1e-5);
    // Three box passes of window 3: the centre weight is (7/27)² in 2D.
    EXPECT_NEAR(blurred[0], (7.0 / 27) * (7.0 / 27), 1e-6);
    // A radius of 40 is more than two widths of this 16-pixel tile, so samples wrap round several
    // times. A constant picture must still come out unchanged.
    const std::vector<float> flat(static_cast<std::size_t>(n * n), 0.25f);
    for (float v : MaterialMaker::wrapBlur(flat, n, 40)) EXPECT_NEAR(v, 0.25f, 1e-6);
}

TEST(MaterialMakerTest, AGeneratedPhotoBecomesFiveTilingMaps) {
    TemporaryDirectory folder;
    const fs::path photo = tessary::testing::writeRGBA(folder / "Gravel.png", 400, 300, tessary::testing::surfacePhoto(400, 300, 21));
    const auto maps = MaterialMaker::make(photo, 2048, 2.0, NormalConvention::openGL, true);
    expectSoundMaterial(maps, 256, folder.path()); // 0.86 × 300 = 258
    // The base colour's edges match though the photo's did not.
    EXPECT_GT(tessary::testing::worstTilingRatio(PackedTexture(400, 300, tessary::testing::surfacePhoto(400, 300, 21)), folder / "in.png"), 3.0);

    // DirectX differs from OpenGL only in green.
    const auto dx = MaterialMaker::make(photo, 128, 2.0, NormalConvention::directX, true);
    // The OpenGL set is made again at 128 so that the two conventions are compared at the same
    // size.
    const auto gl = MaterialMaker::make(photo, 128, 2.0, NormalConvention::openGL, true);
    ASSERT_EQ(dx.size, 128);
    EXPECT_EQ(dx.baseColor, gl.baseColor);
    EXPECT_EQ(dx.height, gl.height);
    for (std::size_t i = 0; i < dx.normal.rgba().size(); i += 4) {
        ASSERT_EQ(dx.normal.rgba()[i], gl.normal.rgba()[i]);
        // Flipping the convention mirrors green about 128, so a pair such as 100 and 156 adds up
        // to 256. The tolerance of 1 allows for rounding each value to a byte.
        ASSERT_NEAR(dx.normal.rgba()[i + 1] + gl.normal.rgba()[i + 1], 256, 1);
    }
    EXPECT_EQ(MaterialMaker::make(photo, 100, 2.0, NormalConvention::openGL, false).size, 64);
}

TEST(MaterialMakerTest, ARealPhotoBecomesFiveTilingMaps) {
    int tried = 0;
    for (const fs::path& photo : kRealPhotos) {
        // A photo that is not installed is passed over, and the counter lets the end of the test
        // tell "nothing to try" from a pass.
        if (!fs::exists(photo)) continue;
        ++tried;
        TemporaryDirectory folder;
        const auto size = ChannelPacker::pixelSize(photo);
        ASSERT_TRUE(size);
        // The photo's size is not fixed here, so the expected side is worked out from its shorter
        // side.
        const int n = MaterialMaker::mapSize(std::min(size->width, size->height), 2048);
        const auto maps = MaterialMaker::make(photo, 2048, 2.0, NormalConvention::openGL, true);
        SCOPED_TRACE(photo.string());
        expectSoundMaterial(maps, n, folder.path());
        // A real surface has relief: the height map uses its range.
        const auto [lo, hi] = std::minmax_element(maps.height.rgba().begin(), maps.height.rgba().end() - 1);
        EXPECT_LT(*lo, 30);
        EXPECT_GT(*hi, 225);
    }
    if (tried == 0) GTEST_SKIP() << "no real photo found: install extremetuxracer-data (scripts/install-deps)";
}

// A single colour has no contrast at all, the edge case for any step that stretches or compares
// heights.
TEST(MaterialMakerTest, FlatPhotoGivesTheNeutralMaps) {
    TemporaryDirectory folder;
    Bytes grey;
    for (int i = 0; i < 200 * 180; ++i) grey.insert(grey.end(), {100, 120, 140, 255});
    const fs::path photo = tessary::testing::writeRGBA(folder / "Flat.png", 200, 180, grey);
    const auto maps = MaterialMaker::make(photo, 2048, 2.0, NormalConvention::openGL, false);
    ASSERT_EQ(maps.size, 128); // 0.86 × 180 = 154.8
    for (std::size_t i = 0; i < maps.height.rgba().size(); i += 4) {
        ASSERT_EQ(pixelAt(maps.baseColor, 0, 0), (std::array<int, 4>{100, 120, 140, 255}));
        ASSERT_EQ(maps.height.rgba()[i], 0);
        ASSERT_EQ(maps.roughness.rgba()[i], 188);
        ASSERT_EQ(maps.ambientOcclusion.rgba()[i], 255);
        // Red and green at 128 with blue at 255 encode a normal pointing straight out of the
        // surface.
        ASSERT_EQ(maps.normal.rgba()[i], 128);
        ASSERT_EQ(maps.normal.rgba()[i + 1], 128);
        ASSERT_EQ(maps.normal.rgba()[i + 2], 255);
    }
}

TEST(MaterialMakerTest, TurnsThePhotoUprightAndCropsTheCentre) {
    TemporaryDirectory folder;
    // Left half dark, right half bright, tall: the centred square of the
    // upright picture keeps both halves.
    Bytes pixels;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 200; ++x) {
            const std::uint8_t v = x < 100 ? 40 : 220;
            pixels.insert(pixels.end(), {v, v, v, 255});
        }
    const fs::path photo = tessary::testing::writeRGBA(folder / "Halves.png", 200, 400, pixels);
    const auto maps = MaterialMaker::make(photo, 2048, 1.0, NormalConvention::openGL, false);
    ASSERT_EQ(maps.size, 128);
    int dark = 0;
    // The threshold 130 lies midway between the two greys 40 and 220, and each comparison adds 0
    // or 1 to the count.
    for (std::size_t i = 0; i < maps.baseColor.rgba().size(); i += 4) dark += maps.baseColor.rgba()[i] < 130;
    // Half of the 16384 pixels is 8192, and the margin is 2048 either way. It leaves room for
    // pixels that change so that the dark and bright edges can tile.
    EXPECT_NEAR(dark, 128 * 128 / 2, 128 * 128 / 8);
}

TEST(MaterialMakerTest, RejectsSmallAndUnreadablePhotos) {
    TemporaryDirectory folder;
    const fs::path small = tessary::testing::writeRGBA(folder / "Small.png", 200, 150, tessary::testing::surfacePhoto(200, 150, 1));
    const fs::path junk = folder.write("Junk.jpg", "not a photo");
    try {
        (void)MaterialMaker::make(small, 1024, 2.0, NormalConvention::openGL, true);
        // Reached only when make returns normally. Without it a missing exception would let the
        // test pass.
        FAIL() << small;
    } catch (const PackingError& error) {
        // Readable but too small: the message says what size it needs.
        EXPECT_EQ(error.kind(), PackingError::Kind::tooSmall);
        EXPECT_EQ(std::string(error.what()), "Small.png is 200x150 pixels; a material needs at least 160 on the shorter side.");
    }
    // A file that is no picture and a file that does not exist must give the same kind of error,
    // with the bare file name in the message.
    for (const fs::path& photo : {junk, folder / "Missing.jpg"}) {
        try {
            (void)MaterialMaker::make(photo, 1024, 2.0, NormalConvention::openGL, true);
            FAIL() << photo;
        } catch (const PackingError& error) {
            EXPECT_EQ(error.kind(), PackingError::Kind::cannotRead);
            EXPECT_EQ(std::string(error.what()), "Could not read texture map " + photo.filename().string() + ".");
        }
    }
    // 160 on the shorter side is enough.
    const fs::path least = tessary::testing::writeRGBA(folder / "Least.png", 160, 160, tessary::testing::surfacePhoto(160, 160, 2));
    EXPECT_EQ(MaterialMaker::make(least, 2048, 2.0, NormalConvention::openGL, true).size, 128);
}

TEST(MaterialMakerTest, ScalesPhotosLongerThan8192OnLoad) {
    TemporaryDirectory folder;
    // 8300 × 180 becomes 8192 × 178 on load and still makes a 128
    // material; 9000 × 161 becomes 8192 × 147, too small.
    const fs::path wide = tessary::testing::writeRGBA(folder / "Wide.png", 8300, 180, tessary::testing::surfacePhoto(8300, 180, 3));
    EXPECT_EQ(MaterialMaker::make(wide, 2048, 2.0, NormalConvention::openGL, false).size, 128);
    const fs::path narrowing = tessary::testing::writeRGBA(folder / "Narrowing.png", 9000, 161, tessary::testing::surfacePhoto(9000, 161, 4));
    // The photo's own 161 pixels would meet the minimum of 160, so this throw shows that the limit
    // applies to the scaled size.
    EXPECT_THROW((void)MaterialMaker::make(narrowing, 2048, 2.0, NormalConvention::openGL, false), PackingError); // 161 → 147
}
