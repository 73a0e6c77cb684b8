// PNG writing. Deflate is the whole cost of a PNG and runs on one processor
// in a plain encoder (about 7 s for a 4096² RGBA map at zlib's default
// level), so the rows are filtered and compressed in bands on all
// processors by libdeflate, whose closer search (level 10) gives files
// smaller than zlib's default level that common image tools write.
// libdeflate has no streaming interface: each band is a whole deflate
// stream, and every band but the last is rewritten to continue (its final
// mark cleared, an empty stored block to end at a byte boundary), so the
// bands joined are one ordinary zlib stream that any decoder reads. Rows
// are filtered by the usual least-sum choice per row unless a sample of the
// image compresses smaller unfiltered (see filterForImage). Level, filters
// and band size were chosen by measurement (bench_ChannelPacking,
// BM_PNGRealMaps against PIL, oiiotool and optipng -o2).
// Before any of that, one pass over the pixels picks the smallest colour
// type that keeps every sample: no alpha where all is opaque (packed maps
// come as RGBA), grey where the channels agree, a palette of at most 256
// exact colours, and 1, 2 or 4 bits where the values allow; what a PNG
// optimiser would otherwise win by rewriting the file.

#include "ImageEngine/Core/Codecs/Codecs.h"

#include "Foundation/Support/System.h"
#include "ImageEngine/Core/ParallelBands.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <new>

namespace tessary::codecs {

namespace {

// Filtered bytes per band: each band is compressed on its own, without the
// bytes before it, so bands cost some size; 512 KB keeps that near 0.5 % on
// real maps and still spreads a 1024² RGBA map over 8 processors.
constexpr std::size_t bandBytes = std::size_t{1} << 19;

void appendBigEndian(std::vector<std::byte>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::byte>((v >> shift) & 0xFF));
}

void appendChunk(std::vector<std::byte>& out, const char* type, const std::byte* data, std::size_t size) {
    appendBigEndian(out, static_cast<std::uint32_t>(size));
    const std::size_t start = out.size();
    out.insert(out.end(), reinterpret_cast<const std::byte*>(type), reinterpret_cast<const std::byte*>(type) + 4);
    if (size > 0) out.insert(out.end(), data, data + size);
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
    appendBigEndian(out, static_cast<std::uint32_t>(crc));
}

// The image's rows in PNG sample order, before any reduction: 8-bit as
// stored, 16-bit big-endian, in the image's own channels.
class SourceRows {
public:
    SourceRows(const Image& image, bool deep) : image_(image), deep_(deep) {
        rowBytes_ = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.channels()) * (deep ? 2 : 1);
    }
    std::size_t rowBytes() const { return rowBytes_; }
    // Row y, either straight from the image or written into `scratch`.
    const std::uint8_t* row(int y, std::vector<std::uint8_t>& scratch) const {
        if (!deep_ && image_.pixelType() == PixelType::uint8) return image_.row<std::uint8_t>(y).data();
        scratch.resize(rowBytes_);
        std::uint8_t* out = scratch.data();
        const std::size_t samples = static_cast<std::size_t>(image_.width()) * static_cast<std::size_t>(image_.channels());
        if (!deep_) {
            const auto in = image_.row<float>(y);
            for (std::size_t i = 0; i < samples; ++i) {
                const float v = in[i];
                out[i] = !(v > 0.0f) ? 0 : v >= 1.0f ? 255 : static_cast<std::uint8_t>(v * 255.0f + 0.5f);
            }
            return out;
        }
        for (std::size_t i = 0; i < samples; ++i) {
            std::uint16_t v;
            if (image_.pixelType() == PixelType::uint8) {
                v = static_cast<std::uint16_t>(image_.row<std::uint8_t>(y)[i] * 257u);
            } else {
                const float f = image_.row<float>(y)[i];
                v = !(f > 0.0f) ? 0 : f >= 1.0f ? 65535 : static_cast<std::uint16_t>(f * 65535.0f + 0.5f);
            }
            out[2 * i] = static_cast<std::uint8_t>(v >> 8);
            out[2 * i + 1] = static_cast<std::uint8_t>(v & 0xFF);
        }
        return out;
    }

private:
    const Image& image_;
    bool deep_;
    std::size_t rowBytes_ = 0;
};

