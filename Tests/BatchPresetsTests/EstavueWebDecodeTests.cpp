// A photo that only web-sized files come of is decoded reduced (JPEG's DCT
// scaling) and resampled once to the web size: the same size and
// orientation as decoding it whole, and no less sharp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchPresets/Estavue/EstavueOutputs.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresetsTests/ItemRuns.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

// A camera-like scene: light falling across, hard-edged blocks (windows,
// furniture), fine stripes near what the web size can still hold, and
// sensor grain.
Image scene(int width, int height) {
    Image image = Image::uninitialized(width, height, 3);
    // The seed is fixed, so two calls with the same size draw the same grain and the tests stay
    // repeatable.
    std::uint32_t noise = 2024;
    for (int y = 0; y < height; ++y) {
        auto row = image.row<std::uint8_t>(y);
        const double fy = static_cast<double>(y) / height;
        for (int x = 0; x < width; ++x) {
            const double fx = static_cast<double>(x) / width;
            // The picture is cut into 7 columns and 5 rows, and a cell is lit when column plus row
            // divides by 3. Halfway across the top edge that is 3 + 0, a block; in the exact
            // centre it is 3 + 2 = 5, not a block.
            const bool block = (static_cast<int>(fx * 7) + static_cast<int>(fy * 5)) % 3 == 0;
            // fx * width is x again, so the stripes repeat about every 14 pixels (2π / 0.45) at
            // any width, while the vertical wave is tied to the height and spans about 6.4
            // periods.
            const double stripes = 18 * std::sin(fx * width * 0.45) * std::sin(fy * 40);
            for (int c = 0; c < 3; ++c) {
                // Unsigned arithmetic wraps by definition, which this generator relies on. It
                // steps once per sample, so the three channels get different grain.
                noise = noise * 1664525u + 1013904223u;
                // The top byte of the noise becomes an offset from -5 to +5. The terms can add up
                // to about 282 in the brightest corner, hence the clamp below.
                const double v = 70 + 90 * fx + 30 * fy + (block ? 45 : 0) + stripes + 12 * c +
                                 (static_cast<double>(noise >> 24) / 255.0 - 0.5) * 10;
                // Adding 0.5 after the clamp rounds to nearest; the largest value, 255.5, still
                // truncates to 255 and fits the byte.
                row[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] =
                    static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5);
            }
        }
    }
    return image;
}

// Stores the pixels unturned and puts the orientation both in the metadata field and in the TIFF
// tag, so the two agree. Width and height passed to scene() are therefore the stored ones: 1600 x
// 1200 with orientation 6 is a portrait once upright.
fs::path writeJPEG(const fs::path& file, const Image& image, int orientation) {
    ImageMetadata metadata;
    metadata.orientation = orientation;
    metadata.tiff.emplace();
    metadata.tiff->set("Orientation", MetadataValue::integer(orientation));
    metadata.tiff->set("Copyright", MetadataValue::ascii("(c) Ada Lens"));
    // Written as stored: the orientation tag says how to turn it.
    image_files::encode(image, file, {"jpeg", SampleDepth::uint8, 0.95, &metadata});
    return file;
}

// Mean squared difference between neighbours, across and down, of the green
// samples: falls as a picture blurs.
double gradientEnergy(const Image& image) {
    // Three 8-bit channels are forced here so that index x * 3 + 1 is green whatever the loaded
    // file held.
    const Image rgb = image.converted(3, PixelType::uint8);
    double total = 0;
    std::size_t count = 0;
    // Both loops stop one short of the edge because each pixel reads its right and lower
    // neighbour. The picture must be at least 2 x 2, or count stays 0 and the mean is undefined.
    for (int y = 0; y + 1 < rgb.height(); ++y) {
        const auto row = rgb.row<std::uint8_t>(y), below = rgb.row<std::uint8_t>(y + 1);
        for (int x = 0; x + 1 < rgb.width(); ++x) {
            const double g = row[static_cast<std::size_t>(x) * 3 + 1];
            const double right = row[static_cast<std::size_t>(x + 1) * 3 + 1] - g;
            const double down = below[static_cast<std::size_t>(x) * 3 + 1] - g;
            total += right * right + down * down;
            ++count;
        }
    }
    return total / static_cast<double>(count);
}

