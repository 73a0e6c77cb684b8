/*
 * Checks the image pipeline end to end on small images whose correct result is known in advance.
 * Helpers in the first unnamed namespace make pixel patterns, turn them as a camera would store
 * them, write them to a temporary folder and identify the files that come out. The tests then
 * load, scale, write or strip those files through one shared pipeline and compare pixels, sizes
 * and metadata with the known answer. Exact comparison is used where the container is lossless or
 * the coded image must stay untouched, and a tolerance where JPEG coding lies between.
 */
#include <gtest/gtest.h>

#include <libheif/heif.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>
// The metadata library's std::auto_ptr is deprecated; only fixtures use it here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Metadata/EXIFStripper.h"
#include "Foundation/Metadata/MetadataIO.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "ImageEngine/Core/Resampler.h"
#include "ImageEngineTests/ChannelPackerTestImages.h"
#include "ImageEngineTests/PixelHelpers.h"
#include "TestSupport/TemporaryDirectory.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp below so that a child
// process gets the same environment as the tests.
extern char** environ;

using namespace tessary;
using tessary::testing::filled;
using tessary::testing::pixelAt;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

// Hands every test the same const instance, including the worker threads of the concurrency test,
// so whatever the tests call on it has to work without outside locking.
const CoreImagePipeline& pipeline() {
    return CoreImagePipeline::shared();
}

// Every pixel different, so a misplaced pixel shows.
Image patterned(int width, int height, int channels, PixelType type = PixelType::uint8) {
    // The value mixes column, row and channel and then wraps at 256. Pixel (5, 2) has 5 * 7 + 2 *
    // 31 = 97 in channel 0, 97 + 89 = 186 in channel 1 and 275 % 256 = 19 in channel 2. Float
    // images hold the same value divided by 255, so they stay within 0 to 1.
    Image image(width, height, channels, type);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const int value = (x * 7 + y * 31 + c * 89) % 256;
                // Samples are interleaved by pixel, row after row. The cast comes first so that
                // the whole product is computed in size_t and not in int.
                const std::size_t i = (static_cast<std::size_t>(y) * width + x) * channels + c;
                if (type == PixelType::uint8) image.samples<std::uint8_t>()[i] = static_cast<std::uint8_t>(value);
                else image.samples<float>()[i] = static_cast<float>(value) / 255.0f;
            }
        }
    }
    return image;
}

// Copies the samples out so that two images can be compared with one EXPECT_EQ. It reads them as
// uint8, so it suits 8-bit images; float images are compared sample by sample in their own tests.
std::vector<std::uint8_t> bytesOf(const Image& image) {
    const auto s = image.samples<std::uint8_t>();
    return {s.begin(), s.end()};
}

// Writes a fixture through the codecs, with an orientation tag.
void writeFixture(const fs::path& file, const Image& image, int orientation = 1) {
    image_files::EncodeSettings settings;
    // WebP is named directly because the container test expects the pipeline's own write to put
    // JPEG data behind a .webp name, while the strip test needs a real WebP file.
    settings.format = file.extension() == ".webp" ? "webp" : image_files::formatForExtension(file);
    settings.quality = 0.98;
    ImageMetadata metadata;
    // The pixels are written as given; only the tag is added, both as the general orientation and
    // in the TIFF block. Callers therefore pass pixels already turned by storedFor. Orientation 1
    // passes no metadata at all, which is why readers of these fixtures accept a missing tag as 1.
    if (orientation != 1) {
        metadata.orientation = orientation;
        metadata.tiff.emplace();
        metadata.tiff->set("Orientation", MetadataValue::integer(orientation));
        // The settings hold a bare pointer, so the metadata object is declared outside this block
        // and lives until encode has returned.
        settings.metadata = &metadata;
    }
    // A fatal assertion leaves just this helper, not the test that called it. The test goes on and
    // fails again at its first use of the file.
    ASSERT_NO_THROW(image_files::encode(image, file, settings)) << file;
}

// The container a file holds, by its signature.
std::string formatOf(const fs::path& file) {
    // Twelve bytes are enough for the longest signature: a HEIF file starts with a four-byte box
    // size, then "ftyp" at 4 and the brand at 8. A shorter file yields a shorter string, which the
    // length check before the substr calls takes care of.
    const std::string bytes = tessary::testing::readFile(file).substr(0, 12);
    if (bytes.rfind("\xFF\xD8\xFF", 0) == 0) return "jpeg";
    if (bytes.rfind("\x89PNG", 0) == 0) return "png";
    // The big-endian TIFF mark contains a zero byte, so its length is given explicitly; built from
    // the bare literal, the string would end after "MM".
    if (bytes.rfind("II*", 0) == 0 || bytes.rfind(std::string("MM\0*", 4), 0) == 0) return "tiff";
    if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp" && (bytes.substr(8, 4) == "heic" || bytes.substr(8, 4) == "mif1")) return "heif";
    return "";
}

// Runs a program found on PATH (no shell); true when it ran and succeeded.
bool run(const std::vector<std::string>& arguments) {
    // The pointers borrow the text of the arguments, which outlives the call. posix_spawnp wants
    // non-const pointers and a null at the end of the list, hence the cast and the extra entry.
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    // A program that is not installed shows up either here, as a nonzero error number, or below,
    // as a child that exits with status 127. Both give false, so callers can use this function to
    // probe for a tool.
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // Waiting also reaps the child. One that was ended by a signal has no exit status and counts
    // as failed.
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Elementary turns of an image, to build what a camera stores for each
// orientation from the picture a viewer should show.
Image remap(const Image& source, int width, int height, auto sourceOf) {
    // The function passed in goes from a place in the result to the place in the source it comes
    // from. Walking over the result this way writes each of its pixels exactly once, with no gaps,
    // whatever the turn. The width and height are those of the result, so turns by a quarter pass
    // them swapped.
    Image out(width, height, source.channels());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto [sx, sy] = sourceOf(x, y);
            const auto p = pixelAt(source, sx, sy);
            std::copy(p.begin(), p.end(), out.row<std::uint8_t>(y).begin() + x * source.channels());
        }
    return out;
}
Image mirrored(const Image& i) { return remap(i, i.width(), i.height(), [&](int x, int y) { return std::pair{i.width() - 1 - x, y}; }); }
Image flipped(const Image& i) { return remap(i, i.width(), i.height(), [&](int x, int y) { return std::pair{x, i.height() - 1 - y}; }); }
// Mirroring and flipping together take (x, y) from (width - 1 - x, height - 1 - y), which is a
// turn by 180 degrees; the order of the two makes no difference.
Image halfTurned(const Image& i) { return mirrored(flipped(i)); }
Image transposed(const Image& i) { return remap(i, i.height(), i.width(), [](int x, int y) { return std::pair{y, x}; }); }
// For a 5 x 3 source the result is 3 x 5, and its top left pixel (0, 0) comes from (0, 2), the
// bottom left of the source, as a clockwise quarter turn requires. The anticlockwise version takes
// that pixel from (4, 0), the top right.
Image turnedClockwise(const Image& i) { return remap(i, i.height(), i.width(), [&](int x, int y) { return std::pair{y, i.height() - 1 - x}; }); }
Image turnedAnticlockwise(const Image& i) { return remap(i, i.height(), i.width(), [&](int x, int y) { return std::pair{i.width() - 1 - y, x}; }); }

