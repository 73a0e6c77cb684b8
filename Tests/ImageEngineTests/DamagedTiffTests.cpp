// Damaged TIFFs of the kinds fax software, scanners and old cameras leave:
// libtiff decodes many of them to a whole-looking picture (a white page, a
// flat grey one, a streaked one) and only says so in its messages. Each must
// be refused, the same damage in a whole file of each kind must not be, and
// a colour profile that cannot be read must not leave the picture as sRGB.
// Fixtures are written with libtiff and libjpeg-turbo directly, so the
// decoder under test is not its own witness.

#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ImageEngine/Core/Codecs/Codecs.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

using TIFFFile = std::unique_ptr<TIFF, void (*)(TIFF*)>;

TIFFFile openTIFF(const fs::path& file, const char* mode) {
    return TIFFFile(TIFFOpen(file.c_str(), mode), TIFFClose);
}

void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Deterministic noise in -1 … 1.
double noise(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ c * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return static_cast<double>(h & 0xFFFF) / 32767.5 - 1.0;
}

// A small outdoor scene: sky graded to the horizon, a darker textured
// ground, a building's edges, and sensor noise of a few levels.
Image photo(int width, int height) {
    Image image(width, height, 3);
    for (int y = 0; y < height; ++y) {
        auto row = image.row<std::uint8_t>(y);
        for (int x = 0; x < width; ++x) {
            const double horizon = height * 0.55;
            double rgb[3];
            if (y < horizon) {
                const double t = y / horizon;
                rgb[0] = 90 + 80 * t, rgb[1] = 140 + 60 * t, rgb[2] = 220 - 10 * t;
            } else {
                const double grass = 0.5 + 0.5 * std::sin(x * 0.21 + y * 0.13) * std::cos(x * 0.07 - y * 0.3);
                rgb[0] = 60 + 40 * grass, rgb[1] = 100 + 50 * grass, rgb[2] = 40 + 20 * grass;
            }
            if (x > width / 3 && x < width / 2 && y > height / 5) rgb[0] = 180, rgb[1] = 150, rgb[2] = 120; // a wall
            for (int c = 0; c < 3; ++c) {
                const double v = rgb[c] + 3.0 * noise(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(c));
                row[static_cast<std::size_t>(x * 3 + c)] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            }
        }
    }
    return image;
}

// A fax page of typed text: lines of 15-pixel glyphs made of stems and bars
// in 14-pixel cells, black on white, at the standard fax width.
constexpr std::uint32_t faxWidth = 1728, faxHeight = 480;

bool inked(std::uint32_t x, std::uint32_t y) {
    const std::uint32_t line = y / 28, inLine = y % 28;
    if (inLine < 6 || inLine >= 21 || x < 96 || x >= faxWidth - 96) return false;
    const std::uint32_t cell = x / 14, inCell = x % 14, row = inLine - 6;
    std::uint32_t glyph = (cell * 2654435761u) ^ (line * 40503u);
    glyph ^= glyph >> 13;
    if ((glyph & 15) == 0) return false; // a space between words
    if (inCell >= 10) return false;
    const bool stem = (inCell < 2 && (glyph & 32)) || (inCell >= 8 && (glyph & 64));
    const bool bar = (row < 2 && (glyph & 128)) || (row >= 7 && row < 9 && (glyph & 256)) || (row >= 13 && (glyph & 512));
    return stem || bar;
}

double inkedShare() {
    std::uint64_t count = 0;
    for (std::uint32_t y = 0; y < faxHeight; ++y)
        for (std::uint32_t x = 0; x < faxWidth; ++x) count += inked(x, y) ? 1 : 0;
    return static_cast<double>(count) / (double{faxWidth} * faxHeight);
}