// Up to 256 distinct RGBA colours (packed r | g << 8 | b << 16 | a << 24),
// each with its place in the order added; one colour more and it is full.
class ColourSet {
public:
    static constexpr std::size_t limit = 256;
    ColourSet() { slots_.fill(-1); }
    // False once the set holds more than `limit` colours.
    bool add(std::uint32_t colour) {
        if (full_) return false;
        if (!colours_.empty() && colour == colours_[last_]) return true;
        std::size_t at = hash(colour);
        while (slots_[at] >= 0) {
            if (colours_[static_cast<std::size_t>(slots_[at])] == colour) {
                last_ = static_cast<std::size_t>(slots_[at]);
                return true;
            }
            at = (at + 1) & (slots_.size() - 1);
        }
        if (colours_.size() == limit) {
            full_ = true;
            return false;
        }
        slots_[at] = static_cast<std::int16_t>(colours_.size());
        last_ = colours_.size();
        colours_.push_back(colour);
        return true;
    }
    // The place of a colour the set holds.
    int indexOf(std::uint32_t colour) const {
        std::size_t at = hash(colour);
        while (slots_[at] >= 0 && colours_[static_cast<std::size_t>(slots_[at])] != colour) at = (at + 1) & (slots_.size() - 1);
        return slots_[at];
    }
    bool full() const { return full_; }
    void fill() { full_ = true; }
    const std::vector<std::uint32_t>& colours() const { return colours_; }

private:
    static std::size_t hash(std::uint32_t colour) { return (colour * 2654435761u) >> (32 - 10); }
    std::array<std::int16_t, 1024> slots_;
    std::vector<std::uint32_t> colours_;
    std::size_t last_ = 0;
    bool full_ = false;
};

std::uint32_t packed(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
}

// What the pixels hold, as far as the choice of colour type goes.
struct Content {
    bool opaque = true; // every alpha at its maximum (or no alpha)
    bool grey = true;   // red, green and blue equal everywhere (or one grey channel)
    ColourSet colours;  // 8-bit only
};

// Reads every row once, in bands on all processors; a band stops early
// once nothing more can be learnt from it. Palettes are 8-bit only, so
// 16-bit rows count as having many colours.
Content analyse(const Image& image, const SourceRows& rows, bool deep, int threads) {
    const int channels = image.channels();
    const std::size_t sample = deep ? 2 : 1;
    const std::size_t pixel = static_cast<std::size_t>(channels) * sample;
    const std::size_t width = static_cast<std::size_t>(image.width());
    const bool hasAlpha = image.hasAlpha(), colour = channels >= 3;
    const int height = image.height();
    const int rowsPerBand = static_cast<int>(std::clamp<std::size_t>((std::size_t{1} << 20) / rows.rowBytes(), 1, static_cast<std::size_t>(height)));
    const int bandCount = (height + rowsPerBand - 1) / rowsPerBand;
    std::vector<Content> bands(static_cast<std::size_t>(bandCount));
    forEachPiece(bandCount, threads, [&](int b) {
        Content& band = bands[static_cast<std::size_t>(b)];
        if (deep) band.colours.fill();
        std::vector<std::uint8_t> scratch;
        const int end = std::min(height, (b + 1) * rowsPerBand);
        for (int y = b * rowsPerBand; y < end; ++y) {
            if (!(band.opaque && hasAlpha) && !(band.grey && colour) && band.colours.full()) break;
            const std::uint8_t* p = rows.row(y, scratch);
            for (std::size_t x = 0; x < width; ++x, p += pixel) {
                if (hasAlpha && band.opaque) {
                    const std::uint8_t* a = p + pixel - sample;
                    band.opaque = a[0] == 0xFF && a[sample - 1] == 0xFF;
                }
                if (colour && band.grey)
                    band.grey = std::memcmp(p, p + sample, sample) == 0 && std::memcmp(p, p + 2 * sample, sample) == 0;
                if (!band.colours.full())
                    (void)band.colours.add(colour ? packed(p[0], p[1], p[2], hasAlpha ? p[3] : 0xFF)
                                                  : packed(p[0], p[0], p[0], hasAlpha ? p[1] : 0xFF));
            }
        }
    });
    Content all;
    for (const Content& band : bands) {
        all.opaque = all.opaque && band.opaque;
        all.grey = all.grey && band.grey;
        if (band.colours.full()) all.colours.fill();
        for (const std::uint32_t c : band.colours.colours()) (void)all.colours.add(c);
    }
    return all;
}

