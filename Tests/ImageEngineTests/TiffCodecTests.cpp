// TIFF strips are compressed and decompressed on all processors. Files must
// stay what libtiff itself writes and reads: the witness here is libtiff,
// through its own row-by-row reader, on fixtures written with libtiff directly.

#include <gtest/gtest.h>

#include <Imath/half.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Foundation/Metadata/MetadataIO.h"
#include "ImageEngine/Core/Codecs/Codecs.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/PeakMemory.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

using TIFFFile = std::unique_ptr<TIFF, void (*)(TIFF*)>;

// The pointer closes the file when it goes out of scope, and for a file being written that is when
// libtiff stores what is still pending, the directory included. A failed open gives a null
// pointer, which callers must check.
TIFFFile openTIFF(const fs::path& file, const char* mode) {
    return TIFFFile(TIFFOpen(file.c_str(), mode), TIFFClose);
}

// A smooth ramp with some detail, so the predictors have real work.
double sampleValue(int x, int y, int c) {
    // The waves add at most 0.45 either way, so the values stay within 0.05 to 0.95. The channel
    // changes both frequency and phase, so swapped channels would not go unnoticed.
    return 0.5 + 0.35 * std::sin(x * 0.05 * (c + 1) + y * 0.03) + 0.1 * std::cos((x - y) * 0.3 + c);
}

// The table below fills these fields by position, so their order is part of every entry.
struct Layout {
    std::string name;
    std::uint16_t bits;
    std::uint16_t format; // SAMPLEFORMAT_UINT or _IEEEFP
    std::uint16_t channels;
    std::uint32_t width, height, rowsPerStrip;
    std::uint16_t compression;
    // Not used for uncompressed layouts.
    std::uint16_t predictor;
    std::uint16_t photometric = 0; // 0: grey or RGB by the channels
};

// Writes the layout with libtiff's own row-by-row encoder, as other
// programs do.
void writeWithLibtiff(const Layout& l, const fs::path& file) {
    // The file is closed when this function returns, so the caller can open it straight
    // afterwards.
    const TIFFFile tiff = openTIFF(file, "w");
    ASSERT_TRUE(tiff);
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, l.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, l.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.channels);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, l.format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric != 0 ? l.photometric : l.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
    // The predictor tag belongs to the compression codec, so libtiff knows it only once the
    // compression has been set, and not at all for uncompressed files.
    if (l.compression != COMPRESSION_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, l.predictor);
    // Two and four channels mean grey or RGB plus one further channel, which has to be declared.
    // It is marked as straight alpha, not premultiplied.
    if (l.channels == 2 || l.channels == 4) {
        const std::uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, alpha);
    }
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
    const std::size_t samples = static_cast<std::size_t>(l.width) * l.channels;
    // The division is exact for the depths used here, 8, 16 and 32 bits: 29 RGB pixels in float
    // make 87 samples and 348 bytes.
    std::vector<std::uint8_t> row(samples * l.bits / 8);
    for (std::uint32_t y = 0; y < l.height; ++y) {
        for (std::size_t i = 0; i < samples; ++i) {
            // The samples are interleaved, so with three channels sample 7 is channel 1 of pixel
            // 2.
            const double v = sampleValue(static_cast<int>(i / l.channels), static_cast<int>(y), static_cast<int>(i % l.channels));
            if (l.format == SAMPLEFORMAT_IEEEFP && l.bits == 32) {
                const auto f = static_cast<float>(v * 1.5 - 0.1); // some beyond 0 … 1
                // The row is a plain byte buffer, so wider samples are copied in rather than
                // written through a cast pointer.
                std::memcpy(row.data() + i * 4, &f, 4);
            } else if (l.format == SAMPLEFORMAT_IEEEFP) {
                const std::uint16_t h = Imath::half(static_cast<float>(v)).bits();
                std::memcpy(row.data() + i * 2, &h, 2);
            } else if (l.bits == 16) {
                const auto w = static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * 65535));
                std::memcpy(row.data() + i * 2, &w, 2);
            } else {
                row[i] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
            }
        }
        // Rows must go in order when the file is compressed. libtiff's predictor may also rewrite
        // the buffer in place, which does no harm because each row is filled anew.
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1) << l.name;
    }
}

void PrintTo(const Layout& l, std::ostream* out) {
    *out << l.name;
}

class TIFFStripReading : public ::testing::TestWithParam<Layout> {};

} // namespace

// ---------------------------------------------------------------------------
// Reading: the strip reader gives libtiff's pixels to the bit.

