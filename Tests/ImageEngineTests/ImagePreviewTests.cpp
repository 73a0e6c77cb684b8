/*
 * Checks image previews by writing picture files into a temporary folder, reading them back
 * through image_preview::read with a limit on the longer side, and looking at the size, pixel type
 * and a few sampled colours. Colour is the evidence: differently coloured quarters show which way
 * up a picture came out, and a stored preview coloured unlike the main picture shows which of the
 * two was read. The DNG and HEIC writers build such two-picture files directly with libtiff and
 * libheif. Samples go through pixel and then near, which leaves room for lossy coding and scaling.
 */
#include <gtest/gtest.h>

#include <libheif/heif.h>
#include <tiffio.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Foundation/Metadata/ImageMetadata.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "ImageEngine/Core/ImagePreview.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/DngWriter.h"
#include "TestSupport/OrientedImages.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

using tessary::testing::Colour;
using tessary::testing::quarters;
using tessary::testing::red;
using tessary::testing::green;
using tessary::testing::blue;
using tessary::testing::white;

// The image must hold 8-bit samples and at least three channels; a fourth is skipped over by the
// index but not returned.
Colour pixel(const Image& image, int x, int y) {
    const auto row = image.row<std::uint8_t>(y);
    const auto at = static_cast<std::size_t>(x * image.channels());
    return {row[at], row[at + 1], row[at + 2]};
}

::testing::AssertionResult near(const Colour& got, const Colour& wanted) {
    // A difference of exactly 24 in a channel still passes. The first channel beyond that ends the
    // comparison, and the message carries both colours whole.
    for (std::size_t k = 0; k < 3; ++k)
        if (std::abs(got[k] - wanted[k]) > 24)
            return ::testing::AssertionFailure() << "got " << got[0] << "," << got[1] << "," << got[2] << " wanted " << wanted[0] << ","
                                                 << wanted[1] << "," << wanted[2];
    return ::testing::AssertionSuccess();
}

// Two upper corners are enough to tell the orientations apart: the eight cases below give eight
// different ordered pairs, so a wrong turn or a missed mirroring changes at least one of them.
struct OrientationCase {
    const char* name;
    // The TIFF and Exif orientation value, 1 to 8.
    int orientation;
    Colour topLeft, topRight;
};

class PreviewOrientation : public ::testing::TestWithParam<OrientationCase> {};

} // namespace

// A 400 × 200 JPEG reduced to 72 px: DCT-scaled, turned upright for every
// orientation, 8-bit RGB.
TEST_P(PreviewOrientation, JPEGComesUprightAndWithinTheSide) {
    const OrientationCase& c = GetParam();
    TemporaryDirectory folder;
    const fs::path file = folder / "photo.jpg";
    tessary::testing::writeOrientedJPEG(quarters(400, 200), file, c.orientation);
    const Image preview = image_preview::read(file, 72);
    // Orientations 5 to 8 exchange the sides: 400 × 200 becomes 200 × 400, so the limit of 72
    // falls on the height and the width comes to 36.
    const bool turned = c.orientation >= 5;
    EXPECT_EQ(preview.width(), turned ? 36 : 72);
    EXPECT_EQ(preview.height(), turned ? 72 : 36);
    EXPECT_EQ(preview.channels(), 3);
    EXPECT_EQ(preview.pixelType(), PixelType::uint8);
    // Sampled a little inside the corners, clear of the outermost pixels and far from the middle,
    // where neighbouring quarters blend.
    EXPECT_TRUE(near(pixel(preview, 2, 2), c.topLeft)) << "top left";
    EXPECT_TRUE(near(pixel(preview, preview.width() - 3, 2), c.topRight)) << "top right";
}

