/*
 * Encodes generated images to PNG in memory, decodes the bytes again and compares them with the
 * source sample by sample. Pixels come from deterministic generators, go through
 * codecs::encodePNG, and return through libspng and, in the colour type cases, also through
 * codecs::decodePNG. decodeWithSpng widens its result to RGBA and rgbaSample reads the source the
 * same way, so one comparison serves every colour type. The size tests instead join the IDAT
 * chunks and measure them against zlib at level 6. No state passes between tests; real maps from
 * disk are used only where they exist.
 */
#include <gtest/gtest.h>

#include <spng.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <span>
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

// One image to encode and decode. Width, height and channels size the fixture, content picks its
// pattern, and deep asks the encoder for 16 bits per sample although the fixture itself holds
// 8-bit samples.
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
    // A constant seed makes the same pixels on every run, so a failing sample index can be
    // reproduced.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A linear congruential step that relies on unsigned wrap-around at 2^32. The cases below
        // read only the top bits, because the low bits of such a generator repeat after short
        // periods.
        state = state * 1664525u + 1013904223u;
        const std::size_t pixel = i / static_cast<std::size_t>(c.channels);
        const std::size_t x = pixel % static_cast<std::size_t>(c.width), y = pixel / static_cast<std::size_t>(c.width);
        switch (c.content) {
        // A slow slope plus 0 to 7 of grain. At x = 30, y = 15 and i % 3 = 1 it is (30 + 30 + 40)
        // / 3 = 33 before the grain. In large images the sum passes 255 and the cast wraps it,
        // which gives sharp steps as well as slopes.
        case Content::gradient: s[i] = static_cast<std::uint8_t>((x + 2 * y + i % 3 * 40) / 3 + ((state >> 24) & 7)); break;
        case Content::noise: s[i] = static_cast<std::uint8_t>(state >> 24); break;
        // Each channel has its own constant, so an RGBA pixel is 90, 91, 92, 93: one colour over
        // the whole image, and a translucent one.
        case Content::flat: s[i] = static_cast<std::uint8_t>(90 + i % static_cast<std::size_t>(c.channels)); break;
        }
    }
    return image;
}

// Lets unique_ptr release the context on return, also after a failed check, since EXPECT carries
// on instead of leaving the function.
struct SpngFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// Decoded by libspng directly (checksums checked), expanded to RGBA
// whatever the colour type: 16-bit samples in host order.
std::vector<std::uint8_t> decodeWithSpng(const std::vector<std::byte>& file, spng_ihdr& header) {
    const std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
    // These checks are EXPECT and not ASSERT because ASSERT returns without a value, which does
    // not compile in a function that returns a vector. The calls depend on their order: the buffer
    // comes before the header, and the header before the choice of format.
    EXPECT_EQ(spng_set_png_buffer(ctx.get(), file.data(), file.size()), 0);
    EXPECT_EQ(spng_get_ihdr(ctx.get(), &header), 0);
    // A 16-bit file keeps both bytes of each sample. Lower depths and palettes are expanded to
    // eight bits, so a one-bit grey image comes back as 0 and 255.
    const int format = header.bit_depth == 16 ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    std::size_t size = 0;
    EXPECT_EQ(spng_decoded_image_size(ctx.get(), format, &size), 0);
    std::vector<std::uint8_t> pixels(size);
    // SPNG_DECODE_TRNS applies the tRNS chunk, where a palette file keeps its alphas. Without it
    // translucent palette entries would come back opaque and the alpha comparison would fail.
    const int result = spng_decode_image(ctx.get(), pixels.data(), pixels.size(), format, SPNG_DECODE_TRNS);
    EXPECT_EQ(result, 0) << spng_strerror(result);
    return pixels;
}

