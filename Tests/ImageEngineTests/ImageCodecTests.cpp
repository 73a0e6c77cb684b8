/*
 * Tests reading and writing pictures through the pipeline, the file functions and the PNG codec.
 * Inputs are synthetic: a smooth pattern, DNGs built tag by tag with libtiff, and hand-made PNG,
 * TGA and damaged JPEG bytes. They are written to a temporary folder, decoded again and compared
 * with the source, with a known result or with a sound copy. Bad files have to end in an error
 * that names them and must not allocate the memory they claim to need. The last tests hold reduced
 * loading to the sizes and pixels expected of it, including pictures turned by their orientation
 * tag.
 */
#include <gtest/gtest.h>

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Metadata/MetadataIO.h"
#include "Foundation/Support/ThreadPool.h"
#include "ImageEngine/Core/Codecs/Codecs.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "ImageEngine/Photo/RawDevelopment.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/PeakMemory.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

const CoreImagePipeline& pipeline() {
    return CoreImagePipeline::shared();
}

// Smooth colour with some detail, so lossy codecs and DCT scaling have
// something to get wrong.
Image photoLike(int width, int height, int channels = 3) {
    // The values depend on position and channel alone, so the same size always gives the same
    // picture. They lie between 128 - 110 = 18 and 128 + 110 = 238, which leaves both ends of the
    // range unused. A fourth channel gets such a wave too and so makes a varying alpha.
    Image image(width, height, channels);
    for (int y = 0; y < height; ++y) {
        auto row = image.row<std::uint8_t>(y);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                const double v = 128 + 90 * std::sin(x * 0.031 * (c + 1)) * std::cos(y * 0.023) + 20 * std::sin((x + y) * 0.2);
                row[static_cast<std::size_t>(x * channels + c)] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
            }
    }
    return image;
}

std::string bytesOfFile(const fs::path& file) {
    return tessary::testing::readFile(file);
}

// The stream is a temporary and closes at the end of the statement, so the file is complete when
// this returns. An existing file is replaced.
void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// PNG stores its numbers highest byte first. For example 100000 becomes 00 01 86 A0.
std::string bigEndian(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The checksum covers the type and the body but not the length, and the length counts the body
// alone. With both correct, a decoder cannot turn the hand-made file down for a bad checksum
// before it gets to the size the header claims.
std::string pngChunk(const std::string& type, const std::string& body) {
    const std::string typed = type + body;
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
    return bigEndian(static_cast<std::uint32_t>(body.size())) + typed + bigEndian(crc);
}

} // namespace

// A small DNG (written further down with the container tests).
void writeDNG(const fs::path& file, int width, int height, int orientation);

// ---------------------------------------------------------------------------
// Bad input: every case is a decoding error whose text names the file and
// says why, never a half-decoded picture.