// How the rows are stored: the smallest colour type and depth that keeps
// every sample. Grey types are left out under a colour profile for RGB,
// colour types under one for grey (PNG ties a profile to the colour type).
struct Layout {
    std::uint8_t colourType = 6;
    int depth = 8;                     // bits per sample
    std::vector<int> pick;             // the source channels written, in order (not for palettes)
    std::vector<std::uint32_t> palette; // translucent entries first
    int translucent = 0;               // entries that need a tRNS value
    ColourSet index;                   // colour -> palette entry

    int samples() const { return colourType == 3 ? 1 : static_cast<int>(pick.size()); }
    std::size_t rowBytes(int width) const {
        return (static_cast<std::size_t>(width) * static_cast<std::size_t>(samples()) * static_cast<std::size_t>(depth) + 7) / 8;
    }
    // The filters' byte distance to the pixel before: at least one byte.
    std::size_t pixelBytes() const { return std::max<std::size_t>(1, static_cast<std::size_t>(samples() * depth) / 8); }
};

int bitsFor(std::size_t entries) { return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8; }

// The least depth whose steps hold every grey value of the set (1, 2, 4 or 8).
int greyDepth(const ColourSet& colours) {
    int depth = 1;
    for (const std::uint32_t c : colours.colours()) {
        const unsigned v = c & 0xFF;
        while (depth < 8 && v % (255u / ((1u << depth) - 1)) != 0) depth *= 2;
    }
    return depth;
}

Layout chooseLayout(const Image& image, const Content& content, bool deep) {
    const int channels = image.channels();
    const auto& profile = image.iccProfile;
    const bool greyProfile = profile.size() >= 20 && std::memcmp(profile.data() + 16, "GRAY", 4) == 0;
    const bool mayGrey = channels <= 2 || profile.empty() || greyProfile;
    const bool mayColour = profile.empty() || !greyProfile;
    const bool alpha = image.hasAlpha() && !content.opaque;
    const bool grey = mayGrey && (channels <= 2 || content.grey);
    Layout layout;
    const int sampleBits = deep ? 16 : 8;
    // Bits per pixel of the plain choice, against a palette's.
    int plainBits = sampleBits * (grey ? 1 : 3) + (alpha ? sampleBits : 0);
    int greyBits = sampleBits;
    if (grey && !alpha && !deep && !content.colours.full()) greyBits = plainBits = greyDepth(content.colours);
    const bool palette = mayColour && !content.colours.full() && bitsFor(content.colours.colours().size()) < plainBits;
    if (palette) {
        layout.colourType = 3;
        layout.depth = bitsFor(content.colours.colours().size());
        layout.palette = content.colours.colours();
        // Translucent entries first, so the tRNS chunk stops at the last of
        // them; then by brightness, which keeps neighbouring indices alike.
        std::stable_sort(layout.palette.begin(), layout.palette.end(), [](std::uint32_t a, std::uint32_t b) {
            const bool ta = (a >> 24) != 0xFF, tb = (b >> 24) != 0xFF;
            if (ta != tb) return ta;
            const auto luma = [](std::uint32_t c) { return 2 * (c & 0xFF) + 5 * ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF); };
            return luma(a) < luma(b);
        });
        for (const std::uint32_t c : layout.palette) {
            (void)layout.index.add(c);
            if ((c >> 24) != 0xFF) ++layout.translucent;
        }
        return layout;
    }
    layout.colourType = grey ? (alpha ? 4 : 0) : (alpha ? 6 : 2);
    layout.depth = grey && !alpha ? greyBits : sampleBits;
    if (channels >= 3 && !grey) layout.pick = {0, 1, 2};
    else layout.pick = {0};
    if (alpha) layout.pick.push_back(channels - 1);
    return layout;
}