// The page coded with CCITT Group 4 in one strip, as fax software stores
// it; only the first `keep` of its coded bytes are written, with a byte
// count that says so (a transmission that broke off).
std::string faxPage(const fs::path& folder, double keep) {
    const fs::path coded = folder / "coded.tif";
    {
        const TIFFFile tiff = openTIFF(coded, "w");
        TIFF* t = tiff.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, faxWidth);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, faxHeight);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, faxHeight);
        std::vector<std::uint8_t> row(faxWidth / 8);
        for (std::uint32_t y = 0; y < faxHeight; ++y) {
            std::fill(row.begin(), row.end(), 0);
            for (std::uint32_t x = 0; x < faxWidth; ++x)
                if (inked(x, y)) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            EXPECT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
        }
    }
    std::vector<std::uint8_t> strip;
    {
        const TIFFFile tiff = openTIFF(coded, "r");
        strip.resize(static_cast<std::size_t>(TIFFGetStrileByteCount(tiff.get(), 0)));
        EXPECT_EQ(TIFFReadRawStrip(tiff.get(), 0, strip.data(), static_cast<tmsize_t>(strip.size())), static_cast<tmsize_t>(strip.size()));
    }
    const fs::path page = folder / "page.tif";
    {
        const TIFFFile tiff = openTIFF(page, "w");
        TIFF* t = tiff.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, faxWidth);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, faxHeight);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, faxHeight);
        const auto kept = static_cast<tmsize_t>(std::lround(static_cast<double>(strip.size()) * keep));
        EXPECT_EQ(TIFFWriteRawStrip(t, 0, strip.data(), kept), kept);
    }
    return tessary::testing::readFile(page);
}

// Where strip `index` of a TIFF held in `bytes` lies.
std::pair<std::uint64_t, std::uint64_t> stripOf(const fs::path& folder, const std::string& bytes, std::uint32_t index) {
    const fs::path file = folder / "look.tif";
    writeBytes(file, bytes);
    const TIFFFile tiff = openTIFF(file, "r");
    return {TIFFGetStrileOffset(tiff.get(), index), TIFFGetStrileByteCount(tiff.get(), index)};
}

// `count` bytes from the middle of strip `index` inverted, as a bad
// transfer or a failing card leaves them.
std::string flipped(const fs::path& folder, std::string bytes, std::uint32_t index, std::size_t count) {
    const auto [offset, size] = stripOf(folder, bytes, index);
    for (std::size_t i = 0; i < count; ++i) {
        char& b = bytes[static_cast<std::size_t>(offset + size / 2 + i)];
        b = static_cast<char>(~b);
    }
    return bytes;
}

// A photo stored as new-style JPEG in YCbCr strips of 16 rows, as scanners
// and libtiff write it.
std::string jpegTIFF(const fs::path& folder) {
    const Image picture = photo(320, 96);
    const fs::path file = folder / "jpeg.tif";
    {
        const TIFFFile tiff = openTIFF(file, "w");
        TIFF* t = tiff.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 320u);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 96u);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16u);
        for (int y = 0; y < 96; ++y) {
            std::vector<std::uint8_t> row(picture.row<std::uint8_t>(y).begin(), picture.row<std::uint8_t>(y).end());
            EXPECT_EQ(TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0), 1);
        }
    }
    return tessary::testing::readFile(file);
}

