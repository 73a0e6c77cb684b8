// PNG through libspng.

#include "ImageEngine/Core/Codecs/Codecs.h"

#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <zlib.h>

namespace tessary::codecs {

namespace {

struct ContextFree {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

struct MallocFree {
    void operator()(void* p) const { std::free(p); }
};

Context context(int flags) {
    Context made(spng_ctx_new(flags));
    if (!made) fail("Cannot start the PNG codec");
    return made;
}

void check(int result, std::string_view what) {
    if (result != 0) fail(fmt::format("{}: {}", what, spng_strerror(result)));
}

std::uint32_t bigEndian32(Bytes b, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(b[at + i]);
    return value;
}

} // namespace

PNGCompression chosenPNGCompression() {
    return {2, SPNG_FILTER_CHOICE_ALL, Z_FILTERED};
}

Decoded decodePNG(Bytes file) {
    const Context png = context(0);
    // Ancillary chunks (text, profiles) may not grow past 64 MB each.
    spng_set_chunk_limits(png.get(), std::size_t{64} << 20, std::size_t{256} << 20);
    check(spng_set_png_buffer(png.get(), file.data(), file.size()), "Not a readable PNG image");
    spng_ihdr ihdr{};
    check(spng_get_ihdr(png.get(), &ihdr), "Not a readable PNG image");
    checkSize(ihdr.width, ihdr.height);

    spng_trns transparency{};
    const bool trns = spng_get_trns(png.get(), &transparency) == 0;
    const bool deep = ihdr.bit_depth == 16;
    int format = SPNG_FMT_PNG; // the samples as stored
    int channels = 0;
    switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
        channels = trns ? 4 : 1;
        if (trns) format = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
        else if (ihdr.bit_depth < 8) format = SPNG_FMT_G8;
        break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: channels = 2; break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
        channels = trns ? 4 : 3;
        if (trns) format = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
        break;
    case SPNG_COLOR_TYPE_INDEXED:
        channels = trns ? 4 : 3;
        format = trns ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
        break;
    default: channels = 4; break;
    }
    std::size_t length = 0;
    check(spng_decoded_image_size(png.get(), format, &length), "Not a readable PNG image");
    const int flags = trns ? SPNG_DECODE_TRNS : 0;
    Decoded decoded;
    if (!deep) {
        decoded.image = Image::uninitialized(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height), channels);
        if (length != decoded.image.byteCount()) fail("Unexpected PNG layout");
        check(spng_decode_image(png.get(), decoded.image.data().data(), length, format, flags), "Corrupt or truncated PNG data");
    } else {
        decoded.image = Image::uninitialized(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height), channels, PixelType::float32);
        std::vector<std::uint16_t> samples(length / 2);
        if (samples.size() != decoded.image.sampleCount()) fail("Unexpected PNG layout");
        check(spng_decode_image(png.get(), samples.data(), length, format, flags), "Corrupt or truncated PNG data");
        auto out = decoded.image.samples<float>();
        for (std::size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<float>(samples[i]) * (1.0f / 65535.0f);
    }
    spng_iccp iccp{};
    if (spng_get_iccp(png.get(), &iccp) == 0 && iccp.profile != nullptr && iccp.profile_len > 0) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(iccp.profile);
        decoded.image.iccProfile.assign(bytes, bytes + iccp.profile_len);
    }
    return decoded;
}

std::optional<Header> pngHeader(Bytes leading) {
    if (leading.size() < 24 || formatOfBytes(leading) != "png" || std::memcmp(leading.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    const Header header{static_cast<int>(bigEndian32(leading, 16)), static_cast<int>(bigEndian32(leading, 20))};
    if (header.width < 1 || header.height < 1) return std::nullopt;
    return header;
}

std::vector<std::byte> encodePNG(const Image& image, bool deep, const PNGCompression& compression) {
    const Context png = context(SPNG_CTX_ENCODER);
    check(spng_set_option(png.get(), SPNG_ENCODE_TO_BUFFER, 1), "Cannot start the PNG codec");
    check(spng_set_option(png.get(), SPNG_IMG_COMPRESSION_LEVEL, compression.level), "Cannot set the PNG compression");
    check(spng_set_option(png.get(), SPNG_FILTER_CHOICE, compression.filters), "Cannot set the PNG filters");
    check(spng_set_option(png.get(), SPNG_IMG_COMPRESSION_STRATEGY, compression.strategy), "Cannot set the PNG compression");
    static constexpr std::uint8_t colourTypes[] = {SPNG_COLOR_TYPE_GRAYSCALE, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA,
                                                   SPNG_COLOR_TYPE_TRUECOLOR, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA};
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(image.width());
    ihdr.height = static_cast<std::uint32_t>(image.height());
    ihdr.bit_depth = deep ? 16 : 8;
    ihdr.color_type = colourTypes[image.channels() - 1];
    check(spng_set_ihdr(png.get(), &ihdr), "Cannot encode the PNG image");
    std::vector<char> profile(image.iccProfile.begin(), image.iccProfile.end());
    if (!profile.empty()) {
        spng_iccp iccp{};
        std::strcpy(iccp.profile_name, "ICC profile");
        iccp.profile_len = profile.size();
        iccp.profile = profile.data();
        check(spng_set_iccp(png.get(), &iccp), "Cannot store the colour profile");
    }
    if (!deep) {
        std::optional<Image> storage;
        const Image& pixels = eightBit(image, image.channels(), storage);
        check(spng_encode_image(png.get(), pixels.data().data(), pixels.byteCount(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
              "Cannot encode the PNG image");
    } else {
        std::vector<std::uint16_t> samples(image.sampleCount());
        if (image.pixelType() == PixelType::uint8) {
            const auto in = image.samples<std::uint8_t>();
            for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(in[i] * 257u);
        } else {
            const auto in = image.samples<float>();
            for (std::size_t i = 0; i < samples.size(); ++i) {
                const float v = in[i];
                samples[i] = !(v > 0.0f) ? 0 : v >= 1.0f ? 65535 : static_cast<std::uint16_t>(v * 65535.0f + 0.5f);
            }
        }
        check(spng_encode_image(png.get(), samples.data(), samples.size() * 2, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
              "Cannot encode the PNG image");
    }
    std::size_t length = 0;
    int error = 0;
    const std::unique_ptr<void, MallocFree> buffer(spng_get_png_buffer(png.get(), &length, &error));
    if (!buffer || error != 0) fail(fmt::format("Cannot encode the PNG image: {}", spng_strerror(error)));
    const auto* bytes = static_cast<const std::byte*>(buffer.get());
    return {bytes, bytes + length};
}

} // namespace tessary::codecs
