/*
 * Runs whole photos through the preset and checks what a user would get: files, progress, log
 * lines, warnings, skips and failures. Tests write generated pictures with chosen metadata into a
 * temporary folder, run one item or a whole queue, and read the results back from disk. Metadata
 * is edited and read through exiv2 directly, so the preset's own reader is not the judge of its
 * writer. Most tests start from a preset with outputs switched off and turn on just the stage they
 * are about. Bracket tests depend on the capture times and exposures written into the frames
 * before the run.
 */
#include <gtest/gtest.h>

// The metadata library's std::auto_ptr is deprecated; only the checks use it here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <mutex>
#include <utility>
#include <vector>

#include "BatchCore/Engine/BatchQueueManager.h"
#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/ExecutionReport.h"
#include "BatchCore/Models/ProcessingJob.h"
#include "BatchCore/Models/BatchItem.h"
#include "BatchCore/Models/BatchSkip.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Photo/WatermarkRenderer.h"
#include "BatchPresetsTests/ItemRuns.h"
#include "ImageEngineTests/SkyScenes.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/DngWriter.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::DngWriter;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Running one item.

struct ItemRun {
    // The order of these members matters: process() fills them by position from the outcome, so a
    // member added or moved here must be added or moved there too.
    std::vector<fs::path> outputs;
    // Each entry is the fraction done and the text shown with it, in the order reported. A failed
    // run keeps the entries made before it stopped, which the failure tests use to see how far it
    // got.
    std::vector<std::pair<double, std::string>> progress;
    std::vector<std::string> log;
    std::optional<std::string> failure;
    std::optional<std::string> skip;
    std::vector<std::string> warnings;

    // Drops the texts, for tests that only ask which stages ran.
    std::vector<double> fractions() const {
        std::vector<double> out;
        for (const auto& p : progress) out.push_back(p.first);
        return out;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& p : progress) out.push_back(p.second);
        return out;
    }
};

// With the default pattern an output is named after its photo, so p.jpg becomes
// Print_Package/p.jpg and tests can list expected files without the property address.
ItemRun process(const EstavuePreset& preset, const fs::path& photo, const fs::path& outputDirectory,
            std::string pattern = "{name}") {
    auto outcome = tessary::testing::runOnce(preset, photo,
                                            BatchConfiguration(outputDirectory, true, std::move(pattern), false, 1, false, false, {}));
    return {std::move(outcome.outputs), std::move(outcome.progress), std::move(outcome.logs), std::move(outcome.failed),
            std::move(outcome.skipped), std::move(outcome.warnings)};
}

// Changes a written photo's metadata the way other tools do, through exiv2.
template <class Edit> void editMetadata(const fs::path& photo, Edit edit) {
    auto image = Exiv2::ImageFactory::open(photo.string());
    // Reading must come before the edit. Writing stores what the object holds in memory, so
    // without this step the tags already in the file would be lost and only the edited ones would
    // remain.
    image->readMetadata();
    edit(*image);
    image->writeMetadata();
}

// No straightening, so a test picture keeps its geometry.
EstavuePreset unstraightenedPreset() {
    EstavuePreset preset;
    preset.autoStraightenVerticals = false;
    return preset;
}

// Every output off and no straightening: the stages under test alone.
EstavuePreset quietPreset() {
    EstavuePreset preset = unstraightenedPreset();
    // Print and web are on in a fresh preset, so a test about another stage has to switch them off
    // here. It then turns on only the outputs it needs.
    preset.exportPrintPackage = false;
    preset.exportWebPackage = false;
    return preset;
}

std::vector<fs::path> filesUnder(const fs::path& folder) {
    std::vector<fs::path> files;
    // A missing folder counts as empty, so a test can state that a run wrote nothing whether or
    // not the output folder was made.
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder));
    // Directory iteration has no fixed order, so the list is sorted to compare equal on every
    // system. Expected lists in the tests must be in sorted order as well.
    std::sort(files.begin(), files.end());
    return files;
}

// ---------------------------------------------------------------------------
// Photos.

ImageMetadata cameraMetadata() {
    ImageMetadata p;
    p.orientation = 1;
    p.tiff.emplace();
    p.tiff->set("Make", MetadataValue::ascii("Camco"));
    p.tiff->set("Model", MetadataValue::ascii("Lens 5"));
    p.tiff->set("Artist", MetadataValue::ascii("Ada Lens"));
    p.tiff->set("Copyright", MetadataValue::ascii("(c) Ada Lens"));
    p.exif.emplace();
    // A rational is a numerator and a denominator of four bytes each, low byte first, so these
    // bytes say 8/1. The exposure time below is 1/250 in the same way.
    p.exif->set("FNumber", MetadataValue(MetadataType::rational, {8, 0, 0, 0, 1, 0, 0, 0}));
    p.exif->set("ExposureTime", MetadataValue(MetadataType::rational, {1, 0, 0, 0, 250, 0, 0, 0}));
    p.gps.emplace();
    // The location is here to be removed or kept: tests look for the GPS keys in the delivered
    // files after first finding them in the photo.
    p.gps->set("GPSLatitudeRef", MetadataValue::ascii("N"));
    p.gps->set("GPSLatitude", MetadataValue(MetadataType::rational, {59, 0, 0, 0, 1, 0, 0, 0, 54, 0, 0, 0, 1, 0, 0, 0, 30, 0, 0, 0, 1, 0, 0, 0}));
    return p;
}

fs::path writePhoto(const fs::path& file, Image image, const std::optional<ImageMetadata>& metadata = std::nullopt) {
    // Without metadata an empty set is written. The high quality keeps the compression from
    // disturbing the flat areas and edges that the later stages measure.
    CoreImagePipeline::shared().write(image, file, SampleDepth::uint8, 0.95, metadata.value_or(ImageMetadata{}));
    return file;
}

// A facade of light pillars on a darker wall, the camera turned by `tiltDegrees`.
Image tiltedFacade(int width, int height, double tiltDegrees) {
    Image image(width, height, 3);
    // The slope is the sideways shift per row. At 3 degrees it is about 0.052, so over 480 rows a
    // pillar drifts by about 25 pixels, half of it above and half below the middle row.
    const double slope = std::tan(tiltDegrees * std::numbers::pi / 180.0);
    // Half the width of a pillar: 20 pixels in a picture 720 wide.
    const double half = width / 36.0;
    for (int y = 0; y < height; ++y) {
        auto row = image.row<std::uint8_t>(y);
        // Brighter horizontal bands, six rows high, start at each quarter of the height: rows 120,
        // 240 and 360 of 480. The second condition keeps the top edge free of one. The height must
        // be at least 4, or the remainder would divide by zero.
        const bool band = (y % (height / 4)) < 6 && y > 6;
        for (int x = 0; x < width; ++x) {
            double light = 0;
            for (double pillar : {-0.8, -0.55, -0.3, -0.05, 0.2, 0.45, 0.7}) {
                const double centre = width / 2.0 + pillar * width / 2.0 + slope * (y - height / 2.0);
                // The value is how much of the pixel the pillar covers, so slanted edges are
                // smooth instead of stepped. A pixel whose centre lies 20 from the pillar's
                // centre, with half at 20, gets 0.5. The pillars stand apart, so the maximum just
                // picks the one that touches this pixel.
                light = std::max(light, std::clamp(half + 0.5 - std::abs(x + 0.5 - centre), 0.0, 1.0));
            }
            const double base = band ? 150 : 66;
            // Blends from wall to pillar by that coverage: on the wall, 0 gives 66, 0.5 gives 149
            // and 1 gives 232.
            const auto value = static_cast<std::uint8_t>(std::lround(base + (232 - base) * light));
            row[static_cast<std::size_t>(x) * 3] = value;
            row[static_cast<std::size_t>(x) * 3 + 1] = value;
            row[static_cast<std::size_t>(x) * 3 + 2] = value;
        }
    }
    return image;
}

// A room seen from inside: a warm ceiling darker towards the corners, beige walls, a floor.
Image room(int width, int height) {
    Image image(width, height, 3);
    for (int y = 0; y < height; ++y) {
        auto row = image.row<std::uint8_t>(y);
        for (int x = 0; x < width; ++x) {
            const double dx = (x - width / 2.0) / (width / 2.0);
            double r, g, b;
            // The ceiling fills the top quarter, which is where an outdoor photo would have its
            // sky. That makes the room a fair trial for the sky stage, which must leave it alone.
            if (y < height / 4) {
                // dx runs from -1 at the left edge to 1 at the right, so the light falls to three
                // quarters at both sides and is full in the middle.
                const double fall = 1.0 - 0.25 * dx * dx;
                r = 0.72 * fall, g = 0.66 * fall, b = 0.56 * fall;
            } else if (y < height * 3 / 4) {
                r = 0.78, g = 0.70, b = 0.58;
            } else {
                r = 0.40, g = 0.28, b = 0.18;
            }
            row[static_cast<std::size_t>(x) * 3] = sky_scenes::toByte(r);
            row[static_cast<std::size_t>(x) * 3 + 1] = sky_scenes::toByte(g);
            row[static_cast<std::size_t>(x) * 3 + 2] = sky_scenes::toByte(b);
        }
    }
    return image;
}

