/*
 * Builds a little-endian TIFF container in memory, with one directory and one strip of uniform
 * 16-bit RGB samples, and saves it. write queues the directory entries and fills the pixels, then
 * finish lays out header, directory, values too long for their entry, and pixels. Entries hold
 * offsets to bytes that come later, so finish sums the sizes before it emits any entry. Entries go
 * out in the order they were queued, and TIFF wants that ascending by tag.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace tessary::testing {

// A minimal linear DNG: RGB samples of 16 bits whose values are linear
// light, a colour matrix that makes the camera's RGB the sRGB primaries and
// a neutral white balance, so developing it gives the samples back.
class DngWriter {
public:
    static void write(const std::filesystem::path& file, int width, int height, std::uint16_t level, int orientation) {
        DngWriter w;
        const std::uint32_t pixelBytes = static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height) * 6u;
        const double xyzToSRGB[9] = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108, 0.0415560, 0.0556434, -0.2040259, 1.0572252};
        std::vector<std::uint8_t> matrix;
        for (double v : xyzToSRGB) {
            // Each value becomes a signed rational over 10000000, so 3.2404542 is stored as
            // 32404542/10000000. A negative one keeps its two's complement bits in the unsigned
            // cast, and type 10 reads them back as signed.
            w.put32(matrix, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 1e7))));
            w.put32(matrix, 10000000u);
        }
        std::vector<std::uint8_t> neutral;
        for (int i = 0; i < 3; ++i) {
            w.put32(neutral, 1);
            w.put32(neutral, 1);
        }
        w.entry(254, 4, 1, u32(0));
        w.entry(256, 4, 1, u32(static_cast<std::uint32_t>(width)));
        w.entry(257, 4, 1, u32(static_cast<std::uint32_t>(height)));
        w.entry(258, 3, 3, {16, 0, 16, 0, 16, 0});
        w.entry(259, 3, 1, u16(1));
        w.entry(262, 3, 1, u16(34892)); // linear raw
        w.entry(271, 2, 8, text("Tessary"));
        w.entry(272, 2, 5, text("Test"));
        w.entry(273, 4, 1, {}, true); // strip offset, filled in below
        w.entry(274, 3, 1, u16(static_cast<std::uint16_t>(orientation)));
        w.entry(277, 3, 1, u16(3));
        // One strip holds all rows, so the strip offset and byte count entries carry one value
        // each.
        w.entry(278, 4, 1, u32(static_cast<std::uint32_t>(height)));
        w.entry(279, 4, 1, u32(pixelBytes));
        w.entry(284, 3, 1, u16(1));
        w.entry(50706, 1, 4, {1, 4, 0, 0});
        w.entry(50707, 1, 4, {1, 1, 0, 0});
        w.entry(50708, 2, 12, text("Tessary Test"));
        w.entry(50717, 4, 1, u32(65535));
        w.entry(50721, 10, 9, matrix);
        w.entry(50728, 5, 3, neutral);
        w.entry(50778, 3, 1, u16(21));

        std::vector<std::uint8_t> pixels;
        pixels.reserve(pixelBytes);
        // One pass per sample, not per pixel: a 2 x 2 image has 24 bytes, so 12 passes. The low
        // byte goes first to match the header's byte order.
        for (std::uint32_t i = 0; i < pixelBytes / 2; ++i) {
            pixels.push_back(static_cast<std::uint8_t>(level & 0xff));
            pixels.push_back(static_cast<std::uint8_t>(level >> 8));
        }
        std::ofstream out(file, std::ios::binary);
        const auto bytes = w.finish(pixels);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        std::vector<std::uint8_t> value;
        bool stripOffset;
    };
    std::vector<Entry> entries_;

    static std::vector<std::uint8_t> u16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
    static std::vector<std::uint8_t> u32(std::uint32_t v) {
        return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    }
    static std::vector<std::uint8_t> text(const std::string& s) {
        std::vector<std::uint8_t> v(s.begin(), s.end());
        v.push_back(0);
        return v;
    }
    static void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
        const auto b = u32(v);
        out.insert(out.end(), b.begin(), b.end());
    }
    // count is the number of values of the given type, not of bytes: the matrix has count 9 and 72
    // bytes.
    void entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::vector<std::uint8_t> value, bool stripOffset = false) {
        entries_.push_back({tag, type, count, std::move(value), stripOffset});
    }
    std::vector<std::uint8_t> finish(const std::vector<std::uint8_t>& pixels) const {
        std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
        const std::uint32_t ifdSize = 2 + static_cast<std::uint32_t>(entries_.size()) * 12 + 4;
        std::uint32_t extra = 8 + ifdSize; // values longer than 4 bytes go after the directory
        std::vector<std::uint8_t> extras;
        std::uint32_t extrasSize = 0;
        // Long values are rounded up to an even size, so 5 bytes count as 6. The strip offset
        // entry is still empty here and adds nothing, which fits because its 4 bytes stay inside
        // the entry.
        for (const Entry& e : entries_)
            if (e.value.size() > 4) extrasSize += static_cast<std::uint32_t>((e.value.size() + 1) & ~std::size_t{1});
        // With the 21 entries from write, the directory takes 2 + 21 * 12 + 4 = 258 bytes and the
        // long values 130, so the pixels start at 266 + 130 = 396.
        const std::uint32_t pixelOffset = extra + extrasSize;
        out.push_back(static_cast<std::uint8_t>(entries_.size()));
        out.push_back(0);
        for (const Entry& e : entries_) {
            const auto tag = u16(e.tag), type = u16(e.type);
            out.insert(out.end(), tag.begin(), tag.end());
            out.insert(out.end(), type.begin(), type.end());
            put32(out, e.count);
            std::vector<std::uint8_t> value = e.stripOffset ? u32(pixelOffset) : e.value;
            if (value.size() > 4) {
                put32(out, extra + static_cast<std::uint32_t>(extras.size()));
                extras.insert(extras.end(), value.begin(), value.end());
                // This padding must match the rounding in the size pass above, or the strip offset
                // would miss the pixels.
                if (extras.size() % 2) extras.push_back(0);
            } else {
                // A short value sits at the front of the 4-byte field with zeros behind it.
                value.resize(4, 0);
                out.insert(out.end(), value.begin(), value.end());
            }
        }
        put32(out, 0);
        out.insert(out.end(), extras.begin(), extras.end());
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    }
};

} // namespace tessary::testing
