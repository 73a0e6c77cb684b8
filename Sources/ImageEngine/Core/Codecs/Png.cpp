// PNG reading through libspng.

#include "ImageEngine/Core/Codecs/Codecs.h"

#include <spng.h>

#include <cstring>
#include <fmt/format.h>
#include <memory>

namespace tessary::codecs {

namespace {

struct ContextFree {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

Context context(int flags) {
    Context made(spng_ctx_new(flags));
    if (!made) fail("Cannot start the PNG codec");
    return made;
}

// libspng returns 0 for success; any other code goes to fail, with `what` in front of the
// library's own text.
void check(int result, std::string_view what) {
    if (result != 0) fail(fmt::format("{}: {}", what, spng_strerror(result)));
}

// The caller makes sure that at + 4 bytes exist. Each byte goes through uint8_t so that it is
// shifted in unsigned: 00 00 01 02 gives 258.
std::uint32_t bigEndian32(Bytes b, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(b[at + i]);
    return value;
}

} // namespace

Decoded decodePNG(Bytes file) {
    const Context png = context(0);
    // Ancillary chunks (text, profiles) may not grow past 64 MB each.
    spng_set_chunk_limits(png.get(), std::size_t{64} << 20, std::size_t{256} << 20);
    // libspng reads from the caller's bytes without copying them, so `file` has to stay alive
    // until decoding ends.
    check(spng_set_png_buffer(png.get(), file.data(), file.size()), "Not a readable PNG image");
    spng_ihdr ihdr{};
    check(spng_get_ihdr(png.get(), &ihdr), "Not a readable PNG image");
    // The header's dimensions are checked before they size any allocation below.
    checkSize(ihdr.width, ihdr.height);

    spng_trns transparency{};
    // A missing tRNS chunk also gives a non-zero result, which here just means no transparency.
    const bool trns = spng_get_trns(png.get(), &transparency) == 0;
    const bool deep = ihdr.bit_depth == 16;
    int format = SPNG_FMT_PNG; // the samples as stored
    int channels = 0;
    switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
        channels = trns ? 4 : 1;
        // Transparency needs an alpha channel, so grey is widened to RGBA. Without it, depths
        // below 8 are unpacked to a byte per sample: a 10-pixel row at 2 bits takes 3 bytes stored
        // and 10 as G8.
        if (trns) format = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
        else if (ihdr.bit_depth < 8) format = SPNG_FMT_G8;
        break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: channels = 2; break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
        channels = trns ? 4 : 3;
        if (trns) format = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
        break;
    case SPNG_COLOR_TYPE_INDEXED:
        // Palette indices are replaced by their colours, so the image never holds indices.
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
        // The decoder writes `length` bytes straight into the image, so both sizes must agree
        // first.
        if (length != decoded.image.byteCount()) fail("Unexpected PNG layout");
        check(spng_decode_image(png.get(), decoded.image.data().data(), length, format, flags), "Corrupt or truncated PNG data");
    } else {
        decoded.image = Image::uninitialized(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height), channels, PixelType::float32);
        // 16-bit samples arrive in the machine's byte order and are then scaled to 0 to 1: 65535
        // becomes 1.0.
        std::vector<std::uint16_t> samples(length / 2);
        if (samples.size() != decoded.image.sampleCount()) fail("Unexpected PNG layout");
        check(spng_decode_image(png.get(), samples.data(), length, format, flags), "Corrupt or truncated PNG data");
        auto out = decoded.image.samples<float>();
        for (std::size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<float>(samples[i]) * (1.0f / 65535.0f);
    }
    spng_iccp iccp{};
    // The profile belongs to the context, so it is copied out before `png` is destroyed. Without
    // one, iccProfile stays as it was.
    if (spng_get_iccp(png.get(), &iccp) == 0 && iccp.profile != nullptr && iccp.profile_len > 0) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(iccp.profile);
        decoded.image.iccProfile.assign(bytes, bytes + iccp.profile_len);
    }
    return decoded;
}

// Needs only the first 24 bytes: signature (8), chunk length (4), "IHDR" at 12, width at 16 and
// height at 20. A dimension above INT_MAX turns negative in the cast and is rejected along with
// zero.
std::optional<Header> pngHeader(Bytes leading) {
    if (leading.size() < 24 || imageFormatOfBytes(leading) != ImageFormat::png || std::memcmp(leading.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    const Header header{static_cast<int>(bigEndian32(leading, 16)), static_cast<int>(bigEndian32(leading, 20))};
    if (header.width < 1 || header.height < 1) return std::nullopt;
    return header;
}

} // namespace tessary::codecs