TEST(BadImageInputTest, EachGivesAClearErrorNamingTheFile) {
    TemporaryDirectory folder;
    const Image source = photoLike(256, 192);
    struct Case {
        std::string name;
        std::string bytes;
        std::string reason; // a part of the error text
    };
    std::vector<Case> cases;
    // Files cut at half their length, as an interrupted copy leaves them.
    for (const char* name : {"cut.jpg", "cut.png", "cut.tif", "cut.webp", "cut.heic"}) {
        const fs::path whole = folder / (std::string("whole-") + name);
        // WebP is named outright while the others take their format from the extension. The
        // quality of 0.9 goes to all of them, including those without loss.
        image_files::EncodeSettings settings{name == std::string("cut.webp") ? "webp" : image_files::formatForExtension(whole),
                                             SampleDepth::uint8, 0.9, nullptr};
        image_files::encode(source, whole, settings);
        const std::string bytes = bytesOfFile(whole);
        // The reason stays empty here and is filled in by index after the loop. An empty reason
        // would match any error text.
        cases.push_back({name, bytes.substr(0, bytes.size() / 2), ""});
    }
    {
        // The metadata library writes TIFF directories first: this one keeps
        // its directory and loses half its strips.
        ImageMetadata metadata;
        metadata.tiff.emplace();
        metadata.tiff->set("Artist", MetadataValue::ascii("Ada Lens"));
        const fs::path whole = folder / "whole-strips.tif";
        image_files::encode(source, whole, {"tiff", SampleDepth::uint8, std::nullopt, &metadata});
        const std::string bytes = bytesOfFile(whole);
        cases.push_back({"cut-strips.tif", bytes.substr(0, bytes.size() / 2), "Corrupt or truncated TIFF data"});
    }
    // The indices follow the order of names in the loop above, so a format added there has to go
    // at its end, with its own line here and before any other case is pushed.
    cases[0].reason = "Corrupt or truncated JPEG data";
    cases[1].reason = "Corrupt or truncated PNG data";
    cases[2].reason = "TIFF";
    cases[3].reason = "WebP";
    cases[4].reason = "HEIF";
    // A PNG header claiming 100000 × 100000 pixels over a few bytes of data.
    const std::string ihdr = bigEndian(100000) + bigEndian(100000) + std::string("\x08\x02\x00\x00\x00", 5);
    // The header asks for 8-bit RGB, which at that size would be 30 GB. The lengths given to the
    // string constructors matter, as the texts contain zero bytes that would otherwise end them
    // early.
    cases.push_back({"huge.png", std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", std::string(16, '\0')) + pngChunk("IEND", ""),
                     "100000 × 100000"});
    {
        // An 8 KB JPEG whose frame header claims 20000 × 20000 pixels.
        const fs::path small = folder / "small.jpg";
        image_files::encode(source, small, {"jpeg", SampleDepth::uint8, 0.9, nullptr});
        std::string bytes = bytesOfFile(small);
        // Finds the baseline frame header. Behind the two marker bytes come two of length and one
        // of precision, so height and width start at byte 5. 4E 20 is 20000, written once for each
        // side.
        const std::size_t frame = bytes.find("\xFF\xC0");
        ASSERT_NE(frame, std::string::npos);
        bytes.replace(frame + 5, 4, std::string("\x4E\x20\x4E\x20", 4));
        // Cuts the file or pads it with zeros to exactly 8 KB, so the amount of data does not
        // depend on how well the picture was compressed.
        bytes.resize(8192, '\0');
        cases.push_back({"claims-20000.jpg", bytes, "cannot hold a 20000 × 20000 picture"});
    }
    {
        // A camera file cut short: its first 8 KB of a 12 MB frame.
        const fs::path whole = folder / "whole.dng";
        writeDNG(whole, 3000, 2000, 1);
        cases.push_back({"cut.dng", bytesOfFile(whole).substr(0, 8192), "camera RAW"});
    }
    // The last two cases carry a JPEG extension over no data and over plain text, so the errors
    // have to come from looking at the content.
    cases.push_back({"empty.jpg", "", "The file is empty"});
    cases.push_back({"notes.jpg", "this is not a picture, only a few words of text\n", "Not an image"});

    for (const Case& c : cases) {
        const fs::path file = folder / c.name;
        writeBytes(file, c.bytes);
        // The peak is reset for each file and read before decoding. A buffer that is allocated for
        // the claimed size and freed again on the error path still raises the peak, which the
        // current memory use would not show. The 20000 × 20000 picture would need 1.2 GB at three
        // bytes a pixel, far above the 64 MB allowed.
        tessary::testing::resetPeakMemory();
        const double before = tessary::testing::peakResidentMB();
        try {
            (void)pipeline().readImage(file);
            ADD_FAILURE() << c.name << " decoded";
        } catch (const ImagePipelineError& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find(file.string()), std::string::npos) << c.name << ": " << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << c.name << ": " << text;
        }
        EXPECT_LT(tessary::testing::peakResidentMB() - before, 64.0) << c.name << " allocated for its claimed size";
        // Reading throws, while loading answers the same failure with an empty result.
        EXPECT_FALSE(pipeline().loadImage(file)) << c.name;
        EXPECT_EQ(bytesOfFile(file), c.bytes) << c.name << " was changed";
    }
    try {
        (void)pipeline().readImage(folder / "missing.png");
        ADD_FAILURE() << "a missing file decoded";
    } catch (const ImagePipelineError& error) {
        EXPECT_NE(std::string(error.what()).find("missing.png"), std::string::npos) << error.what();
    }
}

// ---------------------------------------------------------------------------
// JPEG tolerance: what a damaged scan is, and what is only untidy.