// The rows as the layout stores them.
class Rows {
public:
    Rows(const Image& image, bool deep, const Layout& layout)
        : source_(image, deep), layout_(layout), channels_(static_cast<std::size_t>(image.channels())), width_(static_cast<std::size_t>(image.width())),
          sample_(deep ? 2 : 1), height_(image.height()) {
        rowBytes_ = layout.rowBytes(image.width());
        identity_ = layout.colourType != 3 && layout.depth >= 8 && layout.pick.size() == channels_;
    }
    std::size_t rowBytes() const { return rowBytes_; }
    int height() const { return height_; }
    std::size_t pixelBytes() const { return layout_.pixelBytes(); }
    // Row y into `out` (rowBytes long).
    void row(int y, std::uint8_t* out, std::vector<std::uint8_t>& scratch) const {
        const std::uint8_t* in = source_.row(y, scratch);
        if (identity_) {
            std::memcpy(out, in, rowBytes_);
            return;
        }
        if (layout_.depth >= 8 && layout_.colourType != 3) {
            for (std::size_t x = 0; x < width_; ++x, in += channels_ * sample_)
                for (const int c : layout_.pick) {
                    std::memcpy(out, in + static_cast<std::size_t>(c) * sample_, sample_);
                    out += sample_;
                }
            return;
        }
        // One sample of `depth` bits per pixel, packed from the high bits.
        std::memset(out, 0, rowBytes_);
        const int depth = layout_.depth;
        const bool colour = channels_ >= 3, alpha = channels_ == 2 || channels_ == 4;
        for (std::size_t x = 0; x < width_; ++x, in += channels_) {
            unsigned value;
            if (layout_.colourType == 3) {
                const std::uint32_t c = colour ? packed(in[0], in[1], in[2], alpha ? in[3] : 0xFF) : packed(in[0], in[0], in[0], alpha ? in[1] : 0xFF);
                value = static_cast<unsigned>(layout_.index.indexOf(c));
            } else {
                value = in[0] / (255u / ((1u << depth) - 1));
            }
            const std::size_t bit = x * static_cast<std::size_t>(depth);
            out[bit / 8] |= static_cast<std::uint8_t>(value << (8 - depth - static_cast<int>(bit % 8)));
        }
    }

private:
    SourceRows source_;
    const Layout& layout_;
    std::size_t channels_, width_, sample_;
    int height_;
    std::size_t rowBytes_ = 0;
    bool identity_ = false;
};

std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Filters one row with filter `type` into out (rowBytes long, after the type byte).
void filterRow(int type, const std::uint8_t* row, const std::uint8_t* above, std::size_t n, std::size_t bpp, std::uint8_t* out) {
    switch (type) {
    case 0: std::memcpy(out, row, n); break;
    case 1:
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
        break;
    case 2:
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
        break;
    case 3:
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - ((i >= bpp ? row[i - bpp] : 0) + above[i]) / 2);
        break;
    default:
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(row[i] - paeth(i >= bpp ? row[i - bpp] : 0, above[i], i >= bpp ? above[i - bpp] : 0));
        break;
    }
}

// Sum of the filtered bytes, read as signed, in magnitude: the usual
// measure of how well a filter suits a row.
template <class Predict> std::uint64_t cost(const std::uint8_t* row, std::size_t n, const Predict& predict) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(row[i] - predict(i)))));
    return sum;
}

// The filtered row (type byte first): the given filter, or the one of least cost.
void filtered(int choice, const std::uint8_t* row, const std::uint8_t* above, std::size_t n, std::size_t bpp, std::uint8_t* out) {
    int type = choice;
    if (type < 0) {
        const auto left = [&](std::size_t i) { return i >= bpp ? row[i - bpp] : 0; };
        const auto upperLeft = [&](std::size_t i) { return i >= bpp ? above[i - bpp] : 0; };
        const std::uint64_t costs[5] = {
            cost(row, n, [](std::size_t) { return 0; }),
            cost(row, n, left),
            cost(row, n, [&](std::size_t i) { return above[i]; }),
            cost(row, n, [&](std::size_t i) { return (left(i) + above[i]) / 2; }),
            cost(row, n, [&](std::size_t i) { return paeth(left(i), above[i], upperLeft(i)); }),
        };
        type = static_cast<int>(std::min_element(costs, costs + 5) - costs);
    }
    out[0] = static_cast<std::uint8_t>(type);
    filterRow(type, row, above, n, bpp, out + 1);
}