// A 40 × 20 logo of one RGBA colour.
fs::path writeSolidLogo(const fs::path& file, std::array<std::uint8_t, 4> rgba) {
    Image logo(40, 20, 4);
    auto s = logo.samples<std::uint8_t>();
    // The step of four matches the four channels of the logo, so each copy fills exactly one pixel
    // and the last one ends at the end of the buffer.
    for (std::size_t i = 0; i < s.size(); i += 4) std::copy(rgba.begin(), rgba.end(), s.begin() + static_cast<std::ptrdiff_t>(i));
    CoreImagePipeline::shared().write(logo, file, SampleDepth::uint8, 1.0);
    return file;
}

fs::path writeLogo(const fs::path& file) { return writeSolidLogo(file, {250, 20, 20, 200}); }

// Exposure data of a dim room (EV about 6 at ISO 100) or of daylight (EV about 14).
ImageMetadata exposureMetadata(bool dim) {
    ImageMetadata p;
    p.orientation = 1;
    p.exif.emplace();
    // Only the low byte of each number is set, which is enough because all the values used stay
    // below 256: 1/30 or 1/250 second here, and 28/10 or 80/10 for the aperture below.
    p.exif->set("ExposureTime", MetadataValue(MetadataType::rational, {1, 0, 0, 0, static_cast<std::uint8_t>(dim ? 30 : 250), 0, 0, 0}));
    p.exif->set("FNumber", MetadataValue(MetadataType::rational, {static_cast<std::uint8_t>(dim ? 28 : 80), 0, 0, 0, 10, 0, 0, 0}));
    p.exif->set("ISOSpeedRatings", MetadataValue::integer(dim ? 400 : 100));
    return p;
}

// Exif keys of a file, read by the metadata library itself.
std::set<std::string> exifKeys(const fs::path& file) {
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    // Holds Exif, XMP and IPTC keys together. Each key starts with the name of its family, so they
    // cannot collide, and a search for GPS covers all three at once.
    std::set<std::string> keys;
    for (const auto& datum : image->exifData()) keys.insert(datum.key());
    for (const auto& datum : image->xmpData()) keys.insert(datum.key());
    for (const auto& datum : image->iptcData()) keys.insert(datum.key());
    return keys;
}

std::string exifValue(const fs::path& file, const std::string& key) {
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    const auto found = image->exifData().findKey(Exiv2::ExifKey(key));
    // A missing tag gives an empty string. Comparing two files can therefore pass when neither has
    // the tag, so such a check needs another one that pins a real value.
    return found == image->exifData().end() ? std::string() : found->toString();
}

} // namespace


// ---------------------------------------------------------------------------
// Stage order, progress and log.

TEST(EstavueProcess, RunsEveryStageInOrderWithItsProgressAndLog) {
    TemporaryDirectory folder;
    const fs::path photo = writePhoto(folder / "in" / "overcast.jpg", sky_scenes::overcastHouse(480, 320).image(), cameraMetadata());
    // A fresh preset already straightens and makes the print and web sets. The lines below add the
    // sky fix, twilight, the clip and the watermark, so that every kind of output is asked for at
    // once.
    EstavuePreset preset;
    preset.skyFix = EstavuePreset::SkyFix::blue;
    preset.twilight = true;
    preset.revealClip = true;
    preset.watermarkPath = writeLogo(folder / "logo.png");
    const ItemRun run = process(preset, photo, folder / "out", "{address}_{index:02}_{size}");
    ASSERT_FALSE(run.failure) << *run.failure;
    // The fractions are fixed per stage and not spread over the stages that run, so a stage left
    // out leaves a gap. The twilight picture has no entry of its own.
    const std::vector<std::pair<double, std::string>> progress = {
        {0.15, "Analyzing architectural lines..."},
        {0.25, "Looking at the sky..."},
        {0.35, "Applying watermark..."},
        {0.55, "Rendering Full-Res Print Package..."},
        {0.8, "Optimizing Web MLS Package (< 2MB)..."},
        {0.95, "Making the before/after clip..."},
        {1.0, "Exported 4 package variations."},
    };
    EXPECT_EQ(run.progress, progress);
    // The lists are compared whole, so order counts: the twilight line comes before the line about
    // the replaced sky.
    const std::vector<std::string> log = {
        "overcast: no vertical lines found, left as shot",
        "overcast: twilight version made, no windows found to light",
        "overcast: grey sky replaced (32% of the photo)",
    };
    EXPECT_EQ(run.log, log);
    const fs::path out = folder / "out";
    const std::vector<fs::path> outputs = {
        out / "Print_Package/1042_Maple_Lane_01_Print.jpg",
        out / "MLS_Web_Package/1042_Maple_Lane_01_Web.jpg",
        out / "Twilight/1042_Maple_Lane_01_Twilight.jpg",
        out / "Reveal_Clips/1042_Maple_Lane_01_Reveal.mp4",
    };
    EXPECT_EQ(run.outputs, outputs);
    for (const fs::path& file : outputs) EXPECT_GT(fs::file_size(file), 0u) << file;
    // The exact count also catches files left behind under the output folder, which the list of
    // reported outputs would not show.
    EXPECT_EQ(filesUnder(out).size(), 4u);
    // The photo itself is never touched.
    EXPECT_TRUE(exifKeys(photo).count("Exif.GPSInfo.GPSLatitude"));
}