namespace {

struct JPEGDamage {
    const char* name;
    // The sound file in, the damaged copy out.
    std::string (*damage)(const std::string& jpeg);
    bool decodes;
};

// Puts six bytes ahead of the first quantisation table, between two segments. None of them is FF,
// so they cannot be taken for a marker, and no segment or coded data is altered. The explicit
// length is needed because the first byte is zero.
std::string strayBytesBeforeTables(const std::string& jpeg) {
    std::string bytes = jpeg;
    bytes.insert(bytes.find("\xFF\xDB"), std::string("\x00\x01\x02\x03\x04\x05", 6));
    return bytes;
}

// Drops the two bytes that close a JPEG. The check makes sure it is that marker and not coded data
// that is cut off.
std::string withoutEndMarker(const std::string& jpeg) {
    EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
    return jpeg.substr(0, jpeg.size() - 2);
}

// 64 bytes of noise written over the middle of the coded data, as a bad
// sector or a broken transfer leaves them.
std::string noiseMidScan(const std::string& jpeg) {
    std::string bytes = jpeg;
    // Starts from the scan marker so that tables and headers stay whole; the noise lands halfway
    // between there and the end of the file.
    const std::size_t scan = bytes.find("\xFF\xDA");
    const std::size_t middle = scan + (bytes.size() - scan) / 2;
    // A fixed seed gives the same 64 bytes on every run. The multiplication wraps in 32 bits, and
    // the top byte of the state is used.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < 64; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[middle + i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Unlike the missing end marker, this loses coded data, so part of the picture is not there to
// decode.
std::string cutInHalf(const std::string& jpeg) {
    return jpeg.substr(0, jpeg.size() / 2);
}

} // namespace

class JPEGTolerance : public ::testing::TestWithParam<JPEGDamage> {};

TEST_P(JPEGTolerance, DamagedScansFailAndUntidyFilesDecode) {
    TemporaryDirectory folder;
    const Image source = photoLike(512, 384);
    const fs::path sound = folder / "sound.jpg";
    image_files::encode(source, sound, {"jpeg", SampleDepth::uint8, 0.9, nullptr});
    const std::string bytes = GetParam().damage(bytesOfFile(sound));
    const fs::path file = folder / "damaged.jpg";
    writeBytes(file, bytes);
    if (GetParam().decodes) {
        // The comparison is with the decoded sound file and not with the source, because JPEG has
        // already changed the pixels. The sides are asserted first, since std::equal reads as many
        // samples from the reference as the other picture has.
        const Image decoded = pipeline().readImage(file);
        const Image reference = pipeline().readImage(sound);
        ASSERT_EQ(decoded.width(), reference.width());
        ASSERT_EQ(decoded.height(), reference.height());
        EXPECT_TRUE(std::equal(decoded.data().begin(), decoded.data().end(), reference.data().begin())) << "the same pixels as the sound file";
    } else {
        try {
            (void)pipeline().readImage(file);
            ADD_FAILURE() << "a damaged scan decoded";
        } catch (const ImagePipelineError& error) {
            EXPECT_NE(std::string(error.what()).find(": Corrupt or truncated JPEG data"), std::string::npos) << error.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, JPEGTolerance,
    ::testing::Values(JPEGDamage{"StrayBytesBeforeTheTables", strayBytesBeforeTables, true},
                      JPEGDamage{"EndMarkerMissing", withoutEndMarker, true},
                      JPEGDamage{"NoiseMidScan", noiseMidScan, false},
                      JPEGDamage{"CutInHalf", cutInHalf, false}),
    tessary::testing::CaseName());

// ---------------------------------------------------------------------------
// Containers and depths

TEST(ImageCodecTest, DeepSamplesAndProfilesSurviveEachContainer) {
    TemporaryDirectory folder;
    Image deep(97, 3, 4, PixelType::float32);
    auto samples = deep.samples<float>();
    // The step of 7919 shares no factor with 65536, so no level repeats within this picture. Each
    // value is an exact 16-bit level, and neighbouring samples lie far apart, which makes swapped
    // bytes or channels show up.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>((i * 7919) % 65536) / 65535.0f;
    // Eight arbitrary bytes, too short for a real profile. The test asks that they come back
    // unchanged.
    deep.iccProfile = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* name;
        SampleDepth depth;
        double tolerance; // in sample units of 0 to 1
    };
    // Half of a 16-bit step is the most that correct rounding can miss. Half floats have 11
    // significant bits, so below 1 their rounding error is at most 1/4096 and the allowance of
    // 1/1024 leaves room.
    const Case cases[] = {
        {"deep.png", SampleDepth::uint16, 0.5 / 65535},   {"deep16.tif", SampleDepth::uint16, 0.5 / 65535},
        {"half.tif", SampleDepth::float16, 1.0 / 1024},    {"float.tif", SampleDepth::float32, 1e-7},
    };
    for (const Case& c : cases) {
        const fs::path file = folder / c.name;
        image_files::encode(deep, file, {image_files::formatForExtension(file), c.depth, std::nullopt, nullptr});
        const auto loaded = image_files::read(file);
        ASSERT_EQ(loaded.image.pixelType(), PixelType::float32) << c.name;
        ASSERT_EQ(loaded.image.channels(), 4) << c.name;
        const auto got = loaded.image.samples<float>();
        for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_NEAR(got[i], samples[i], c.tolerance) << c.name << " sample " << i;
        EXPECT_EQ(loaded.image.iccProfile, deep.iccProfile) << c.name;
    }

    // Linear-light EXR round trip: written linear, read back as sRGB encoded.
    const Image colour = photoLike(40, 20, 4).converted(4, PixelType::float32);
    image_files::encode(colour, folder / "light.exr", {"openexr", SampleDepth::float32, std::nullopt, nullptr});
    const auto exr = image_files::read(folder / "light.exr");
    ASSERT_EQ(exr.image.channels(), 4);
    const auto a = colour.samples<float>(), b = exr.image.samples<float>();
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Finds the alpha of the pixel a sample belongs to. Sample 6 is the third of the second
        // pixel, and 6 - 2 + 3 = 7 is that pixel's alpha.
        if (a[i - i % 4 + 3] < 0.05f) continue; // colour under near-zero alpha is not kept
        ASSERT_NEAR(b[i], a[i], 2e-4) << i;
    }

    // Profiles ride along in the lossy containers too.
    Image photo = photoLike(64, 48);
    photo.iccProfile = deep.iccProfile;
    for (const char* name : {"p.webp", "p.heic", "p.jpg"}) {
        const fs::path file = folder / name;
        image_files::encode(photo, file, {file.extension() == ".webp" ? "webp" : image_files::formatForExtension(file), SampleDepth::uint8, 0.9, nullptr});
        EXPECT_EQ(image_files::read(file).image.iccProfile, photo.iccProfile) << name;
    }
}

// The PNG writer compresses bands of rows on several threads into one zlib
// stream; libspng, reading it back, checks every checksum.
TEST(ImageCodecTest, BandedPNGReadsBackExactlyWithEveryFilter) {
    Image image = photoLike(1200, 500, 4); // several bands of 1 MB
    auto s = image.samples<std::uint8_t>();
    // Alpha runs through the values 0 to 250 and does include 0, for instance at sample 251.
    // Colours under such pixels must survive as well, so an encoder that multiplied by alpha or
    // cleared hidden colours would fail the exact comparison.
    for (std::size_t i = 3; i < s.size(); i += 4) s[i] = static_cast<std::uint8_t>(i % 251); // straight alpha, colours kept
    // PNG defines the filter types 0 to 4; -1 is none of them and is passed to the encoder as its
    // own setting.
    for (const int filter : {-1, 0, 1, 2, 3, 4}) {
        for (const bool deep : {false, true}) {
            const codecs::PNGCompression compression{3, filter, 3};
            const auto bytes = codecs::encodePNG(image, deep, compression);
            const auto decoded = codecs::decodePNG(bytes);
            const std::string where = "filter " + std::to_string(filter) + (deep ? " 16-bit" : " 8-bit");
            ASSERT_EQ(decoded.image.width(), 1200) << where;
            ASSERT_EQ(decoded.image.channels(), 4) << where;
            // The 16-bit files are brought back to 8 bits before comparing, so widening the
            // samples on writing and narrowing them again must lose nothing.
            const Image back = decoded.image.converted(4, PixelType::uint8);
            const auto b = back.samples<std::uint8_t>();
            ASSERT_TRUE(std::equal(s.begin(), s.end(), b.begin())) << where;
        }
    }
}

// Bands buy speed, never size: the shipped settings must give files no
// larger than a plain encoder at zlib's default level (what common image
// tools write) for the same pixels.
TEST(ImageCodecTest, ShippedPNGSettingsAreNoLargerThanZlibsDefaultLevel) {
    Image textured = photoLike(1024, 1024, 4);
    auto s = textured.samples<std::uint8_t>();
    std::uint32_t state = 7;
    // Without grain the waves would compress so well that the sizes would say little about
    // photographs. Halving the sample first makes room: at most 119 + 15 = 134, so nothing
    // overflows. Alpha stays smooth, though the generator moves on for it too.
    for (std::size_t i = 0; i < s.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        if (i % 4 != 3) s[i] = static_cast<std::uint8_t>(s[i] / 2 + ((state >> 24) & 15)); // grain
    }
    const codecs::PNGCompression plainDefault{6, -1, 1};
    // The first call leaves the compression out and so uses the defaults the encoder ships with,
    // which are what is being judged.
    const double ours = static_cast<double>(codecs::encodePNG(textured, false).size());
    const double plain = static_cast<double>(codecs::encodePNG(textured, false, plainDefault).size());
    // Half a percent is allowed over the plain encoder's size, as splitting the data into bands
    // costs a few bytes at the joins.
    EXPECT_LE(ours, plain * 1.005) << "ours " << ours << " bytes, a plain encoder's " << plain;
}

// The main image of a DNG: 16-bit samples, interleaved.
void setDNGLayout(TIFF* t, int width, int height, int samplesPerPixel, int photometric) {
    // Like the camera tags, these have to be set before the first row is written, because libtiff
    // fixes the layout at that point. The values pass through variable arguments, so the compiler
    // does not check their types.
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samplesPerPixel);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
}