// Sample k (0 red … 3 alpha) of pixel i of an 8-bit image, as RGBA.
unsigned rgbaSample(const Image& image, std::size_t i, int k) {
    const auto s = image.samples<std::uint8_t>();
    const std::size_t c = static_cast<std::size_t>(image.channels());
    // Alpha is the last channel, so pixel i has it at 2i + 1 in grey+alpha and at 4i + 3 in RGBA.
    // An image without alpha counts as opaque, which matches what the decoder fills in.
    if (k == 3) return image.hasAlpha() ? s[i * c + c - 1] : 255u;
    // With one or two channels, red, green and blue all read the single grey sample.
    return s[i * c + (c >= 3 ? static_cast<std::size_t>(k) : 0)];
}

class PngRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// Every band's stream is joined to the next; a decoder that checks the
// stream and its checksum must give back every sample.
TEST_P(PngRoundTripTest, DecodesToTheSamePixels) {
    const RoundTripCase& c = GetParam();
    const Image image = fixture(c);
    // The compression level is the shipped one and only the thread count differs between cases, so
    // a failure in one of two otherwise equal cases points at how the bands are split or joined.
    const auto file = codecs::encodePNG(image, c.deep, {codecs::chosenPNGCompression().level, -1, c.threads});
    spng_ihdr header{};
    const auto pixels = decodeWithSpng(file, header);
    ASSERT_EQ(header.width, static_cast<std::uint32_t>(c.width));
    ASSERT_EQ(header.height, static_cast<std::uint32_t>(c.height));
    // Checks only whether the file has 16 bits. An 8-bit source may be stored in fewer bits, which
    // the expansion to RGBA evens out.
    ASSERT_EQ(header.bit_depth == 16, c.deep);
    const std::size_t count = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
    // Guards the indexing below. The 3 × 2 case in 16 bits has 6 pixels, 24 samples and 48 bytes.
    ASSERT_EQ(pixels.size(), count * 4 * (c.deep ? 2 : 1));
    for (std::size_t i = 0; i < count * 4; ++i) {
        // Puts the low byte first, as a little-endian host stores it. A correct sample has two
        // equal bytes, so 200 arrives as 0xC8C8 in either order.
        const unsigned got = c.deep ? static_cast<unsigned>(pixels[2 * i] | pixels[2 * i + 1] << 8) : pixels[i];
        const unsigned want = rgbaSample(image, i / 4, static_cast<int>(i % 4));
        // Eight bits widen to sixteen by v * 257, which repeats the byte: 0 stays 0, 200 becomes
        // 51400 and 255 becomes 65535, so both ends of the range are exact.
        ASSERT_EQ(got, c.deep ? want * 257u : want) << "sample " << i;
    }
}

// The tiny images have fewer pixels than there is work to share out, the large ones have rows
// enough to be split. OneStreamRGBA8 encodes the same pixels as BandsRGBA8 on a single thread, so
// the two differ only in threading.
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

// The colour type follows what the pixels hold: the smallest one that
// keeps every sample, grey where red, green and blue agree, no alpha where
// all is opaque, a palette only where at most 256 colours are exact (and
// smaller than the plain type), fewer bits where the values allow. Each
// file decodes, through the program's own reader, to the same pixels.
struct ColourTypeCase {
    // An image given by a formula, with the header its file must have. Trailing fields have
    // defaults, so most cases stop after the depth.
    std::string name;
    int channels;
    bool deep;
    // The pixel at (x, y) as RGBA; grey sources take red, grey+alpha red and alpha.
    std::function<std::array<int, 4>(int, int)> pixel;
    // The code from the PNG header: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA.
    int colourType;
    // Bits per sample, or per index in a palette file.
    int depth;
    const char* profile = nullptr; // the colour space of an ICC profile carried along
    // Hands the encoder float32 samples, while the expected values still come from the 8-bit
    // image.
    bool asFloat = false;
    // 3072 pixels, enough for the cases that need 256 or 257 different colours. The band cases set
    // 1500 × 1200 instead.
    int width = 64, height = 48;
};