// What a camera stores, with a given orientation tag, for this upright picture.
Image storedFor(const Image& upright, int orientation) {
    // Each case applies the inverse of what a viewer does for that tag. Cases 2, 3, 4, 5 and 7
    // undo themselves, so the same operation serves both ways; 6 and 8 are quarter turns, so each
    // stores the opposite turn. Cases 5 to 8 swap width and height. An unknown value leaves the
    // picture as it is.
    switch (orientation) {
    case 2: return mirrored(upright);
    case 3: return halfTurned(upright);
    case 4: return flipped(upright);
    case 5: return transposed(upright);
    case 6: return turnedAnticlockwise(upright); // the viewer turns it clockwise
    case 7: return halfTurned(transposed(upright));
    case 8: return turnedClockwise(upright);
    default: return upright;
    }
}

// Four flat quadrants: red, green / blue, white.
Image quadrants(int width, int height) {
    Image image(width, height, 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The right half starts at width / 2 and the bottom half at height / 2, so at 48 x 80
            // the borders lie at x = 24 and y = 40. Tests sample the middle of a quadrant, such as
            // (12, 20), where the blur of lossy coding along the borders does not reach.
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            std::vector<std::uint8_t> colour = !bottom ? (right ? std::vector<std::uint8_t>{0, 255, 0} : std::vector<std::uint8_t>{255, 0, 0})
                                                       : (right ? std::vector<std::uint8_t>{255, 255, 255} : std::vector<std::uint8_t>{0, 0, 255});
            std::copy(colour.begin(), colour.end(), image.row<std::uint8_t>(y).begin() + x * 3);
        }
    return image;
}

void expectNear(const std::vector<std::uint8_t>& actual, const std::vector<std::uint8_t>& expected, int tolerance, const std::string& where) {
    // The sizes have to be equal before the loop, which indexes both vectors by the length of the
    // first. The fatal assertion returns here on a mismatch, for instance when an image came back
    // with an alpha channel.
    ASSERT_EQ(actual.size(), expected.size()) << where;
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << where << " channel " << i;
}