// The camera tags a raw developer needs: an identity colour matrix and a
// neutral white balance, so the samples come out as written.
void setDNGCamera(TIFF* t) {
    TIFFSetField(t, TIFFTAG_MAKE, "Tessary");
    TIFFSetField(t, TIFFTAG_MODEL, "Test");
    const std::uint8_t version[4] = {1, 4, 0, 0};
    // Tags of a fixed length take just the pointer, while those of variable length, such as the
    // colour matrix, take a count first. Mixing up the two forms compiles and makes libtiff read
    // the wrong arguments.
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Tessary Test");
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, identity);
    const float neutral[3] = {1, 1, 1};
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
}

// A linear DNG as a camera writes one, turned by its orientation tag: red on
// the left of the stored picture, more blue at the bottom.
void writeDNG(const fs::path& file, int width, int height, int orientation) {
    // Closing the file is what writes the TIFF directory, so the DNG is readable once this
    // function has returned. A failed assertion leaves this function but not the test that called
    // it.
    const std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(file.c_str(), "w"), TIFFClose);
    ASSERT_TRUE(tiff);
    TIFF* t = tiff.get();
    setDNGLayout(t, width, height, 3, 34892); // linear raw
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    setDNGCamera(t);
    std::vector<std::uint16_t> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Each quarter of the stored picture gets its own mix of red and blue: left is red,
            // bottom is blue, and bottom left is both. Green is constant. Reading a few corners is
            // therefore enough to tell which way the picture was turned.
            row[static_cast<std::size_t>(x) * 3] = x < width / 2 ? 60000 : 2000;
            row[static_cast<std::size_t>(x) * 3 + 1] = 20000;
            row[static_cast<std::size_t>(x) * 3 + 2] = y < height / 2 ? 2000 : 50000;
        }
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0), 1);
    }
}