TEST_P(TIFFStripReading, GivesTheSamePixelsAsLibtiffRowByRow) {
    const Layout& l = GetParam();
    TemporaryDirectory folder;
    const fs::path file = folder / (l.name + ".tif");
    writeWithLibtiff(l, file);
    const codecs::Decoded strips = codecs::decodeTIFF(file);
    // The same file through libtiff's own row reader, the reference for everything compared below.
    const codecs::Decoded rows = codecs::decodeTIFF(file, codecs::TIFFReader::library);
    ASSERT_EQ(strips.image.width(), static_cast<int>(l.width));
    ASSERT_EQ(strips.image.height(), static_cast<int>(l.height));
    // Compared with the other reader and not with the layout, since decoding may change the sample
    // type: half floats, for one, come back as 32-bit floats.
    ASSERT_EQ(strips.image.channels(), rows.image.channels());
    ASSERT_EQ(strips.image.pixelType(), rows.image.pixelType());
    EXPECT_EQ(strips.premultiplied, rows.premultiplied);
    const auto a = strips.image.data(), b = rows.image.data();
    // Must hold before the comparison below, which reads as many bytes from both buffers.
    ASSERT_EQ(a.size(), b.size());
    // Bytes are compared, not numbers, so even a zero of the other sign counts as a difference.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size()), 0);
}

// The last strip is usually short: 29 rows in strips of 4 make seven full strips and one of a
// single row. A reader that assumed full strips would run past the data or the image there.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TIFFStripReading,
    ::testing::Values(
        // Heights that are no multiple of the strip's rows, odd widths.
        Layout{"rgb8_deflate_horizontal", 8, SAMPLEFORMAT_UINT, 3, 37, 29, 4, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL},
        Layout{"grey8_plain", 8, SAMPLEFORMAT_UINT, 1, 1, 7, 3, COMPRESSION_NONE, PREDICTOR_NONE},
        Layout{"grey8_white_is_zero", 8, SAMPLEFORMAT_UINT, 1, 33, 10, 4, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL,
               PHOTOMETRIC_MINISWHITE},
        Layout{"rgba8_deflate", 8, SAMPLEFORMAT_UINT, 4, 41, 13, 5, COMPRESSION_DEFLATE, PREDICTOR_NONE},
        Layout{"grey16_deflate_horizontal", 16, SAMPLEFORMAT_UINT, 1, 51, 17, 6, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL},
        Layout{"rgb16_plain", 16, SAMPLEFORMAT_UINT, 3, 19, 11, 4, COMPRESSION_NONE, PREDICTOR_NONE},
        Layout{"rgba16_deflate_horizontal", 16, SAMPLEFORMAT_UINT, 4, 23, 9, 2, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL},
        Layout{"rgb_float_deflate_floating", 32, SAMPLEFORMAT_IEEEFP, 3, 29, 15, 4, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT},
        Layout{"rgb_float_deflate_horizontal", 32, SAMPLEFORMAT_IEEEFP, 3, 29, 15, 4, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL},
        Layout{"grey_half_deflate_floating", 16, SAMPLEFORMAT_IEEEFP, 1, 31, 12, 5, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT},
        Layout{"rgba_half_plain", 16, SAMPLEFORMAT_IEEEFP, 4, 7, 5, 2, COMPRESSION_NONE, PREDICTOR_NONE},
        Layout{"single_row", 8, SAMPLEFORMAT_UINT, 3, 101, 1, 8, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL},
        Layout{"one_strip_taller_than_the_image", 16, SAMPLEFORMAT_UINT, 3, 9, 6, 100, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL},
        // Left to libtiff: the result must not change either.
        Layout{"rgb8_lzw", 8, SAMPLEFORMAT_UINT, 3, 37, 29, 4, COMPRESSION_LZW, PREDICTOR_HORIZONTAL}),
    tessary::testing::CaseName());

// ---------------------------------------------------------------------------
// Writing: the file is an ordinary deflate TIFF that libtiff reads back.

namespace {

struct Written {
    std::string name;
    // The sample type in memory; depth is the one stored in the file. The two vary separately, so
    // conversions in both directions are covered.
    PixelType source;
    SampleDepth depth;
    int channels, width, height;
};

class TIFFWriting : public ::testing::TestWithParam<Written> {};

void PrintTo(const Written& w, std::ostream* out) {
    *out << w.name;
}

// Float images hold sampleValue × 1.5 − 0.1, roughly −0.03 to 1.33. Integer depths therefore have
// to clamp at both ends, while float depths must keep the excess.
Image sourceImage(const Written& w) {
    Image image(w.width, w.height, w.channels, w.source);
    for (int y = 0; y < w.height; ++y)
        for (int x = 0; x < w.width; ++x)
            for (int c = 0; c < w.channels; ++c) {
                const double v = sampleValue(x, y, c);
                const std::size_t i = static_cast<std::size_t>(x) * w.channels + c;
                if (w.source == PixelType::uint8) image.row<std::uint8_t>(y)[i] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
                else image.row<float>(y)[i] = static_cast<float>(v * 1.5 - 0.1);
            }
    return image;
}

// What the file should give back for one source sample, as a float.
float expectedSample(const Image& image, std::size_t i, SampleDepth depth) {
    // The index runs over the whole image, not over one row. Bytes are taken as fractions of 255,
    // so 128 stands for about 0.502.
    const float v = image.pixelType() == PixelType::uint8 ? static_cast<float>(image.samples<std::uint8_t>()[i]) / 255.0f : image.samples<float>()[i];
    if (depth == SampleDepth::float32) return v;
    if (depth == SampleDepth::float16) return static_cast<float>(Imath::half(v));
    // What is left here is 16-bit integer: a source value of 1.3 comes back as 1. The rounding to
    // 65535 steps is not repeated, and the test allows for it with a tolerance.
    return std::clamp(v, 0.0f, 1.0f);
}

} // namespace