struct CompressorFree {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

struct InflateEnd {
    void operator()(z_stream* stream) const { inflateEnd(stream); }
};

// The least-sum choice per row misjudges some images badly: sky boxes and
// other smooth, repetitive maps compress to half the size unfiltered, where
// deflate finds the repeats the filters break up. So the adaptive choice
// is checked once per image against no filter, on rows from its middle
// compressed quickly, and the smaller wins.
// A small image is its own sample, compressed at the level it will be
// written at: quick compression misjudges some palette images by several
// per cent, and the cost of the closer search on so few bytes is small.
int filterForImage(const Rows& rows, int height, int level) {
    constexpr std::size_t sampleBytes = std::size_t{1} << 18;
    const std::size_t n = rows.rowBytes(), line = n + 1;
    const int count = static_cast<int>(std::clamp<std::size_t>(sampleBytes / line, 1, static_cast<std::size_t>(height)));
    const int first = (height - count) / 2;
    std::vector<std::uint8_t> current(n), above(n, 0), adaptive(static_cast<std::size_t>(count) * line), none(adaptive.size()), scratch;
    if (first > 0) rows.row(first - 1, above.data(), scratch);
    for (int y = first; y < first + count; ++y) {
        rows.row(y, current.data(), scratch);
        const std::size_t at = static_cast<std::size_t>(y - first) * line;
        filtered(-1, current.data(), above.data(), n, rows.pixelBytes(), adaptive.data() + at);
        filtered(0, current.data(), above.data(), n, rows.pixelBytes(), none.data() + at);
        std::swap(current, above);
    }
    const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(count == height ? std::clamp(level, 1, 12) : 6));
    if (!compressor) throw std::bad_alloc(); // its only failure with a valid level
    std::vector<std::byte> out(libdeflate_deflate_compress_bound(compressor.get(), adaptive.size()));
    const std::size_t adaptiveSize = libdeflate_deflate_compress(compressor.get(), adaptive.data(), adaptive.size(), out.data(), out.size());
    const std::size_t noneSize = libdeflate_deflate_compress(compressor.get(), none.data(), none.size(), out.data(), out.size());
    return noneSize > 0 && noneSize < adaptiveSize ? 0 : -1;
}

struct DeflateEnd {
    void operator()(z_stream* stream) const { deflateEnd(stream); }
};

// The bytes as one raw deflate stream of Huffman codes alone (zlib's
// Huffman-only strategy); empty when zlib cannot start.
std::vector<std::byte> huffmanOnly(const std::uint8_t* data, std::size_t length) {
    z_stream deflater{};
    if (deflateInit2(&deflater, 9, Z_DEFLATED, -15, 9, Z_HUFFMAN_ONLY) != Z_OK) return {};
    const std::unique_ptr<z_stream, DeflateEnd> owner(&deflater);
    std::vector<std::byte> out(deflateBound(&deflater, static_cast<uLong>(length)));
    deflater.next_in = const_cast<Bytef*>(data);
    deflater.avail_in = static_cast<uInt>(length);
    deflater.next_out = reinterpret_cast<Bytef*>(out.data());
    deflater.avail_out = static_cast<uInt>(out.size());
    if (deflate(&deflater, Z_FINISH) != Z_STREAM_END) return {};
    out.resize(out.size() - deflater.avail_out);
    return out;
}

struct Band {
    std::vector<std::byte> compressed;
    uLong adler = 1;
    std::size_t length = 0; // filtered bytes
};