// A Bayer (RGGB) DNG, as most cameras write: libraw demosaics it.
void writeBayerDNG(const fs::path& file, int width, int height) {
    const std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(file.c_str(), "w"), TIFFClose);
    ASSERT_TRUE(tiff);
    TIFF* t = tiff.get();
    // One sample per pixel, since a Bayer sensor sees a single colour at each place; the pattern
    // tags below say which.
    setDNGLayout(t, width, height, 1, 32803); // colour filter array
    const std::uint16_t repeat[2] = {2, 2};
    TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    // The four cells row by row, as red, green, green, blue.
    const std::uint8_t pattern[4] = {0, 1, 1, 2};
    TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern);
    setDNGCamera(t);
    std::vector<std::uint16_t> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        // The values run from 4000 to 4000 + 200 × 255 = 55000 and fit 16 bits. They change from
        // pixel to pixel, so demosaicing has differences to work on.
        for (int x = 0; x < width; ++x) row[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(4000 + 200 * ((x * 7 + y * 3) % 256));
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0), 1);
    }
}

// Linux lists one directory entry for each thread of the process here, including threads that a
// library started by itself.
std::size_t processThreadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// libraw demosaics on OpenMP threads of its own; while the process's thread
// budget is taken, developing a RAW photo starts none.
TEST(ImageCodecTest, CameraRAWStartsNoThreadsBeyondTheThreadBudget) {
    TemporaryDirectory folder;
    const fs::path file = folder / "bayer.dng";
    writeBayerDNG(file, 256, 192);
    // Makes sure the shared pool exists before anything is counted. If it first started up during
    // the decoding, its threads would be counted as new ones.
    ThreadPool::shared();
    std::optional<Image> decoded, developed;
    {
        // Takes all of the pool's threads until the end of this block. The comparison with free
        // processors has to come after the block, when they have been given back.
        const ThreadPool::Reservation everything(ThreadPool::shared(), ThreadPool::shared().threads());
        const std::size_t before = processThreadCount();
        std::size_t during = 0;
        // The work runs on a thread of its own and the count is taken there, while that thread is
        // still alive. That is the one extra thread expected. Joining comes before the results are
        // read, so no lock is needed for them.
        std::thread([&] {
            decoded = pipeline().readImage(file);
            developed = RawDevelopment::develop(file, 1.0f, PixelType::uint8);
            during = processThreadCount();
        }).join();
        EXPECT_EQ(during, before + 1); // the developing thread alone
    }
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 256);
    ASSERT_TRUE(developed);
    EXPECT_EQ(developed->height(), 192);

    // With the processors free the same pixels come out.
    const Image free = pipeline().readImage(file);
    // The pixels must not depend on how many threads took part, so this is an exact comparison,
    // unlike those for lossy formats.
    EXPECT_TRUE(std::ranges::equal(free.data(), decoded->data()));
    const std::optional<Image> freeDeveloped = RawDevelopment::develop(file, 1.0f, PixelType::uint8);
    ASSERT_TRUE(freeDeveloped);
    EXPECT_TRUE(std::ranges::equal(freeDeveloped->data(), developed->data()));
}