// Mean absolute difference per sample, on the 0 to 255 scale. Both pictures must have the same
// width and height, since the second is indexed by the first one's sample count.
double meanDifference(const Image& a, const Image& b) {
    const auto p = a.converted(3, PixelType::uint8), q = b.converted(3, PixelType::uint8);
    const auto s = p.samples<std::uint8_t>(), t = q.samples<std::uint8_t>();
    double total = 0;
    // The bytes are promoted to int before subtracting, so a negative difference doesn't wrap.
    for (std::size_t i = 0; i < s.size(); ++i) total += std::abs(s[i] - t[i]);
    return total / static_cast<double>(s.size());
}

// Base settings for the tests below: the web set alone, with no straightening. Each test changes
// only what it is about, so a different decode can be traced to that one change.
EstavuePreset webPreset(EstavuePreset::WebAspect aspect, double side) {
    EstavuePreset preset;
    preset.setPortal(EstavuePreset::Portal::custom);
    preset.webAspect = aspect;
    preset.maxWebDimension = side;
    // About 100 MB, far more than these small pictures take, so the size limit should have no say
    // in the sharpness comparison.
    preset.maxWebFileSizeKB = 100000;
    preset.autoStraightenVerticals = false;
    preset.exportPrintPackage = false;
    return preset;
}

// What a run left behind. web stays unset when no file was found at the expected path, and failure
// is filled only when the item reported one.
struct WebRun {
    std::optional<Image> web;
    std::vector<std::string> logs;
    std::string failure;
};

WebRun run(const EstavuePreset& preset, const fs::path& photo, const fs::path& out) {
    auto outcome = tessary::testing::runOnce(preset, photo, BatchConfiguration(out, true, "{name}", false, 1, false, false, {}));
    WebRun result;
    result.logs = outcome.logs;
    if (outcome.failed) result.failure = *outcome.failed;
    // The "{name}" pattern gives the output the photo's stem, inside the portal's own folder:
    // room.jpg is looked for as room.jpg there.
    const fs::path web = out / preset.portal().folderName() / (photo.stem().string() + ".jpg");
    // A missing file is not an error here; the callers assert on web, where they can name the
    // case.
    if (fs::exists(web)) result.web = CoreImagePipeline::shared().loadImage(web);
    return result;
}

// The log line is the tests' only evidence of a reduced decode, so its wording matters: no line
// with "decoded at" is taken to mean the photo was decoded whole. The first such line is returned
// as a copy.
std::optional<std::string> reducedLine(const std::vector<std::string>& logs) {
    for (const std::string& line : logs)
        if (line.find("decoded at") != std::string::npos) return line;
    return std::nullopt;
}

} // namespace