// A small colour profile that PNG, JPEG and TIFF writers and readers accept:
// a valid header and one tag (the white point).
std::vector<std::uint8_t> fakeProfile() {
    // Starts from zeros, so every field not set below, and the padding after byte 164, reads as
    // zero. The profile stays the same on each call, which lets tests compare a loaded profile
    // with a fresh one.
    std::vector<std::uint8_t> profile(256, 0);
    const auto put = [&](std::size_t at, std::string_view text) { std::memcpy(profile.data() + at, text.data(), text.size()); };
    const auto put32 = [&](std::size_t at, std::uint32_t value) {
        // ICC numbers are big-endian: 256 is stored as 0, 0, 1, 0.
        for (int i = 0; i < 4; ++i) profile[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    };
    put32(0, 256);         // size
    put(4, "tsry");        // preferred CMM
    put32(8, 0x02100000);  // version 2.1
    put(12, "mntr");       // display device
    put(16, "RGB ");
    put(20, "XYZ ");
    put(36, "acsp");
    // The three coordinates are fixed-point numbers with 16 fraction bits: 0xF6D6 / 65536 is about
    // 0.9642, 0x10000 is 1 and 0xD32D / 65536 is about 0.8249.
    put32(68, 0x0000F6D6); // D50 illuminant
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    put(80, "tsry");       // creator
    // The tag table follows the 128-byte header: four bytes of count, then one 12-byte entry of
    // signature, offset and size. The data can thus start at 128 + 4 + 12 = 144. Its 20 bytes are
    // a type, four reserved zeros and three numbers, ending at 164. Offsets and sizes must agree,
    // or a reader may reject the profile.
    put32(128, 1);         // one tag: the white point
    put(132, "wtpt");
    put32(136, 144);
    put32(140, 20);
    put(144, "XYZ ");
    put32(152, 0x0000F6D6);
    put32(156, 0x00010000);
    put32(160, 0x0000D32D);
    return profile;
}

std::vector<std::byte> fileBytes(const fs::path& file) {
    const std::string text = tessary::testing::readFile(file);
    std::vector<std::byte> bytes(text.size());
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

} // namespace

// ---------------------------------------------------------------------------
// Fit and rounding

TEST(ScaledToFitTest, SidesFollowTheFitAndRoundingRule) {
    struct Case {
        int width, height;
        double maxDimension;
        int expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        {6000, 4000, 2048, 2048, 1365}, // 1365.33 rounds down
        {6000, 4000, 6000, 6000, 4000}, // exactly at the limit: unchanged
        {6000, 4000, 9000, 6000, 4000}, // never enlarged
        {1000, 1000, 1000, 1000, 1000},
        {4000, 1001, 2000, 2000, 501},  // 500.5 rounds away from zero
        {3, 1000, 500, 2, 500},         // 1.5 rounds up as well
        {4000, 6000, 2048, 1365, 2048}, // portrait
    };
    for (const Case& c : cases) {
        // Just the size of the result matters here, so the pixels are not filled in, and a single
        // channel keeps the 6000 x 4000 inputs at 24 million samples.
        const Image image(c.width, c.height, 1);
        const Image scaled = pipeline().scaledToFit(image, c.maxDimension);
        EXPECT_EQ(scaled.width(), c.expectedWidth) << c.width << "x" << c.height << " at " << c.maxDimension;
        EXPECT_EQ(scaled.height(), c.expectedHeight) << c.width << "x" << c.height << " at " << c.maxDimension;
    }
}

TEST(ScaledToFitTest, AnImageThatFitsIsReturnedAsItIs) {
    // The orientation is set to 3 to show that scaling carries the properties along and does not
    // act on them: the bytes have to come back unturned. The limit of 40 equals the longer side,
    // the edge of what still fits.
    Image image = patterned(40, 30, 3);
    image.properties.orientation = 3;
    const Image copy = pipeline().scaledToFit(image, 40);
    EXPECT_EQ(bytesOf(copy), bytesOf(image));
    EXPECT_EQ(copy.properties, image.properties);

    // The address is taken before the move, since the image gives up its buffer in the next call.
    // Finding the same address in the result shows that the buffer was handed over.
    const std::byte* storage = image.data().data();
    const Image moved = pipeline().scaledToFit(std::move(image), 100);
    EXPECT_EQ(moved.data().data(), storage); // no copy of a photo that already fits
}

// ---------------------------------------------------------------------------
// Resampling

TEST(ResamplerTest, AConstantImageStaysConstantToTheBorder) {
    struct Case {
        int width, height, newWidth, newHeight;
    };
    // The sizes cover a moderate and a strong reduction, an enlargement, a change of height alone,
    // and a single pixel, where nearly the whole filter window falls outside the image.
    const Case cases[] = {{97, 61, 20, 13}, {600, 400, 17, 11}, {7, 5, 31, 23}, {40, 40, 40, 9}, {1, 1, 5, 3}};
    for (const Case& c : cases) {
        const std::string where = std::to_string(c.width) + "x" + std::to_string(c.height) + " to " + std::to_string(c.newWidth) + "x" +
                                  std::to_string(c.newHeight);
        // Near a border part of the filter window has no pixels, so the remaining weights must be
        // scaled to sum to 1. With a sum of 0.9, for example, the 200 here would come out as 180.
        // The comparison is exact because rounding to 8 bits leaves no room for a smaller error to
        // matter.
        const Image rgb = resampled(filled(c.width, c.height, {17, 200, 255}), c.newWidth, c.newHeight);
        ASSERT_EQ(rgb.width(), c.newWidth);
        ASSERT_EQ(rgb.height(), c.newHeight);
        for (int y = 0; y < rgb.height(); ++y)
            for (int x = 0; x < rgb.width(); ++x) ASSERT_EQ(pixelAt(rgb, x, y), (std::vector<std::uint8_t>{17, 200, 255})) << where << " at " << x << "," << y;

        // Partial alpha must not fade at the edges either.
        const Image rgba = resampled(filled(c.width, c.height, {90, 10, 250, 128}), c.newWidth, c.newHeight);
        for (int y = 0; y < rgba.height(); ++y)
            for (int x = 0; x < rgba.width(); ++x) ASSERT_EQ(pixelAt(rgba, x, y), (std::vector<std::uint8_t>{90, 10, 250, 128})) << where;

        // Float samples are not rounded to 8 bits, so this part shows errors in the weights that
        // the integer images above would hide.
        Image grey(c.width, c.height, 1, PixelType::float32);
        std::fill(grey.samples<float>().begin(), grey.samples<float>().end(), 0.625f);
        const Image greyScaled = resampled(grey, c.newWidth, c.newHeight);
        for (float v : greyScaled.samples<float>()) ASSERT_NEAR(v, 0.625f, 1e-5f) << where;
    }
}

TEST(ResamplerTest, ReductionMatchesTheImageLibrarysLanczos3) {
    // A smooth picture with some detail, reduced by awkward factors.
    const int width = 180, height = 120;
    Image source(width, height, 3, PixelType::float32);
    // The formula stays between 0.1 and 0.9, which leaves room for the filter's overshoot without
    // clipping at 0 or 1. Each channel has its own horizontal frequency, so swapped channels would
    // show as a difference.
    auto s = source.samples<float>();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                s[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
                    0.5f + 0.3f * std::sin(0.07f * x * (c + 1)) * std::cos(0.05f * y) + 0.1f * std::sin(0.4f * (x + y));
    // The reference is the image library's own tool, run as a child process
    // on float TIFFs so no precision is lost on the way.
    TemporaryDirectory folder;
    const fs::path input = folder / "source.tif";
    image_files::encode(source, input, {"tiff", SampleDepth::float32, std::nullopt, nullptr});
    // Asking for the help text is a cheap probe. Where the tool is missing the test ends here as
    // skipped, not as failed.
    if (!run({"oiiotool", "--help"})) GTEST_SKIP() << "oiiotool (openimageio-tools) is not installed";
    // The factors are about 2.95 by 3 and 7.8 by 7.1, so the filter window has to widen with the
    // reduction, by a different amount for each axis.
    for (const auto& [newWidth, newHeight] : {std::pair{61, 40}, std::pair{23, 17}}) {
        const Image ours = resampled(source, newWidth, newHeight);
        const fs::path output = folder / ("reference-" + std::to_string(newWidth) + ".tif");
        ASSERT_TRUE(run({"oiiotool", input.string(), "--resize:filter=lanczos3", std::to_string(newWidth) + "x" + std::to_string(newHeight),
                         "-d", "float", "-o", output.string()}));
        // The tool was told to write float samples, so the result decodes to float and can be read
        // as such below. Size and channel checks come before the samples of the two images are
        // matched by index.
        const auto reference = image_files::decode(output);
        ASSERT_TRUE(reference);
        ASSERT_EQ(reference->image.width(), newWidth);
        ASSERT_EQ(reference->image.channels(), 3);
        const auto expected = reference->image.samples<float>();
        double worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(static_cast<double>(ours.samples<float>()[i] - expected[i])));
        // Within a fraction of one 8-bit step: the same filter, not merely a similar one.
        EXPECT_LT(worst, 0.5 / 255.0) << newWidth << "x" << newHeight;
    }
}

TEST(ResamplerTest, TransparentPixelsLendNoColour) {
    // Left half opaque red, right half fully transparent green.
    Image image(20, 6, 4);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 20; ++x) {
            // The green is invisible at alpha 0 but still stored, so a filter that ignored alpha
            // would mix it in.
            const std::vector<std::uint8_t> p = x < 10 ? std::vector<std::uint8_t>{255, 0, 0, 255} : std::vector<std::uint8_t>{0, 255, 0, 0};
            std::copy(p.begin(), p.end(), image.row<std::uint8_t>(y).begin() + x * 4);
        }
    // At 20 to 7 each new pixel spans about 2.9 old ones, and column 3 covers roughly 8.6 to 11.4,
    // across the border at 10. A plain average there would be near (128, 128, 0); weighting
    // colours by alpha keeps (255, 0, 0) and lets the alpha alone fall to about half.
    const Image small = resampled(image, 7, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) {
            const auto p = pixelAt(small, x, y);
            // A result with alpha 0 has no colour contribution from any visible pixel, so its
            // colour is left unchecked.
            if (p[3] == 0) continue;
            EXPECT_EQ(p[1], 0) << "green bled in at " << x << "," << y;
            EXPECT_EQ(p[0], 255) << x << "," << y;
        }
}

TEST(ResamplerTest, BuffersAndImagesGiveTheSameResult) {
    const Image image = patterned(50, 37, 3);
    const auto bytes = bytesOf(image);
    // Width shrinks from 50 to 19 while height grows from 37 to 64, so one call goes through both
    // reduction and enlargement.
    EXPECT_EQ(resampleLanczos3(std::span<const std::uint8_t>(bytes), 50, 37, 3, 19, 64), bytesOf(resampled(image, 19, 64)));
}

