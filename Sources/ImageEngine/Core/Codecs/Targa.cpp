// Truevision TGA and Windows BMP, the two texture formats no codec library
// here covers: both are simple enough to read directly. Every read is
// bounds-checked; a file that ends early is a decoding error.

#include "ImageEngine/Core/Codecs/Codecs.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fmt/format.h>

namespace tessary::codecs {

namespace {

// The three readers here make no bounds check of their own, so a caller must have covered the
// bytes with need() or a size test first. Going through uint8_t keeps values at 0 to 255, so the
// shifts and ORs built on them see no sign bits.
unsigned byteAt(Bytes b, std::size_t i) {
    return static_cast<std::uint8_t>(b[i]);
}

// Least significant byte first: the bytes 34 12 (hex) give 0x1234.
unsigned little16(Bytes b, std::size_t i) {
    return byteAt(b, i) | byteAt(b, i + 1) << 8;
}

std::uint32_t little32(Bytes b, std::size_t i) {
    return static_cast<std::uint32_t>(little16(b, i)) | static_cast<std::uint32_t>(little16(b, i + 2)) << 16;
}

// `end` is exclusive, one past the last byte wanted, so an end equal to the size passes. Decoding
// relies on fail() not returning here, as the reads that follow are unchecked.
void need(Bytes b, std::size_t end, std::string_view format) {
    if (end > b.size()) fail(fmt::format("Truncated {} data", format));
}

// A pixel of 15/16 (A1R5G5B5), 24 (BGR) or 32 (BGRA) bits as RGBA.
void tgaPixel(Bytes b, std::size_t at, unsigned bytes, std::uint8_t* rgba) {
    // Each five-bit channel is widened with v * 255 / 31, so 0 stays 0 and 31 becomes 255. For
    // example, 0xC210 has 16 in all three channels, giving 131, 131, 131, and its top bit set,
    // giving alpha 255.
    if (bytes == 2) {
        const unsigned v = little16(b, at);
        rgba[0] = static_cast<std::uint8_t>(((v >> 10) & 31) * 255 / 31);
        rgba[1] = static_cast<std::uint8_t>(((v >> 5) & 31) * 255 / 31);
        rgba[2] = static_cast<std::uint8_t>((v & 31) * 255 / 31);
        rgba[3] = (v & 0x8000) ? 255 : 0;
        return;
    }
    rgba[0] = static_cast<std::uint8_t>(byteAt(b, at + 2));
    rgba[1] = static_cast<std::uint8_t>(byteAt(b, at + 1));
    rgba[2] = static_cast<std::uint8_t>(byteAt(b, at));
    rgba[3] = bytes == 4 ? static_cast<std::uint8_t>(byteAt(b, at + 3)) : 255;
}

} // namespace

// Checks the header, skips the id and colour map, expands the pixels in stored order, and only
// then flips rows and columns in place. Run-length packets are counted over the whole picture, so
// they may cross row ends, which is why the flips wait until the end.
Decoded decodeTarga(Bytes file) {
    need(file, 18, "TGA");
    const unsigned idLength = byteAt(file, 0), mapType = byteAt(file, 1), type = byteAt(file, 2);
    const unsigned mapFirst = little16(file, 3), mapLength = little16(file, 5), mapBits = byteAt(file, 7);
    const int width = static_cast<int>(little16(file, 12)), height = static_cast<int>(little16(file, 14));
    const unsigned depth = byteAt(file, 16), descriptor = byteAt(file, 17);
    // Types 9 to 11 are the run-length forms of 1 to 3 (mapped, true colour, grey), so type 10
    // becomes base 2. Any other type leaves a base outside 1 to 3 and is refused below.
    const bool rle = type >= 9 && type <= 11;
    const unsigned base = rle ? type - 8 : type;
    if (base < 1 || base > 3 || mapType > 1) fail("Not a readable TGA image");
    checkSize(width, height);
    const bool mapped = base == 1, grey = base == 3;
    if ((mapped && (depth != 8 || mapType != 1)) || (grey && depth != 8) || (base == 2 && depth != 15 && depth != 16 && depth != 24 && depth != 32))
        fail(fmt::format("Unsupported TGA layout ({} bits, type {})", depth, type));
    // Rounding up lets 15-bit entries take two bytes, as 16-bit ones do. The width matters only
    // for mapped pictures, but a true-colour file may carry a map too, and its size is needed to
    // step over it.
    const unsigned mapBytes = (mapBits + 7) / 8;
    if (mapped && mapBytes != 2 && mapBytes != 3 && mapBytes != 4) fail("Unsupported TGA colour map");
    std::size_t at = 18 + idLength;
    const std::size_t mapAt = at;
    if (mapType == 1) at += static_cast<std::size_t>(mapLength) * mapBytes;
    // Covers the whole map as well as the id, so a lookup that stays below mapLength needs no
    // further check.
    need(file, at, "TGA");

    const unsigned alphaBits = descriptor & 15;
    // A 16-bit pixel's top bit counts as alpha only if the descriptor claims alpha bits; otherwise
    // the picture has three channels and the bit is dropped. A 15-bit picture and a two-byte map
    // never give alpha.
    const bool alpha = (depth == 32 || (depth == 16 && alphaBits > 0) || (mapped && mapBytes == 4)) && !grey;
    const int channels = grey ? 1 : alpha ? 4 : 3;
    const unsigned pixelBytes = (depth + 7) / 8;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // The data must be there before the picture is allocated: plain pixels
    // in full, and for run-length data at least one packet (a count byte and
    // a pixel) per 128 pixels.
    if (!rle) need(file, at + pixels * pixelBytes, "TGA");
    else need(file, at + (pixels + 127) / 128 * (1 + pixelBytes), "TGA");
    // The samples start out unset, so the loops below must write every pixel or fail.
    Decoded decoded{Image::uninitialized(width, height, channels), 1, false, false};
    std::uint8_t* out = decoded.image.samples<std::uint8_t>().data();

    // One stored pixel to `target`, in the image's channel layout.
    const auto put = [&](std::size_t source, std::uint8_t* target) {
        if (grey) {
            *target = static_cast<std::uint8_t>(byteAt(file, source));
            return;
        }
        std::uint8_t rgba[4];
        if (mapped) {
            const unsigned index = byteAt(file, source);
            // The map may start at an index above 0, and testing that bound first keeps the
            // unsigned subtraction from wrapping. With mapFirst 16 and three-byte entries, index
            // 20 reads 12 bytes into the map.
            if (index < mapFirst || index - mapFirst >= mapLength) fail("Corrupt TGA data: a colour outside the map");
            tgaPixel(file, mapAt + (index - mapFirst) * mapBytes, mapBytes, rgba);
        } else {
            tgaPixel(file, source, pixelBytes, rgba);
        }
        // Copies three or four bytes, so the alpha that tgaPixel always sets is left out of an RGB
        // picture.
        std::memcpy(target, rgba, static_cast<std::size_t>(channels));
    };
    const auto step = static_cast<std::size_t>(channels);
    if (!rle) {
        for (std::size_t i = 0; i < pixels; ++i) put(at + i * pixelBytes, out + i * step);
    } else {
        std::size_t i = 0;
        while (i < pixels) {
            need(file, at + 1, "TGA");
            const unsigned packet = byteAt(file, at++);
            // The low seven bits hold the count less one, giving 1 to 128. Capping it at the
            // pixels left keeps a last packet that runs too long from writing past the image.
            const std::size_t count = std::min<std::size_t>((packet & 0x7F) + 1, pixels - i);
            if (packet & 0x80) {
                need(file, at + pixelBytes, "TGA");
                put(at, out + i * step);
                // The run's pixel is converted once, then its finished samples are copied.
                for (std::size_t k = 1; k < count; ++k) std::memcpy(out + (i + k) * step, out + i * step, step);
                at += pixelBytes;
            } else {
                need(file, at + count * pixelBytes, "TGA");
                for (std::size_t k = 0; k < count; ++k) put(at + k * pixelBytes, out + (i + k) * step);
                at += count * pixelBytes;
            }
            i += count;
        }
    }
    // Rows are stored bottom up unless the descriptor says otherwise;
    // columns right to left when it says so.
    Image& image = decoded.image;
    // Swapping stops at half the height, so each pair is exchanged once and the middle row of an
    // odd height stays put.
    if (!(descriptor & 0x20))
        for (int y = 0; y < height / 2; ++y) std::swap_ranges(image.row<std::uint8_t>(y).begin(), image.row<std::uint8_t>(y).end(), image.row<std::uint8_t>(height - 1 - y).begin());
    if (descriptor & 0x10)
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = image.row<std::uint8_t>(y).data();
            // Whole pixels trade places, so the order of channels within each is kept.
            for (int x = 0; x < width / 2; ++x)
                std::swap_ranges(row + x * channels, row + (x + 1) * channels, row + (width - 1 - x) * channels);
        }
    return decoded;
}