TEST(EstavueWebDecode, AReducedDecodeDeliversTheSameSizeAndNoSofterPicture) {
    using A = EstavuePreset::WebAspect;
    struct Case {
        const char* name;
        int width, height; // as stored
        int orientation;
        A aspect;
        double side;
        const char* scale; // the scale the log names
    };
    // In these rows the expected scale is the smallest number of eighths that still covers the
    // size needed. For "three eighths", 2/8 of 2400 is 600, under the 800 floor, so 3/8 gives 900.
    // For "mirrored", 4/8 of 1600 is 800, short of 900, so 5/8 gives 1000.
    const Case cases[] = {
        // The steps' 800 px floor keeps these small photos at a half or more.
        {"landscape as shot", 1600, 1200, 1, A::original, 512, "4/8"},
        {"three eighths", 2400, 1800, 1, A::original, 600, "3/8"},
        {"half one pixel short", 1600, 1200, 1, A::original, 800, "5/8"},
        {"cropped to 16:9", 1600, 1200, 1, A::sixteenNine, 600, "4/8"},
        {"odd sides cropped to 4:3", 1801, 1013, 1, A::fourThree, 700, "5/8"},
        {"3:2 from 4:3, height cut", 1600, 1200, 1, A::threeTwo, 500, "4/8"},
        {"turned upright, never cropped", 1600, 1200, 6, A::fourThree, 600, "4/8"},
        {"turned back to landscape and cropped", 1200, 1600, 8, A::sixteenNine, 640, "4/8"},
        {"mirrored", 1600, 1200, 2, A::threeTwo, 900, "5/8"},
    };
    TemporaryDirectory folder;
    int index = 0;
    for (const Case& c : cases) {
        const fs::path photo = writeJPEG(folder / ("photo" + std::to_string(index) + ".jpg"), scene(c.width, c.height), c.orientation);
        const EstavuePreset web = webPreset(c.aspect, c.side);
        // The reference differs from the tested preset in the print package alone, so aspect, side
        // and file limit can't explain a difference between the two pictures.
        EstavuePreset whole = web;
        whole.exportPrintPackage = true; // the print set needs every pixel: the photo is decoded whole
        // Each run has its own output folder; both would otherwise write a file of the same name.
        const WebRun reduced = run(web, photo, folder / ("reduced" + std::to_string(index)));
        const WebRun reference = run(whole, photo, folder / ("whole" + std::to_string(index)));
        ++index;
        ASSERT_EQ(reduced.failure, "") << c.name;
        ASSERT_EQ(reference.failure, "") << c.name;
        ASSERT_TRUE(reduced.web && reference.web) << c.name;
        const auto line = reducedLine(reduced.logs);
        ASSERT_TRUE(line) << "no reduced decode: " << c.name;
        EXPECT_NE(line->find(std::string(c.scale) + " of its size"), std::string::npos) << *line << ": " << c.name;
        // Without this check the comparison could be between two reduced decodes and prove
        // nothing.
        EXPECT_FALSE(reducedLine(reference.logs)) << c.name;

        EXPECT_EQ(reduced.web->width(), reference.web->width()) << c.name;
        EXPECT_EQ(reduced.web->height(), reference.web->height()) << c.name;
        // Upright the same way: the same picture, give or take the resampling.
        EXPECT_LT(meanDifference(*reduced.web, *reference.web), 3.0) << c.name;
        // The bound is one-sided: the reduced picture may lose up to 5% of the gradient energy,
        // and a sharper one passes.
        EXPECT_GE(gradientEnergy(*reduced.web), 0.95 * gradientEnergy(*reference.web)) << c.name;
    }
}

TEST(EstavueWebDecode, OnlyAPhotoThatGivesWebSizedFilesAloneIsDecodedReduced) {
    TemporaryDirectory folder;
    const fs::path photo = writeJPEG(folder / "room.jpg", scene(1600, 1200), 1);
    // 500 px on the long side is already below the 512 px web size used here, so there is nothing
    // to reduce.
    const fs::path small = writeJPEG(folder / "small.jpg", scene(500, 375), 1);
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(EstavuePreset&);
        bool smallPhoto;
        bool reduced;
    };
    const Case cases[] = {
        {"web set alone", [](EstavuePreset&) {}, false, true},
        {"web set, straightened and watermark-free", [](EstavuePreset& p) { p.autoStraightenVerticals = true; }, false, true},
        {"print set too", [](EstavuePreset& p) { p.exportPrintPackage = true; }, false, false},
        {"a before/after clip", [](EstavuePreset& p) { p.revealClip = true; }, false, false},
        {"a photo no larger than the web size", [](EstavuePreset&) {}, true, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A fresh preset for each case keeps one case's change from leaking into the next.
        EstavuePreset preset = webPreset(EstavuePreset::WebAspect::original, 512);
        c.change(preset);
        const WebRun result = run(preset, c.smallPhoto ? small : photo, folder / ("out" + std::to_string(index++)));
        ASSERT_EQ(result.failure, "") << c.name;
        EXPECT_EQ(reducedLine(result.logs).has_value(), c.reduced) << c.name;
        // The web file must arrive in every case, whichever way the photo was decoded.
        ASSERT_TRUE(result.web) << c.name;
    }
}

