#include <gtest/gtest.h>

#include <spng.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ImageEngine/Core/Codecs/Codecs.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "TestSupport/CaseName.h"

using namespace tessary;

namespace {

enum class Content { gradient, noise, flat };

struct RoundTripCase {
    std::string name;
    int width, height, channels;
    bool deep;
    Content content;
    int threads; // 0: every processor, as shipped
};

// Rows that compress in different ways: smooth with grain (many Huffman
// blocks), pure noise (stored blocks, ending on a byte boundary) and one
// flat colour (a few tiny blocks).
Image fixture(const RoundTripCase& c) {
    Image image = Image::uninitialized(c.width, c.height, c.channels);
    auto s = image.samples<std::uint8_t>();
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < s.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const std::size_t pixel = i / static_cast<std::size_t>(c.channels);
        const std::size_t x = pixel % static_cast<std::size_t>(c.width), y = pixel / static_cast<std::size_t>(c.width);
        switch (c.content) {
        case Content::gradient: s[i] = static_cast<std::uint8_t>((x + 2 * y + i % 3 * 40) / 3 + ((state >> 24) & 7)); break;
        case Content::noise: s[i] = static_cast<std::uint8_t>(state >> 24); break;
        case Content::flat: s[i] = static_cast<std::uint8_t>(90 + i % static_cast<std::size_t>(c.channels)); break;
        }
    }
    return image;
}

struct SpngFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// Decoded by libspng directly (checksums checked), samples as stored:
// 16-bit ones in host order.
std::vector<std::uint8_t> decodeWithSpng(const std::vector<std::byte>& file, spng_ihdr& header) {
    const std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
    EXPECT_EQ(spng_set_png_buffer(ctx.get(), file.data(), file.size()), 0);
    EXPECT_EQ(spng_get_ihdr(ctx.get(), &header), 0);
    std::size_t size = 0;
    EXPECT_EQ(spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size), 0);
    std::vector<std::uint8_t> pixels(size);
    const int result = spng_decode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, 0);
    EXPECT_EQ(result, 0) << spng_strerror(result);
    return pixels;
}

class PngRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// Every band's stream is joined to the next; a decoder that checks the
// stream and its checksum must give back every sample.
TEST_P(PngRoundTripTest, DecodesToTheSamePixels) {
    const RoundTripCase& c = GetParam();
    const Image image = fixture(c);
    const auto file = codecs::encodePNG(image, c.deep, {codecs::chosenPNGCompression().level, -1, c.threads});
    spng_ihdr header{};
    const auto pixels = decodeWithSpng(file, header);
    ASSERT_EQ(header.width, static_cast<std::uint32_t>(c.width));
    ASSERT_EQ(header.height, static_cast<std::uint32_t>(c.height));
    ASSERT_EQ(header.bit_depth, c.deep ? 16 : 8);
    const auto s = image.samples<std::uint8_t>();
    ASSERT_EQ(pixels.size(), s.size() * (c.deep ? 2 : 1));
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned got = c.deep ? static_cast<unsigned>(pixels[2 * i] | pixels[2 * i + 1] << 8) : pixels[i];
        ASSERT_EQ(got, c.deep ? s[i] * 257u : s[i]) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    PngWriter, PngRoundTripTest,
    ::testing::Values(RoundTripCase{"TinyGrey8", 1, 1, 1, false, Content::gradient, 0},
                      RoundTripCase{"TinyRGB16", 3, 2, 3, true, Content::noise, 0},
                      RoundTripCase{"TinyGreyAlpha8", 5, 3, 2, false, Content::gradient, 0},
                      RoundTripCase{"BandsGrey8", 1500, 1000, 1, false, Content::gradient, 0},
                      RoundTripCase{"BandsGreyAlpha16", 700, 500, 2, true, Content::gradient, 0},
                      RoundTripCase{"BandsRGB8", 900, 700, 3, false, Content::gradient, 0},
                      RoundTripCase{"BandsRGB16", 600, 400, 3, true, Content::gradient, 0},
                      RoundTripCase{"BandsRGBA8", 700, 400, 4, false, Content::gradient, 0},
                      RoundTripCase{"BandsRGBA16", 500, 300, 4, true, Content::gradient, 0},
                      RoundTripCase{"BandsNoiseRGBA8", 800, 600, 4, false, Content::noise, 0},
                      RoundTripCase{"BandsNoiseRGB16", 500, 400, 3, true, Content::noise, 0},
                      RoundTripCase{"BandsFlatRGBA8", 900, 600, 4, false, Content::flat, 0},
                      RoundTripCase{"OneStreamRGBA8", 700, 400, 4, false, Content::gradient, 1},
                      RoundTripCase{"ManyBandsFewThreadsRGB8", 1200, 900, 3, false, Content::gradient, 2}),
    tessary::testing::CaseName());