void put16(std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

constexpr int oldStyleWidth = 320, oldStyleHeight = 240;

// An old-style JPEG TIFF as early digital cameras and document scanners
// wrote it (libtiff reads the layout but cannot write it): one strip that
// is a whole JPEG interchange stream, pointed at by the JPEGInterchangeFormat
// tags as well, after a directory at the start of the file.
std::string oldStyleJPEG() {
    const std::vector<std::byte> jpeg = codecs::encodeJPEG(photo(oldStyleWidth, oldStyleHeight), 90);
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    constexpr std::uint16_t shortType = 3, longType = 4;
    constexpr std::uint32_t entries = 14;
    constexpr std::uint32_t directoryEnd = 8 + 2 + entries * 12 + 4;
    constexpr std::uint32_t bitsAt = directoryEnd, jpegAt = bitsAt + 6;
    const auto size = static_cast<std::uint32_t>(jpeg.size());
    const Entry table[entries] = {
        {256, longType, 1, oldStyleWidth},
        {257, longType, 1, oldStyleHeight},
        {258, shortType, 3, bitsAt},
        {259, shortType, 1, COMPRESSION_OJPEG},
        {262, shortType, 1, PHOTOMETRIC_YCBCR},
        {273, longType, 1, jpegAt}, // the strip: the whole stream
        {277, shortType, 1, 3},
        {278, longType, 1, oldStyleHeight},
        {279, longType, 1, size},
        {284, shortType, 1, PLANARCONFIG_CONTIG},
        {512, shortType, 1, 1},     // JPEGProc: baseline
        {513, longType, 1, jpegAt}, // JPEGInterchangeFormat
        {514, longType, 1, size},
        {530, shortType, 2, 2 | 2 << 16}, // YCbCr subsampling 2 x 2, as the encoder's 4:2:0
    };
    std::string bytes("II*\0", 4);
    put32(bytes, 8);
    put16(bytes, entries);
    for (const Entry& e : table) {
        put16(bytes, e.tag);
        put16(bytes, e.type);
        put32(bytes, e.count);
        if (e.type == shortType && e.count == 1) {
            put16(bytes, e.value);
            put16(bytes, 0);
        } else {
            put32(bytes, e.value);
        }
    }
    put32(bytes, 0);
    for (int i = 0; i < 3; ++i) put16(bytes, 8);
    bytes.append(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    return bytes;
}

// A small Adobe RGB photo as libtiff writes it: strips, then the
// directory, then the values that do not fit in it (the profile last).
std::string adobeRGBTIFF(const fs::path& folder) {
    const Image picture = photo(48, 32);
    const fs::path file = folder / "adobe.tif";
    {
        const TIFFFile tiff = openTIFF(file, "w");
        TIFF* t = tiff.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 48u);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 32u);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 32u);
        const std::vector<std::uint8_t>& profile = codecs::adobeRGBProfile();
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()), profile.data());
        for (int y = 0; y < 32; ++y) {
            std::vector<std::uint8_t> row(picture.row<std::uint8_t>(y).begin(), picture.row<std::uint8_t>(y).end());
            EXPECT_EQ(TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0), 1);
        }
    }
    return tessary::testing::readFile(file);
}

struct Kind {
    std::string name;
    std::function<std::string(const fs::path& folder)> whole;
    std::function<std::string(const fs::path& folder, const std::string& whole)> damage;
    std::string reason; // what the refusal says
};

void PrintTo(const Kind& k, std::ostream* out) {
    *out << k.name;
}

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = {
        {"FaxCut", [](const fs::path& folder) { return faxPage(folder, 1.0); },
         [](const fs::path& folder, const std::string&) { return faxPage(folder, 0.45); }, "Corrupt or truncated TIFF data"},
        {"FaxByteFlip", [](const fs::path& folder) { return faxPage(folder, 1.0); },
         [](const fs::path& folder, const std::string& whole) { return flipped(folder, whole, 0, 8); }, "Corrupt or truncated TIFF data"},
        {"OldStyleJPEGCut", [](const fs::path&) { return oldStyleJPEG(); },
         [](const fs::path&, const std::string& whole) { return whole.substr(0, whole.size() / 10); }, "Corrupt or truncated TIFF data"},
        {"JPEGInTIFFBrokenData", jpegTIFF, [](const fs::path& folder, const std::string& whole) { return flipped(folder, whole, 2, 8); },
         "Corrupt or truncated TIFF data"},
        {"ProfilePastTheEnd", adobeRGBTIFF,
         [](const fs::path&, const std::string& whole) { return whole.substr(0, whole.size() * 9 / 10); }, "colour profile"},
    };
    return all;
}

class DamagedTIFF : public ::testing::TestWithParam<Kind> {};

} // namespace

TEST_P(DamagedTIFF, IsRefusedWithItsReason) {
    const Kind& k = GetParam();
    TemporaryDirectory folder;
    const std::string whole = k.whole(folder.path());
    const fs::path file = folder / "damaged.tif";
    writeBytes(file, k.damage(folder.path(), whole));
    try {
        const auto decoded = image_files::read(file);
        ADD_FAILURE() << "delivered a " << decoded.image.width() << " x " << decoded.image.height() << " picture";
    } catch (const ImagePipelineError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find(file.string()), std::string::npos) << text;
        EXPECT_NE(text.find(k.reason), std::string::npos) << text;
    }
}

TEST_P(DamagedTIFF, TheWholeFileOfTheSameKindDecodes) {
    const Kind& k = GetParam();
    TemporaryDirectory folder;
    const fs::path file = folder / "whole.tif";
    writeBytes(file, k.whole(folder.path()));
    EXPECT_NO_THROW((void)image_files::read(file));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedTIFF, ::testing::ValuesIn(kinds()), tessary::testing::CaseName());