TEST(ImageCodecTest, CameraRAWIsDevelopedDeepAndTurnedUpright) {
    TemporaryDirectory folder;
    const fs::path file = folder / "frame.dng";
    writeDNG(file, 64, 48, 6);
    // With orientation 6 a stored pixel (x, y) of this frame lands at (47 - y, x). Upright (2, 2)
    // therefore comes from stored (2, 45), which is bottom left, and upright (2, 61) from stored
    // (61, 45), bottom right.
    const Image image = pipeline().readImage(file);
    ASSERT_EQ(image.width(), 48); // a quarter turn clockwise
    ASSERT_EQ(image.height(), 64);
    ASSERT_EQ(image.pixelType(), PixelType::float32);
    // The pixels are already upright, yet the property still gives the file's own tag. Turning the
    // picture by it again would turn it twice.
    EXPECT_EQ(image.properties.orientation, 6);
    const auto at = [&](int x, int y, int c) { return image.row<float>(y)[static_cast<std::size_t>(x * image.channels() + c)]; };
    // The stored bottom left (red, blue) is now the top left.
    EXPECT_GT(at(2, 2, 0), 0.8f);
    EXPECT_GT(at(2, 2, 2), 0.8f);
    EXPECT_LT(at(45, 2, 2), 0.4f);  // stored top left: red, little blue
    EXPECT_LT(at(2, 61, 0), 0.2f);  // stored bottom right: no red
    // Asking for the size alone gives the stored sides, 64 wide, while the decoded picture above
    // is 48 wide.
    EXPECT_EQ(image_files::readPixelSize(file)->width, 64); // as stored
}

// TGA as texture tools write it: rows bottom up or top down, plain or
// run-length coded, colour or grey. The picture: 3 × 2, top row red, green,
// blue; bottom row three greys of 9.
TEST(ImageCodecTest, TGAVariantsReadTopDown) {
    TemporaryDirectory folder;
    const std::vector<std::vector<std::uint8_t>> top = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    const auto header = [](char type, char bits, char descriptor) {
        std::string h(18, '\0');
        // Byte 2 is the picture type, bytes 12 and 14 the low halves of width and height, byte 16
        // the bits per pixel. In byte 17 the bit 0x20 says that the top row comes first; without
        // it the bottom row does.
        h[2] = type, h[12] = 3, h[14] = 2, h[16] = bits, h[17] = descriptor;
        return h;
    };
    // TGA stores blue first, so the colours are turned around here and must come back as red,
    // green, blue.
    const auto bgr = [](const std::vector<std::uint8_t>& p) { return std::string{static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])}; };
    std::string topRow, bottomRow(9, '\x09');
    for (const auto& p : top) topRow += bgr(p);
    const std::string grey9 = bgr({9, 9, 9});
    struct Case {
        const char* name;
        std::string bytes;
        bool grey;
    };
    // In a run-length packet the low seven bits are the count less one, and the high bit marks a
    // run. So 02 announces three pixels written out, and 82 one pixel that is repeated three
    // times.
    const Case cases[] = {
        {"bottom-up.tga", header(2, 24, 0) + bottomRow + topRow, false},
        {"top-down.tga", header(2, 24, 0x20) + topRow + bottomRow, false},
        // A raw packet of three, then a run of three.
        {"rle.tga", header(10, 24, 0x20) + std::string(1, '\x02') + topRow + std::string(1, '\x82') + grey9, false},
        {"grey.tga", header(3, 8, 0x20) + std::string("\x01\x02\x03\x09\x09\x09"), true},
    };
    for (const Case& c : cases) {
        const fs::path file = folder / c.name;
        writeBytes(file, c.bytes);
        const auto decoded = image_files::read(file);
        ASSERT_EQ(decoded.image.width(), 3) << c.name;
        ASSERT_EQ(decoded.image.height(), 2) << c.name;
        const auto s = decoded.image.samples<std::uint8_t>();
        const std::vector<std::uint8_t> got(s.begin(), s.end());
        std::vector<std::uint8_t> expected;
        // The grey file decodes to one sample per pixel, six in all, while the colour files give
        // eighteen.
        if (c.grey) expected = {1, 2, 3, 9, 9, 9};
        else {
            for (const auto& p : top) expected.insert(expected.end(), p.begin(), p.end());
            expected.insert(expected.end(), 9, 9);
        }
        EXPECT_EQ(got, expected) << c.name;
    }
    // The header promises two rows and just one follows. That has to be an error, not a picture
    // with a blank row.
    writeBytes(folder / "short.tga", header(2, 24, 0x20) + topRow);
    EXPECT_THROW(image_files::read(folder / "short.tga"), ImagePipelineError);
}