// The image data of a PNG: its IDAT chunks joined.
std::vector<std::uint8_t> imageData(const std::vector<std::byte>& file) {
    std::vector<std::uint8_t> data;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t length = static_cast<std::size_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
        if (std::string(reinterpret_cast<const char*>(bytes + at + 4), 4) == "IDAT") data.insert(data.end(), bytes + at + 8, bytes + at + 8 + length);
        at += length + 12;
    }
    return data;
}

// A texture-like map: broad shapes and grain per channel, as in game maps.
Image textureMap(int side) {
    Image image = Image::uninitialized(side, side, 4);
    auto s = image.samples<std::uint8_t>();
    std::uint32_t state = 99;
    for (std::size_t i = 0; i < s.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const std::size_t pixel = i / 4, x = pixel % static_cast<std::size_t>(side), y = pixel / static_cast<std::size_t>(side);
        s[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>((((x / 48 + y / 80) * 37 + i % 4 * 50) & 0xBF) + ((state >> 24) % 24));
    }
    return image;
}

// Common tools write PNGs with zlib's default level over rows filtered
// alike; the shipped settings must give a file no larger, bands and all.
void expectNoLargerThanZlibsDefaultLevel(const Image& image, const std::string& name) {
    const auto data = imageData(codecs::encodePNG(image, false));
    const std::size_t line = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.channels()) + 1;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(image.height()) * line);
    uLongf rowsSize = static_cast<uLongf>(rows.size());
    ASSERT_EQ(uncompress(rows.data(), &rowsSize, data.data(), static_cast<uLong>(data.size())), Z_OK) << name;
    ASSERT_EQ(rowsSize, rows.size()) << name;
    std::vector<std::uint8_t> plain(compressBound(static_cast<uLong>(rows.size())));
    uLongf plainSize = static_cast<uLongf>(plain.size());
    ASSERT_EQ(compress2(plain.data(), &plainSize, rows.data(), static_cast<uLong>(rows.size()), 6), Z_OK) << name;
    EXPECT_LE(data.size(), plainSize) << name << ": ours " << data.size() << " bytes, zlib's default level " << plainSize;
}

TEST(PngWriterTest, ShippedSettingsAreNoLargerThanZlibsDefaultLevelOnTheSameRows) {
    expectNoLargerThanZlibsDefaultLevel(textureMap(1024), "texture-like map");
    // Real maps where banded zlib lost most against common tools (Debian's
    // extremetuxracer-data, when installed).
    for (const char* file : {"/usr/share/games/etr/env/etr/sunny/rightH.png", "/usr/share/games/etr/env/etr/night/frontH.png"})
        if (std::filesystem::exists(file)) expectNoLargerThanZlibsDefaultLevel(image_files::read(file).image.converted(4, PixelType::uint8), file);
}

// Smooth, repetitive maps (sky boxes) compress to about half unfiltered:
// the file must be no larger than the rows stored unfiltered at zlib's
// default level.
TEST(PngWriterTest, SkyBoxesAreNoLargerThanTheirUnfilteredRowsAtZlibsDefaultLevel) {
    int checked = 0;
    for (const char* file : {"/usr/share/games/etr/env/etr/night/frontH.png", "/usr/share/games/etr/env/etr/sunny/rightH.png"}) {
        if (!std::filesystem::exists(file)) continue;
        const Image image = image_files::read(file).image.converted(4, PixelType::uint8);
        const auto data = imageData(codecs::encodePNG(image, false));
        const std::size_t n = static_cast<std::size_t>(image.width()) * 4;
        std::vector<std::uint8_t> rows;
        for (int y = 0; y < image.height(); ++y) {
            rows.push_back(0);
            const auto row = image.row<std::uint8_t>(y);
            rows.insert(rows.end(), row.begin(), row.begin() + static_cast<std::ptrdiff_t>(n));
        }
        std::vector<std::uint8_t> plain(compressBound(static_cast<uLong>(rows.size())));
        uLongf plainSize = static_cast<uLongf>(plain.size());
        ASSERT_EQ(compress2(plain.data(), &plainSize, rows.data(), static_cast<uLong>(rows.size()), 6), Z_OK) << file;
        EXPECT_LE(data.size(), plainSize) << file << ": ours " << data.size() << " bytes, unfiltered at zlib's default level " << plainSize;
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "extremetuxracer-data is not installed";
}

} // namespace