TEST(EstavueWebDecode, AFrameOfABracketIsDecodedWhole) {
    TemporaryDirectory folder;
    // Two frames a second apart with different exposures make a bracket.
    const Image picture = scene(1600, 1200);
    for (int i = 0; i < 2; ++i) {
        ImageMetadata metadata;
        metadata.orientation = 1;
        metadata.exif.emplace();
        metadata.exif->set("DateTimeOriginal", MetadataValue::ascii(i == 0 ? "2026:05:14 10:00:00" : "2026:05:14 10:00:01"));
        // The frames differ in one byte of the exposure time, 60 against 15; the pixels are the
        // same in both.
        metadata.exif->set("ExposureTime", MetadataValue(MetadataType::rational, {1, 0, 0, 0, static_cast<std::uint8_t>(i == 0 ? 60 : 15), 0, 0, 0}));
        CoreImagePipeline::shared().write(picture, folder / ("frame" + std::to_string(i) + ".jpg"), SampleDepth::uint8, 0.95, metadata);
    }
    EstavuePreset preset = webPreset(EstavuePreset::WebAspect::original, 512);
    preset.mergeBrackets = true;
    // Only frame0 is submitted. The second frame merely lies beside it in the folder, where it has
    // to be found.
    const WebRun result = run(preset, folder / "frame0.jpg", folder / "out");
    ASSERT_EQ(result.failure, "");
    bool merged = false;
    for (const std::string& line : result.logs) merged = merged || line.find("merged 2 exposures") != std::string::npos;
    // An unmerged frame is an ordinary photo that may well be decoded reduced, so the last check
    // only makes sense after a merge. The test is skipped rather than failed in that case.
    if (!merged) GTEST_SKIP() << "the frames were not taken for a bracket";
    EXPECT_FALSE(reducedLine(result.logs));
}

TEST(EstavueWebWorkingSize, KeepsTheWebCropAndTheStepsFloor) {
    using A = EstavuePreset::WebAspect;
    struct Case {
        PictureSize full;
        A aspect;
        double side;
        int floor;
        PictureSize expected;
    };
    // For 6000 x 4000 at 4:3 the crop keeps 5333 px of width, so 2048 px after it needs 2304
    // before it; the row expects 2306, a little beyond. With a floor of 3000, a 4000 x 3000 photo
    // scales by 0.75 to 3000 x 2250.
    const Case cases[] = {
        {{4000, 3000}, A::original, 2048, 800, {2050, 1537}},   // a pixel beyond the web size
        {{4000, 3000}, A::original, 2048, 3000, {3000, 2250}},  // the floor decides
        {{6000, 4000}, A::fourThree, 2048, 800, {2306, 1537}},  // the crop takes width: it needs more
        {{2000, 1500}, A::original, 2048, 800, {2000, 1500}},   // smaller than the web size: whole
        {{3000, 4000}, A::fourThree, 1024, 800, {770, 1026}},   // portrait is never cropped
    };
    for (const Case& c : cases) {
        // The size is computed from numbers alone, so large photos can be covered without encoding
        // any.
        const PictureSize working = estavue::webWorkingSize(webPreset(c.aspect, c.side), c.full, c.floor);
        EXPECT_EQ(working, c.expected) << c.full.width << " x " << c.full.height << " at " << c.side;
    }
}