TEST(ResamplerTest, RejectsImpossibleSizes) {
    // The buffer holds 300 bytes, exactly enough for 10 x 10 x 3. The second call below claims a
    // height of 11, which needs 330, and must be refused before anything is read past the end.
    const std::vector<std::uint8_t> bytes(10 * 10 * 3);
    EXPECT_THROW(resampleLanczos3(std::span<const std::uint8_t>(bytes), 10, 10, 3, 0, 5), std::invalid_argument);
    EXPECT_THROW(resampleLanczos3(std::span<const std::uint8_t>(bytes), 10, 11, 3, 5, 5), std::invalid_argument); // buffer too short
    EXPECT_THROW(resampled(Image(), 5, 5), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Loading

TEST(LoadImageTest, EveryOrientationLoadsUpright) {
    TemporaryDirectory folder;
    // Unequal sides reveal a missing swap of width and height, and TIFF keeps the samples exactly,
    // so even a single misplaced pixel fails the byte comparison.
    const Image upright = patterned(5, 3, 3);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const fs::path file = folder / ("o" + std::to_string(orientation) + ".tif");
        writeFixture(file, storedFor(upright, orientation), orientation);
        const auto loaded = pipeline().loadImage(file);
        ASSERT_TRUE(loaded) << orientation;
        EXPECT_EQ(loaded->width(), 5) << orientation;
        EXPECT_EQ(loaded->height(), 3) << orientation;
        EXPECT_EQ(bytesOf(*loaded), bytesOf(upright)) << "orientation " << orientation;
        // The properties still tell what the file says.
        EXPECT_EQ(loaded->properties.orientation.value_or(1), orientation);
    }
}

TEST(LoadImageTest, PortraitJPEGWithOrientation6LoadsUprightAndWritesBackOnce) {
    TemporaryDirectory folder;
    const Image upright = quadrants(48, 80);
    const fs::path file = folder / "portrait.jpg";
    // The stored picture is 80 x 48, the upright one turned anticlockwise, with a tag that tells
    // the reader to turn it back.
    writeFixture(file, storedFor(upright, 6), 6);

    const auto loaded = pipeline().loadImage(file);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->width(), 48); // sides swapped from the stored 80 x 48
    ASSERT_EQ(loaded->height(), 80);
    expectNear(pixelAt(*loaded, 12, 20), {255, 0, 0}, 12, "top left");
    expectNear(pixelAt(*loaded, 36, 20), {0, 255, 0}, 12, "top right");
    expectNear(pixelAt(*loaded, 12, 60), {0, 0, 255}, 12, "bottom left");
    expectNear(pixelAt(*loaded, 36, 60), {255, 255, 255}, 12, "bottom right");
    EXPECT_EQ(loaded->properties.orientation, 6);
    // Pixels are turned on loading while the properties go on describing the file, so these sizes
    // are the stored ones and differ from the image's own width and height.
    EXPECT_EQ(loaded->properties.pixelWidth, 80);
    EXPECT_EQ(loaded->properties.pixelHeight, 48);

    const fs::path written = folder / "written.jpg";
    pipeline().write(*loaded, written, SampleDepth::uint8, 0.9);
    const ImageMetadata metadata = readImageMetadata(written);
    // Both places that hold the orientation have to say 1, since the pixels are already upright. A
    // 6 left in either could make a reader turn the picture a second time, and the reload below
    // would give 80 x 48.
    EXPECT_EQ(metadata.orientation, 1);
    ASSERT_TRUE(metadata.tiff);
    ASSERT_TRUE(metadata.tiff->find("Orientation"));
    EXPECT_EQ(metadata.tiff->find("Orientation")->asInteger(), 1);

    const auto again = pipeline().loadImage(written);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->width(), 48);
    EXPECT_EQ(again->height(), 80);
    expectNear(pixelAt(*again, 36, 20), {0, 255, 0}, 16, "top right after the round trip");
}

TEST(LoadImageTest, WhatIsNoImageLoadsAsNothing) {
    TemporaryDirectory folder;
    // Failure to load is reported as an empty result and not as an exception. The cases are a path
    // that does not exist, text behind an image extension, an empty file and a folder.
    EXPECT_FALSE(pipeline().loadImage(folder / "missing.jpg"));
    EXPECT_FALSE(pipeline().loadImage(folder.write("notes.jpg", "this is not a picture")));
    EXPECT_FALSE(pipeline().loadImage(folder.write("empty.png", "")));
    EXPECT_FALSE(pipeline().loadImage(folder.path()));
}

TEST(LoadImageTest, ChannelsAndDepthFollowTheFile) {
    TemporaryDirectory folder;
    // Grey widens to RGB.
    Image grey = patterned(9, 4, 1);
    writeFixture(folder / "grey.png", grey);
    const auto loadedGrey = pipeline().loadImage(folder / "grey.png");
    ASSERT_TRUE(loadedGrey);
    EXPECT_EQ(loadedGrey->channels(), 3);
    EXPECT_EQ(loadedGrey->pixelType(), PixelType::uint8);
    // By the pattern, the grey sample at (5, 2) is 35 + 62 = 97, so the loaded pixel has to be
    // (97, 97, 97).
    EXPECT_EQ(pixelAt(*loadedGrey, 5, 2), std::vector<std::uint8_t>(3, pixelAt(grey, 5, 2)[0]));

    // 16-bit samples load as float without losing a step.
    Image deep(300, 1, 3, PixelType::float32);
    auto samples = deep.samples<float>();
    // Neighbouring samples differ by 219 steps of 65535, less than the 257 of one 8-bit step, so a
    // detour through 8 bits would show. The values wrap: sample 300 is 65700 % 65536 = 164.
    // Comparing after rounding to 16-bit steps tolerates float error but not the loss of one step.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>((i * 219) % 65536) / 65535.0f;
    pipeline().write(deep, folder / "deep.png", SampleDepth::uint16, 1.0);
    const auto loadedDeep = pipeline().loadImage(folder / "deep.png");
    ASSERT_TRUE(loadedDeep);
    ASSERT_EQ(loadedDeep->pixelType(), PixelType::float32);
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(std::lround(loadedDeep->samples<float>()[i] * 65535.0f), std::lround(samples[i] * 65535.0f)) << i;
}

TEST(LoadImageTest, PNGColoursRoundTripUnchangedUnderPartialAlpha) {
    TemporaryDirectory folder;
    Image image(64, 4, 4);
    auto s = image.samples<std::uint8_t>();
    // Colours must survive even where alpha is tiny. Pixel 1 is (37, 244, 8) at alpha 4:
    // multiplied by alpha, its red would become 37 * 4 / 255, rounded to 1, and dividing again
    // would give 64. Pixel 0 has alpha 0 and still has to keep its 255 of green.
    for (std::size_t p = 0; p < s.size() / 4; ++p) {
        s[p * 4] = static_cast<std::uint8_t>(p * 37);
        s[p * 4 + 1] = static_cast<std::uint8_t>(255 - p * 11);
        s[p * 4 + 2] = static_cast<std::uint8_t>(p * 5 + 3);
        s[p * 4 + 3] = static_cast<std::uint8_t>(p % 64 * 4); // 0, 4, ... 252: transparent to nearly opaque
    }
    for (const char* name : {"alpha.png", "alpha.tif"}) {
        pipeline().write(image, folder / name, SampleDepth::uint8, 1.0);
        const auto loaded = pipeline().loadImage(folder / name);
        ASSERT_TRUE(loaded) << name;
        ASSERT_EQ(loaded->channels(), 4) << name;
        EXPECT_EQ(bytesOf(*loaded), bytesOf(image)) << name;
    }
}

TEST(LoadImageTest, LinearLightSourcesLoadSRGBEncoded) {
    TemporaryDirectory folder;
    const fs::path file = folder / "light.exr";
    // Linear 0.21404 is sRGB-encoded 0.5.
    tessary::testing::writeFloatImage(file, 4, 4, 3, std::vector<float>(4 * 4 * 3, 0.21404f));
    // The loader has to apply the sRGB curve to the linear samples: 1.055 * 0.21404^(1/2.4) -
    // 0.055 is 0.5. Without it the sample would stay at 0.214.
    const auto loaded = pipeline().loadImage(file);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->pixelType(), PixelType::float32);
    EXPECT_NEAR(loaded->samples<float>()[0], 0.5f, 1e-4f);
}