// Reads the header, then the masks or palette its depth needs, and checks that all rows are
// present before allocating. Each stored row is then written straight to its final place, so no
// flip follows.
Decoded decodeBMP(Bytes file) {
    need(file, 26, "BMP");
    const std::uint32_t offset = little32(file, 10), headerSize = little32(file, 14);
    const bool core = headerSize == 12;
    if (headerSize != 12 && headerSize < 40) fail("Not a readable BMP image");
    // Later reads of header fields rest on this check: a 12-byte header ends at byte 26, and one
    // of 40 or more covers everything up to byte 54.
    need(file, 14 + static_cast<std::size_t>(headerSize), "BMP");
    // The casts to 64 bits keep the sign of a 32-bit size: mixing the unsigned 16-bit value with
    // an int32_t would make the result unsigned. They also leave room to negate the lowest 32-bit
    // height.
    const std::int64_t storedWidth = core ? static_cast<std::int64_t>(little16(file, 18)) : static_cast<std::int32_t>(little32(file, 18));
    const std::int64_t storedHeight = core ? static_cast<std::int64_t>(little16(file, 20)) : static_cast<std::int32_t>(little32(file, 22));
    const unsigned bits = core ? little16(file, 24) : little16(file, 28);
    const std::uint32_t compression = core ? 0 : little32(file, 30);
    const bool topDown = storedHeight < 0;
    const std::int64_t width = storedWidth, height = topDown ? -storedHeight : storedHeight;
    checkSize(width, height);
    if (compression != 0 && compression != 3) fail(fmt::format("Unsupported BMP compression ({})", compression));
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) fail(fmt::format("Unsupported BMP layout ({} bits)", bits));

    // Channel masks: given (bit fields), or the defaults of each depth.
    std::uint32_t masks[4] = {0, 0, 0, 0};
    if (bits == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    if (bits == 32) masks[0] = 0x00FF0000, masks[1] = 0x0000FF00, masks[2] = 0x000000FF;
    if (compression == 3) {
        // The masks sit at byte 54 either way for a 40-byte header: inside longer headers, or
        // directly after this one.
        const std::size_t maskAt = headerSize >= 52 ? 54 : 14 + headerSize;
        need(file, maskAt + 12, "BMP");
        for (int c = 0; c < 3; ++c) masks[c] = little32(file, maskAt + 4 * static_cast<std::size_t>(c));
    }
    // The alpha mask occupies header bytes 52 to 55, hence the minimum of 56. It is read whatever
    // the compression; if it is zero, the picture has three channels and the pixel's spare bits
    // are ignored.
    if (headerSize >= 56 && bits == 32) masks[3] = little32(file, 66);
    const bool alpha = masks[3] != 0;

    std::vector<std::uint8_t> palette; // RGB entries
    if (bits <= 8) {
        const std::uint32_t used = core ? 0 : little32(file, 46);
        // A count of zero, or one too large for the depth, means a full palette: at 8 bits, 16
        // gives 16 entries, while 0 or 300 gives 256.
        const std::size_t entries = used != 0 && used <= (1u << bits) ? used : (std::size_t{1} << bits);
        const std::size_t entryBytes = core ? 3 : 4;
        const std::size_t paletteAt = 14 + headerSize;
        need(file, paletteAt + entries * entryBytes, "BMP");
        // Entries are stored blue first, so counting down yields RGB; the fourth byte of a longer
        // entry is skipped.
        for (std::size_t i = 0; i < entries; ++i)
            for (int c = 2; c >= 0; --c) palette.push_back(static_cast<std::uint8_t>(byteAt(file, paletteAt + i * entryBytes + static_cast<std::size_t>(c))));
    }

    const int channels = alpha ? 4 : 3;
    // Every row must be there before the picture is allocated.
    const std::size_t stride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
    need(file, static_cast<std::size_t>(offset) + stride * static_cast<std::size_t>(height), "BMP");
    Decoded decoded{Image::uninitialized(static_cast<int>(width), static_cast<int>(height), channels), 1, false, false};
    const auto channelOf = [](std::uint32_t value, std::uint32_t mask) -> std::uint8_t {
        // An absent mask has no lowest set bit to shift by and would make the division below one
        // by zero.
        if (mask == 0) return 0;
        const int shift = std::countr_zero(mask);
        const std::uint32_t top = mask >> shift;
        return static_cast<std::uint8_t>(((value & mask) >> shift) * 255u / top);
    };
    for (std::int64_t y = 0; y < height; ++y) {
        const std::size_t row = offset + static_cast<std::size_t>(y) * stride;
        // Rows are stored bottom up unless the height is negative.
        std::uint8_t* out = decoded.image.row<std::uint8_t>(static_cast<int>(topDown ? y : height - 1 - y)).data();
        for (std::int64_t x = 0; x < width; ++x, out += channels) {
            if (bits <= 8) {
                const std::size_t bit = static_cast<std::size_t>(x) * bits;
                // The leftmost pixel is in the highest bits. At 4 bits, x = 0 shifts by 4 for the
                // upper half of the byte and x = 1 by 0 for the lower.
                const unsigned index = (byteAt(file, row + bit / 8) >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                // A palette shorter than the depth allows leaves some indexes without an entry.
                if (static_cast<std::size_t>(index) * 3 + 2 >= palette.size()) fail("Corrupt BMP data: a colour outside the palette");
                std::memcpy(out, palette.data() + static_cast<std::size_t>(index) * 3, 3);
            } else if (bits == 24) {
                const std::size_t p = row + static_cast<std::size_t>(x) * 3;
                out[0] = static_cast<std::uint8_t>(byteAt(file, p + 2));
                out[1] = static_cast<std::uint8_t>(byteAt(file, p + 1));
                out[2] = static_cast<std::uint8_t>(byteAt(file, p));
            } else {
                const std::uint32_t v = bits == 16 ? little16(file, row + static_cast<std::size_t>(x) * 2) : little32(file, row + static_cast<std::size_t>(x) * 4);
                // Masks are in R, G, B, A order, matching the image's channels, so the alpha mask
                // is used only when there are four.
                for (int c = 0; c < channels; ++c) out[c] = channelOf(v, masks[c]);
            }
        }
    }
    return decoded;
}

// Looks at the size alone, not the type or depth, so a result does not mean decodeTarga will
// accept the file. Too few bytes or a zero side gives nullopt rather than an error.
std::optional<Header> targaHeader(Bytes leading) {
    if (leading.size() < 18) return std::nullopt;
    const Header header{static_cast<int>(little16(leading, 12)), static_cast<int>(little16(leading, 14))};
    if (header.width < 1 || header.height < 1) return std::nullopt;
    return header;
}

// Needs only the first 26 bytes, enough for the size fields of both header kinds, and leaves depth
// and compression to decodeBMP.
std::optional<Header> bmpHeader(Bytes leading) {
    if (leading.size() < 26) return std::nullopt;
    const bool core = little32(leading, 14) == 12;
    const std::int64_t width = core ? little16(leading, 18) : static_cast<std::int32_t>(little32(leading, 18));
    const std::int64_t height = core ? little16(leading, 20) : static_cast<std::int32_t>(little32(leading, 22));
    const Header header{static_cast<int>(width), static_cast<int>(height < 0 ? -height : height)};
    if (header.width < 1 || header.height < 1) return std::nullopt;
    return header;
}

} // namespace tessary::codecs