TEST(ImageCodecTest, HeaderSizesNeedNoDecoding) {
    TemporaryDirectory folder;
    const Image image = photoLike(70, 30);
    for (const char* name : {"s.jpg", "s.png", "s.tif", "s.heic", "s.webp", "s.exr"}) {
        const fs::path file = folder / name;
        const std::string extension = file.extension().string();
        const std::string format = extension == ".webp" ? "webp" : extension == ".exr" ? "openexr" : image_files::formatForExtension(file);
        image_files::encode(image, file, {format, SampleDepth::uint8, 0.9, nullptr});
        const auto size = image_files::readPixelSize(file);
        ASSERT_TRUE(size) << name;
        EXPECT_EQ(size->width, 70) << name;
        EXPECT_EQ(size->height, 30) << name;
    }
    // The name ends in .png but the content is text, and the answer is an empty size without an
    // exception.
    EXPECT_FALSE(image_files::readPixelSize(folder.write("text.png", "no picture")));
}

// ---------------------------------------------------------------------------
// Loading reduced

TEST(ReadImageToFitTest, ReducedDecodingMatchesLoadingThenScaling) {
    TemporaryDirectory folder;
    const Image upright = photoLike(1200, 800);
    struct Case {
        int orientation;
        double fit;
        int width, height;
    };
    // The longer side is brought to the limit and the other follows: 800 × 599 / 1200 is 399.3 and
    // gives 399. A picture smaller than the limit is not enlarged, so 2000 leaves it at 1200 ×
    // 800. With orientation 6 the limit applies to the turned picture.
    const Case cases[] = {{1, 300, 300, 200}, {6, 300, 200, 300}, {1, 599, 599, 399}, {1, 2000, 1200, 800}};
    for (const Case& c : cases) {
        const fs::path file = folder / ("o" + std::to_string(c.orientation) + ".jpg");
        ImageMetadata metadata;
        // The orientation is set in both places that carry it, the general field and the TIFF tag,
        // so that they agree.
        metadata.orientation = c.orientation;
        metadata.tiff.emplace();
        metadata.tiff->set("Orientation", MetadataValue::integer(c.orientation));
        image_files::encode(upright, file, {"jpeg", SampleDepth::uint8, 0.95, &metadata});
        const Image reduced = pipeline().readImage(file, c.fit);
        // The reference decodes the whole picture and scales it afterwards. Both come from the
        // same file, so losses from JPEG itself are in both and the difference is due to the
        // reduced decoding.
        const Image reference = pipeline().scaledToFit(*pipeline().loadImage(file), c.fit);
        ASSERT_EQ(reduced.width(), c.width) << c.fit;
        ASSERT_EQ(reduced.height(), c.height) << c.fit;
        ASSERT_EQ(reference.width(), c.width);
        EXPECT_EQ(reduced.properties.orientation, c.orientation);
        const auto r = reduced.samples<std::uint8_t>(), e = reference.samples<std::uint8_t>();
        double total = 0;
        int worst = 0;
        for (std::size_t i = 0; i < r.size(); ++i) {
            const int d = std::abs(r[i] - e[i]);
            total += d;
            worst = std::max(worst, d);
        }
        // The mean catches a picture that is off as a whole, such as one shifted by a part of a
        // pixel; the largest difference catches single bad spots that the mean would hide.
        EXPECT_LT(total / static_cast<double>(r.size()), 1.0) << "fit " << c.fit;
        EXPECT_LE(worst, 16) << "fit " << c.fit;
    }
}

