/*
 * Checks the helpers that turn a finished photo into deliverables: cropping to a web shape,
 * cutting a region, encoding under a size cap, naming output files, the progress text and the sky
 * seed. The pictures are generated in memory from position or seeded noise, so expected pixels and
 * sizes can be worked out instead of compared with stored files. The size cap tests pass a
 * callback that records each encoding attempt, then check that list beside the returned bytes.
 * Output paths are built under /out and only compared, so nothing has to exist on disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <ostream>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/BatchItem.h"
#include "BatchPresets/Estavue/EstavueOutputs.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/Image.h"
#include "TestSupport/CaseName.h"

using namespace tessary;
namespace fs = std::filesystem;

namespace {

// R and G tell the source column and row (modulo 251), so a crop shows where it came from.
Image positionImage(int width, int height) {
    // The loops below write all three channels of each pixel, so nothing depends on what the
    // buffer held before.
    Image image = Image::uninitialized(width, height, 3);
    for (int y = 0; y < height; ++y) {
        auto row = image.row<std::uint8_t>(y);
        for (int x = 0; x < width; ++x) {
            // A remainder of 251 is at most 250 and so fits a byte. Column 334, for example, is
            // stored as 334 - 251 = 83.
            row[static_cast<std::size_t>(x) * 3] = static_cast<std::uint8_t>(x % 251);
            row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<std::uint8_t>(y % 251);
            row[static_cast<std::size_t>(x) * 3 + 2] = 7;
        }
    }
    return image;
}

// Detailed enough that no JPEG quality squeezes it much.
Image noiseImage(int width, int height) {
    Image image = Image::uninitialized(width, height, 3);
    // The fixed start makes each run build the same picture, so attempt counts and sizes can be
    // checked exactly. The unsigned arithmetic wraps modulo 2^32 by definition.
    std::uint32_t state = 12345;
    for (auto& sample : image.samples<std::uint8_t>()) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods, and a pattern like that would compress well.
        sample = static_cast<std::uint8_t>(state >> 24);
    }
    return image;
}

// Smooth light with grain of the given strength (in levels, either way).
Image grainyImage(int width, int height, int grain) {
    Image image = Image::uninitialized(width, height, 3);
    std::uint32_t state = 777;
    for (int y = 0; y < height; ++y) {
        auto row = image.row<std::uint8_t>(y);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                state = state * 1664525u + 1013904223u;
                // With grain 40 the remainder of 81 lies in 0 to 80, so the noise runs from -40 to
                // 40.
                const int noise = static_cast<int>(state >> 24) % (2 * grain + 1) - grain;
                // The base reaches about 60 + 119 + 49 + 20 = 248 in the far corner of the third
                // channel. Grain of 40 would carry it past 255, which is why the sum is clamped
                // before it is narrowed to a byte.
                const int base = 60 + (x * 120) / width + (y * 50) / height + 10 * c;
                row[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(std::clamp(base + noise, 0, 255));
            }
    }
    return image;
}

// Only the naming pattern varies between the tests. The root /out is what the expected paths below
// start with.
BatchConfiguration configuration(std::string pattern) {
    return BatchConfiguration("/out", true, std::move(pattern), false, 1, false, false, {});
}

} // namespace

TEST(EstavueCrop, KeepsTheCentreOfLandscapePhotosOnly) {
    using A = EstavuePreset::WebAspect;
    struct Case {
        const char* name;
        int width, height;
        A aspect;
        int outWidth, outHeight, firstColumn, firstRow;
    };
    // For 4:3 the width becomes 4000 * 4 / 3 = 5333, so 667 columns go: 334 on the left and 333 on
    // the right. Portrait and square photos come out whole in every shape tried here.
    const Case cases[] = {
        {"6000x4000 to 4:3 keeps x 334 on", 6000, 4000, A::fourThree, 5333, 4000, 334, 0},
        // Rows from the top: 625 rows go, 312 above and 313 below, so rows 312 to 3686 stay.
        {"6000x4000 to 16:9 keeps rows 312 to 3686", 6000, 4000, A::sixteenNine, 6000, 3375, 0, 312},
        {"6000x4000 is already 3:2", 6000, 4000, A::threeTwo, 6000, 4000, 0, 0},
        {"original is never cropped", 6000, 4000, A::original, 6000, 4000, 0, 0},
        {"portrait to 4:3", 4000, 6000, A::fourThree, 4000, 6000, 0, 0},
        {"portrait to 16:9", 4000, 6000, A::sixteenNine, 4000, 6000, 0, 0},
        {"square to 3:2", 3000, 3000, A::threeTwo, 3000, 3000, 0, 0},
        {"square to 16:9", 3000, 3000, A::sixteenNine, 3000, 3000, 0, 0},
    };
    // The eight cases use only three sizes, and a 6000 by 4000 picture takes 72 million bytes, so
    // each size is built once and reused.
    std::map<std::pair<int, int>, Image> photos;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = photos.find({c.width, c.height});
        if (found == photos.end()) found = photos.emplace(std::pair{c.width, c.height}, positionImage(c.width, c.height)).first;
        // A reference into a std::map stays valid when later sizes are added, so the photo need
        // not be copied.
        const Image& photo = found->second;
        const Image out = EstavuePreset::cropped(photo, c.aspect);
        ASSERT_EQ(out.width(), c.outWidth);
        ASSERT_EQ(out.height(), c.outHeight);
        const auto first = out.row<std::uint8_t>(0);
        // The first pixel fixes the left and top edges of the crop, and the last pixel below fixes
        // the right and bottom ones. For the 4:3 case the last column is 334 + 5333 - 1 = 5666,
        // stored as 144.
        EXPECT_EQ(first[0], c.firstColumn % 251);
        EXPECT_EQ(first[1], c.firstRow % 251);
        const auto last = out.row<std::uint8_t>(out.height() - 1);
        const std::size_t end = static_cast<std::size_t>(out.width() - 1) * 3;
        EXPECT_EQ(last[end], (c.firstColumn + c.outWidth - 1) % 251);
        EXPECT_EQ(last[end + 1], (c.firstRow + c.outHeight - 1) % 251);
    }
}

TEST(EstavueCrop, KeepsMetadataAndProfile) {
    Image photo = positionImage(600, 400);
    photo.properties.orientation = 1;
    photo.iccProfile = {1, 2, 3};
    const Image out = EstavuePreset::cropped(photo, EstavuePreset::WebAspect::sixteenNine);
    // 600 * 9 / 16 is 337.5, which rounds up to 338. The height also proves that a crop took
    // place, so the metadata was not kept merely because the photo was returned untouched.
    EXPECT_EQ(out.height(), 338);
    EXPECT_EQ(out.properties, photo.properties);
    EXPECT_EQ(out.iccProfile, photo.iccProfile);
}

TEST(EstavueRegion, RepeatsEdgePixelsOutsideTheImage) {
    const Image photo = positionImage(10, 8);
    // Moved 3 right and 2 up: output (x, y) is source (clamp(x - 3), clamp(y + 2)).
    const Image moved = estavue::region(photo, -3, 2, 10, 8);
    ASSERT_EQ(moved.width(), 10);
    ASSERT_EQ(moved.height(), 8);
    for (int y = 0; y < 8; ++y) {
        const auto row = moved.row<std::uint8_t>(y);
        for (int x = 0; x < 10; ++x) {
            EXPECT_EQ(row[static_cast<std::size_t>(x) * 3], std::clamp(x - 3, 0, 9)) << x << "," << y;
            EXPECT_EQ(row[static_cast<std::size_t>(x) * 3 + 1], std::clamp(y + 2, 0, 7)) << x << "," << y;
        }
    }
}

TEST(EstavueSizeCap, APhotoThatFitsIsEncodedOnceAtItsOwnSize) {
    const Image photo = positionImage(1200, 800);
    // The callback runs once for each encoding tried, so the number of entries shows whether the
    // first result was accepted.
    std::vector<estavue::CapAttempt> attempts;
    const auto data = estavue::encodeUnderSizeCap(photo, {}, 2048, 2000, CoreImagePipeline::shared(),
                                                  [&](const estavue::CapAttempt& a) { attempts.push_back(a); });
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].width, 1200);
    EXPECT_EQ(attempts[0].height, 800);
    EXPECT_DOUBLE_EQ(attempts[0].quality, 0.85);
    EXPECT_EQ(attempts[0].bytes, data.size());
    EXPECT_LE(data.size(), 2000u * 1024u);
}

TEST(EstavueSizeCap, TriesThirtyEncodingsDownToAbout909PixelsThenFails) {
    // The photo is wider than tall, so the width reported for each attempt is the longer side that
    // the cap shrinks.
    const Image photo = noiseImage(3000, 2000);
    std::vector<estavue::CapAttempt> attempts;
    try {
        estavue::encodeUnderSizeCap(photo, {}, 2048, 50, CoreImagePipeline::shared(),
                                    [&](const estavue::CapAttempt& a) { attempts.push_back(a); });
        FAIL() << "a 50 KB cap was met";
    } catch (const EstavuePreset::PresetError& error) {
        EXPECT_EQ(error.kind(), EstavuePreset::PresetError::Kind::cannotMeetSizeLimit);
        EXPECT_STREQ(error.what(), "Could not get the web image under 50 KB");
    }
    // This must stop the test on a wrong count, since a longer list would index past the six sides
    // below.
    ASSERT_EQ(attempts.size(), 30u);
    // Each side is 2048 times a power of 0.85, rounded: 1740.8 gives 1741 and 908.7 gives 909. All
    // five qualities are tried at one side before the next, so attempt 7 is side 1741 at quality
    // 0.7.
    const int sides[] = {2048, 1741, 1480, 1258, 1069, 909};
    const double qualities[] = {0.85, 0.78, 0.7, 0.62, 0.55};
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(attempts[i].width, sides[i / 5]);
        EXPECT_DOUBLE_EQ(attempts[i].quality, qualities[i % 5]);
        EXPECT_GT(attempts[i].bytes, 50u * 1024u);
    }
}

// Photos smaller than the requested side: the shrinking starts from the
// photo's own longer side, so every pass is a real reduction.
struct SmallPhotoCase {
    std::string name;
    int width;
    int height;
    std::int64_t capKB;
};

// GoogleTest finds this overload by argument lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const SmallPhotoCase& c, std::ostream* out) { *out << c.name; }

class EstavueSizeCapSmallPhoto : public ::testing::TestWithParam<SmallPhotoCase> {};

TEST_P(EstavueSizeCapSmallPhoto, ShrinksFromItsOwnSize) {
    const SmallPhotoCase& c = GetParam();
    const Image photo = grainyImage(c.width, c.height, 40);
    std::vector<estavue::CapAttempt> attempts;
    const auto data = estavue::encodeUnderSizeCap(photo, {}, 2048, c.capKB, CoreImagePipeline::shared(),
                                                  [&](const estavue::CapAttempt& a) { attempts.push_back(a); });
    EXPECT_LE(data.size(), static_cast<std::size_t>(c.capKB) * 1024u);
    ASSERT_FALSE(attempts.empty());
    const int longer = std::max(c.width, c.height);
    int side = longer;
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        SCOPED_TRACE(i);
        // The side drops after every fifth attempt and is computed from the original length, not
        // from the last rounded side. For 698 the second side is 593.3, cut to 593. The tolerance
        // of 1 below allows for a different rounding in the encoder.
        if (i > 0 && i % 5 == 0) side = static_cast<int>(longer * std::pow(0.85, static_cast<double>(i / 5)));
        EXPECT_NEAR(std::max(attempts[i].width, attempts[i].height), side, 1);
    }
    EXPECT_LT(std::max(attempts.back().width, attempts.back().height), longer); // it had to shrink
}

INSTANTIATE_TEST_SUITE_P(Photos, EstavueSizeCapSmallPhoto,
                         ::testing::Values(SmallPhotoCase{"Portrait449x698", 449, 698, 50},
                                           SmallPhotoCase{"Landscape900x600", 900, 600, 80}),
                         tessary::testing::CaseName());

TEST(EstavueSizeCap, TheCapCountsTheMetadata) {
    const Image photo = positionImage(64, 48);
    const auto bare = estavue::encodeUnderSizeCap(photo, {}, 2048, 100, CoreImagePipeline::shared());
    ImageMetadata heavy;
    heavy.tiff.emplace();
    // The description alone adds 20000 bytes, yet picture and text stay under 100 * 1024 bytes, so
    // one attempt is still enough.
    heavy.tiff->set("ImageDescription", MetadataValue::ascii(std::string(20000, 'x')));
    std::vector<estavue::CapAttempt> attempts;
    const auto tagged = estavue::encodeUnderSizeCap(photo, heavy, 2048, 100, CoreImagePipeline::shared(),
                                                    [&](const estavue::CapAttempt& a) { attempts.push_back(a); });
    EXPECT_GT(tagged.size(), bare.size() + 20000);
    ASSERT_EQ(attempts.size(), 1u);
    // The reported size is that of the whole file with its metadata. Counting the picture data
    // alone would let a tagged file slip over the cap.
    EXPECT_EQ(attempts[0].bytes, tagged.size());
}

TEST(EstavueNames, FollowThePatternSizeTokenAndPortal) {
    using K = estavue::OutputKind;
    using P = EstavuePreset::Portal;
    struct Case {
        const char* name;
        std::string pattern;
        P portal;
        K kind;
        std::string expected;
    };
    // Where the pattern has {size}, the kind is written there. Where it has not, twilight pictures
    // and clips get a suffix, while print and web files are told apart by folder alone. An unknown
    // token such as {SIZE} stays in the name as typed.
    const Case cases[] = {
        {"default print", "{address}_{index:02}_{size}", P::zillow, K::print, "/out/Print_Package/1042_Maple_Lane_03_Print.jpg"},
        {"default web", "{address}_{index:02}_{size}", P::zillow, K::web, "/out/Zillow_Package/1042_Maple_Lane_03_Web.jpg"},
        {"default twilight", "{address}_{index:02}_{size}", P::zillow, K::twilight, "/out/Twilight/1042_Maple_Lane_03_Twilight.jpg"},
        {"default clip", "{address}_{index:02}_{size}", P::zillow, K::reveal, "/out/Reveal_Clips/1042_Maple_Lane_03_Reveal.mp4"},
        {"name print", "{name}", P::zillow, K::print, "/out/Print_Package/IMG_7.jpg"},
        {"name web", "{name}", P::zillow, K::web, "/out/Zillow_Package/IMG_7.jpg"},
        {"name twilight", "{name}", P::zillow, K::twilight, "/out/Twilight/IMG_7_Twilight.jpg"},
        {"name clip", "{name}", P::zillow, K::reveal, "/out/Reveal_Clips/IMG_7_Reveal.mp4"},
        {"size test is case-sensitive", "{name}{SIZE}", P::mls, K::twilight, "/out/Twilight/IMG_7{SIZE}_Twilight.jpg"},
        {"mls web folder", "{name}", P::mls, K::web, "/out/MLS_Web_Package/IMG_7.jpg"},
        {"airbnb web folder", "{name}", P::airbnb, K::web, "/out/Airbnb_Package/IMG_7.jpg"},
        {"custom writes beside mls", "{name}", P::custom, K::web, "/out/MLS_Web_Package/IMG_7.jpg"},
        {"a leading dash is made safe", "-{name}", P::mls, K::print, "/out/Print_Package/_IMG_7.jpg"},
    };
    const BatchItem item(fs::path("/photos/IMG_7.jpg"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EstavuePreset preset;
        preset.setPortal(c.portal);
        // The 3 is the index that {index:02} writes as 03. No pattern here uses the total of 12.
        EXPECT_EQ(estavue::outputFile(preset, c.kind, item, configuration(c.pattern), 3, 12).string(), c.expected);
    }
}

TEST(EstavueNames, AnAddressCannotLeaveTheFolder) {
    EstavuePreset preset;
    preset.propertyAddress = "../../etc/x";
    const BatchItem item(fs::path("/photos/IMG_7.jpg"));
    const fs::path file = estavue::outputFile(preset, estavue::OutputKind::print, item, configuration("{address}"), 1, 1);
    // Only the parent folder is checked, so the exact replacement for the slashes and dots is free
    // to change as long as the file stays in its package folder.
    EXPECT_EQ(file.parent_path(), fs::path("/out/Print_Package"));
}

// The text divides by 1000, so 2500 reads as 2.5MB, while the cap itself is enforced in units of
// 1024 bytes. Trailing zeros are left off.
TEST(EstavueProgressText, ShowsTheCapInMegabytes) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {2000, "Optimizing Web MLS Package (< 2MB)..."},
        {10000, "Optimizing Web MLS Package (< 10MB)..."},
        {2500, "Optimizing Web MLS Package (< 2.5MB)..."},
        {500, "Optimizing Web MLS Package (< 0.5MB)..."},
        {50, "Optimizing Web MLS Package (< 0.05MB)..."},
    };
    for (const auto& [kb, text] : cases) EXPECT_EQ(estavue::webProgressText(kb), text) << kb;
}

TEST(EstavueSkySeed, IsFNV1aFromItsOwnStart) {
    EXPECT_EQ(estavue::skySeed(""), 0x14650FB0739D0383ull);
    // Worked by hand: xor each byte of "IMG_0042", multiply by 0x100000001B3 modulo 2^64.
    EXPECT_EQ(estavue::skySeed("IMG_0042"), 0x38b5d5ea9dabb541ull);
    // Names that differ in one character must give different seeds.
    EXPECT_NE(estavue::skySeed("IMG_0042"), estavue::skySeed("IMG_0043"));
}