// The stored picture has red and green above blue and white. For orientation 6 it is turned a
// quarter clockwise, which brings the lower left blue to the top left and the upper left red to
// the top right.
INSTANTIATE_TEST_SUITE_P(EachOrientation, PreviewOrientation,
                         ::testing::Values(OrientationCase{"upright", 1, red, green}, OrientationCase{"mirrored", 2, green, red},
                                           OrientationCase{"halfTurn", 3, white, blue}, OrientationCase{"flipped", 4, blue, white},
                                           OrientationCase{"transposed", 5, red, blue}, OrientationCase{"quarterClockwise", 6, blue, red},
                                           OrientationCase{"transverse", 7, white, green},
                                           OrientationCase{"quarterAnticlockwise", 8, green, white}),
                         tessary::testing::CaseName());

TEST(ImagePreviewTest, LargePhotoFitsTheLimitAndSmallOneIsNotEnlarged) {
    TemporaryDirectory folder;
    const fs::path large = folder / "large.jpg";
    tessary::testing::writeOrientedJPEG(quarters(3000, 2000), large, 6);
    // Turned upright, 3000 × 2000 is 2000 × 3000; scaling by 2400 / 3000 gives 1600 × 2400.
    const Image preview = image_preview::read(large, 2400, image_preview::Source::imageItself);
    EXPECT_EQ(preview.width(), 1600);
    EXPECT_EQ(preview.height(), 2400);
    EXPECT_TRUE(near(pixel(preview, 10, 10), blue));

    const fs::path small = folder / "small.jpg";
    tessary::testing::writeOrientedJPEG(quarters(60, 40), small, 1);
    // Both sides are already below 2400, so the size must stay as stored.
    const Image same = image_preview::read(small, 2400);
    EXPECT_EQ(same.width(), 60);
    EXPECT_EQ(same.height(), 40);
}

// 16-bit samples come back as 8-bit display pixels.
TEST(ImagePreviewTest, DeepTIFFBecomesEightBit) {
    TemporaryDirectory folder;
    const fs::path file = folder / "deep.tif";
    // Converted to float first, so that the encoder is handed more than 8-bit samples to write as
    // 16-bit ones.
    image_files::encode(quarters(300, 200).converted(3, PixelType::float32), file, {"tiff", SampleDepth::uint16, std::nullopt, nullptr});
    const Image preview = image_preview::read(file, 72);
    EXPECT_EQ(preview.width(), 72);
    EXPECT_EQ(preview.height(), 48);
    EXPECT_EQ(preview.pixelType(), PixelType::uint8);
    EXPECT_TRUE(near(pixel(preview, 2, 2), red));
    EXPECT_TRUE(near(pixel(preview, 69, 45), white));
}

// A camera RAW without an embedded preview is developed and turned.
TEST(ImagePreviewTest, DNGWithoutPreviewIsDevelopedUpright) {
    TemporaryDirectory folder;
    const fs::path file = folder / "frame.dng";
    // The 96 × 64 frame is turned to 64 × 96 by orientation 6, then scaled by 72 / 96 to 48 × 72.
    tessary::testing::DngWriter::write(file, 96, 64, 30000, 6);
    const Image preview = image_preview::read(file, 72);
    EXPECT_EQ(preview.width(), 48);
    EXPECT_EQ(preview.height(), 72);
    EXPECT_EQ(preview.pixelType(), PixelType::uint8);
}