// Sky stage outcomes, and the clip that only a visible change or a twilight version brings.
TEST(EstavueProcess, SkyStageOutcomesAndTheClipRule) {
    using Sky = EstavuePreset::SkyFix;
    struct Case {
        const char* name;
        Image image;
        ImageMetadata metadata;
        Sky skyFix;
        bool twilight;
        std::vector<std::string> log;
        std::vector<std::string> files;
    };
    // The room appears twice with different exposure data. Dim values give the indoor line, and
    // daylight values send the same picture on to the sky search, which finds none. In both cases
    // twilight was asked for and none is made.
    const Case cases[] = {
        {"grey sky replaced, so a clip", sky_scenes::overcastHouse(480, 320).image(), exposureMetadata(false), Sky::blue, false,
         {"p: grey sky replaced (32% of the photo)"}, {"Reveal_Clips/p_Reveal.mp4"}},
        {"phone overcast sky is grey and replaced", sky_scenes::phoneOvercast(480, 320).image(), exposureMetadata(false), Sky::blue, false,
         {"p: grey sky replaced (32% of the photo)"}, {"Reveal_Clips/p_Reveal.mp4"}},
        {"blue sky kept, no clip", sky_scenes::exteriorWithWindows(480, 320).image(), exposureMetadata(false), Sky::clouds, false,
         {"p: sky is already blue, left as shot"}, {}},
        {"twilight with lit windows, clip of it", sky_scenes::exteriorWithWindows(480, 320).image(), exposureMetadata(false), Sky::off, true,
         {"p: twilight version made, 4 window panes lit"}, {"Reveal_Clips/p_Reveal.mp4", "Twilight/p_Twilight.jpg"}},
        {"interior: no twilight, no clip", room(480, 320), exposureMetadata(true), Sky::blue, true,
         {"p: indoor photo, sky left alone"}, {}},
        {"no sky found", room(480, 320), exposureMetadata(false), Sky::blue, true,
         {"p: no clear sky found, left as shot"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        const fs::path photo = writePhoto(folder / "p.jpg", c.image, c.metadata);
        EstavuePreset preset = quietPreset();
        preset.skyFix = c.skyFix;
        preset.twilight = c.twilight;
        preset.revealClip = true;
        const ItemRun run = process(preset, photo, folder / "out");
        ASSERT_FALSE(run.failure) << *run.failure;
        EXPECT_EQ(run.log, c.log);
        std::vector<fs::path> files;
        for (const auto& f : c.files) files.emplace_back(f);
        EXPECT_EQ(filesUnder(folder / "out"), files);
        // The first two steps are reported even when straightening is off and the sky ends up
        // untouched. The clip's step appears only when a clip is made, and each case here that
        // writes files writes one.
        std::vector<double> fractions = {0.15, 0.25};
        if (!c.files.empty()) fractions.push_back(0.95);
        fractions.push_back(1.0);
        EXPECT_EQ(run.fractions(), fractions);
        // The closing text counts the files written, so a twilight picture with its clip reads as
        // 2.
        EXPECT_EQ(run.progress.back().second, fmt::format("Exported {} package variations.", c.files.size()));
    }
}

TEST(EstavueProcess, StraighteningAndAWatermarkAloneMakeNoClipButTwilightDoes) {
    TemporaryDirectory folder;
    const fs::path photo = writePhoto(folder / "facade.jpg", tiltedFacade(720, 480, 3), exposureMetadata(false));
    EstavuePreset preset = quietPreset();
    preset.autoStraightenVerticals = true;
    preset.revealClip = true;
    preset.watermarkPath = writeLogo(folder / "logo.png");

    const ItemRun plain = process(preset, photo, folder / "plain");
    ASSERT_FALSE(plain.failure) << *plain.failure;
    // The picture has seven pillars with two edges each, which is where the 14 lines come from.
    // The measured roll must match the 3 degrees it was drawn with, to two decimals.
    EXPECT_EQ(plain.log, std::vector<std::string>{"facade: corrected 3.00° roll, 0.0% keystone (14 lines)"});
    // No 0.25 step, since neither a sky fix nor twilight is asked for, and no 0.95 step, since
    // straightening and a logo do not count as a change worth a clip.
    EXPECT_EQ(plain.fractions(), (std::vector<double>{0.15, 0.35, 1.0}));
    EXPECT_TRUE(plain.outputs.empty());
    EXPECT_TRUE(filesUnder(folder / "plain").empty());

    preset.twilight = true;
    // The same preset runs again into a folder of its own, so the only difference between the two
    // runs is twilight.
    const ItemRun dusk = process(preset, photo, folder / "dusk");
    ASSERT_FALSE(dusk.failure) << *dusk.failure;
    EXPECT_EQ(dusk.fractions(), (std::vector<double>{0.15, 0.25, 0.35, 0.95, 1.0}));
    EXPECT_EQ(dusk.outputs, (std::vector<fs::path>{folder / "dusk/Twilight/facade_Twilight.jpg", folder / "dusk/Reveal_Clips/facade_Reveal.mp4"}));
    ASSERT_EQ(dusk.log.size(), 2u);
    // Only the start of the line is fixed. How many windows are found on this facade is not what
    // the test is about.
    EXPECT_EQ(dusk.log[1].rfind("facade: twilight version made, ", 0), 0u) << dusk.log[1];
}

TEST(EstavueProcess, WindowRecoveryWithoutBracketOrRawSaysSo) {
    TemporaryDirectory folder;
    const fs::path photo = writePhoto(folder / "room.jpg", room(160, 120), exposureMetadata(true));
    EstavuePreset preset = quietPreset();
    preset.recoverWindows = true;
    // Turning merging on must not change the answer for a lone photo, because it has no neighbours
    // to form a bracket with.
    for (const bool merge : {false, true}) {
        SCOPED_TRACE(merge);
        preset.mergeBrackets = merge;
        const ItemRun run = process(preset, photo, folder / "out");
        EXPECT_EQ(run.log, std::vector<std::string>{
                               "room: window recovery needs an exposure bracket or a RAW file; this photo has neither, so it is unchanged"});
        // Neither the merging step at 0.05 nor the recovery step at 0.1 is reported, since there
        // is nothing for either to work on.
        EXPECT_EQ(run.fractions(), (std::vector<double>{0.15, 1.0}));
        EXPECT_EQ(run.progress.back().second, "Exported 0 package variations.");
    }
}

// ---------------------------------------------------------------------------
// Brackets.

void writeShotExif(const fs::path& file, int second, int exposureDenominator) {
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    Exiv2::ExifData& data = image->exifData();
    // Brackets are recognised from data in the file, so the frames need a capture time and
    // exposure. The seconds are padded to two digits to keep the fixed Exif date layout, so the
    // value must lie between 0 and 59.
    data["Exif.Photo.DateTimeOriginal"] = fmt::format("2024:05:06 10:11:{:02}", second);
    data["Exif.Photo.ExposureTime"] = Exiv2::URational(1, static_cast<std::uint32_t>(exposureDenominator));
    data["Exif.Photo.FNumber"] = Exiv2::URational(8, 1);
    image->writeMetadata();
}

Image scaledBrightness(const Image& image, double factor) {
    Image out = image;
    // Values are capped at 255 before the cast, as a sensor would clip them: 200 at factor 2
    // becomes 255, not 400 wrapped to 144.
    for (auto& s : out.samples<std::uint8_t>()) s = static_cast<std::uint8_t>(std::min(255.0, std::round(s * factor)));
    return out;
}

// One room shot as a three-frame bracket, a.jpg to c.jpg, under and over by a
// stop, taken a second apart with their exposure times in the EXIF.
void writeBracket(const fs::path& folder) {
    const Image scene = room(160, 120);
    // Each frame has a brightness factor and the denominator of its exposure time. The first,
    // a.jpg, has half the pixel values of the scene and says 1/250 second, and c.jpg has double
    // and says 1/15.
    const std::pair<const char*, std::pair<double, int>> frames[] = {{"a.jpg", {0.5, 250}}, {"b.jpg", {1.0, 60}}, {"c.jpg", {2.0, 15}}};
    int second = 10;
    for (const auto& [name, look] : frames) {
        const fs::path file = writePhoto(folder / name, scaledBrightness(scene, look.first));
        // The Exif is added after the picture is written, because it edits the finished file. The
        // capture times come out as seconds 10, 11 and 12.
        writeShotExif(file, second++, look.second);
    }
}

TEST(EstavueProcess, ABracketIsMergedByItsLeadAndTheOtherFramesAreSkipped) {
    TemporaryDirectory folder;
    writeBracket(folder / "shoot");
    EstavuePreset preset = quietPreset();
    preset.mergeBrackets = true;
    preset.recoverWindows = true;
    preset.exportPrintPackage = true;
    preset.stripGPSMetadata = false;

    // The lead is the earliest frame, a.jpg. It is given alone, and the run finds b.jpg and c.jpg
    // beside it in the folder.
    const ItemRun lead = process(preset, folder / "shoot/a.jpg", folder / "out");
    ASSERT_FALSE(lead.failure) << *lead.failure;
    EXPECT_FALSE(lead.skip);
    // Merging and window recovery come before the lines are analysed, so the later stages work on
    // the merged picture and not on a single frame.
    const std::vector<std::pair<double, std::string>> progress = {
        {0.05, "Merging 3 exposures..."},
        {0.1, "Recovering windows..."},
        {0.15, "Analyzing architectural lines..."},
        {0.55, "Rendering Full-Res Print Package..."},
        {1.0, "Exported 1 package variations."},
    };
    EXPECT_EQ(lead.progress, progress);
    ASSERT_FALSE(lead.log.empty());
    EXPECT_EQ(lead.log[0], "a: merged 3 exposures (a.jpg, b.jpg, c.jpg)");
    // A fused bracket whose frames bring no window back says nothing more.
    for (const std::string& line : lead.log) EXPECT_EQ(line.find("needs an exposure bracket"), std::string::npos) << line;
    ASSERT_EQ(lead.outputs, std::vector<fs::path>{folder / "out/Print_Package/a.jpg"});
    // The merged photo carries the middle frame's metadata.
    EXPECT_EQ(exifValue(lead.outputs[0], "Exif.Photo.ExposureTime"), "1/60");

    // Each of the other frames is run on its own, as a queue would do. It must bow out before any
    // stage begins, which is why its log and progress are empty.
    for (const char* other : {"b", "c"}) {
        SCOPED_TRACE(other);
        const ItemRun run = process(preset, folder / "shoot" / (std::string(other) + ".jpg"), folder / "out");
        ASSERT_TRUE(run.skip);
        EXPECT_EQ(*run.skip, std::string(other) + " is merged into a.jpg's bracket");
        EXPECT_TRUE(run.log.empty());
        EXPECT_TRUE(run.progress.empty());
    }
    // After three runs into the same folder there is still one file, so the skipped frames
    // delivered nothing of their own.
    EXPECT_EQ(filesUnder(folder / "out"), std::vector<fs::path>{"Print_Package/a.jpg"});

    // A frame that cannot be decoded fails the lead, naming that frame.
    const fs::path c = folder / "shoot/c.jpg";
    const std::string whole = tessary::testing::readFile(c);
    // The cut keeps the front of the file, where a JPEG stores its headers and Exif. The frame
    // therefore still belongs to the bracket, and the trouble shows only when its pixels are
    // decoded.
    folder.write("shoot/c.jpg", std::string_view(whole).substr(0, whole.size() * 2 / 3));
    const ItemRun broken = process(preset, folder / "shoot/a.jpg", folder / "broken");
    ASSERT_TRUE(broken.failure);
    EXPECT_EQ(broken.failure->rfind("Could not decode architectural image at c.jpg: Corrupt or truncated JPEG data", 0), 0u)
        << *broken.failure;
    EXPECT_TRUE(filesUnder(folder / "broken").empty());

    // Without merging each frame stands alone.
    preset.mergeBrackets = false;
    // Here c.jpg is still cut short. The run succeeds all the same, since b.jpg no longer depends
    // on its neighbours.
    const ItemRun single = process(preset, folder / "shoot/b.jpg", folder / "alone");
    EXPECT_FALSE(single.skip);
    EXPECT_EQ(single.outputs, std::vector<fs::path>{folder / "alone/Print_Package/b.jpg"});
}

// ---------------------------------------------------------------------------
// What the written files carry.

TEST(EstavueProcess, PrintKeepsCameraDataWithoutLocationAndWebKeepsOnlyRights) {
    TemporaryDirectory folder;
    const fs::path photo = writePhoto(folder / "house.jpg", sky_scenes::overcastHouse(480, 320).image(), cameraMetadata());
    // Makes sure the location is in the photo to begin with. Otherwise its absence from the print
    // file would prove nothing.
    ASSERT_TRUE(exifKeys(photo).count("Exif.GPSInfo.GPSLatitude"));
    EstavuePreset preset = unstraightenedPreset();
    preset.setPortal(EstavuePreset::Portal::zillow);
    const ItemRun run = process(preset, photo, folder / "out");
    ASSERT_FALSE(run.failure) << *run.failure;
    ASSERT_EQ(run.outputs.size(), 2u);

    const auto print = exifKeys(run.outputs[0]);
    EXPECT_TRUE(print.count("Exif.Image.Make"));
    EXPECT_TRUE(print.count("Exif.Image.Model"));
    EXPECT_TRUE(print.count("Exif.Photo.FNumber"));
    for (const std::string& key : print) EXPECT_EQ(key.find("GPS"), std::string::npos) << key;

    EXPECT_EQ(run.outputs[1], folder / "out/Zillow_Package/house.jpg");
    // Checked in both directions below: no key outside this set may appear, and each of these must
    // be present.
    const std::set<std::string> allowed = {"Exif.Image.Orientation", "Exif.Image.Artist", "Exif.Image.Copyright"};
    const auto web = exifKeys(run.outputs[1]);
    for (const std::string& key : web) EXPECT_TRUE(allowed.count(key)) << key;
    for (const std::string& key : allowed) EXPECT_TRUE(web.count(key)) << key;
    EXPECT_EQ(exifValue(run.outputs[1], "Exif.Image.Artist"), "Ada Lens");

    // Zillow's shape, never enlarged.
    const auto size = CoreImagePipeline::shared().loadImage(run.outputs[1]);
    ASSERT_TRUE(size);
    // 320 * 4 / 3 is 426.67, which rounds to 427. The height stays 320 because the crop only takes
    // columns away and a photo this small is not scaled up.
    EXPECT_EQ(size->width(), 427);
    EXPECT_EQ(size->height(), 320);
}

namespace {

// A 40 × 20 magenta logo: a colour no sky, twilight grade or lawn comes near.
fs::path writeMagentaLogo(const fs::path& file) { return writeSolidLogo(file, {250, 10, 250, 230}); }

// The box of the logo's magenta in a written file, rows from the top; none-sized when absent.
WatermarkRenderer::Placement magentaBox(const fs::path& file) {
    const auto image = CoreImagePipeline::shared().loadImage(file);
    // An ASSERT macro returns without a value and so cannot be used in a function with a result.
    // The failure is recorded here, and the empty box is returned two lines on.
    EXPECT_TRUE(image) << file;
    WatermarkRenderer::Placement box;
    if (!image) return box;
    // The box starts inside out, so the first matching pixel sets all four edges. If none matches,
    // x1 stays -1, which is how an absent logo is recognised.
    long long x0 = image->width(), y0 = image->height(), x1 = -1, y1 = -1;
    for (int y = 0; y < image->height(); ++y) {
        const auto row = image->row<std::uint8_t>(y);
        for (int x = 0; x < image->width(); ++x) {
            const auto* p = &row[static_cast<std::size_t>(x) * static_cast<std::size_t>(image->channels())];
            // Magenta here means that red and blue both exceed green by at least 100. Greys have
            // no such gap, and the rule still holds where the half-transparent logo is blended
            // with the picture. A pixel of red 200 and green 110 differs by only 90 and is passed
            // over.
            if (p[0] < p[1] + 100 || p[2] < p[1] + 100) continue;
            x0 = std::min<long long>(x0, x), y0 = std::min<long long>(y0, y);
            x1 = std::max<long long>(x1, x), y1 = std::max<long long>(y1, y);
        }
    }
    // Both edges are inclusive, hence the added one: columns 10 to 12 make a width of 3.
    if (x1 >= 0) box = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    return box;
}

} // namespace

// Every delivered image carries the whole logo where the watermark rule puts
// it on that image, also when the web shape crops the photo.
TEST(EstavueProcess, EachDeliveredImageCarriesTheWholeWatermark) {
    struct Case {
        const char* name;
        EstavuePreset::Portal portal;
        int width, height;   // the photo
        int webW, webH;      // its web shape
        const char* webFolder;
    };
    // The web widths follow from the height: 320 * 4 / 3 rounds to 427, and 270 * 3 / 2 is 405.
    const Case cases[] = {
        {"zillow crops a 3:2 photo to 4:3", EstavuePreset::Portal::zillow, 480, 320, 427, 320, "Zillow_Package"},
        {"airbnb crops a 16:9 photo to 3:2", EstavuePreset::Portal::airbnb, 480, 270, 405, 270, "Airbnb_Package"},
        {"mls keeps the photo's shape", EstavuePreset::Portal::mls, 480, 320, 480, 320, "MLS_Web_Package"},
    };
    // These must equal the settings a fresh preset uses, since the test never sets them on the
    // preset. If those defaults change, this line has to follow.
    const WatermarkRenderer::WatermarkOptions options{0.85, 0.18, 0.03, WatermarkRenderer::WatermarkPosition::bottomRight};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        const fs::path photo = writePhoto(folder / "p.jpg", sky_scenes::overcastHouse(c.width, c.height).image(), exposureMetadata(false));
        EstavuePreset preset = unstraightenedPreset();
        preset.setPortal(c.portal);
        preset.twilight = true;
        preset.watermarkPath = writeMagentaLogo(folder / "logo.png");
        const ItemRun run = process(preset, photo, folder / "out");
        ASSERT_FALSE(run.failure) << *run.failure;
        // The print keeps the photo's size. The web file and the twilight picture both have the
        // web shape.
        const struct {
            fs::path file;
            int w, h;
        } delivered[] = {
            {folder / "out/Print_Package/p.jpg", c.width, c.height},
            {folder / "out" / c.webFolder / "p.jpg", c.webW, c.webH},
            {folder / "out/Twilight/p_Twilight.jpg", c.webW, c.webH},
        };
        for (const auto& d : delivered) {
            SCOPED_TRACE(d.file.string());
            // The expected place is computed from the size of each delivered image, not from the
            // photo. A logo drawn before the crop would be shifted or cut off and would fail here.
            // The logo measures 40 by 20.
            const WatermarkRenderer::Placement expected = WatermarkRenderer::placement(d.w, d.h, 40, 20, options);
            const WatermarkRenderer::Placement found = magentaBox(d.file);
            // The margins of a few pixels leave room for edges softened by scaling and by the JPEG
            // encoding.
            EXPECT_NEAR(found.x, expected.x, 2);
            EXPECT_NEAR(found.y, expected.y, 2);
            EXPECT_NEAR(found.width, expected.width, 3);
            EXPECT_NEAR(found.height, expected.height, 3);
        }
    }
}

// Tags other tools set and show (Windows' author and rating, the
// interoperability index) come through the print set as they were.
TEST(EstavueProcess, PrintKeepsRatingAuthorAndInteroperabilityTags) {
    TemporaryDirectory folder;
    const fs::path photo = writePhoto(folder / "house.jpg", sky_scenes::overcastHouse(160, 120).image(), cameraMetadata());
    editMetadata(photo, [](Exiv2::Image& image) {
        image.exifData()["Exif.Image.Rating"] = std::uint16_t{4};
        image.exifData()["Exif.Image.RatingPercent"] = std::uint16_t{75};
        Exiv2::ExifKey author("Exif.Image.XPAuthor");
        // The value is created as bytes explicitly, because assigning a string would store the tag
        // as text. Adding it to the Exif data stores a copy, so the local value can go out of
        // scope.
        Exiv2::Value::AutoPtr value = Exiv2::Value::create(Exiv2::unsignedByte);
        value->read("65 0 100 0 97 0 0 0"); // "Ada" in UTF-16
        image.exifData().add(author, value.get());
        image.exifData()["Exif.Iop.InteroperabilityIndex"] = "R98";
    });
    EstavuePreset preset = unstraightenedPreset();
    const ItemRun run = process(preset, photo, folder / "out");
    ASSERT_FALSE(run.failure) << *run.failure;
    ASSERT_FALSE(run.outputs.empty());
    const fs::path& print = run.outputs[0];
    // Compares with what the library reads from the source photo, so the test does not depend on
    // how a value is formatted. The fixed rating checked after the loop guards against both sides
    // being empty.
    for (const char* key : {"Exif.Image.Rating", "Exif.Image.RatingPercent", "Exif.Image.XPAuthor", "Exif.Iop.InteroperabilityIndex"})
        EXPECT_EQ(exifValue(print, key), exifValue(photo, key)) << key;
    EXPECT_EQ(exifValue(print, "Exif.Image.Rating"), "4");
}

namespace {

// A maker's notes as a camera writes them: the make, and tags the metadata
// library lays out as that maker's note. Apple's note, which the library
// does not decode, is given whole.
struct MakerNoteCase {
    const char* name;
    const char* make;
    // A case gives either tags or a whole note. With tags the library builds the note itself, in
    // the layout that belongs to the make.
    std::vector<std::pair<const char*, const char*>> tags; // key, value as the library reads it
    std::string rawNote;                                    // a whole note when no tag is given
};

std::ostream& operator<<(std::ostream& out, const MakerNoteCase& c) { return out << c.name; }

// Apple's note: its own header and byte order, offsets from its start.
std::string appleNote() {
    // The length is given because the text contains zero bytes. Without it the string would end at
    // the first of them.
    std::string note("Apple iOS\0\0\1MM", 14);
    const unsigned char directory[] = {0, 1, 0, 1, 0, 9, 0, 0, 0, 1, 0, 0, 0, 14, 0, 0, 0, 0};
    note.append(reinterpret_cast<const char*>(directory), sizeof directory);
    return note;
}

// Every maker note entry of a file as the library reads it: key to value.
std::map<std::string, std::string> makerNoteOf(const fs::path& file) {
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    std::map<std::string, std::string> out;
    for (const auto& datum : image->exifData()) {
        const std::string key = datum.key();
        // A note the library understands shows up as entries in groups of that maker. One it does
        // not decode appears only as the single raw entry, so both have to be collected.
        if (Exiv2::ExifTags::isMakerGroup(datum.groupName()) || key == "Exif.Photo.MakerNote") out[key] = datum.toString();
    }
    return out;
}

class EstavueMakerNotes : public ::testing::TestWithParam<MakerNoteCase> {};

} // namespace

// The print set carries the camera maker's notes as the camera wrote them;
// the web set still keeps only the rights.
TEST_P(EstavueMakerNotes, PrintCarriesThemUnchangedAndWebDropsThem) {
    const MakerNoteCase& c = GetParam();
    TemporaryDirectory folder;
    const fs::path photo = writePhoto(folder / "house.jpg", sky_scenes::overcastHouse(160, 120).image(), cameraMetadata());
    {
        auto image = Exiv2::ImageFactory::open(photo.string());
        image->readMetadata();
        auto& exif = image->exifData();
        // The make must be in place because exiv2 chooses the layout of a maker's note by it. With
        // another make the tags could be written in a form that is not read back.
        exif["Exif.Image.Make"] = c.make;
        for (const auto& [key, value] : c.tags) {
            const Exiv2::ExifKey name(key);
            // Each tag gets the type the library expects for it, so numbers are stored as numbers
            // and not as text. A nonzero result from read() means the text did not fit that type.
            Exiv2::Value::AutoPtr typed = Exiv2::Value::create(name.defaultTypeId());
            ASSERT_EQ(typed->read(value), 0) << key;
            exif.add(name, typed.get());
        }
        if (!c.rawNote.empty()) {
            Exiv2::DataValue note(Exiv2::undefined);
            note.read(reinterpret_cast<const Exiv2::byte*>(c.rawNote.data()), static_cast<long>(c.rawNote.size()));
            exif.add(Exiv2::ExifKey("Exif.Photo.MakerNote"), &note);
        }
        image->writeMetadata();
    }
    // Read back before the run, for two reasons: it proves that the tags really landed in a
    // maker's note, and it gives the values in the form the library prints, which is what the
    // print file is compared with.
    const auto written = makerNoteOf(photo);
    for (const auto& [key, value] : c.tags) ASSERT_EQ(written.count(key), 1u) << key << " is no maker note tag of " << c.make;

    EstavuePreset preset = unstraightenedPreset();
    const ItemRun run = process(preset, photo, folder / "out");
    ASSERT_FALSE(run.failure) << *run.failure;
    ASSERT_EQ(run.outputs.size(), 2u);
    const auto print = makerNoteOf(run.outputs[0]);
    // The count is asked first because at() throws on a missing key. A lost tag then shows up as a
    // readable mismatch instead of ending the test.
    for (const auto& [key, value] : c.tags) EXPECT_EQ(print.count(key) ? print.at(key) : "(missing)", written.at(key)) << key;
    if (!c.rawNote.empty()) {
        EXPECT_EQ(exifValue(run.outputs[0], "Exif.Photo.MakerNote"), exifValue(photo, "Exif.Photo.MakerNote"));
    }
    EXPECT_EQ(exifValue(run.outputs[0], "Exif.Image.Make"), c.make);
    for (const std::string& key : exifKeys(run.outputs[0])) EXPECT_EQ(key.find("GPS"), std::string::npos) << key;
    EXPECT_TRUE(makerNoteOf(run.outputs[1]).empty()) << "the web set keeps no maker note";

    // Nor when location is kept, which leaves the web file's Exif in place.
    preset.stripGPSMetadata = false;
    // The second run differs only in keeping the location. The web file is then treated more
    // gently, and this checks that the maker's note is still left out.
    const ItemRun kept = process(preset, photo, folder / "kept");
    ASSERT_FALSE(kept.failure) << *kept.failure;
    ASSERT_EQ(kept.outputs.size(), 2u);
    // Comparing the number of entries is enough here, since their values were checked in the first
    // run.
    EXPECT_EQ(makerNoteOf(kept.outputs[0]).size(), print.size());
    EXPECT_TRUE(makerNoteOf(kept.outputs[1]).empty()) << "the web set keeps no maker note with location kept";
}

// Apple's row has an empty tag list, so the loops over tags do nothing for it and the comparison
// of the raw note does the work. The other rows leave the raw note empty.
INSTANTIATE_TEST_SUITE_P(
    Makers, EstavueMakerNotes,
    ::testing::Values(
        MakerNoteCase{"Canon", "Canon",
                      {{"Exif.Canon.OwnerName", "Ada Lens"},
                       {"Exif.Canon.FirmwareVersion", "Firmware 1.0.2"},
                       {"Exif.Canon.SerialNumber", "123456"},
                       {"Exif.CanonCs.Macro", "2"},
                       {"Exif.CanonCs.Quality", "3"}},
                      {}},
        MakerNoteCase{"Nikon",
                      "NIKON CORPORATION",
                      {{"Exif.Nikon3.Quality", "FINE  "},
                       {"Exif.Nikon3.WhiteBalance", "AUTO  "},
                       {"Exif.Nikon3.SerialNumber", "2001234"},
                       {"Exif.Nikon3.ISOSpeed", "0 200"}},
                      {}},
        MakerNoteCase{"Sony", "SONY", {{"Exif.Sony1.Quality", "2"}, {"Exif.Sony1.Teleconverter", "0"}}, {}},
        MakerNoteCase{"Apple", "Apple", {}, appleNote()}),
    tessary::testing::CaseName());

namespace {

// Photoshop image resources: "8BIM", id, empty name, size, data, padded to even.
std::string photoshopResource(std::uint16_t id, std::string_view data) {
    std::string out = "8BIM";
    // Numbers in this format are stored high byte first, so the id is written in two steps and the
    // size below in four.
    out += static_cast<char>(id >> 8);
    out += static_cast<char>(id & 0xFF);
    // An empty name still takes two bytes: a length of zero and one byte of padding to make the
    // field even.
    out += std::string(2, '\0');
    const auto size = static_cast<std::uint32_t>(data.size());
    for (const int shift : {24, 16, 8, 0}) out += static_cast<char>((size >> shift) & 0xFF);
    out += data;
    // The padding byte is not counted in the size written above, so a reader has to skip it by
    // itself.
    if (data.size() % 2 != 0) out += '\0';
    return out;
}

// The image resources of a JPEG's Photoshop segments, id to data.
std::map<int, std::string> photoshopResources(const fs::path& file) {
    const std::string bytes = tessary::testing::readFile(file);
    std::string block;
    // Starts after the two bytes that open every JPEG file. From here each segment has a marker, a
    // length and its data.
    std::size_t pos = 2;
    while (pos + 4 <= bytes.size() && static_cast<unsigned char>(bytes[pos]) == 0xFF) {
        const auto marker = static_cast<unsigned char>(bytes[pos + 1]);
        // Stops at the start of the picture data or at the end of the image. Beyond that point the
        // bytes are compressed data without segment lengths and cannot be walked this way.
        if (marker == 0xDA || marker == 0xD9) break;
        // The stored length includes its own two bytes but not the marker. A length of 16
        // therefore means 14 bytes of payload, and the next marker comes 18 bytes after this one.
        const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(bytes[pos + 2]) << 8 | static_cast<unsigned char>(bytes[pos + 3]));
        const std::string payload = bytes.substr(pos + 4, length - 2);
        // The resources may be spread over several segments, so the pieces are joined before they
        // are parsed. The identifying text is 14 bytes long with its closing zero.
        if (marker == 0xED && payload.rfind(std::string("Photoshop 3.0\0", 14), 0) == 0) block += payload.substr(14);
        pos += 2 + length;
    }
    std::map<int, std::string> out;
    const auto number = [&](std::size_t at, int size) {
        std::uint32_t value = 0;
        for (int i = 0; i < size; ++i) value = value << 8 | static_cast<unsigned char>(block[at + static_cast<std::size_t>(i)]);
        return value;
    };
    pos = 0;
    // Twelve bytes is the smallest possible resource: four of signature, two of id, two for an
    // empty name and four for the size.
    while (pos + 12 <= block.size() && block.compare(pos, 4, "8BIM") == 0) {
        const int id = static_cast<int>(number(pos + 4, 2));
        const std::size_t name = static_cast<unsigned char>(block[pos + 6]);
        // Skips the name with its length byte, rounded up to an even count. An empty name takes 2
        // bytes and a name of three letters takes 4.
        const std::size_t at = pos + 6 + ((name + 2) & ~std::size_t{1});
        const std::size_t size = number(at, 4);
        out[id] = block.substr(at + 4, size);
        // The data is padded to an even length too, so a size of 17 moves on by 18. Missing this
        // would lose the signature of the next resource and end the loop early.
        pos = at + 4 + ((size + 1) & ~std::size_t{1});
    }
    return out;
}

} // namespace