// ---------------------------------------------------------------------------
// Writing

TEST(WriteImageTest, ContainerFollowsTheLowerCasedExtension) {
    TemporaryDirectory folder;
    const Image image = patterned(32, 24, 3);
    // JPEG is the fallback for a name without an extension and for one the pipeline does not
    // write, so "g.webp" ends up holding JPEG data. Upper and lower case must lead to the same
    // container.
    const std::pair<const char*, const char*> cases[] = {
        {"a.PNG", "png"},  {"b.jpeg", "jpeg"}, {"c.JPG", "jpeg"}, {"no-extension", "jpeg"},
        {"d.tif", "tiff"}, {"e.TIFF", "tiff"}, {"f.heic", "heif"}, {"g.webp", "jpeg"},
    };
    for (const auto& [name, format] : cases) {
        pipeline().write(image, folder / name, SampleDepth::uint8, 0.8);
        EXPECT_EQ(formatOf(folder / name), format) << name;
    }
}

TEST(WriteImageTest, QualityAppliesToJPEGAndHEIFOnly) {
    TemporaryDirectory folder;
    const Image image = patterned(64, 48, 3);
    const std::pair<const char*, bool> cases[] = {{"jpg", true}, {"heic", true}, {"png", false}, {"tif", false}};
    for (const auto& [extension, lossy] : cases) {
        const fs::path low = folder / (std::string("low.") + extension);
        const fs::path high = folder / (std::string("high.") + extension);
        pipeline().write(image, low, SampleDepth::uint8, 0.1);
        pipeline().write(image, high, SampleDepth::uint8, 0.95);
        // For PNG and TIFF the two files must be equal byte for byte, which also means that
        // nothing varying between runs, such as a time, may be written into them.
        if (lossy) EXPECT_LT(fs::file_size(low), fs::file_size(high)) << extension;
        else EXPECT_EQ(tessary::testing::readFile(low), tessary::testing::readFile(high)) << extension;
    }
    // Lossless containers keep every sample.
    const auto png = pipeline().loadImage(folder / "low.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(bytesOf(*png), bytesOf(image));
}

TEST(WriteImageTest, MissingFoldersAreCreated) {
    TemporaryDirectory folder;
    const fs::path destination = folder / "a" / "b" / "c" / "out.png";
    pipeline().write(patterned(8, 8, 3), destination, SampleDepth::uint8, 0.9);
    EXPECT_EQ(formatOf(destination), "png");
}

TEST(WriteImageTest, AFolderThatCannotBeMadeRaisesAndWritesNothing) {
    TemporaryDirectory folder;
    // An ordinary file stands where a parent folder is needed. Creating "sub" under it fails for
    // any user, whereas a write-protected folder would not stop an administrator.
    const fs::path blocker = folder.write("plain-file", "x");
    const fs::path destination = blocker / "sub" / "out.jpg";
    try {
        pipeline().write(patterned(8, 8, 3), destination, SampleDepth::uint8, 0.9);
        FAIL() << "expected an error";
    } catch (const ImagePipelineError& error) {
        // The message must name the folder that could not be made, so a user can tell which path
        // to look at.
        EXPECT_NE(std::string(error.what()).find((blocker / "sub").string()), std::string::npos) << error.what();
    }
    EXPECT_EQ(tessary::testing::readFile(blocker), "x");
    // The blocking file is still the sole entry of the folder, so the failed write left nothing
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(WriteImageTest, AFailedWriteLeavesTheEarlierFileWhole) {
    TemporaryDirectory folder;
    const fs::path destination = folder.write("keep.jpg", "the earlier file");
    // An image without pixels cannot be encoded, which makes the write fail while the destination
    // already exists. The earlier text must survive, and the folder count below would reveal a
    // leftover temporary file.
    EXPECT_THROW(pipeline().write(Image(), destination, SampleDepth::uint8, 0.9), ImagePipelineError);
    EXPECT_EQ(tessary::testing::readFile(destination), "the earlier file");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1) << "a temporary file was left";
}

TEST(WriteImageTest, MetadataIsWrittenUprightAndTheColourProfileCarried) {
    TemporaryDirectory folder;
    Image image = patterned(40, 30, 3);
    image.iccProfile = fakeProfile();
    ImageMetadata& p = image.properties;
    p.orientation = 6;
    // These sizes disagree with the 40 x 30 pixels on purpose, as after scaling down a large
    // photo. The written file has to report the real size, both in its general fields and in
    // PixelXDimension.
    p.pixelWidth = 4000;
    p.pixelHeight = 3000;
    p.tiff.emplace();
    p.tiff->set("Artist", MetadataValue::ascii("Ada Lens"));
    p.tiff->set("Orientation", MetadataValue::integer(6));
    p.exif.emplace();
    // The rational is given as raw little-endian bytes, numerator and then denominator: 28 / 10
    // reads back as 2.8.
    p.exif->set("FNumber", MetadataValue(MetadataType::rational, {28, 0, 0, 0, 10, 0, 0, 0}));
    p.exif->set("PixelXDimension", MetadataValue::integer(4000, MetadataType::longInteger));
    p.gps.emplace();
    p.gps->set("GPSLatitudeRef", MetadataValue::ascii("N"));
    p.iptc.emplace();
    // Keywords may repeat, so they are added and not set, and the count of 2 below confirms that
    // both entries reach the JPEG.
    p.iptc->add("Keywords", MetadataValue::text("porch"));
    p.iptc->add("Keywords", MetadataValue::text("garden"));

    for (const char* name : {"out.jpg", "out.png", "out.tif"}) {
        const fs::path file = folder / name;
        pipeline().write(image, file, SampleDepth::uint8, 0.9);
        const ImageMetadata written = readImageMetadata(file);
        EXPECT_EQ(written.orientation, 1) << name;
        ASSERT_TRUE(written.tiff) << name;
        EXPECT_EQ(written.tiff->find("Orientation")->asInteger(), 1) << name;
        EXPECT_EQ(written.tiff->find("Artist")->asText(), "Ada Lens") << name;
        ASSERT_TRUE(written.exif) << name;
        EXPECT_EQ(written.exif->find("FNumber")->asReal(), 2.8) << name;
        EXPECT_EQ(written.exif->find("PixelXDimension")->asInteger(), 40) << name; // the size written
        EXPECT_TRUE(written.gps) << name;
        EXPECT_EQ(written.pixelWidth, 40) << name;
        if (std::string(name) == "out.jpg") {
            ASSERT_TRUE(written.iptc);
            EXPECT_EQ(written.iptc->size(), 2u);
        }
        const auto loaded = pipeline().loadImage(file);
        ASSERT_TRUE(loaded) << name;
        EXPECT_EQ(loaded->iccProfile, image.iccProfile) << name;
        EXPECT_EQ(loaded->width(), 40) << name; // not turned by a stale tag
    }

    // Given properties stand in for the image's own.
    ImageMetadata withoutGPS = image.properties;
    // Location is removed from a copy, while the image keeps its own. The file written earlier
    // from the image still has its location, which shows that the check can tell the two apart.
    withoutGPS.gps.reset();
    pipeline().write(image, folder / "private.jpg", SampleDepth::uint8, 0.9, withoutGPS);
    EXPECT_FALSE(containsGPSMetadata(folder / "private.jpg"));
    EXPECT_TRUE(containsGPSMetadata(folder / "out.jpg"));
}

// A camera RAW file's maker note can be larger than a JPEG's Exif segment
// holds; the photo is still written, with its other metadata, without it.
TEST(WriteImageTest, AMakerNoteTooLargeForAJPEGIsLeftOutAndThePhotoWritten) {
    TemporaryDirectory folder;
    Image image = patterned(40, 30, 3);
    ImageMetadata& p = image.properties;
    p.tiff.emplace();
    p.tiff->set("Make", MetadataValue::ascii("Canon"));
    p.tiff->set("Artist", MetadataValue::ascii("Ada Lens"));
    // A JPEG segment has a 16-bit length and so holds less than 64 KB. The four blocks below come
    // to 4 * 19456 = 77824 bytes, too many together although each would fit alone.
    p.makerNote.emplace();
    p.makerNote->set("Canon.OwnerName", MetadataValue::ascii("Ada Lens"));
    // Four blocks of 19 KB: none large enough for the library to drop alone.
    for (const char* tag : {"Canon.0x4001", "Canon.0x4002", "Canon.0x4003", "Canon.0x4005"})
        p.makerNote->set(tag, MetadataValue(MetadataType::undefined, std::vector<std::uint8_t>(19 * 1024, 7)));

    const fs::path file = folder / "out.jpg";
    ASSERT_NO_THROW(pipeline().write(image, file, SampleDepth::uint8, 0.9));
    const ImageMetadata written = readImageMetadata(file);
    ASSERT_TRUE(written.tiff && written.tiff->contains("Artist"));
    EXPECT_EQ(written.tiff->find("Artist")->asText(), "Ada Lens");
    // The maker note goes as a whole, including the short owner name, while the TIFF tags written
    // with it remain.
    EXPECT_FALSE(written.makerNote);

    // One that fits comes through.
    p.makerNote->erase("Canon.0x4002");
    // With the last erasures a single block of 19456 bytes is left beside the owner name. That
    // fits in the segment, so the same destination is written again and now has to carry the maker
    // note.
    p.makerNote->erase("Canon.0x4003");
    p.makerNote->erase("Canon.0x4005");
    pipeline().write(image, file, SampleDepth::uint8, 0.9);
    const ImageMetadata small = readImageMetadata(file);
    ASSERT_TRUE(small.makerNote);
    ASSERT_TRUE(small.makerNote->contains("Canon.OwnerName"));
    EXPECT_EQ(small.makerNote->find("Canon.OwnerName")->asText(), "Ada Lens");
    // The block is looked up by its length, so the check does not depend on the name its tag is
    // read back under. An undefined value counts one element per byte.
    EXPECT_TRUE(std::any_of(small.makerNote->begin(), small.makerNote->end(),
                            [](const MetadataBlock::Entry& entry) { return entry.value.count() == 19u * 1024u; }));
}

TEST(JPEGDataTest, EncodesInMemoryWithUprightMetadata) {
    Image image = quadrants(40, 20);
    // The tag claims a quarter turn although the pixels are upright already. The encoder has to
    // reset it without turning anything, so the decoded width below must stay 40 and not become
    // 20.
    image.properties.orientation = 8;
    image.properties.tiff.emplace();
    image.properties.tiff->set("Copyright", MetadataValue::ascii("(c) Estate"));
    const auto bytes = pipeline().jpegData(image, 0.85);
    ASSERT_TRUE(bytes);
    ASSERT_GT(bytes->size(), 4u);
    EXPECT_EQ(static_cast<std::uint8_t>((*bytes)[0]), 0xFF);
    EXPECT_EQ(static_cast<std::uint8_t>((*bytes)[1]), 0xD8);
    const ImageMetadata metadata = readImageMetadata(*bytes);
    EXPECT_EQ(metadata.orientation, 1);
    EXPECT_EQ(metadata.tiff->find("Copyright")->asText(), "(c) Estate");

    TemporaryDirectory folder;
    folder.write("memory.jpg", std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    const auto decoded = pipeline().loadImage(folder / "memory.jpg");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 40);
    expectNear(pixelAt(*decoded, 30, 5), {0, 255, 0}, 16, "top right");

    // Properties given replace the image's own.
    ImageMetadata other;
    other.tiff.emplace();
    other.tiff->set("Artist", MetadataValue::ascii("Other"));
    const ImageMetadata replaced = readImageMetadata(*pipeline().jpegData(image, 0.85, other));
    EXPECT_FALSE(replaced.tiff->contains("Copyright"));
    EXPECT_EQ(replaced.tiff->find("Artist")->asText(), "Other");
}

// ---------------------------------------------------------------------------
// Upright properties

TEST(UprightPropertiesTest, SetsOrientationAndDropsPixelSizesOnly) {
    ImageMetadata bare;
    bare.pixelWidth = 100;
    bare.pixelHeight = 50;
    // The sizes are dropped because they describe the stored file and may be wrong for the upright
    // picture. The orientation is set even though the input had none.
    const ImageMetadata uprightBare = CoreImagePipeline::uprightProperties(bare);
    EXPECT_EQ(uprightBare.orientation, 1);
    EXPECT_FALSE(uprightBare.pixelWidth);
    EXPECT_FALSE(uprightBare.pixelHeight);
    EXPECT_FALSE(uprightBare.tiff) << "no TIFF block is created";

    ImageMetadata full;
    full.orientation = 8;
    full.tiff.emplace();
    full.tiff->set("Make", MetadataValue::ascii("Cam"));
    full.tiff->set("Orientation", MetadataValue::integer(8));
    full.exif.emplace();
    full.exif->set("ISOSpeedRatings", MetadataValue::integer(200));
    full.gps.emplace();
    full.gps->set("GPSLatitudeRef", MetadataValue::ascii("S"));
    full.iptc.emplace();
    full.iptc->set("City", MetadataValue::text("Oslo"));
    const ImageMetadata uprightFull = CoreImagePipeline::uprightProperties(full);
    EXPECT_EQ(uprightFull.orientation, 1);
    EXPECT_EQ(uprightFull.tiff->find("Orientation")->asInteger(), 1);
    EXPECT_EQ(uprightFull.tiff->find("Make")->asText(), "Cam");
    EXPECT_EQ(uprightFull.exif, full.exif);
    EXPECT_EQ(uprightFull.gps, full.gps);
    EXPECT_EQ(uprightFull.iptc, full.iptc);

    // An existing but empty TIFF block does get the tag, in contrast to the bare case above, where
    // no block may appear.
    ImageMetadata tiffWithoutOrientation;
    tiffWithoutOrientation.tiff.emplace();
    EXPECT_EQ(CoreImagePipeline::uprightProperties(tiffWithoutOrientation).tiff->find("Orientation")->asInteger(), 1);
}

// ---------------------------------------------------------------------------
// Metadata stripping of containers the stripper's own module cannot decode

namespace {

void addXMPLocation(const fs::path& file) {
    auto image = Exiv2::ImageFactory::open(file.string());
    // Writing puts back what the object holds in memory, so the metadata has to be read first or
    // the file would lose what it already had.
    image->readMetadata();
    image->xmpData()["Xmp.exif.GPSLatitude"] = "59,54.5N";
    image->xmpData()["Xmp.dc.subject"] = "porch";
    image->writeMetadata();
}

std::vector<std::string> pngChunkTypes(const std::vector<std::byte>& bytes) {
    std::vector<std::string> types;
    // Skips the 8-byte signature. Each chunk is a big-endian length, a four-letter type, the data
    // and a checksum, 12 bytes plus the data. IHDR, with 13 bytes of data, thus takes the position
    // from 8 to 33. The loop condition keeps the length and type inside the buffer, and a tail
    // shorter than 12 bytes ends the walk.
    std::size_t pos = 8;
    while (pos + 12 <= bytes.size()) {
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<std::uint8_t>(bytes[pos + i]);
        types.emplace_back(reinterpret_cast<const char*>(bytes.data() + pos + 4), 4);
        pos += 12 + length;
    }
    return types;
}

} // namespace

TEST(StripContainersTest, PNGLosesEveryTextChunkAndKeepsItsProfileAndPixels) {
    TemporaryDirectory folder;
    const fs::path file = folder / "listing.png";
    {
        Image pixels = patterned(16, 8, 3);
        pixels.iccProfile = fakeProfile();
        std::string bytes;
        for (const std::byte b : image_files::encodeToMemory(pixels, {"png", SampleDepth::uint8, std::nullopt, nullptr})) bytes += static_cast<char>(b);
        // Text chunks as other writers leave them, right after the header.
        std::string chunks;
        // Keyword and text are separated by a zero byte, so the lengths are spelled out: 6 + 1 + 8
        // = 15 and 11 + 1 + 11 = 23. Without them each string would stop at its keyword.
        for (const std::string& text : {std::string("Artist\0Ada Lens", 15), std::string("Description\0Front porch", 23)}) {
            const std::string body = "tEXt" + text;
            // The checksum covers the type and the text but not the length field, and the length
            // written below counts the text alone. The first chunk has length 15 and takes 27
            // bytes in the file.
            const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
            const auto bigEndian = [](std::uint32_t v) {
                return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
            };
            chunks += bigEndian(static_cast<std::uint32_t>(text.size())) + body + bigEndian(crc);
        }
        // IHDR has to stay the first chunk, so this is the earliest place where text may stand.
        bytes.insert(33, chunks); // signature (8) and IHDR (25)
        folder.write("listing.png", bytes);
    }
    // Location in XMP only, as some editors leave it.
    addXMPLocation(file);
    ASSERT_TRUE(containsGPSMetadata(file));
    const auto before = fileBytes(file);
    // The chunks must still be there after the metadata library has rewritten the file; otherwise
    // finding none after stripping would prove nothing.
    const auto beforeTypes = pngChunkTypes(before);
    ASSERT_NE(std::find(beforeTypes.begin(), beforeTypes.end(), "tEXt"), beforeTypes.end());
    ASSERT_NE(std::find(beforeTypes.begin(), beforeTypes.end(), "iCCP"), beforeTypes.end());

    EXIFStripper stripper;
    for (const auto option : {EXIFStripper::StripOption::stripEverything, EXIFStripper::StripOption::stripAllExifExceptOrientation}) {
        const fs::path stripped = folder / "stripped.png";
        // Quality 0.5 must have no effect on a PNG, as the pixel comparison below confirms. Both
        // options write to the same path, so the second run also replaces an existing file.
        stripper.stripMetadata(file, stripped, option, 0.5);
        EXPECT_FALSE(containsGPSMetadata(stripped));
        const auto types = pngChunkTypes(fileBytes(stripped));
        for (const char* text : {"tEXt", "zTXt", "iTXt", "eXIf"})
            EXPECT_EQ(std::count(types.begin(), types.end(), text), 0) << text;
        EXPECT_NE(std::find(types.begin(), types.end(), "iCCP"), types.end());
        const auto loaded = pipeline().loadImage(stripped);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(bytesOf(*loaded), bytesOf(patterned(16, 8, 3)));
        EXPECT_EQ(loaded->iccProfile, fakeProfile());
    }
}

// Each container the metadata is rewritten in place for, with a location in
// Exif and one in an XMP packet that holds nothing else.
TEST(StripContainersTest, EveryLosslessContainerLosesItsLocationAndTheOthersAllXMP) {
    using Option = EXIFStripper::StripOption;
    TemporaryDirectory folder;
    for (const char* name : {"photo.jpg", "photo.png", "photo.tif", "photo.webp"}) {
        const fs::path source = folder / name;
        writeFixture(source, patterned(24, 16, 3));
        {
            // The inner scope closes the library's image before the file is read again by other
            // code.
            auto image = Exiv2::ImageFactory::open(source.string());
            image->readMetadata();
            image->exifData()["Exif.Image.Artist"] = "Ada Lens";
            image->exifData()["Exif.GPSInfo.GPSLatitudeRef"] = "N";
            image->xmpData()["Xmp.exif.GPSLatitude"] = "59,54.5N";
            image->writeMetadata();
        }
        ASSERT_TRUE(readImageMetadata(source).gps) << name;
        // The reference is the decoded fixture and not the pattern it was made from, because
        // writing the JPEG already changed the samples. Equal pixels after stripping then mean
        // that the coded image was not encoded a second time, whatever quality was passed.
        const auto pixels = pipeline().loadImage(source);
        ASSERT_TRUE(pixels) << name;

        for (const Option option : {Option::stripGPSOnly, Option::stripAllExifExceptOrientation, Option::stripEverything}) {
            const std::string where = std::string(name) + ", option " + std::to_string(static_cast<int>(option));
            const fs::path out = folder / ("out-" + std::to_string(static_cast<int>(option)) + "-" + name);
            EXIFStripper().stripMetadata(source, out, option, 0.9);
            EXPECT_FALSE(containsGPSMetadata(out)) << where;
            auto image = Exiv2::ImageFactory::open(out.string());
            image->readMetadata();
            // The packet held a location and nothing else, so even the GPS-only option has to
            // leave no XMP entries. The raw packet is searched as well, since text can remain
            // there that the parsed entries do not show.
            EXPECT_TRUE(image->xmpData().empty()) << where;
            EXPECT_EQ(image->xmpPacket().find("GPS"), std::string::npos) << where;
            const auto loaded = pipeline().loadImage(out);
            ASSERT_TRUE(loaded) << where;
            EXPECT_EQ(bytesOf(*loaded), bytesOf(*pixels)) << where;
        }
    }
}

namespace {

// The Exif of a HEIF file as the container holds it, read with libheif and
// decoded by the metadata library: "Artist", "GPS:GPSLatitudeRef", ...
std::vector<std::string> libraryAttributes(const fs::path& file) {
    // Every failure returns an empty list, the same as a file without Exif. An absent name
    // therefore means something only beside a check that another name is present or that the file
    // still decodes.
    std::vector<std::string> names;
    const std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    if (heif_context_read_from_file(context.get(), file.c_str(), nullptr).code != heif_error_Ok) return names;
    heif_image_handle* madeHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &madeHandle).code != heif_error_Ok) return names;
    // The handle is declared after the context and so released before it, as locals are destroyed
    // in reverse order.
    const std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(madeHandle, heif_image_handle_release);
    heif_item_id id = 0;
    // At most one block is requested, and any result other than one, including no Exif at all,
    // ends with the empty list.
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) != 1) return names;
    std::vector<std::uint8_t> block(heif_image_handle_get_metadata_size(handle.get(), id));
    if (block.size() < 4 || heif_image_handle_get_metadata(handle.get(), id, block.data()).code != heif_error_Ok) return names;
    // The block starts with the offset of the TIFF header after these four bytes.
    const std::size_t start = 4 + (static_cast<std::size_t>(block[0]) << 24 | block[1] << 16 | block[2] << 8 | block[3]);
    // With an offset of 6, which skips the six bytes of an "Exif" mark, the TIFF header starts at
    // byte 10. An offset that leads past the end must stop here, since the remaining length in the
    // decode call is an unsigned difference.
    if (start >= block.size()) return names;
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, block.data() + start, static_cast<std::uint32_t>(block.size() - start));
    for (const auto& datum : exif) {
        if (datum.groupName() == "GPSInfo") names.push_back("GPS:" + datum.tagName());
        else names.push_back(datum.tagName());
    }
    return names;
}