// GoogleTest finds this by argument type and prints the case by name; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const ColourTypeCase& c, std::ostream* out) { *out << c.name; }

Image colourTypeFixture(const ColourTypeCase& c) {
    Image image = Image::uninitialized(c.width, c.height, c.channels);
    auto s = image.samples<std::uint8_t>();
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            // The formula must depend on x and y alone, because the test builds the image a second
            // time for float cases and expects equal pixels.
            const auto p = c.pixel(x, y);
            std::uint8_t* out = &s[(static_cast<std::size_t>(y) * static_cast<std::size_t>(c.width) + static_cast<std::size_t>(x)) * static_cast<std::size_t>(c.channels)];
            switch (c.channels) {
            case 1: out[0] = static_cast<std::uint8_t>(p[0]); break;
            case 2: out[0] = static_cast<std::uint8_t>(p[0]), out[1] = static_cast<std::uint8_t>(p[3]); break;
            default:
                for (int k = 0; k < c.channels; ++k) out[k] = static_cast<std::uint8_t>(p[static_cast<std::size_t>(k)]);
            }
        }
    if (c.profile) {
        // 132 bytes are an ICC header of 128 and a tag count of 0. The colour space signature sits
        // at byte 16 and has exactly four characters with no terminator, hence the trailing space
        // in "RGB ".
        image.iccProfile.assign(132, 0);
        std::memcpy(image.iccProfile.data() + 16, c.profile, 4);
    }
    return c.asFloat ? image.converted(c.channels, PixelType::float32) : image;
}

class PngColourTypeTest : public ::testing::TestWithParam<ColourTypeCase> {};

TEST_P(PngColourTypeTest, SmallestTypeTheyAllowAndTheSamePixelsBack) {
    const ColourTypeCase& c = GetParam();
    const Image image = colourTypeFixture(c);
    // rgbaSample reads 8-bit samples, so a float case needs its image built again without the
    // conversion. The expected colour type and depth are passed as 0 because the fixture never
    // looks at them.
    const Image source = c.asFloat ? colourTypeFixture({c.name, c.channels, c.deep, c.pixel, 0, 0, c.profile, false, c.width, c.height}) : image;
    // With no settings given, this runs the encoder's defaults.
    const auto file = codecs::encodePNG(image, c.deep);
    spng_ihdr header{};
    // Fills the header checked next; the returned samples serve the 16-bit comparison at the end
    // of the loop.
    const auto rgba = decodeWithSpng(file, header);
    EXPECT_EQ(header.color_type, c.colourType);
    EXPECT_EQ(header.bit_depth, c.depth);

    const Image decoded = codecs::decodePNG(std::span<const std::byte>(file.data(), file.size())).image;
    ASSERT_EQ(decoded.width(), c.width);
    ASSERT_EQ(decoded.height(), c.height);
    EXPECT_EQ(decoded.iccProfile, image.iccProfile);
    const std::size_t dc = static_cast<std::size_t>(decoded.channels());
    const std::size_t count = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
    for (std::size_t i = 0; i < count; ++i)
        for (int k = 0; k < 4; ++k) {
            // Finds sample k of pixel i in whatever layout the reader returned. In grey+alpha,
            // pixel 5 has its colours at 10 and its alpha at 11. SIZE_MAX marks an alpha that is
            // not stored and must not be used as an index; it reads as 255.
            const std::size_t at = k == 3 ? (decoded.hasAlpha() ? i * dc + dc - 1 : SIZE_MAX) : i * dc + (dc >= 3 ? static_cast<std::size_t>(k) : 0);
            // A 16-bit file is read back as floats from 0 to 1, so multiplying by 255 and rounding
            // recovers the 8-bit code the fixture started from.
            const unsigned got = at == SIZE_MAX ? 255u
                                 : c.deep       ? static_cast<unsigned>(std::lround(decoded.samples<float>()[at] * 255.0f))
                                                : decoded.samples<std::uint8_t>()[at];
            ASSERT_EQ(got, rgbaSample(source, i, k)) << "pixel " << i << " sample " << k;
            if (c.deep) {
                ASSERT_EQ(rgba[(i * 4 + static_cast<std::size_t>(k)) * 2], rgbaSample(source, i, k)); // 16-bit: v * 257, either byte
            }
        }
}