// Photoshop's image resources come through the print set (here its print
// resolution), with the IPTC record in them; what describes the source file
// rather than the photo does not: its thumbnail, and its copy of the XMP,
// which may hold a location.
TEST(EstavueProcess, PrintCarriesThePhotoshopResources) {
    const std::string resolution("\x01\x2C\x00\x00\x00\x01\x00\x01\x01\x2C\x00\x00\x00\x01\x00\x01", 16); // 300 dpi
    const std::string xmpCopy =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:GPSLatitude=\"59,54.5N\"/>"
        "</rdf:RDF></x:xmpmeta>";
    const std::string thumbnail = std::string(28, '\x01') + "\xFF\xD8 a small picture of the source \xFF\xD9";
    // The resources must come through in the same way whether or not the location is removed. Only
    // the checks on leftover GPS text and on the web file depend on the setting.
    for (const bool stripLocation : {true, false}) {
        SCOPED_TRACE(stripLocation ? "location removal on" : "location removal off");
        TemporaryDirectory folder;
        const fs::path sound = writePhoto(folder / "sound.jpg", sky_scenes::overcastHouse(160, 120).image(), cameraMetadata());
        std::string bytes = tessary::testing::readFile(sound);
        const std::string payload = std::string("Photoshop 3.0\0", 14) + photoshopResource(0x03ED, resolution) +
                                    photoshopResource(0x0424, xmpCopy) + photoshopResource(0x040C, thumbnail);
        // The length field covers itself as well, hence the added two. It has only two bytes, so
        // the payload must stay below 65534 bytes.
        const std::size_t length = payload.size() + 2;
        // The segment goes in directly after the two opening bytes, ahead of those already in the
        // file.
        bytes.insert(2, std::string{'\xFF', '\xED', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} + payload);
        const fs::path photo = folder.write("edited.jpg", bytes);
        // The IPTC fields are added last, through the library, which stores them as one more
        // resource beside those inserted by hand. The two assertions after this confirm that the
        // set-up holds both.
        editMetadata(photo, [](Exiv2::Image& image) {
            image.iptcData()["Iptc.Application2.City"] = "Oslo";
            image.iptcData()["Iptc.Application2.Keywords"] = "facade";
        });
        ASSERT_EQ(photoshopResources(photo).count(0x03ED), 1u);
        ASSERT_EQ(photoshopResources(photo).count(0x0404), 1u);

        EstavuePreset preset = unstraightenedPreset();
        preset.stripGPSMetadata = stripLocation;
        const ItemRun run = process(preset, photo, folder / "out");
        ASSERT_FALSE(run.failure) << *run.failure;
        ASSERT_EQ(run.outputs.size(), 2u);
        const auto print = photoshopResources(run.outputs[0]);
        ASSERT_EQ(print.count(0x03ED), 1u);
        EXPECT_EQ(print.at(0x03ED), resolution);
        EXPECT_EQ(print.count(0x0404), 1u) << "the IPTC record is in the resources";
        EXPECT_EQ(print.count(0x0424), 0u) << "the XMP is written once, as its own block";
        EXPECT_EQ(print.count(0x040C), 0u) << "a thumbnail shows the source, not the delivered photo";
        const auto keys = exifKeys(run.outputs[0]);
        EXPECT_TRUE(keys.count("Iptc.Application2.City")) << "address text is no position";
        EXPECT_TRUE(keys.count("Iptc.Application2.Keywords"));
        if (stripLocation) {
            // Searches the raw bytes of the file and not the parsed keys, so a location hidden in
            // a leftover copy of the XMP would be caught as well.
            EXPECT_EQ(tessary::testing::readFile(run.outputs[0]).find("GPS"), std::string::npos);
            EXPECT_TRUE(photoshopResources(run.outputs[1]).empty()) << "the web set keeps no resources";
        }
    }
}