TEST(ReadImageAtLeastTest, TheSmallestEighthThatKeepsBothSidesIsUsedAndReported) {
    TemporaryDirectory folder;
    struct Case {
        const char* name;
        int width, height;         // as stored
        int orientation;
        PictureSize least;         // upright
        int eighths;               // the scale the decoder must pick
    };
    // The scale is the smallest number of eighths at which both sides reach the least size, with
    // sides rounded up. For 1203 × 797 and {451, 299}, three eighths give 451.1 and 298.9, which
    // round up to 452 × 299 and just suffice.
    const Case cases[] = {
        {"half is one short, so five eighths", 1600, 1200, 1, {801, 1}, 5},
        {"exactly a half", 1600, 1200, 1, {800, 600}, 4},
        {"the height decides", 1600, 1200, 1, {100, 601}, 5},
        {"odd sides round up", 1203, 797, 1, {451, 299}, 3},
        {"an eighth", 1600, 1200, 1, {200, 150}, 1},
        {"nothing smaller keeps it", 1600, 1200, 1, {1500, 1}, 8},
        // Stored 1600 × 1200, upright 1200 × 1600: the least size turns with it.
        {"turned a quarter", 1600, 1200, 6, {300, 999}, 5},
        {"turned the other way", 1600, 1200, 8, {700, 100}, 5},
    };
    int index = 0;
    for (const Case& c : cases) {
        const fs::path file = folder / ("case" + std::to_string(index++) + ".jpg");
        ImageMetadata metadata;
        metadata.orientation = c.orientation;
        metadata.tiff.emplace();
        metadata.tiff->set("Orientation", MetadataValue::integer(c.orientation));
        image_files::encode(photoLike(c.width, c.height), file, {"jpeg", SampleDepth::uint8, 0.9, &metadata});
        std::optional<PictureSize> asked;
        // The callback receives the full upright size before decoding and answers with the least
        // size wanted. Storing what it was given also proves that it was called.
        const auto loaded = pipeline().readImageAtLeast(file, [&](PictureSize full) {
            asked = full;
            return c.least;
        });
        // Orientations 5 to 8 swap the sides, so the full size and the least size are given in the
        // turned sense, while the decoder scales the stored sides.
        const bool turned = c.orientation >= 5;
        const PictureSize full = turned ? PictureSize{c.height, c.width} : PictureSize{c.width, c.height};
        ASSERT_TRUE(asked) << c.name;
        EXPECT_EQ(*asked, full) << c.name;
        EXPECT_EQ(loaded.fullSize, full) << c.name;
        EXPECT_EQ(loaded.scaleEighths, c.eighths) << c.name;
        // Adding 7 before dividing by 8 rounds up: 1203 × 3 = 3609, plus 7 is 3616, and an eighth
        // of that is 452.
        const int storedWidth = (c.width * c.eighths + 7) / 8, storedHeight = (c.height * c.eighths + 7) / 8;
        EXPECT_EQ(loaded.image.width(), turned ? storedHeight : storedWidth) << c.name;
        EXPECT_EQ(loaded.image.height(), turned ? storedWidth : storedHeight) << c.name;
        EXPECT_GE(loaded.image.width(), c.least.width) << c.name;
        EXPECT_GE(loaded.image.height(), c.least.height) << c.name;
        EXPECT_EQ(loaded.image.properties.orientation, c.orientation) << c.name;
        EXPECT_EQ(loaded.image.properties.pixelWidth, c.width) << "the file's own size, not the decoded one: " << c.name;
    }
}

TEST(ReadImageAtLeastTest, FormatsWithoutReducedDecodingLoadWhole) {
    TemporaryDirectory folder;
    const fs::path file = folder / "photo.png";
    image_files::encode(photoLike(160, 120), file, {"png", SampleDepth::uint8, std::nullopt, nullptr});
    // The size asked for is exactly an eighth of the picture, which a JPEG would be reduced to. A
    // PNG comes back whole, and the scale has to say so with 8 eighths, because callers work out
    // coordinates from it.
    const auto loaded = pipeline().readImageAtLeast(file, [](PictureSize) { return PictureSize{20, 15}; });
    EXPECT_EQ(loaded.scaleEighths, 8);
    EXPECT_EQ(loaded.image.width(), 160);
    EXPECT_EQ(loaded.fullSize, (PictureSize{160, 120}));
}