bool hasAttribute(const std::vector<std::string>& names, std::string_view prefix) {
    // A search that may match at position 0 alone is a test for the start of the name. "GPS:" thus
    // finds any location tag, whatever its own name is.
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
}

} // namespace

TEST(StripContainersTest, HEIFIsEditedInItsContainerWithOrWithoutAReencoder) {
    TemporaryDirectory folder;
    Image image = quadrants(64, 48);
    image.properties.tiff.emplace();
    image.properties.tiff->set("Artist", MetadataValue::ascii("Ada Lens"));
    image.properties.gps.emplace();
    image.properties.gps->set("GPSLatitudeRef", MetadataValue::ascii("N"));
    const fs::path source = folder / "photo.heic";
    pipeline().write(image, source, SampleDepth::uint8, 0.9);
    ASSERT_TRUE(hasAttribute(libraryAttributes(source), "GPS:"));
    // A file that fails to load gives an empty vector. The original is checked for being non-empty
    // below, because two failed loads would otherwise compare as equal.
    const auto pixels = [&](const fs::path& file) {
        const auto decoded = pipeline().loadImage(file);
        return decoded ? std::vector<std::byte>(decoded->data().begin(), decoded->data().end()) : std::vector<std::byte>();
    };
    const auto original = pixels(source);
    ASSERT_FALSE(original.empty());

    // The coded image is never encoded again, so no re-encoder is needed.
    EXIFStripper().stripMetadata(source, folder / "plain.heic", EXIFStripper::StripOption::stripGPSOnly, 0.9);
    EXPECT_FALSE(hasAttribute(libraryAttributes(folder / "plain.heic"), "GPS:"));
    // The artist has to remain, which also proves that the Exif could be read, so the missing
    // location is a real result and not a failed parse.
    EXPECT_TRUE(hasAttribute(libraryAttributes(folder / "plain.heic"), "Artist"));
    EXPECT_EQ(pixels(folder / "plain.heic"), original);

    const EXIFStripper stripper(CoreImagePipeline::stripReencoder());
    stripper.stripMetadata(source, folder / "no-gps.heic", EXIFStripper::StripOption::stripGPSOnly, 0.9);
    EXPECT_FALSE(hasAttribute(libraryAttributes(folder / "no-gps.heic"), "GPS:"));
    EXPECT_EQ(formatOf(folder / "no-gps.heic"), "heif");

    // Source and destination are the same file here, so the stripper has to edit in place. This
    // comes last because it removes the metadata that the earlier calls rely on.
    stripper.stripMetadata(source, source, EXIFStripper::StripOption::stripEverything, 0.9);
    const auto nothing = libraryAttributes(source);
    EXPECT_FALSE(hasAttribute(nothing, "GPS:"));
    EXPECT_FALSE(hasAttribute(nothing, "Artist"));
    EXPECT_EQ(pixels(source), original);
}