// Turns a complete raw deflate stream into one that continues: the last
// block loses its final mark and the stream ends at a byte boundary with an
// empty stored block, as a sync flush ends it, so the next band's stream can
// follow. zlib's inflate, stopping at every block, gives the bit positions.
void continueAfter(std::vector<std::byte>& stream, std::size_t length) {
    z_stream inflater{};
    if (inflateInit2(&inflater, -15) != Z_OK) fail("Cannot start zlib");
    const std::unique_ptr<z_stream, InflateEnd> owner(&inflater);
    std::vector<std::uint8_t> scratch(std::size_t{1} << 16);
    inflater.next_in = reinterpret_cast<Bytef*>(stream.data());
    inflater.avail_in = static_cast<uInt>(stream.size());
    std::size_t header = 0, end = 0; // bit positions of the last block's header and end
    std::size_t produced = 0;
    for (;;) {
        inflater.next_out = scratch.data();
        inflater.avail_out = static_cast<uInt>(scratch.size());
        const int result = inflate(&inflater, Z_BLOCK);
        produced += scratch.size() - inflater.avail_out;
        const std::size_t bit = (stream.size() - inflater.avail_in) * 8 - static_cast<std::size_t>(inflater.data_type & 7);
        if (result == Z_STREAM_END) {
            if (produced != length) break;
            stream[header / 8] &= static_cast<std::byte>(~(1u << (header % 8)));
            const std::size_t bytes = end / 8, offset = end % 8;
            stream.resize(bytes + (offset > 0 ? 1 : 0));
            if (offset > 0) stream.back() &= static_cast<std::byte>((1u << offset) - 1);
            if (offset == 0 || offset > 5) stream.push_back(std::byte{0}); // room for the stored block's 3 header bits
            for (const std::uint8_t v : {0x00, 0x00, 0xFF, 0xFF}) stream.push_back(static_cast<std::byte>(v));
            return;
        }
        if (result != Z_OK) break;
        if ((inflater.data_type & 128) != 0) ((inflater.data_type & 64) == 0 ? header : end) = bit;
    }
    fail("Cannot compress the PNG image");
}

// The filtered rows in bands compressed on all processors, each a deflate
// stream of its own; all but the last are made to continue into the next.
std::vector<Band> compressBands(const Rows& rows, const PNGCompression& compression, int threads, int rowsPerBand, int bandCount) {
    const int filter = compression.filter < 0 ? filterForImage(rows, rows.height(), compression.level) : compression.filter;
    const std::size_t n = rows.rowBytes(), bpp = rows.pixelBytes(), line = n + 1;
    const int height = rows.height();
    std::vector<Band> bands(static_cast<std::size_t>(bandCount));

    forEachPiece(bandCount, threads, [&](int b) {
        const int first = b * rowsPerBand, end = std::min(height, first + rowsPerBand);
        std::vector<std::uint8_t> current(n), above(n, 0), scratch;
        std::vector<std::uint8_t> filteredRows(static_cast<std::size_t>(end - first) * line);
        if (first > 0) rows.row(first - 1, above.data(), scratch);
        for (int y = first; y < end; ++y) {
            rows.row(y, current.data(), scratch);
            filtered(filter, current.data(), above.data(), n, bpp, filteredRows.data() + static_cast<std::size_t>(y - first) * line);
            std::swap(current, above);
        }
        const std::uint8_t* data = filteredRows.data();
        Band& band = bands[static_cast<std::size_t>(b)];
        band.length = filteredRows.size();
        band.adler = adler32(1, data, static_cast<uInt>(band.length));

        const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(std::clamp(compression.level, 1, 12)));
        if (!compressor) throw std::bad_alloc();
        band.compressed.resize(libdeflate_deflate_compress_bound(compressor.get(), band.length) + 8);
        const std::size_t size = libdeflate_deflate_compress(compressor.get(), data, band.length, band.compressed.data(), band.compressed.size());
        if (size == 0) fail("Cannot compress the PNG image");
        band.compressed.resize(size);
        // Grainy rows (palette indices of noisy maps above all) can come out
        // smaller in Huffman codes alone than with the closer search's
        // matches, by up to 6 % on real maps; that pass costs little beside
        // the search, and the smaller stream is kept.
        if (std::vector<std::byte> plain = huffmanOnly(data, band.length); !plain.empty() && plain.size() < size) band.compressed = std::move(plain);
        if (b != bandCount - 1) continueAfter(band.compressed, band.length);
    });

    return bands;
}

} // namespace