// Hashes the position into many unrelated colours, without state. Red stays below 251, green below
// 241 and alpha below 200, so the result is never opaque unless a case sets alpha to 255. Pixel
// (1, 0) hashes to 73856093 and gives 96, 227, 206, 70.
std::array<int, 4> grain(int x, int y) {
    const unsigned h = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u;
    return {static_cast<int>(h % 251), static_cast<int>(h / 251 % 241), static_cast<int>(h / 60000 % 256), static_cast<int>(h / 7 % 200)};
}

// The two numbers after each formula are the expected colour type and depth. Greys fit two bits as
// multiples of 85 and four bits as multiples of 17; 30, 91 and 200 are neither and need a palette.
// Twelve grey and alpha pairs take four-bit indices. In the 257-colour case k = 256 gives 0, 0, 1,
// distinct from the black of k = 0, so one colour too many rules the palette out.
// PaletteAcrossBands has 77 colours, but its top row shows only 38 of them.
INSTANTIATE_TEST_SUITE_P(
    PngWriter, PngColourTypeTest,
    ::testing::Values(
        // glTF ORM maps: packed into RGBA, alpha always 255.
        ColourTypeCase{"OpaqueRGBABecomesRGB", 4, false, [](int x, int y) { auto p = grain(x, y); p[3] = 255; return p; }, 2, 8},
        ColourTypeCase{"RGBAWithAlphaStays", 4, false, grain, 6, 8},
        ColourTypeCase{"RGBWithManyColoursStays", 3, false, grain, 2, 8},
        ColourTypeCase{"EqualChannelsBecomeGrey", 3, false, [](int x, int y) { const int v = (x * 7 + y * 3) % 256; return std::array<int, 4>{v, v, v, 255}; }, 0, 8},
        ColourTypeCase{"OpaqueGreyRGBABecomesGrey", 4, false, [](int x, int y) { const int v = (x * 5 + y) % 256; return std::array<int, 4>{v, v, v, 255}; }, 0, 8},
        ColourTypeCase{"GreyWithManyAlphasBecomesGreyAlpha", 4, false, [](int x, int y) { const int v = (x * 5 + y) % 256; return std::array<int, 4>{v, v, v, (x * 11 + y * 13) % 256}; }, 4, 8},
        ColourTypeCase{"GreyAlphaOfFewPairsBecomesPalette", 2, false, [](int x, int) { return std::array<int, 4>{x % 4 * 60, 0, 0, x % 3 * 100}; }, 3, 4},
        ColourTypeCase{"OpaqueGreyAlphaBecomesGrey", 2, false, [](int x, int y) { return std::array<int, 4>{(x * 3 + y) % 256, 0, 0, 255}; }, 0, 8},
        // Masks: black and white in one bit, 16 even steps in four.
        ColourTypeCase{"BlackAndWhiteInOneBit", 1, false, [](int x, int y) { const int v = (x / 3 + y / 5) % 2 * 255; return std::array<int, 4>{v, v, v, 255}; }, 0, 1},
        ColourTypeCase{"FourEvenGreysInTwoBits", 4, false, [](int x, int) { const int v = x % 4 * 85; return std::array<int, 4>{v, v, v, 255}; }, 0, 2},
        ColourTypeCase{"SixteenEvenGreysInFourBits", 3, false, [](int x, int y) { const int v = (x + y) % 16 * 17; return std::array<int, 4>{v, v, v, 255}; }, 0, 4},
        ColourTypeCase{"ThreeUnevenGreysAsPalette", 1, false, [](int x, int) { const int v = x % 3 == 0 ? 30 : x % 3 == 1 ? 200 : 91; return std::array<int, 4>{v, v, v, 255}; }, 3, 2},
        ColourTypeCase{"FiveColoursAsFourBitPalette", 3, false, [](int x, int y) { const int k = (x + 2 * y) % 5; return std::array<int, 4>{k * 50, 255 - k * 40, k * 13, 255}; }, 3, 4},
        ColourTypeCase{"Exactly256ColoursAsPalette", 3, false, [](int x, int y) { const int k = (x + y * 64) % 256; return std::array<int, 4>{k, k * 7 % 256, 255 - k, 255}; }, 3, 8},
        ColourTypeCase{"And257AsRGB", 3, false, [](int x, int y) { const int k = (x + y * 64) % 257; return std::array<int, 4>{k % 256, k * 7 % 256, k / 256, 255}; }, 2, 8},
        ColourTypeCase{"TranslucentColoursAsPaletteWithAlphas", 4, false, [](int x, int y) { const int k = (x + y) % 6; return std::array<int, 4>{k * 40, 10, 200 - k * 30, k < 3 ? k * 80 : 255}; }, 3, 4},
        // 16 bits keep their depth: no palette, but no needless channels.
        ColourTypeCase{"DeepOpaqueRGBABecomesRGB", 4, true, [](int x, int y) { auto p = grain(x, y); p[3] = 255; return p; }, 2, 16},
        ColourTypeCase{"DeepFewColoursStayRGB", 3, true, [](int x, int) { return std::array<int, 4>{x % 2 * 255, 7, 9, 255}; }, 2, 16},
        ColourTypeCase{"DeepEqualChannelsBecomeGrey", 3, true, [](int x, int y) { const int v = (x + y) % 256; return std::array<int, 4>{v, v, v, 255}; }, 0, 16},
        ColourTypeCase{"DeepGreyWithAlphaStays", 2, true, [](int x, int y) { return std::array<int, 4>{x * 3 % 256, 0, 0, y * 5 % 256}; }, 4, 16},
        ColourTypeCase{"FloatSamplesAreReducedAlike", 4, false, [](int x, int y) { const int v = (x * 9 + y) % 256; return std::array<int, 4>{v, v, v, 255}; }, 0, 8, nullptr, true},
        // A profile belongs to a colour type: grey pixels under an RGB profile stay colour.
        ColourTypeCase{"GreyUnderAnRGBProfileStaysColour", 3, false, [](int x, int y) { const int v = (x * 7 + y * 3) % 256; return std::array<int, 4>{v, v, v, 255}; }, 3, 8, "RGB "},
        ColourTypeCase{"GreyUnderAGreyProfileBecomesGrey", 3, false, [](int x, int y) { const int v = (x * 7 + y * 3) % 256; return std::array<int, 4>{v, v, v, 255}; }, 0, 8, "GRAY"},
        // Bands on all processors each see part of the colours: the palette is their union.
        ColourTypeCase{"PaletteAcrossBands", 4, false, [](int x, int y) { const int k = (x / 40 + y / 30) % 200; return std::array<int, 4>{k, 255 - k, k / 2, 255}; }, 3, 8, nullptr, false, 1500, 1200},
        ColourTypeCase{"ManyColoursInALaterBand", 3, false, [](int x, int y) { return y < 1100 ? std::array<int, 4>{x % 2 * 255, 0, 0, 255} : grain(x, y); }, 2, 8, nullptr, false, 1500, 1200},
        ColourTypeCase{"OneTranslucentPixelInALaterBand", 4, false, [](int x, int y) { auto p = grain(x, y); p[3] = x == 7 && y == 1190 ? 254 : 255; return p; }, 6, 8, nullptr, false, 1500, 1200}),
    tessary::testing::CaseName());