namespace {

// A DNG as cameras write one: IFD0 an 8-bit RGB preview (here blue, its
// left quarter red, `previewWidth` wide), the linear raw picture (grey) in
// a sub-IFD, the orientation tag on IFD0.
void writeDNGWithPreview(const fs::path& file, int previewWidth, int orientation) {
    // The preview keeps the 2:1 shape of the raw picture, so the expected sizes differ only
    // through the limit and the source chosen.
    const int width = 256, height = 128, previewHeight = previewWidth / 2;
    // Closing through the deleter also covers the early returns of the ASSERT macros, and it is
    // what writes out the second directory at the end.
    const std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(file.c_str(), "w"), TIFFClose);
    ASSERT_TRUE(tiff);
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, previewWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, previewHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(t, TIFFTAG_MAKE, "Tessary");
    TIFFSetField(t, TIFFTAG_MODEL, "Test");
    const std::uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Tessary Test");
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // This tag has a variable length, so libtiff takes the count before the array; the DNG version
    // above is always four bytes and takes none.
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, identity);
    const float neutral[3] = {1, 1, 1};
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    // A placeholder for one offset. Declaring it before IFD0 is written makes libtiff store the
    // next directory as its sub-IFD and fill in the real offset.
    toff_t subIFD[1] = {0};
    TIFFSetField(t, TIFFTAG_SUBIFD, 1, subIFD);
    std::vector<std::uint8_t> previewRow(static_cast<std::size_t>(previewWidth) * 3);
    for (int x = 0; x < previewWidth; ++x) {
        // At a width of 160, columns 0 to 39 are red and the rest blue.
        const Colour& c = x < previewWidth / 4 ? red : blue;
        for (std::size_t k = 0; k < 3; ++k) previewRow[static_cast<std::size_t>(x) * 3 + k] = static_cast<std::uint8_t>(c[k]);
    }
    for (int y = 0; y < previewHeight; ++y) ASSERT_EQ(TIFFWriteScanline(t, previewRow.data(), static_cast<std::uint32_t>(y), 0), 1);
    // Ends IFD0. The fields set from here on belong to the sub-IFD, so every tag it needs is set
    // anew.
    ASSERT_TRUE(TIFFWriteDirectory(t));

    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 34892); // linear raw
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Equal samples in all three channels make the raw picture a flat grey, unlike either preview
    // colour.
    const std::vector<std::uint16_t> rawRow(static_cast<std::size_t>(width) * 3, 20000);
    for (int y = 0; y < height; ++y) ASSERT_EQ(TIFFWriteScanline(t, const_cast<std::uint16_t*>(rawRow.data()), static_cast<std::uint32_t>(y), 0), 1);
}

} // namespace

TEST(ImagePreviewTest, CameraRAWUsesItsEmbeddedPreviewTurnedWhenLargeEnough) {
    TemporaryDirectory folder;
    const fs::path file = folder / "frame.dng";
    writeDNGWithPreview(file, 160, 6);
    const Image preview = image_preview::read(file, 72);
    ASSERT_EQ(preview.width(), 36); // 160 × 80 turned a quarter clockwise, then reduced
    ASSERT_EQ(preview.height(), 72);
    // The red columns 0 to 39 become the top rows, and scaling by 72 / 160 leaves about 18 of
    // them: row 2 is red, row 60 blue.
    EXPECT_TRUE(near(pixel(preview, 18, 2), red)) << "the preview's left edge is now the top";
    EXPECT_TRUE(near(pixel(preview, 18, 60), blue));

    // Too small a preview, or the image itself asked for: developed grey.
    const Image larger = image_preview::read(file, 200);
    // A limit of 200 exceeds the 160 px preview. The raw picture turned is 128 × 256, and 200 /
    // 256 of that is 100 × 200.
    EXPECT_EQ(larger.width(), 100); // the raw 256 × 128, turned
    EXPECT_EQ(larger.height(), 200);
    EXPECT_FALSE(near(pixel(larger, 30, 150), blue));
    // The preview would be large enough at 72, so only the source argument can keep its colours
    // out.
    const Image itself = image_preview::read(file, 72, image_preview::Source::imageItself);
    EXPECT_FALSE(near(pixel(itself, 18, 60), blue));
    EXPECT_FALSE(near(pixel(itself, 18, 2), red));
}