TEST(EstavueProcess, WithoutStrippingTheLocationStays) {
    TemporaryDirectory folder;
    const fs::path photo = writePhoto(folder / "house.jpg", sky_scenes::overcastHouse(160, 120).image(), cameraMetadata());
    EstavuePreset preset = unstraightenedPreset();
    preset.stripGPSMetadata = false;
    const ItemRun run = process(preset, photo, folder / "out");
    ASSERT_EQ(run.outputs.size(), 2u);
    // Applies to both files. With the location kept, the web file also keeps camera data such as
    // the aperture, unlike the web file of a run that removes it.
    for (const fs::path& file : run.outputs) {
        EXPECT_TRUE(exifKeys(file).count("Exif.GPSInfo.GPSLatitude")) << file;
        EXPECT_TRUE(exifKeys(file).count("Exif.Photo.FNumber")) << file;
    }
}

// Older desktop tools wrote packets that repeat a property; the metadata
// library refuses to parse them. The photo is still delivered, without them.
// An XMP packet the metadata library cannot parse as stored: mended where it
// can be, what could not be kept said among the item's warnings, and never
// passed on half-read.
TEST(EstavueProcess, AnXMPPacketThatCannotBeParsedIsMendedAndWhatIsDroppedIsSaid) {
    const auto packetWith = [](const std::string& description) {
        return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
               "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" +
               description + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    };
    const std::string rights = "<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">(c) Ada Lens</rdf:li></rdf:Alt></dc:rights>";
    struct Case {
        const char* name;
        std::string packet;
        bool stripLocation;
        std::vector<std::string> keptTexts;    // in every delivered file
        std::vector<std::string> droppedTexts; // in none
        const char* warningNames;              // the item's one warning names this; none for a silent mend
    };
    // In the first case the repeat says the same thing, so dropping it loses nothing and no
    // warning is due. In the second the two values differ: Othercam must appear in no delivered
    // file, and a warning has to name the property.
    const Case cases[] = {
        {"a repeated property of the same value, location removed",
         packetWith("<exif:Make>Camco</exif:Make><exif:Make>Camco</exif:Make><exif:GPSLatitude>59,54.5N</exif:GPSLatitude>" + rights),
         true, {"exif:Make", "(c) Ada Lens"}, {"59,54.5N"}, nullptr},
        {"a repeated property of another value, location kept",
         packetWith("<exif:Make>Camco</exif:Make><exif:Make>Othercam</exif:Make><exif:GPSLatitude>59,54.5N</exif:GPSLatitude>" + rights),
         false, {"exif:Make", "Camco", "59,54.5N", "(c) Ada Lens"}, {"Othercam"}, "exif:Make"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        const fs::path sound = writePhoto(folder / "sound.jpg", sky_scenes::overcastHouse(160, 120).image(), cameraMetadata());
        std::string bytes = tessary::testing::readFile(sound);
        // The length of 29 is given so that the zero byte closing the identifier is included. It
        // separates the identifier from the packet.
        const std::string payload = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + c.packet;
        const std::size_t length = payload.size() + 2;
        bytes.insert(2, std::string{'\xFF', '\xE1', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} + payload);
        const fs::path photo = folder.write("old.jpg", bytes);

        EstavuePreset preset = unstraightenedPreset();
        preset.stripGPSMetadata = c.stripLocation;
        const ItemRun run = process(preset, photo, folder / "out");
        ASSERT_FALSE(run.failure) << *run.failure;
        ASSERT_EQ(run.outputs.size(), 2u);
        for (const fs::path& file : run.outputs) {
            SCOPED_TRACE(file.string());
            const std::string written = tessary::testing::readFile(file);
            if (file.parent_path().filename() == "Print") {
                for (const std::string& text : c.keptTexts) EXPECT_NE(written.find(text), std::string::npos) << text;
            }
            for (const std::string& text : c.droppedTexts) EXPECT_EQ(written.find(text), std::string::npos) << text;
        }
        // A null name stands for a mend that is made in silence, so the run must then have no
        // warnings at all.
        if (c.warningNames) {
            ASSERT_EQ(run.warnings.size(), 1u) << ::testing::PrintToString(run.warnings);
            EXPECT_TRUE(run.warnings[0].starts_with("old: ")) << run.warnings[0];
            EXPECT_NE(run.warnings[0].find(c.warningNames), std::string::npos) << run.warnings[0];
            // A warning goes to two places, the item's list and its log, with the same text.
            EXPECT_TRUE(std::find(run.log.begin(), run.log.end(), run.warnings[0]) != run.log.end()) << "logged too";
        } else {
            EXPECT_TRUE(run.warnings.empty()) << ::testing::PrintToString(run.warnings);
        }
        EXPECT_TRUE(exifKeys(run.outputs[0]).count("Exif.Image.Make")) << "the Exif block still comes through";
        // Compares the whole photo byte for byte with what was put on disk, which also covers
        // parts that no metadata reader would report.
        EXPECT_EQ(tessary::testing::readFile(photo), bytes) << "the photo itself is never changed";
    }
}

// Portals drop colour profiles: the delivered files are sRGB, whatever the
// camera shot in. Here Adobe RGB signalled by Exif alone, as cameras write it.
TEST(EstavueProcess, PrintAndWebAreDeliveredInSRGB) {
    TemporaryDirectory folder;
    Image flat(160, 120, 3);
    auto samples = flat.samples<std::uint8_t>();
    const std::uint8_t colour[3] = {40, 170, 60};
    // The three channels follow each other without gaps, so the position modulo 3 picks the
    // channel.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = colour[i % 3];
    const fs::path photo = writePhoto(folder / "adobe.jpg", flat);
    editMetadata(photo, [](Exiv2::Image& image) {
        image.exifData()["Exif.Photo.ColorSpace"] = std::uint16_t{0xFFFF};
        image.exifData()["Exif.Iop.InteroperabilityIndex"] = "R03";
    });
    EstavuePreset preset = unstraightenedPreset();
    const ItemRun run = process(preset, photo, folder / "out");
    ASSERT_FALSE(run.failure) << *run.failure;
    ASSERT_EQ(run.outputs.size(), 2u);
    for (const fs::path& file : run.outputs) {
        SCOPED_TRACE(file.string());
        const Image delivered = CoreImagePipeline::shared().readImage(file);
        // Looks at the pixel in the middle of the picture. The offset counts samples: 80 columns
        // times the number of channels, which is 240 for three channels.
        const auto pixel = delivered.row<std::uint8_t>(delivered.height() / 2).subspan(static_cast<std::size_t>(delivered.width() / 2 * delivered.channels()), 3);
        // The Adobe RGB green lies outside sRGB, so its red would turn negative and is cut to 0.
        // Green moves from 170 to 172 and blue from 60 to 44. Had the numbers been passed on
        // unconverted, red and blue would miss by far more than 3.
        EXPECT_NEAR(pixel[0], 0, 3);
        EXPECT_NEAR(pixel[1], 172, 3);
        EXPECT_NEAR(pixel[2], 44, 3);
        // The profile's description, stored as UTF-16, names sRGB.
        std::string profile;
        // Leaving out the zero bytes turns the plain letters of UTF-16 text into ordinary
        // characters, so a simple search can find the name.
        for (const std::uint8_t byte : delivered.iccProfile)
            if (byte != 0) profile.push_back(static_cast<char>(byte));
        EXPECT_NE(profile.find("sRGB"), std::string::npos) << "tagged sRGB";
    }
    // The print set keeps the camera data, its colour tags now saying sRGB.
    EXPECT_EQ(exifValue(run.outputs[0], "Exif.Photo.ColorSpace"), "1");
    EXPECT_EQ(exifValue(run.outputs[0], "Exif.Iop.InteroperabilityIndex"), "R98");
}

// ---------------------------------------------------------------------------
// Failures.

TEST(EstavueProcess, FailuresNameTheirCauseAndWriteNothing) {
    struct Case {
        const char* name;
        bool brokenPhoto;
        bool brokenLogo;
        bool outputIsAFile;
        std::string message; // what the failure text starts with
    };
    const Case cases[] = {
        {"undecodable photo", true, false, false,
         "Could not decode architectural image at broken.jpg: Not an image in a format this program reads"},
        {"undecodable logo, before any write", false, true, false,
         "Could not read watermark image logo.png: Not an image in a format this program reads"},
        {"output folder cannot be made", false, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        const fs::path photo = c.brokenPhoto ? folder.write("broken.jpg", "not a photo at all")
                                             : writePhoto(folder / "photo.jpg", sky_scenes::overcastHouse(160, 120).image());
        EstavuePreset preset;
        if (c.brokenLogo) preset.watermarkPath = folder.write("logo.png", "\x89PNG but not really");
        // Putting a file where the output folder belongs makes creating the package folder fail on
        // any system, without touching permissions.
        const fs::path out = c.outputIsAFile ? folder.write("out", "a file where the folder should be") : folder / "out";
        const ItemRun run = process(preset, photo, out);
        ASSERT_TRUE(run.failure);
        EXPECT_FALSE(run.skip);
        if (!c.message.empty()) {
            EXPECT_EQ(*run.failure, c.message);
        } else {
            // The rest of this message comes from the system and may vary, so only the name of the
            // folder is looked for.
            EXPECT_NE(run.failure->find("Print_Package"), std::string::npos) << *run.failure;
        }
        // When the output path is a file there is no folder to walk, and listing it would throw,
        // so the check is left out for that case.
        if (!c.outputIsAFile) {
            EXPECT_TRUE(filesUnder(out).empty());
        }
        // The last progress shows where the run stopped. An undecodable photo fails before any
        // report, a bad logo after 0.15 but before the watermark step, and an unusable output
        // folder at 0.55, when the print set is to be written.
        EXPECT_EQ(run.progress.empty() ? 0.0 : run.progress.back().first, c.outputIsAFile ? 0.55 : c.brokenLogo ? 0.15 : 0.0);
    }
}

// A photo that cannot be decoded says which file and what happened to it.
TEST(EstavueProcess, AnUndecodablePhotoSaysWhatHappenedToIt) {
    TemporaryDirectory folder;
    const fs::path sound = writePhoto(folder / "sound.jpg", sky_scenes::overcastHouse(160, 120).image());
    const std::string whole = tessary::testing::readFile(sound);
    // The same photo with a frame header claiming 60000 × 60000 pixels.
    std::string huge = whole;
    // Finds the frame header of a baseline JPEG. The assertion after it stops the test if the
    // writer ever uses another kind of frame.
    const std::size_t frame = huge.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    // After the marker come two bytes of length and one of sample depth, so the height is at 5 and
    // the width at 7. Both are stored high byte first. 60000 by 60000 is 3600 megapixels, far
    // above the limit in the message.
    for (const std::size_t at : {frame + 5, frame + 7}) {
        huge[at] = static_cast<char>(60000 >> 8);
        huge[at + 1] = static_cast<char>(60000 & 0xFF);
    }
    struct Case {
        const char* file;
        std::optional<std::string> contents; // none: the file does not exist
        const char* reason;                  // what the text says after the name
    };
    const Case cases[] = {
        {"missing.jpg", std::nullopt, "No such file or directory"},
        {"empty.jpg", std::string(), "The file is empty"},
        {"huge.jpg", huge, "more than the 536 megapixels an image may have"},
        {"half.jpg", whole.substr(0, whole.size() / 2), "Corrupt or truncated JPEG data"},
        {"notes.jpg", std::string("shopping list"), "Not an image in a format this program reads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A case without contents only forms the path and creates nothing, so the run meets a file
        // that is not there.
        const fs::path photo = c.contents ? folder.write(c.file, *c.contents) : folder / c.file;
        const ItemRun run = process(quietPreset(), photo, folder / "out");
        ASSERT_TRUE(run.failure);
        const std::string prefix = fmt::format("Could not decode architectural image at {}: ", c.file);
        EXPECT_EQ(run.failure->substr(0, prefix.size()), prefix) << *run.failure;
        EXPECT_NE(run.failure->find(c.reason), std::string::npos) << *run.failure;
        // The message should name the photo but not reveal where it lies, so the path of the
        // temporary folder must not appear in it.
        EXPECT_EQ(run.failure->find(folder.path().string()), std::string::npos) << "names the file alone: " << *run.failure;
    }
}

TEST(EstavueProcess, NothingToExportWritesNothing) {
    TemporaryDirectory folder;
    const fs::path photo = writePhoto(folder / "photo.jpg", sky_scenes::overcastHouse(160, 120).image());
    EstavuePreset preset;
    preset.exportPrintPackage = false;
    preset.exportWebPackage = false;
    const ItemRun run = process(preset, photo, folder / "out");
    ASSERT_FALSE(run.failure) << *run.failure;
    EXPECT_TRUE(run.outputs.empty());
    EXPECT_EQ(run.progress.back(), (std::pair<double, std::string>{1.0, "Exported 0 package variations."}));
    // The output folder itself is not made either, so a run without deliverables leaves no trace
    // on disk.
    EXPECT_FALSE(fs::exists(folder / "out"));
}

TEST(EstavueProcess, ARawPhotoIsDevelopedDarkerForItsWindows) {
    struct Case {
        const char* name;
        std::uint16_t level;
        std::vector<std::string> log;
        bool clip;
    };
    // A recovery is a visible change, so it brings a clip; a development that
    // finds no window says so (it is not "neither a bracket nor RAW").
    const Case cases[] = {
        {"blown out", 65535, {"frame: brought back blown-out windows from the RAW file (100.0% of the photo)"}, true},
        {"well exposed", 12000, {"frame: no blown-out windows found, left as shot"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        const fs::path file = folder / "frame.dng";
        DngWriter::write(file, 96, 64, c.level, 1);
        // The generated file is tried first, so a libraw build that cannot develop it skips the
        // test instead of failing it. The skip leaves the whole test, not just this case.
        if (!CoreImagePipeline::shared().loadImage(file)) GTEST_SKIP() << "libraw cannot develop the generated DNG";
        EstavuePreset preset = quietPreset();
        preset.recoverWindows = true;
        preset.revealClip = true;
        const ItemRun run = process(preset, file, folder / "out");
        ASSERT_FALSE(run.failure) << *run.failure;
        EXPECT_EQ(run.log, c.log);
        EXPECT_EQ(filesUnder(folder / "out"),
                  c.clip ? std::vector<fs::path>{"Reveal_Clips/frame_Reveal.mp4"} : std::vector<fs::path>{});
    }
}

// Through the queue, several items at once: the bracket's frames agree on one
// lead, and a skipped frame does not stop the photo beside it.
TEST(EstavueProcess, ABracketRunsThroughTheQueueWithOtherPhotosAtOnce) {
    TemporaryDirectory folder;
    writeBracket(folder / "shoot");
    const fs::path single = writePhoto(folder / "shoot/d.jpg", sky_scenes::overcastHouse(160, 120).image());
    // The time is 38 seconds after the last frame of the bracket, which keeps this photo out of it
    // although it lies in the same folder.
    writeShotExif(single, 50, 250);

    EstavuePreset preset = quietPreset();
    preset.mergeBrackets = true;
    preset.exportPrintPackage = true;
    std::vector<BatchItem> items;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) items.emplace_back(folder / "shoot" / name);
    const BatchConfiguration configuration(folder / "out", true, "{name}", false, 4, false, false, {});
    BatchQueueManager manager;
    // The get() call waits until the whole job is done, so the report is final and the files are
    // on disk when they are checked.
    const ExecutionReport report =
        manager.submitAndStart(ProcessingJob(UUID(), preset.id(), preset.displayName(), items, configuration), preset).get();
    // The merged bracket and the single photo count as successes, and the two frames taken up by
    // the bracket as skips. A skip must not raise the failure count.
    EXPECT_EQ(report.successCount, 2);
    EXPECT_EQ(report.skippedCount, 2);
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_EQ(filesUnder(folder / "out"), (std::vector<fs::path>{"Print_Package/a.jpg", "Print_Package/d.jpg"}));
}

namespace {

struct QueueRun {
    ExecutionReport report;
    std::vector<std::string> log;
};

QueueRun runThroughQueue(const EstavuePreset& preset, const std::vector<fs::path>& photos, const fs::path& out,
                         const std::string& pattern) {
    std::vector<BatchItem> items;
    for (const fs::path& photo : photos) items.emplace_back(photo);
    const BatchConfiguration configuration(out, true, pattern, false, 4, false, false, {});
    // The result and the mutex are declared before the manager and so are destroyed after it. The
    // listener refers to both and stays valid for as long as the manager lives.
    QueueRun run;
    std::mutex mutex;
    BatchQueueManager manager;
    // Registered before the job starts, so that no early line is missed. Items run at the same
    // time and may log from different threads, which is why each addition takes the lock.
    manager.addLogListener([&](const std::string& line) {
        std::lock_guard lock(mutex);
        run.log.push_back(line);
    });
    run.report = manager.submitAndStart(ProcessingJob(UUID(), preset.id(), preset.displayName(), items, configuration), preset).get();
    return run;
}

// Looks for the text anywhere in any line. The order of lines from items that run side by side is
// not fixed, so tests on the queue cannot compare the log as a list.
bool logHas(const std::vector<std::string>& log, const std::string& text) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Which frames of a bracket are given decides which of them leads; the
// delivered photos are numbered one after another.
struct GivenFramesCase {
    std::string name;
    std::vector<std::string> given;
    // Has to be in sorted order, because that is how filesUnder() returns the files. It need not
    // be the order of numbering.
    std::vector<fs::path> written;
    std::string mergeLine;   // logged by the lead
    std::string skipLine;    // logged for a frame merged into the lead's bracket
};

void PrintTo(const GivenFramesCase& c, std::ostream* out) { *out << c.name; }

class EstavueGivenFrames : public ::testing::TestWithParam<GivenFramesCase> {};

TEST_P(EstavueGivenFrames, TheEarliestGivenFrameLeadsAndOutputsAreNumberedInTurn) {
    const GivenFramesCase& c = GetParam();
    TemporaryDirectory folder;
    writeBracket(folder / "shoot");
    // Adds a photo 38 seconds after the bracket's last frame. It is written to the folder in each
    // case, also when it is not among the given photos.
    writeShotExif(writePhoto(folder / "shoot/d.jpg", sky_scenes::overcastHouse(160, 120).image()), 50, 250);
    EstavuePreset preset = quietPreset();
    preset.mergeBrackets = true;
    preset.exportPrintPackage = true;
    std::vector<fs::path> photos;
    for (const std::string& name : c.given) photos.push_back(folder / "shoot" / name);
    // Index and total are both in the name, so a wrong count of deliverables shows up in the file
    // names themselves.
    const QueueRun run = runThroughQueue(preset, photos, folder / "out", "{name}_{index:02}_of_{total}");
    EXPECT_EQ(run.report.failureCount, 0);
    EXPECT_EQ(filesUnder(folder / "out"), c.written);
    EXPECT_TRUE(logHas(run.log, c.mergeLine)) << c.mergeLine;
    // An empty text means that no given frame is merged into another, so there is no skip line to
    // look for.
    if (!c.skipLine.empty()) {
        EXPECT_TRUE(logHas(run.log, c.skipLine)) << c.skipLine;
    }
}

// A given frame merges all three from the folder, even those not given. The total counts
// deliverables and not photos: four given photos make two files. In the last case d.jpg comes
// first and is numbered 01, while c.jpg, the only given frame of its bracket, leads it and is
// numbered 02.
INSTANTIATE_TEST_SUITE_P(
    Brackets, EstavueGivenFrames,
    ::testing::Values(
        GivenFramesCase{"WholeBracketAndAPhoto", {"a.jpg", "b.jpg", "c.jpg", "d.jpg"},
                        {"Print_Package/a_01_of_2.jpg", "Print_Package/d_02_of_2.jpg"},
                        "a: merged 3 exposures (a.jpg, b.jpg, c.jpg)", "c is merged into a.jpg's bracket"},
        GivenFramesCase{"LeadLeftOut", {"b.jpg", "c.jpg"}, {"Print_Package/b_01_of_1.jpg"},
                        "b: merged 3 exposures (a.jpg, b.jpg, c.jpg)", "c is merged into b.jpg's bracket"},
        GivenFramesCase{"OneLaterFrameAlone", {"d.jpg", "c.jpg"}, {"Print_Package/c_02_of_2.jpg", "Print_Package/d_01_of_2.jpg"},
                        "c: merged 3 exposures (a.jpg, b.jpg, c.jpg)", ""}),
    tessary::testing::CaseName());

} // namespace

namespace {

// Each stage's line says what happened: nothing found, a correction refused,
// a search that never ran.
struct StageMessageCase {
    std::string name;
    // A function and not a finished picture, because the cases are created when the tests are
    // registered. The picture is then drawn only when its test runs.
    std::function<Image()> photo;
    std::function<void(EstavuePreset&)> setUp;
    std::string line; // the whole line, or its start when it ends with "..."
};

void PrintTo(const StageMessageCase& c, std::ostream* out) { *out << c.name; }

class EstavueStageMessages : public ::testing::TestWithParam<StageMessageCase> {};

TEST_P(EstavueStageMessages, SayWhatHappened) {
    const StageMessageCase& c = GetParam();
    TemporaryDirectory folder;
    const fs::path photo = writePhoto(folder / "p.jpg", c.photo(), exposureMetadata(false));
    EstavuePreset preset = quietPreset();
    // The case's changes are applied on top of the quiet preset, so the lines logged come from the
    // stage it turns on.
    c.setUp(preset);
    const ItemRun run = process(preset, photo, folder / "out");
    ASSERT_FALSE(run.failure) << *run.failure;
    ASSERT_FALSE(run.log.empty());
    // The dots mark a line whose end is not fixed, such as the measured details in brackets. They
    // are cut off before comparing, and a text of three characters or fewer is never treated as a
    // start.
    const bool prefix = c.line.size() > 3 && c.line.ends_with("...");
    const std::string expected = prefix ? c.line.substr(0, c.line.size() - 3) : c.line;
    // Any line may match, since another stage can log before or after the one in question.
    const bool found = std::any_of(run.log.begin(), run.log.end(), [&](const std::string& line) {
        return prefix ? line.starts_with(expected) : line == expected;
    });
    EXPECT_TRUE(found) << "wanted: " << c.line << "\ngot: " << ::testing::PrintToString(run.log);
}

// The same drawing gives three outcomes for straightening: none found in the room, a refusal at 9
// degrees because the limit is 6, and nothing to correct at 0 degrees.
INSTANTIATE_TEST_SUITE_P(
    Lines, EstavueStageMessages,
    ::testing::Values(
        StageMessageCase{"NoLinesFound", [] { return room(480, 320); },
                         [](EstavuePreset& p) { p.autoStraightenVerticals = true; }, "p: no vertical lines found, left as shot"},
        StageMessageCase{"TiltBeyondTheLimit", [] { return tiltedFacade(720, 480, 9); },
                         [](EstavuePreset& p) { p.autoStraightenVerticals = true; },
                         "p: verticals left as shot: the measured 9.00° roll is beyond the 6° limit (..."},
        StageMessageCase{"StraightFacade", [] { return tiltedFacade(720, 480, 0); },
                         [](EstavuePreset& p) { p.autoStraightenVerticals = true; }, "p: verticals already straight (..."},
        StageMessageCase{"TwilightWithoutGlow", [] { return sky_scenes::exteriorWithWindows(480, 320).image(); },
                         [](EstavuePreset& p) {
                             p.twilight = true;
                             // Twilight is still made with the glow at zero. The line must then
                             // say that lighting is off, and not that no windows were found.
                             p.windowGlow = 0;
                         },
                         "p: twilight version made, window lighting off"}),
    tessary::testing::CaseName());

TEST(EstavueProcess, AFusedBracketWithoutBlownWindowsSaysSo) {
    TemporaryDirectory folder;
    writeBracket(folder / "shoot");
    EstavuePreset preset = quietPreset();
    preset.mergeBrackets = true;
    preset.recoverWindows = true;
    const ItemRun run = process(preset, folder / "shoot/a.jpg", folder / "out");
    ASSERT_FALSE(run.failure) << *run.failure;
    // This bracket was merged, so the search for windows did run. The message must therefore be
    // that none was blown out, not that a bracket or RAW file is needed.
    EXPECT_TRUE(logHas(run.log, "a: no blown-out windows found, left as shot")) << ::testing::PrintToString(run.log);
    // Each frame's move onto the first is told.
    for (const char* frame : {"b.jpg", "c.jpg"})
        EXPECT_TRUE(std::any_of(run.log.begin(), run.log.end(), [&](const std::string& line) {
            // The item's name comes first because the lead does the logging, followed by the frame
            // it speaks of. How far the frame moved is left open.
            return line.starts_with(std::string("a: ") + frame + " ");
        })) << frame;
}

} // namespace