PNGCompression chosenPNGCompression() {
    return PNGCompression{10, -1, 0};
}

std::vector<std::byte> encodePNG(const Image& image, bool deep, const PNGCompression& compression) {
    if (image.empty()) fail("Cannot write an empty image");
    const int threads = compression.threads > 0 ? compression.threads : activeProcessorCount();
    const Layout layout = chooseLayout(image, analyse(image, SourceRows(image, deep), deep, threads), deep);
    const Rows rows(image, deep, layout);
    const std::size_t line = rows.rowBytes() + 1;
    const int height = image.height();
    const int rowsPerBand = threads == 1 ? height : static_cast<int>(std::clamp<std::size_t>(bandBytes / line, 1, static_cast<std::size_t>(height)));
    const int bandCount = (height + rowsPerBand - 1) / rowsPerBand;
    const std::vector<Band> bands = compressBands(rows, compression, threads, rowsPerBand, bandCount);

    std::size_t total = 64 + image.iccProfile.size();
    for (const Band& band : bands) total += band.compressed.size() + 12;
    // Built from the signature, then grown: inserting into a reserved empty
    // vector trips a false overflow warning in GCC 12 at -O3.
    const char signature[] = "\x89PNG\r\n\x1a\n";
    std::vector<std::byte> out(reinterpret_cast<const std::byte*>(signature), reinterpret_cast<const std::byte*>(signature) + 8);
    out.reserve(total);
    std::vector<std::byte> header;
    appendBigEndian(header, static_cast<std::uint32_t>(image.width()));
    appendBigEndian(header, static_cast<std::uint32_t>(image.height()));
    for (const std::uint8_t v : {static_cast<std::uint8_t>(layout.depth), layout.colourType, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}})
        header.push_back(static_cast<std::byte>(v));
    appendChunk(out, "IHDR", header.data(), header.size());
    if (!image.iccProfile.empty()) {
        std::vector<std::byte> iccp;
        const char name[] = "ICC profile";
        iccp.insert(iccp.end(), reinterpret_cast<const std::byte*>(name), reinterpret_cast<const std::byte*>(name) + sizeof name); // with its NUL
        iccp.push_back(std::byte{0}); // deflate
        uLongf size = compressBound(static_cast<uLong>(image.iccProfile.size()));
        const std::size_t at = iccp.size();
        iccp.resize(at + size);
        if (compress2(reinterpret_cast<Bytef*>(iccp.data() + at), &size, image.iccProfile.data(), static_cast<uLong>(image.iccProfile.size()), 9) != Z_OK)
            fail("Cannot store the colour profile");
        iccp.resize(at + size);
        appendChunk(out, "iCCP", iccp.data(), iccp.size());
    }
    if (layout.colourType == 3) {
        std::vector<std::byte> entries, alphas;
        for (const std::uint32_t c : layout.palette)
            for (const int shift : {0, 8, 16}) entries.push_back(static_cast<std::byte>((c >> shift) & 0xFF));
        appendChunk(out, "PLTE", entries.data(), entries.size());
        for (int i = 0; i < layout.translucent; ++i) alphas.push_back(static_cast<std::byte>(layout.palette[static_cast<std::size_t>(i)] >> 24));
        if (!alphas.empty()) appendChunk(out, "tRNS", alphas.data(), alphas.size());
    }
    // The zlib header (32 KB window, no dictionary, best compression), the bands, and the
    // checksum of all filtered bytes.
    uLong adler = 1;
    for (const Band& band : bands) adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
    const std::byte zlibHeader[2] = {std::byte{0x78}, std::byte{0xDA}};
    appendChunk(out, "IDAT", zlibHeader, 2);
    for (const Band& band : bands) appendChunk(out, "IDAT", band.compressed.data(), band.compressed.size());
    std::vector<std::byte> checksum;
    appendBigEndian(checksum, static_cast<std::uint32_t>(adler));
    appendChunk(out, "IDAT", checksum.data(), checksum.size());
    appendChunk(out, "IEND", nullptr, 0);
    return out;
}

} // namespace tessary::codecs