// The whole files decode to their pictures, not merely to something: the
// fixtures above are damaged copies of real content.
TEST(WholeTIFFKinds, DecodeToTheirPictures) {
    TemporaryDirectory folder;
    {
        const fs::path file = folder / "fax.tif";
        writeBytes(file, faxPage(folder.path(), 1.0));
        const codecs::Decoded page = codecs::decodeTIFF(file);
        ASSERT_EQ(page.image.width(), static_cast<int>(faxWidth));
        std::uint64_t dark = 0;
        const auto samples = page.image.samples<std::uint8_t>();
        for (std::size_t i = 0; i < samples.size(); i += static_cast<std::size_t>(page.image.channels())) dark += samples[i] < 128 ? 1 : 0;
        EXPECT_NEAR(static_cast<double>(dark) / (double{faxWidth} * faxHeight), inkedShare(), 1e-9);
    }
    {
        const fs::path file = folder / "old-style.tif";
        writeBytes(file, oldStyleJPEG());
        const codecs::Decoded decoded = codecs::decodeTIFF(file);
        const Image source = photo(oldStyleWidth, oldStyleHeight);
        ASSERT_EQ(decoded.image.width(), oldStyleWidth);
        ASSERT_EQ(decoded.image.channels(), 3);
        double error = 0;
        const auto a = decoded.image.samples<std::uint8_t>(), b = source.samples<std::uint8_t>();
        for (std::size_t i = 0; i < a.size(); ++i) error += std::abs(a[i] - b[i]);
        EXPECT_LT(error / static_cast<double>(a.size()), 4.0) << "mean difference in levels";
    }
    {
        const fs::path file = folder / "adobe.tif";
        writeBytes(file, adobeRGBTIFF(folder.path()));
        EXPECT_EQ(codecs::decodeTIFF(file).image.iccProfile, codecs::adobeRGBProfile());
    }
}

// The profile is what the cut loses in that fixture: the pixels and the
// directory lie before the cut.
TEST(WholeTIFFKinds, TheProfileFixtureLosesOnlyItsProfile) {
    TemporaryDirectory folder;
    const std::string whole = adobeRGBTIFF(folder.path());
    const auto [offset, size] = stripOf(folder.path(), whole, 0);
    const std::size_t cut = whole.size() * 9 / 10;
    EXPECT_LT(offset + size, cut);
    const std::string profile(reinterpret_cast<const char*>(codecs::adobeRGBProfile().data()), codecs::adobeRGBProfile().size());
    const std::size_t at = whole.rfind(profile);
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(at, cut);
    EXPECT_GT(at + profile.size(), cut);
}

// libtiff warns about a directory's oddities (a private tag it does not
// know, text without its closing zero, old-style JPEG being old); those say
// nothing about the pixels and refuse nothing.
TEST(TIFFWarningsAboutTags, RefuseNothing) {
    TemporaryDirectory folder;
    const fs::path file = folder / "odd-tags.tif";
    {
        const TIFFFile tiff = openTIFF(file, "w");
        TIFF* t = tiff.get();
        static const TIFFFieldInfo privateTag[] = {{65000, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, const_cast<char*>("ScannerPrivate")}};
        ASSERT_EQ(TIFFMergeFieldInfo(t, privateTag, 1), 0);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16u);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 8u);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8u);
        TIFFSetField(t, TIFFTAG_ARTIST, "Ada Lens at the scanner");
        TIFFSetField(t, 65000, 7u);
        std::vector<std::uint8_t> row(16);
        for (std::uint32_t y = 0; y < 8; ++y) {
            for (std::size_t x = 0; x < row.size(); ++x) row[x] = static_cast<std::uint8_t>(x * 16 + y);
            ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
        }
    }
    std::string bytes = tessary::testing::readFile(file);
    const std::size_t artist = bytes.find(std::string("scanner\0", 8));
    ASSERT_NE(artist, std::string::npos);
    bytes[artist + 7] = '.'; // the text loses its closing zero
    writeBytes(file, bytes);
    const auto decoded = image_files::read(file);
    EXPECT_EQ(decoded.image.width(), 16);
}