namespace {

// The caller owns the returned image and must release it with heif_image_release.
heif_image* flatHeifImage(int width, int height, const Colour& colour) {
    heif_image* image = nullptr;
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Rows start at multiples of the stride, which libheif may pad beyond width × 3 bytes.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (std::size_t k = 0; k < 3; ++k) plane[y * stride + x * 3 + static_cast<int>(k)] = static_cast<std::uint8_t>(colour[k]);
    return image;
}

// A red 512 × 256 HEIC whose stored 160 px thumbnail is blue, so a preview
// tells which of the two it came from.
bool writeHEICWithThumbnail(const fs::path& file) {
    // False makes the calling test skip instead of fail, as HEVC encoding is optional in libheif
    // builds.
    if (heif_have_encoder_for_format(heif_compression_HEVC) == 0) return false;
    // Declared first, so the context is freed last, after the handle, images and encoder.
    const std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    heif_encoder* madeEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &madeEncoder).code != heif_error_Ok) return false;
    const std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(madeEncoder, heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder.get(), 90);
    const std::unique_ptr<heif_image, void (*)(const heif_image*)> primary(flatHeifImage(512, 256, red), heif_image_release);
    const std::unique_ptr<heif_image, void (*)(const heif_image*)> other(flatHeifImage(512, 256, blue), heif_image_release);
    heif_image_handle* madeHandle = nullptr;
    if (heif_context_encode_image(context.get(), primary.get(), encoder.get(), nullptr, &madeHandle).code != heif_error_Ok) return false;
    const std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(madeHandle, heif_image_handle_release);
    heif_image_handle* madeThumbnail = nullptr;
    // The thumbnail is encoded from the blue picture but attached to the red one's handle; bounded
    // by 160, it comes to 160 × 80.
    if (heif_context_encode_thumbnail(context.get(), other.get(), handle.get(), encoder.get(), nullptr, 160, &madeThumbnail).code !=
        heif_error_Ok)
        return false;
    // Only the handle is given up here; the encoded thumbnail stays in the context and is written
    // with it.
    heif_image_handle_release(madeThumbnail);
    return heif_context_write_to_file(context.get(), file.c_str()).code == heif_error_Ok;
}

} // namespace

TEST(ImagePreviewTest, HEICUsesItsStoredThumbnailOnlyWhenLargeEnoughAndAllowed) {
    TemporaryDirectory folder;
    const fs::path file = folder / "photo.heic";
    if (!writeHEICWithThumbnail(file)) GTEST_SKIP() << "no HEVC encoder in libheif";
    const Image thumbnail = image_preview::read(file, 72);
    EXPECT_EQ(thumbnail.width(), 72);
    EXPECT_EQ(thumbnail.height(), 36);
    EXPECT_TRUE(near(pixel(thumbnail, 36, 18), blue)) << "from the stored thumbnail";

    // 300 is more than the thumbnail's 160, so the red main picture has to be decoded.
    const Image larger = image_preview::read(file, 300);
    EXPECT_EQ(larger.width(), 300);
    EXPECT_TRUE(near(pixel(larger, 150, 75), red)) << "the thumbnail is too small";

    // Same limit as the first read, so the changed colour comes from the source argument alone.
    const Image itself = image_preview::read(file, 72, image_preview::Source::imageItself);
    EXPECT_TRUE(near(pixel(itself, 36, 18), red)) << "the image itself";
}

TEST(ImagePreviewTest, WhatIsNoImageFailsWithItsCause) {
    TemporaryDirectory folder;
    const fs::path text = folder / "notes.jpg";
    // The unnamed stream closes at the end of this statement, so the text is on disk before it is
    // read.
    std::ofstream(text) << "not a picture at all";
    EXPECT_THROW(image_preview::read(text, 72), ImageDecodeError);
    // The same failure comes back from load as an empty result, not as an exception.
    EXPECT_FALSE(image_preview::load(text, 72));
    // Caught by hand because the message matters too: it must name the file that could not be
    // read.
    try {
        image_preview::read(folder / "missing.png", 72);
        FAIL() << "a missing file decoded";
    } catch (const ImageDecodeError& error) {
        EXPECT_NE(std::string(error.what()).find("missing.png"), std::string::npos) << error.what();
    }
}