// The image data of a PNG: its IDAT chunks joined.
std::vector<std::uint8_t> imageData(const std::vector<std::byte>& file) {
    std::vector<std::uint8_t> data;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
    // Starts after the 8-byte signature. A chunk has 12 bytes around its data: length, type and
    // checksum. After a 13-byte IHDR the next chunk begins at 8 + 13 + 12 = 33.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        // Chunk lengths are big-endian. The top byte is widened before its shift, since a byte
        // promoted to int could run into the sign bit.
        const std::size_t length = static_cast<std::size_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
        // One zlib stream may be cut into IDAT chunks at any byte, so only their joined data can
        // be inflated.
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
        // The mask holds the shapes to 191 and the grain adds at most 23, so nothing wraps. At x =
        // 100, y = 200, green is (2 + 2) * 37 + 50 = 198, masked to 134, then 134 to 157 with
        // grain. Alpha is always 255, so the encoder can drop it.
        s[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>((((x / 48 + y / 80) * 37 + i % 4 * 50) & 0xBF) + ((state >> 24) % 24));
    }
    return image;
}

// Common tools write PNGs with zlib's default level over rows filtered
// alike; the shipped settings must give a file no larger, bands and all.
void expectNoLargerThanZlibsDefaultLevel(const Image& image, const std::string& name) {
    const auto file = codecs::encodePNG(image, false);
    const auto data = imageData(file);
    spng_ihdr header{};
    (void)decodeWithSpng(file, header);
    // Samples stored per pixel. Grey and palette files both have one.
    const std::size_t samples = header.color_type == 6 ? 4 : header.color_type == 2 ? 3 : header.color_type == 4 ? 2 : 1;
    // Bits per row rounded up to bytes, plus the filter byte that starts each row. A 1024 wide RGB
    // row at eight bits takes 3072 + 1 = 3073 bytes.
    const std::size_t line = (static_cast<std::size_t>(image.width()) * samples * header.bit_depth + 7) / 8 + 1;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(image.height()) * line);
    uLongf rowsSize = static_cast<uLongf>(rows.size());
    // Inflates to the rows as the encoder filtered them, filter bytes included. Compressing those
    // again compares compression alone, whichever filters were chosen.
    ASSERT_EQ(uncompress(rows.data(), &rowsSize, data.data(), static_cast<uLong>(data.size())), Z_OK) << name;
    ASSERT_EQ(rowsSize, rows.size()) << name;
    // compressBound is zlib's worst case for this length, so compress2 cannot run out of room.
    std::vector<std::uint8_t> plain(compressBound(static_cast<uLong>(rows.size())));
    uLongf plainSize = static_cast<uLongf>(plain.size());
    ASSERT_EQ(compress2(plain.data(), &plainSize, rows.data(), static_cast<uLong>(rows.size()), 6), Z_OK) << name;
    EXPECT_LE(data.size(), plainSize) << name << ": ours " << data.size() << " bytes, zlib's default level " << plainSize;
}

TEST(PngWriterTest, ShippedSettingsAreNoLargerThanZlibsDefaultLevelOnTheSameRows) {
    // The generated map needs no file, so this test checks something on every machine.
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
    // Counts the maps found, so that a machine with neither reports a skip and not a pass.
    int checked = 0;
    for (const char* file : {"/usr/share/games/etr/env/etr/night/frontH.png", "/usr/share/games/etr/env/etr/sunny/rightH.png"}) {
        if (!std::filesystem::exists(file)) continue;
        const Image image = image_files::read(file).image.converted(4, PixelType::uint8);
        const auto data = imageData(codecs::encodePNG(image, false));
        const std::size_t n = static_cast<std::size_t>(image.width()) * 4;
        std::vector<std::uint8_t> rows;
        for (int y = 0; y < image.height(); ++y) {
            // Filter type 0 means the row is stored as it is. The rows built here are full RGBA,
            // so the encoder may win by its choice of filters and also by dropping channels.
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