// ---------------------------------------------------------------------------
// Several items at once

TEST(PipelineConcurrencyTest, PhotosLoadScaleWriteAndStripOnSeveralThreadsAtOnce) {
    TemporaryDirectory folder;
    constexpr int count = 4;
    std::vector<Image> sources;
    for (int i = 0; i < count; ++i) {
        // Each photo has its own width and its own red, 0, 40, 80 and 120, so results mixed up
        // between threads would show in the height or the colour.
        Image image = filled(900 + i * 10, 600, {static_cast<std::uint8_t>(40 * i), 90, 200});
        image.properties.gps.emplace();
        image.properties.gps->set("GPSLatitudeRef", MetadataValue::ascii("N"));
        pipeline().write(image, folder / ("in" + std::to_string(i) + ".jpg"), SampleDepth::uint8, 0.9);
        sources.push_back(std::move(image));
    }
    // The vector gets its full size before the threads start, and each thread writes its own
    // element, so no lock is needed.
    std::vector<std::string> failures(count);
    {
        // The threads are joined when this vector is destroyed at the end of the block, before the
        // failures and files are examined.
        std::vector<std::jthread> workers;
        for (int i = 0; i < count; ++i) {
            // The index is captured by value because the loop variable changes while the thread
            // runs. The catch inside matters too: an exception that left a thread would end the
            // whole test program.
            workers.emplace_back([&, i] {
                try {
                    const fs::path out = folder / ("out" + std::to_string(i) + ".jpg");
                    auto loaded = pipeline().loadImage(folder / ("in" + std::to_string(i) + ".jpg"));
                    if (!loaded) throw std::runtime_error("did not load");
                    const Image small = pipeline().scaledToFit(std::move(*loaded), 300);
                    pipeline().write(small, out, SampleDepth::uint8, 0.9);
                    EXIFStripper().stripMetadata(out, out, EXIFStripper::StripOption::stripGPSOnly, 0.92);
                } catch (const std::exception& error) {
                    failures[static_cast<std::size_t>(i)] = error.what();
                }
            });
        }
    }
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(failures[static_cast<std::size_t>(i)], "") << i;
        const fs::path out = folder / ("out" + std::to_string(i) + ".jpg");
        const auto result = pipeline().loadImage(out);
        ASSERT_TRUE(result) << i;
        EXPECT_EQ(result->width(), 300) << i;
        // The height follows the width's factor and is rounded: photo 1 is 910 wide, so 600 * 300
        // / 910 = 197.8 becomes 198, and photo 3 gives 193.5 and becomes 194.
        EXPECT_EQ(result->height(), static_cast<int>(std::round(600.0 * 300.0 / (900 + i * 10)))) << i;
        // The photos are one flat colour, so any source pixel can serve as the reference, and a
        // tolerance of 3 covers two rounds of JPEG coding while staying far below the 40 between
        // neighbouring reds.
        expectNear(pixelAt(*result, 150, 100), pixelAt(sources[static_cast<std::size_t>(i)], 0, 0), 3, "colour of photo " + std::to_string(i));
        EXPECT_FALSE(containsGPSMetadata(out)) << i;
    }
}