TEST_P(TIFFWriting, ReadsBackThroughLibtiffWithTheUsualTags) {
    const Written& w = GetParam();
    TemporaryDirectory folder;
    const fs::path file = folder / (w.name + ".tif");
    const Image image = sourceImage(w);
    codecs::encodeTIFF(image, w.depth, file);

    const bool floating = w.depth == SampleDepth::float16 || w.depth == SampleDepth::float32;
    // Half floats and 16-bit integers share a width, so the predictor checked below is what tells
    // them apart here.
    const std::uint16_t bits = w.depth == SampleDepth::uint8 ? 8 : w.depth == SampleDepth::float32 ? 32 : 16;
    {
        // The inner scope closes this handle before the file is decoded again.
        const TIFFFile tiff = openTIFF(file, "r");
        ASSERT_TRUE(tiff);
        // libtiff writes through these pointers without knowing their type, so each width must
        // match its tag: 32 bits for the rows per strip, 16 for the others.
        std::uint16_t compression = 0, predictor = 0, planar = 0, bitsPerSample = 0;
        std::uint32_t rowsPerStrip = 0;
        TIFFGetField(tiff.get(), TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tiff.get(), TIFFTAG_PREDICTOR, &predictor);
        TIFFGetField(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
        TIFFGetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        EXPECT_EQ(compression, COMPRESSION_ADOBE_DEFLATE);
        // Integers are stored as differences between neighbouring pixels, floats with the
        // predictor made for their byte layout.
        EXPECT_EQ(predictor, floating ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
        EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
        EXPECT_EQ(bitsPerSample, bits);
        // Strips of about 256 KB.
        const std::size_t rowBytes = static_cast<std::size_t>(w.width) * w.channels * bits / 8;
        // For rgb8 a row takes 9003 bytes, so 262144 / 9003 gives 29 rows. The count is not capped
        // by the image height: the single row of 777 pixels states 112. The maximum keeps at least
        // one row where a row alone exceeds 256 KB.
        EXPECT_EQ(rowsPerStrip, std::max<std::size_t>(1, 256 * 1024 / rowBytes));
        // Rounds up, so a short last strip counts: 100 rows in strips of 29 make (100 + 28) / 29 =
        // 4 strips, the last with 13 rows.
        EXPECT_EQ(TIFFNumberOfStrips(tiff.get()), (static_cast<std::uint32_t>(w.height) + rowsPerStrip - 1) / rowsPerStrip);
    }

    // libtiff decodes every strip, its own deflate and predictor.
    const codecs::Decoded back = codecs::decodeTIFF(file, codecs::TIFFReader::library);
    // The sizes are asserted because the comparisons below walk both images by one shared length.
    ASSERT_EQ(back.image.width(), w.width);
    ASSERT_EQ(back.image.height(), w.height);
    ASSERT_EQ(back.image.channels(), w.channels);
    if (w.depth == SampleDepth::uint8) {
        ASSERT_EQ(back.image.pixelType(), PixelType::uint8);
        if (w.source == PixelType::uint8) {
            // Bytes stored as bytes pass through no conversion, so the result must be identical.
            EXPECT_EQ(std::memcmp(back.image.data().data(), image.data().data(), image.byteCount()), 0);
        }
    } else {
        ASSERT_EQ(back.image.pixelType(), PixelType::float32);
        const auto got = back.image.samples<float>();
        // 16-bit integers hold a sample to half a step; floats exactly.
        const float tolerance = floating ? 0.0f : 0.5f / 65535.0f + 1e-7f;
        // Mismatches are counted and reported once; a check per sample could print hundreds of
        // thousands of failures. The negated comparison also counts a NaN as wrong, since any
        // comparison with NaN is false.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
            if (!(std::abs(got[i] - expectedSample(image, i, w.depth)) <= tolerance)) ++wrong;
        EXPECT_EQ(wrong, 0u);
    }
    // And the strip reader agrees with libtiff on our own files.
    const codecs::Decoded strips = codecs::decodeTIFF(file);
    EXPECT_EQ(std::memcmp(strips.image.data().data(), back.image.data().data(), back.image.byteCount()), 0);
}

// Widths chosen so that several strips are written and the last is short.
INSTANTIATE_TEST_SUITE_P(Depths, TIFFWriting,
                         ::testing::Values(Written{"rgb8", PixelType::uint8, SampleDepth::uint8, 3, 3001, 100},
                                           Written{"grey8_from_float", PixelType::float32, SampleDepth::uint8, 1, 9001, 61},
                                           Written{"rgba16_from_bytes", PixelType::uint8, SampleDepth::uint16, 4, 1201, 77},
                                           Written{"rgb16_from_float", PixelType::float32, SampleDepth::uint16, 3, 2001, 50},
                                           Written{"rgb_half", PixelType::float32, SampleDepth::float16, 3, 1501, 90},
                                           Written{"grey_half_from_bytes", PixelType::uint8, SampleDepth::float16, 1, 4001, 70},
                                           Written{"rgba_float", PixelType::float32, SampleDepth::float32, 4, 1001, 33},
                                           Written{"single_row", PixelType::uint8, SampleDepth::uint8, 3, 777, 1},
                                           Written{"single_column", PixelType::float32, SampleDepth::float32, 1, 1, 300}),
                         tessary::testing::CaseName());

// ---------------------------------------------------------------------------
// Damage: a clear error naming the file, never a picture.

TEST(TIFFDamageTest, BrokenStripsGiveTheCodecsErrorAndNoImage) {
    TemporaryDirectory folder;
    Image source(800, 600, 3);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800 * 3; ++x) source.row<std::uint8_t>(y)[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x * 7 + y * 3);
    // The metadata library writes the directory first, so cutting the file
    // loses strips, not the directory.
    ImageMetadata metadata;
    // The metadata has to hold some TIFF entry for the metadata library to have something to
    // write.
    metadata.tiff.emplace();
    metadata.tiff->set("Artist", MetadataValue::ascii("Ada Lens"));
    const fs::path whole = folder / "whole.tif";
    // The options take the metadata by pointer, so it must live until the call returns.
    image_files::encode(source, whole, {"tiff", SampleDepth::uint8, std::nullopt, &metadata});
    std::string bytes = tessary::testing::readFile(whole);
    std::uint64_t offset = 0, size = 0;
    {
        const TIFFFile tiff = openTIFF(whole, "r");
        ASSERT_TRUE(tiff);
        // Strip 1 is the one damaged below, with intact strips before and after it, so the error
        // has to name the right one.
        ASSERT_GT(TIFFNumberOfStrips(tiff.get()), 3u);
        // Where the compressed bytes of strip 1 lie in the file. Strips count from 0, here as in
        // the error text.
        offset = TIFFGetStrileOffset(tiff.get(), 1);
        size = TIFFGetStrileByteCount(tiff.get(), 1);
        // If the directory came last, cutting the file would lose it, and the test would meet a
        // different error from the one it is about.
        ASSERT_LT(offset, bytes.size() / 2) << "the directory is not first";
    }
    struct Case {
        std::string name, bytes, reason;
    };
    // Each copy gets one kind of damage, so the cases stay independent.
    std::string badHeader = bytes, badChecksum = bytes;
    // A zlib stream names its method in the first byte, and 8, deflate, is the one accepted. Zeros
    // name method 0, so decompression fails at once.
    badHeader[offset] = '\0';
    badHeader[offset + 1] = '\0';
    // The last byte belongs to the checksum that ends the stream. XOR with a nonzero value is
    // certain to change it, and the pixels still inflate in full, so nothing but the checksum can
    // reveal this damage.
    badChecksum[offset + size - 1] = static_cast<char>(badChecksum[offset + size - 1] ^ 0x5A);
    const std::vector<Case> cases = {
        {"cut.tif", bytes.substr(0, bytes.size() * 2 / 3), "extends past the end of the file"},
        {"bad-deflate-header.tif", badHeader, "strip 1 cannot be decompressed"},
        {"bad-deflate-checksum.tif", badChecksum, "strip 1 cannot be decompressed"},
    };
    for (const Case& c : cases) {
        const fs::path file = folder / c.name;
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the file is read.
        std::ofstream(file, std::ios::binary).write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
        try {
            (void)image_files::read(file);
            ADD_FAILURE() << c.name << " decoded";
        } catch (const ImagePipelineError& error) {
            const std::string text = error.what();
            // The message must name the file, say what kind of failure it is and give the reason
            // for this case.
            EXPECT_NE(text.find(file.string()), std::string::npos) << text;
            EXPECT_NE(text.find("Corrupt or truncated TIFF data"), std::string::npos) << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        }
    }
}

// A few hundred bytes stating a picture of 490 megapixels in a layout read
// through libtiff's RGBA reader: refused at the first missing strip, without
// the memory of the whole raster ever being touched.
TEST(TIFFDamageTest, ASmallFileStatingAHugePictureFailsWithoutTouchingItsMemory) {
    TemporaryDirectory folder;
    static constexpr char bytes[] =
        "\x49\x49\x2a\x00\x48\x00\x00\x00\x78\x9c\x4d\xc6\x11\x02\x80\x30\x00\x00\xc0\x79"
        "\x3e\x0f\xb2\x3c\x9f\xe7\x75\x79\x3e\x9f\xe7\x79\x9e\xcf\xf3\xfd\x28\xec\x8e\x2e"
        "\x2c\xbf\x89\x47\x3e\xf3\x95\x6f\x3c\xf1\x9d\x67\x5c\xf8\xc1\x2b\x6f\xfc\xe4\x17"
        "\xbf\xf9\xc3\x3b\x7f\xf9\xe0\x1f\x97\x57\x27\xf7\x06\x00\x00\x01\x03\x00\x01\x00"
        "\x00\x00\x0c\x66\x00\x00\x01\x01\x03\x00\x01\x00\x00\x00\x49\x49\x2a\x00\x48\x00"
        "\x00\x00\x78\x9c\x4d\x35\x02\x80\x00\x00\x03\x03\x00\x00\x01\x00\x01\x00\x08\x00"
        "\x00\x00\x06\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x11\x01\x04\x00\x01\x00"
        "\x00\x00\xfe\xff\x59\x59\x59\x59\x59\x59\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6"
        "\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\xff\xff\xa6\xa6\xa6\xa6\xa6\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00";
    const fs::path file = folder / "huge.tif";
    // The length is given explicitly because the data contains zero bytes; the 1 taken off is the
    // terminator that the string literal adds.
    std::ofstream(file, std::ios::binary).write(bytes, sizeof bytes - 1);
    // The peak is reset before the baseline is taken. Otherwise an earlier, higher peak could hide
    // what this read uses.
    tessary::testing::resetPeakMemory();
    const double before = tessary::testing::peakResidentMB();
    EXPECT_THROW((void)image_files::read(file), ImagePipelineError);
    // At 4 bytes a pixel, 490 megapixels would take 1960 MB, so the limit is missed clearly if the
    // raster is ever filled.
    EXPECT_LT(tessary::testing::peakResidentMB() - before, 512.0) << "MB of peak memory grew";
}

// 64 deflated bytes stating one strip of 12 pixels by 5633 samples per
// row: 4.4 GB of rows, more than one inflate call can fill, go to libtiff,
// which decodes a row at a time; 276 MB, still more than 64 bytes can
// inflate to, are refused before any of it is taken.
TEST(TIFFDamageTest, ADeflatedStripStatingFarMoreRowsThanItCanHoldFailsWithoutTakingTheirMemory) {
    TemporaryDirectory folder;
    static constexpr char bytes[] =
        "\x49\x49\x2a\x00\x48\x00\x00\x00\x78\x9c\x4d\xc6\x11\x02\x80\x30\x00\x00\xc0\x79"
        "\x3e\x0f\xb2\x3c\x9f\xe7\xf3\x79\x3e\x9f\xe7\x79\x9e\xcf\xf3\xfd\x28\xec\x8e\x2e"
        "\x2c\xbf\x89\x47\x3e\xf3\x95\x6f\x3c\xf1\x9d\x67\x5e\xf8\xc1\x2b\x6f\xfc\xe4\x17"
        "\xbf\xf9\xc3\x3b\x7f\xf9\xe0\x1f\x97\x57\x27\xf7\x0d\x00\x00\x01\x03\x00\x01\x00"
        "\x00\x00\x0c\x00\x00\x00\x01\x01\x03\x00\x01\x00\x00\x00\x13\xff\xf7\x00\x02\x01"
        "\x03\x00\x01\x00\x00\x00\x08\x00\x00\x00\x03\x01\x03\x00\x01\x00\x00\x00\x08\x00"
        "\x00\x63\x00\x00\x00\x00\x00\x00\x00\x00\x2a\x00\x00\x00\x11\x01\x04\x00\x01\x00"
        "\x00\x00\x08\x00\x00\x00\x12\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x15\x01"
        "\x03\x00\x01\x00\x00\x00\x01\x16\x03\x00\x00\x00\x00\x01\x01\x00\x00\x00\x55\x55"
        "\x00\x00\x17\x01\x04\x00\x01\x00\x00\x00\x40\x00\x00\x00\x1c\x01\x03\x00\x01\x00"
        "\x00\x00\x01\x00\x00\x00\x3d\x01\x03\x00\x01\x00\x00\x00\x02\x00\x00\x00\x53\x01"
        "\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00";
    struct Case {
        const char* name;
        // The two bytes of the stated height, low byte first: 0x13 and 0xFF state 65299 rows, 0xFF
        // and 0x0F state 4095. At 12 × 5633 = 67596 bytes a row that makes 4.4 GB and 276 MB.
        char heightLow, heightHigh;
    };
    const std::string whole(bytes, sizeof bytes - 1);
    // Position of the height value in the bytes above; it must move with them if they are ever
    // edited.
    const std::size_t height = 94;
    // A directory entry is a 2-byte tag, a 2-byte type, a 4-byte count and then the value, so the
    // entry starts 8 bytes before its value. Without this check a shifted table would have some
    // other field patched unnoticed.
    ASSERT_EQ(whole.substr(height - 8, 4), std::string("\x01\x01\x03\x00", 4)) << "the height entry moved";
    for (const Case c : {Case{"four-gigabyte-strip.tif", '\x13', '\xff'}, Case{"quarter-gigabyte-strip.tif", '\xff', '\x0f'}}) {
        std::string patched = whole;
        patched[height] = c.heightLow;
        patched[height + 1] = c.heightHigh;
        const fs::path file = folder / c.name;
        std::ofstream(file, std::ios::binary).write(patched.data(), static_cast<std::streamsize>(patched.size()));
        // Reset for each case, so the second is not measured against the peak of the first.
        tessary::testing::resetPeakMemory();
        const double before = tessary::testing::peakResidentMB();
        // Both heights must fail, though by different routes. Deflate expands at most about 1032
        // times, so 64 bytes can hold some 66 KB, far below either claim.
        EXPECT_THROW((void)image_files::read(file), ImagePipelineError) << c.name;
        // Well below the smaller claim of 276 MB, so taking the memory of either strip and
        // touching it would show.
        EXPECT_LT(tessary::testing::peakResidentMB() - before, 64.0) << c.name << ": MB of peak memory grew";
    }
}

// 234 bytes stating a 12 x 20 picture in tiles of 36354 rows by 16385
// samples: each tile alone would take gigabytes, before any is read.
TEST(TIFFDamageTest, TilesFarLargerThanTheirPictureAreRefusedBeforeTheirMemoryIsTaken) {
    TemporaryDirectory folder;
    static constexpr char bytes[] =
        "\x49\x49\x2a\x00\x48\x00\x00\x00\x78\x9c\x4d\xc6\x11\x02\x80\x30\x00\x00\xc0\x79"
        "\x3e\x0f\xb2\x3c\x9f\xe7\xf3\x79\x3e\x9f\xe7\x79\x9e\xcf\xf3\xfd\x28\xec\x8e\x2e"
        "\x2c\xbf\x89\x47\x3e\xf3\x95\x6f\x3c\xf1\x9d\x67\x5e\xf8\xc1\x2b\x6f\xfc\xe4\x17"
        "\xbf\xf9\xc3\x3b\x7f\xf9\xe0\x1f\x97\x57\x27\xf7\x0d\x00\x00\x01\x03\x00\x01\x00"
        "\x00\x00\x0c\x00\x00\x00\x01\x01\x03\x00\x01\x00\x00\x00\x14\x00\x00\x00\x02\x01"
        "\x03\x00\x01\x00\x00\x00\x08\x00\x00\x00\x03\x01\x03\x00\x01\x00\x00\x00\x08\x00"
        "\x00\x00\x06\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x11\x01\x04\x00\x01\x00"
        "\xfe\xff\x08\x00\x00\x00\x12\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x15\x01"
        "\x03\x00\x01\x00\x00\x00\x01\x40\x00\x00\x16\x01\x03\x00\x01\x00\x00\x00\x55\x55"
        "\x00\x00\x17\x01\x04\x00\x01\x00\x00\x00\x40\x00\x00\x00\x1c\x01\x03\x00\x01\x00"
        "\x00\x00\x01\x00\x00\x00\x43\x01\x03\x00\x01\x00\x00\x00\x02\x8e\x2e\x2c\xbf\x89"
        "\x47\x3e\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00";
    const fs::path file = folder / "giant-tiles.tif";
    std::ofstream(file, std::ios::binary).write(bytes, sizeof bytes - 1);
    // Reset and baseline come directly before the read, so that the growth measured belongs to it.
    tessary::testing::resetPeakMemory();
    const double before = tessary::testing::peakResidentMB();
    try {
        (void)image_files::read(file);
        ADD_FAILURE() << "a picture with gigabyte tiles was read";
    } catch (const ImagePipelineError& error) {
        // The reason has to mention the tiles; a general error about damaged data would not show
        // that their size was what stopped the read.
        EXPECT_NE(std::string(error.what()).find("tiles"), std::string::npos) << error.what();
    }
    EXPECT_LT(tessary::testing::peakResidentMB() - before, 64.0) << "MB of peak memory grew";
}

// Sets up one uncompressed strip of interleaved samples; a palette gets a
// grey ramp of 2^bits entries, CMYK its ink set.
void setUncompressedLayout(TIFF* t, std::uint32_t width, std::uint32_t height, std::uint16_t photometric, std::uint16_t channels,
                           std::uint16_t bits) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // One strip holds the whole picture, so its offset is where all pixel data begins.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    if (photometric == PHOTOMETRIC_PALETTE) {
        // libtiff takes the length of the colour map from the bits per sample, which is why the
        // depth is set before the map. The map must hold that many entries, or libtiff would read
        // past its end.
        const std::size_t entries = std::size_t{1} << std::min<std::uint16_t>(bits, 16);
        std::vector<std::uint16_t> map(entries);
        // Spreads the entries evenly over 0 to 65535: with 8 bits entry i becomes 257 × i, and
        // with 16 bits it is i itself. Using the same map for red, green and blue makes the ramp
        // grey.
        for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<std::uint16_t>(i * 65535 / (entries - 1));
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    if (photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
}

// Writes every row through libtiff's scanline writer; `byte(i, y)` gives
// byte i of row y.
template <class ByteAt>
void writeRows(TIFF* t, std::uint32_t width, std::uint32_t height, std::uint16_t channels, std::uint16_t bits, ByteAt byte) {
    // Counts bits and rounds up to whole bytes, because samples may be packed: 96 bilevel pixels
    // take 12 bytes, and 40 pixels of 12-bit RGB take 180.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * channels * bits + 7) / 8;
    std::vector<std::uint8_t> row(rowBytes);
    for (std::uint32_t y = 0; y < height; ++y) {
        // The callback fills bytes, not samples, so a 16-bit sample is made by two calls and a
        // byte of bilevel data covers eight pixels.
        for (std::size_t i = 0; i < rowBytes; ++i) row[i] = byte(i, y);
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
    }
}

// Writes an uncompressed file through libtiff: the layout, whatever further
// tags `moreTags(t)` sets, then every row from `byte(i, y)`.
template <class MoreTags, class ByteAt>
void writeUncompressed(const fs::path& file, std::uint32_t width, std::uint32_t height, std::uint16_t photometric,
                       std::uint16_t channels, std::uint16_t bits, MoreTags moreTags, ByteAt byte) {
    const TIFFFile tiff = openTIFF(file, "w");
    // A fatal assertion returns from this helper alone, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_TRUE(tiff);
    setUncompressedLayout(tiff.get(), width, height, photometric, channels, bits);
    // Runs after the common layout, so it can add to it or override it, and before the first row,
    // when the tags must be settled.
    moreTags(tiff.get());
    writeRows(tiff.get(), width, height, channels, bits, byte);
}

// Layouts read through libtiff's RGBA reader: cut short, they fail rather
// than come out streaked.
struct RGBALayout {
    std::string name;
    std::uint16_t photometric;
    std::uint16_t channels;
    std::uint16_t bits;
};

void PrintTo(const RGBALayout& l, std::ostream* out) {
    *out << l.name;
}

class TIFFTruncation : public ::testing::TestWithParam<RGBALayout> {};

TEST_P(TIFFTruncation, AFileCutToHalfFails) {
    const RGBALayout& l = GetParam();
    TemporaryDirectory folder;
    constexpr std::uint32_t width = 96, height = 64;
    const fs::path written = folder / "libtiff.tif";
    ASSERT_NO_FATAL_FAILURE(writeUncompressed(
        written, width, height, l.photometric, l.channels, l.bits,
        [&](TIFF* t) {
            // Without subsampling each pixel has its own three samples, which matches the row
            // length that writeRows computes from the channels.
            if (l.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
        },
        [](std::size_t i, std::uint32_t y) {
            // Byte i takes the place of the column, whatever the layout packs into it. Values run
            // from 13 to 242, so the rounding never leaves a byte.
            return static_cast<std::uint8_t>(std::lround(255 * sampleValue(static_cast<int>(i), static_cast<int>(y), 0)));
        }));
    // The metadata library writes the directory first, so the cut loses
    // pixel data, not the directory.
    ImageMetadata metadata;
    metadata.tiff.emplace();
    metadata.tiff->set("Artist", MetadataValue::ascii("Ada Lens"));
    replaceImageMetadata(written, metadata);
    // Shows that the layout is readable before it is cut, so the failure below can be put down to
    // the missing data.
    ASSERT_NO_THROW((void)image_files::read(written)) << "the whole file decodes";
    std::string bytes = tessary::testing::readFile(written);
    {
        const TIFFFile tiff = openTIFF(written, "r");
        ASSERT_TRUE(tiff);
        // The offset of strip 0 must lie in the half that is kept, so the cut falls inside the
        // pixel data. The bilevel picture has just 12 × 64 = 768 bytes of it, so a larger
        // directory could break this first.
        ASSERT_LT(TIFFGetStrileOffset(tiff.get(), 0), bytes.size() / 2) << "the directory is not first";
    }
    const fs::path cut = folder / "cut.tif";
    std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
    try {
        (void)image_files::read(cut);
        ADD_FAILURE() << "a cut file decoded";
    } catch (const ImagePipelineError& error) {
        // The error has to be the one for damaged data, not one about an unsupported layout.
        EXPECT_NE(std::string(error.what()).find("Corrupt or truncated TIFF data"), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, TIFFTruncation,
                         ::testing::Values(RGBALayout{"Palette", PHOTOMETRIC_PALETTE, 1, 8},
                                           RGBALayout{"CMYK", PHOTOMETRIC_SEPARATED, 4, 8},
                                           RGBALayout{"Bilevel", PHOTOMETRIC_MINISBLACK, 1, 1},
                                           RGBALayout{"YCbCr", PHOTOMETRIC_YCBCR, 3, 8}),
                         tessary::testing::CaseName());

// Layouts photo tools write that cannot be read faithfully are refused by
// name; the shallow ones the RGBA reader takes decode.
struct ShallowOrDeepLayout {
    std::string name;
    std::uint16_t photometric;
    std::uint16_t channels;
    std::uint16_t bits;
    std::uint16_t format;
    std::string refusal; // empty: decodes
};

void PrintTo(const ShallowOrDeepLayout& l, std::ostream* out) {
    *out << l.name;
}

class TIFFUnusualLayouts : public ::testing::TestWithParam<ShallowOrDeepLayout> {};

TEST_P(TIFFUnusualLayouts, DecodeOrAreRefusedByName) {
    const ShallowOrDeepLayout& l = GetParam();
    TemporaryDirectory folder;
    constexpr std::uint32_t width = 40, height = 24;
    const fs::path file = folder / "layout.tif";
    // The sample format is set through the extra tags, since the common layout leaves it out. It
    // is what separates the signed 16-bit case from ordinary 16-bit grey.
    ASSERT_NO_FATAL_FAILURE(writeUncompressed(
        file, width, height, l.photometric, l.channels, l.bits, [&](TIFF* t) { TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, l.format); },
        [](std::size_t i, std::uint32_t y) { return static_cast<std::uint8_t>(i * 37 + y * 11); }));
    // For a layout that decodes the size alone is checked, not the pixel values, and the test ends
    // here.
    if (l.refusal.empty()) {
        const auto decoded = image_files::read(file);
        EXPECT_EQ(decoded.image.width(), static_cast<int>(width));
        EXPECT_EQ(decoded.image.height(), static_cast<int>(height));
        return;
    }
    try {
        (void)image_files::read(file);
        ADD_FAILURE() << "decoded";
    } catch (const ImagePipelineError& error) {
        // The description must follow the prefix directly, so a message that names another depth
        // or kind of picture fails.
        EXPECT_NE(std::string(error.what()).find("Unsupported TIFF layout: " + l.refusal), std::string::npos) << error.what();
    }
}

// Grey of 2 and 4 bits is accepted. Among the refused entries the depth matters together with the
// kind of picture: 16 bits is refused for CMYK, palettes and signed grey, although the tests above
// read unsigned 16-bit grey and RGB.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TIFFUnusualLayouts,
    ::testing::Values(ShallowOrDeepLayout{"Grey2Bit", PHOTOMETRIC_MINISBLACK, 1, 2, SAMPLEFORMAT_UINT, ""},
                      ShallowOrDeepLayout{"Grey4Bit", PHOTOMETRIC_MINISBLACK, 1, 4, SAMPLEFORMAT_UINT, ""},
                      ShallowOrDeepLayout{"CMYK16Bit", PHOTOMETRIC_SEPARATED, 4, 16, SAMPLEFORMAT_UINT, "16-bit CMYK"},
                      ShallowOrDeepLayout{"Palette16Bit", PHOTOMETRIC_PALETTE, 1, 16, SAMPLEFORMAT_UINT, "16-bit palette"},
                      ShallowOrDeepLayout{"RGB12Bit", PHOTOMETRIC_RGB, 3, 12, SAMPLEFORMAT_UINT, "12-bit RGB"},
                      ShallowOrDeepLayout{"Grey14Bit", PHOTOMETRIC_MINISBLACK, 1, 14, SAMPLEFORMAT_UINT, "14-bit grey"},
                      ShallowOrDeepLayout{"RGB32BitInteger", PHOTOMETRIC_RGB, 3, 32, SAMPLEFORMAT_UINT, "32-bit RGB"},
                      ShallowOrDeepLayout{"GreySigned16Bit", PHOTOMETRIC_MINISBLACK, 1, 16, SAMPLEFORMAT_INT, "16-bit signed integer grey"}),
    tessary::testing::CaseName());
