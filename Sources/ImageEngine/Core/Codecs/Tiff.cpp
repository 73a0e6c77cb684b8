// TIFF through libtiff. Common layouts (grey or RGB, 8 or 16 bits, half or
// float, strips or tiles, either planar arrangement) are read directly, deep
// samples kept; the rest (palette, YCbCr, CMYK, bilevel) go through the
// library's 8-bit RGBA reader.
//
// Deflate is most of the time of a large TIFF and libtiff runs it on one
// processor, a row at a time. Writing therefore prepares each strip's bytes
// (predictor applied) and compresses the strips on all processors with zlib at
// the level libtiff was given, then hands them to libtiff in order as raw
// strips: the file is byte for byte the one libtiff writes row by row (bar
// strips of a single row, which libtiff deflates with libdeflate instead).
// Reading does the same backwards for the common strip layouts; the rest
// stays with libtiff.

#include "ImageEngine/Core/Codecs/Codecs.h"

#include "Foundation/Support/System.h"
#include "ImageEngine/Core/ParallelBands.h"

#include <Imath/half.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::codecs {
namespace fs = std::filesystem;

namespace {

// zlib's default level: the strips are compressed with zlib itself.
constexpr int tiffZipLevel = 6;

// What libtiff said about one open file. While the directory is read its
// warnings are about tags (a private one it does not know, text without its
// closing zero) and say nothing of the pixels. Once pixels are read, an
// error, or a warning from a decoder or the strip and tile readers, means
// damaged data even when libtiff goes on and hands out a picture: a fax page
// left white from a bad code word on, a cut old-style JPEG filled with grey.
struct Messages {
    std::string error; // the first error
    bool decoding = false;
    int damage = 0;
    std::string firstDamage;
};

std::string messageText(const char* module, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    // libjpeg's own prefix says again what the refusal says.
    constexpr std::string_view libjpegPrefix = "Corrupt JPEG data: ";
    std::string_view said(text);
    if (said.starts_with(libjpegPrefix)) said.remove_prefix(libjpegPrefix.size());
    return module != nullptr && *module != '\0' ? fmt::format("{}: {}", module, said) : std::string(said);
}

void countDamage(Messages& messages, std::string text) {
    if (messages.damage++ == 0) messages.firstDamage = std::move(text);
}

// Whether a warning raised while pixels are read is about their data: from
// libjpeg inside a strip, from a codec's decoder (Fax4Decode, Fax3Decode1D,
// PackBitsDecode …) rather than its set-up (OJPEGSetupDecode warns that
// old-style JPEG is old, LZWPreDecode that the codes are old-style), or
// from the strip and tile readers.
bool aboutData(std::string_view module) {
    if (module == "JPEGLib" || module == "LibJpeg") return true;
    if (module.starts_with("TIFFFill") || module.starts_with("TIFFStart") || module.starts_with("TIFFReadEncoded") ||
        module.starts_with("TIFFReadRaw") || module == "TIFFReadScanline" || module == "TIFFReadTile")
        return true;
    const std::size_t at = module.find("Decode");
    if (at == std::string_view::npos) return false;
    const std::string_view before = module.substr(0, at);
    return !before.ends_with("Setup") && !before.ends_with("Pre");
}

int onError(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
    auto* messages = static_cast<Messages*>(user);
    std::string text = messageText(module, format, arguments);
    if (messages->error.empty()) messages->error = text;
    if (messages->decoding) countDamage(*messages, std::move(text));
    return 1;
}

int onWarning(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
    auto* messages = static_cast<Messages*>(user);
    if (messages->decoding && module != nullptr && aboutData(module)) countDamage(*messages, messageText(module, format, arguments));
    return 1;
}

struct TIFFCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using File = std::unique_ptr<TIFF, TIFFCloser>;

struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

File open(const fs::path& file, const char* mode, Messages& messages) {
    const std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, &messages);
    return File(TIFFOpenExt(file.c_str(), mode, options.get()));
}

std::string reason(const Messages& messages, std::string_view fallback) {
    return messages.error.empty() ? std::string(fallback) : messages.error;
}

struct Layout {
    std::uint32_t width = 0, height = 0;
    std::uint16_t samplesPerPixel = 1, bitsPerSample = 1, sampleFormat = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK, orientation = ORIENTATION_TOPLEFT, compression = COMPRESSION_NONE;
    int colours = 0;            // 1 or 3
    int alphaSample = -1;       // index of the alpha sample, or none
    bool associatedAlpha = false;
};

Layout layoutOf(TIFF* tiff) {
    Layout l;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &l.samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &l.bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &l.sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &l.orientation);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &l.compression);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &l.photometric))
        l.photometric = l.samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    l.colours = l.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    if (l.samplesPerPixel > l.colours) {
        // The first extra sample is alpha when it says so, or when nothing
        // says what it is (as many writers leave it).
        const std::uint16_t type = extraCount > 0 && extraTypes != nullptr ? extraTypes[0] : EXTRASAMPLE_UNSPECIFIED;
        l.alphaSample = l.colours;
        l.associatedAlpha = type == EXTRASAMPLE_ASSOCALPHA;
    }
    return l;
}

bool readsDirectly(const Layout& l) {
    const bool photometric = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE || l.photometric == PHOTOMETRIC_RGB;
    const bool samples = (l.sampleFormat == SAMPLEFORMAT_UINT && (l.bitsPerSample == 8 || l.bitsPerSample == 16)) ||
                         (l.sampleFormat == SAMPLEFORMAT_IEEEFP && (l.bitsPerSample == 16 || l.bitsPerSample == 32));
    return photometric && samples && l.samplesPerPixel >= l.colours && l.compression != COMPRESSION_OJPEG;
}

float sampleAt(const std::uint8_t* raw, std::size_t index, const Layout& l) {
    if (l.sampleFormat == SAMPLEFORMAT_IEEEFP) {
        if (l.bitsPerSample == 32) {
            float v;
            std::memcpy(&v, raw + index * 4, 4);
            return v;
        }
        Imath::half h;
        std::uint16_t bits;
        std::memcpy(&bits, raw + index * 2, 2);
        h.setBits(bits);
        return static_cast<float>(h);
    }
    std::uint16_t v;
    std::memcpy(&v, raw + index * 2, 2);
    return static_cast<float>(v) * (1.0f / 65535.0f);
}

// Copies `count` pixels of one decoded run (contiguous samples, or one plane
// when `plane` is set) into the image row at column x.
void place(const std::uint8_t* raw, std::uint32_t count, const Layout& l, int plane, Image& image, std::uint32_t y, std::uint32_t x) {
    const int channels = image.channels();
    const bool invert = l.photometric == PHOTOMETRIC_MINISWHITE;
    if (plane < 0 && !invert && image.pixelType() == PixelType::uint8 && channels == l.samplesPerPixel) {
        // Stored exactly as the image keeps them.
        std::memcpy(image.row<std::uint8_t>(static_cast<int>(y)).data() + static_cast<std::size_t>(x) * channels, raw,
                    static_cast<std::size_t>(count) * channels);
        return;
    }
    const std::size_t stride = plane < 0 ? l.samplesPerPixel : 1;
    for (int c = 0; c < channels; ++c) {
        const int source = c < l.colours ? c : l.alphaSample;
        if (plane >= 0 && source != plane) continue;
        const std::size_t offset = plane < 0 ? static_cast<std::size_t>(source) : 0;
        const bool flip = invert && c < l.colours;
        if (image.pixelType() == PixelType::uint8) {
            std::uint8_t* out = image.row<std::uint8_t>(static_cast<int>(y)).data() + static_cast<std::size_t>(x) * channels + c;
            for (std::uint32_t i = 0; i < count; ++i, out += channels) {
                const std::uint8_t v = raw[i * stride + offset];
                *out = flip ? static_cast<std::uint8_t>(255 - v) : v;
            }
        } else {
            float* out = image.row<float>(static_cast<int>(y)).data() + static_cast<std::size_t>(x) * channels + c;
            for (std::uint32_t i = 0; i < count; ++i, out += channels) {
                const float v = sampleAt(raw, i * stride + offset, l);
                *out = flip ? 1.0f - v : v;
            }
        }
    }
}

// Each tile is read whole into one buffer (here and in libtiff's own
// readers), so its stated size is weighed before the picture's size is: a
// small image may claim tiles of gigabytes. Tiles larger than the picture
// are legal (a 256x256 tile on a thumbnail), hence the floor.
void checkTileSize(TIFF* tiff, const Layout& l) {
    if (!TIFFIsTiled(tiff)) return;
    constexpr std::uint64_t floor = 64ull << 20;
    const std::uint64_t tileBytes = TIFFTileSize64(tiff);
    const std::uint64_t pictureBytes = std::uint64_t{l.width} * l.height * l.samplesPerPixel * std::max<std::uint64_t>(1, l.bitsPerSample / 8);
    if (tileBytes > std::max(floor, 4 * pictureBytes)) {
        std::uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
        fail(fmt::format("Corrupt TIFF: its tiles ({} x {}) are far larger than the {} x {} picture", tileWidth, tileHeight, l.width,
                         l.height));
    }
}

void readDirectly(TIFF* tiff, const Layout& l, Image& image, const Messages& messages) {
    const bool separate = l.planar == PLANARCONFIG_SEPARATE && l.samplesPerPixel > 1;
    std::vector<int> planes;
    if (separate) {
        for (int c = 0; c < image.channels(); ++c) planes.push_back(c < l.colours ? c : l.alphaSample);
    } else {
        planes.push_back(-1);
    }
    if (TIFFIsTiled(tiff)) {
        std::uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
        if (tileWidth == 0 || tileHeight == 0) fail("The TIFF tiles have no size");
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize64(tiff)));
        const std::size_t pixelBytes = static_cast<std::size_t>(l.bitsPerSample / 8) * (separate ? 1 : l.samplesPerPixel);
        for (const int plane : planes)
            for (std::uint32_t ty = 0; ty < l.height; ty += tileHeight)
                for (std::uint32_t tx = 0; tx < l.width; tx += tileWidth) {
                    if (TIFFReadTile(tiff, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(std::max(plane, 0))) < 0)
                        fail(fmt::format("Corrupt or truncated TIFF data: {}", reason(messages, "a tile cannot be read")));
                    const std::uint32_t across = std::min(tileWidth, l.width - tx);
                    for (std::uint32_t y = 0; y < tileHeight && ty + y < l.height; ++y)
                        place(tile.data() + y * tileWidth * pixelBytes, across, l, plane, image, ty + y, tx);
                }
        return;
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize64(tiff)));
    for (const int plane : planes)
        for (std::uint32_t y = 0; y < l.height; ++y) {
            if (TIFFReadScanline(tiff, row.data(), y, static_cast<std::uint16_t>(std::max(plane, 0))) < 0)
                fail(fmt::format("Corrupt or truncated TIFF data: {}", reason(messages, "a row cannot be read")));
            place(row.data(), l.width, l, plane, image, y, 0);
        }
}

// ---------------------------------------------------------------------------
// Predictors, row by row as libtiff applies them (contiguous samples, the
// machine's byte order; `stride` is the samples per pixel).

template <class Word> Word wordAt(const std::uint8_t* bytes, std::size_t i) {
    Word w;
    std::memcpy(&w, bytes + i * sizeof(Word), sizeof(Word));
    return w;
}

// out = each word less the one a pixel before it.
template <class Word> void differenceWords(const std::uint8_t* in, std::uint8_t* out, std::size_t bytes, std::size_t stride) {
    const std::size_t count = bytes / sizeof(Word);
    std::memcpy(out, in, std::min(count, stride) * sizeof(Word));
    for (std::size_t i = stride; i < count; ++i) {
        const Word d = static_cast<Word>(wordAt<Word>(in, i) - wordAt<Word>(in, i - stride));
        std::memcpy(out + i * sizeof(Word), &d, sizeof(Word));
    }
}

template <class Word> void accumulateWords(std::uint8_t* row, std::size_t bytes, std::size_t stride) {
    const std::size_t count = bytes / sizeof(Word);
    for (std::size_t i = stride; i < count; ++i) {
        const Word sum = static_cast<Word>(wordAt<Word>(row, i) + wordAt<Word>(row, i - stride));
        std::memcpy(row + i * sizeof(Word), &sum, sizeof(Word));
    }
}

// The floating-point predictor: the samples' bytes in planes, most
// significant first, then each byte less the one a pixel before it.
void differenceFloats(const std::uint8_t* in, std::uint8_t* planes, std::uint8_t* out, std::size_t bytes, std::size_t sampleBytes,
                      std::size_t stride) {
    const std::size_t count = bytes / sampleBytes;
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t b = 0; b < sampleBytes; ++b) planes[(sampleBytes - 1 - b) * count + i] = in[i * sampleBytes + b];
    differenceWords<std::uint8_t>(planes, out, bytes, stride);
}

void accumulateFloats(std::uint8_t* row, std::uint8_t* samples, std::size_t bytes, std::size_t sampleBytes, std::size_t stride) {
    accumulateWords<std::uint8_t>(row, bytes, stride);
    const std::size_t count = bytes / sampleBytes;
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t b = 0; b < sampleBytes; ++b) samples[i * sampleBytes + b] = row[(sampleBytes - 1 - b) * count + i];
}

struct InflateEnd {
    void operator()(z_stream* stream) const { inflateEnd(stream); }
};

[[noreturn]] void corruptStrip(std::uint32_t strip, std::string_view what) {
    fail(fmt::format("Corrupt or truncated TIFF data: strip {} {}", strip, what));
}

// Fills `out` from one strip's zlib stream. A stream that ends is checked
// to its checksum; one longer than the strip is cut at the strip's end, as
// libtiff does.
void inflateStrip(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, std::uint32_t strip) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) fail("Cannot start the deflate decoder");
    const std::unique_ptr<z_stream, InflateEnd> end(&stream);
    stream.next_in = const_cast<Bytef*>(in.data());
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&stream, Z_SYNC_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
        corruptStrip(strip, fmt::format("cannot be decompressed ({})", stream.msg != nullptr ? stream.msg : "invalid deflate data"));
    if (stream.avail_out > 0) corruptStrip(strip, "holds fewer rows than it should");
}

constexpr std::uint64_t kMostInflatedPerByte = 1032;

// Strips of contiguous samples, stored plain or with deflate and any
// predictor in the machine's byte order, read with pread and decoded on all
// processors. Returns false, having read nothing, for any other layout.
bool readStrips(TIFF* tiff, const Layout& l, Image& image) {
    if (TIFFIsTiled(tiff) || TIFFIsByteSwapped(tiff)) return false;
    if (l.planar != PLANARCONFIG_CONTIG && l.samplesPerPixel > 1) return false;
    const bool deflated = l.compression == COMPRESSION_ADOBE_DEFLATE || l.compression == COMPRESSION_DEFLATE;
    if (!deflated && l.compression != COMPRESSION_NONE) return false;
    std::uint16_t fillOrder = FILLORDER_MSB2LSB, predictor = PREDICTOR_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fillOrder);
    if (fillOrder != FILLORDER_MSB2LSB) return false;
    if (deflated) TIFFGetFieldDefaulted(tiff, TIFFTAG_PREDICTOR, &predictor);
    if (predictor != PREDICTOR_NONE && predictor != PREDICTOR_HORIZONTAL &&
        !(predictor == PREDICTOR_FLOATINGPOINT && l.sampleFormat == SAMPLEFORMAT_IEEEFP))
        return false;
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::min(rowsPerStrip, l.height);
    if (rowsPerStrip == 0) return false;
    const std::uint32_t strips = TIFFNumberOfStrips(tiff);
    if (strips != (l.height + rowsPerStrip - 1) / rowsPerStrip || strips > static_cast<std::uint32_t>(INT_MAX)) return false;
    const std::size_t sampleBytes = l.bitsPerSample / 8u;
    const std::size_t rowBytes = static_cast<std::size_t>(l.width) * l.samplesPerPixel * sampleBytes;
    if (static_cast<std::uint64_t>(TIFFScanlineSize64(tiff)) != rowBytes) return false;
    const int fd = TIFFFileno(tiff);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) return false;
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    std::vector<std::uint64_t> offsets(strips), sizes(strips);
    for (std::uint32_t s = 0; s < strips; ++s) {
        int failed = 0;
        offsets[s] = TIFFGetStrileOffsetWithErr(tiff, s, &failed);
        if (failed) return false;
        sizes[s] = TIFFGetStrileByteCountWithErr(tiff, s, &failed);
        // Missing strips are libtiff's to judge, and so are deflated strips
        // recorded as far larger than their rows (every processor would hold
        // one of that size at once) or with more rows than one inflate call
        // can fill.
        const std::uint64_t raw = static_cast<std::uint64_t>(std::min(rowsPerStrip, l.height - s * rowsPerStrip)) * rowBytes;
        if (failed || sizes[s] == 0 || sizes[s] > UINT_MAX || (deflated && (sizes[s] > 2 * raw + 65536 || raw > UINT_MAX))) return false;
    }

    forEachPiece(static_cast<int>(strips), activeProcessorCount(), [&](int piece) {
        const auto s = static_cast<std::uint32_t>(piece);
        const std::uint32_t first = s * rowsPerStrip, rows = std::min(rowsPerStrip, l.height - first);
        const std::size_t expected = rows * rowBytes;
        if (offsets[s] > fileSize || sizes[s] > fileSize - offsets[s]) corruptStrip(s, "extends past the end of the file");
        if (!deflated && sizes[s] < expected) corruptStrip(s, "holds fewer rows than it should");
        // Deflate gives at most 1032 bytes for each one stored, so a strip
        // too small for its rows is refused before their memory is taken.
        if (deflated && expected / kMostInflatedPerByte > sizes[s]) corruptStrip(s, "holds fewer rows than it should");
        std::vector<std::uint8_t> stored(static_cast<std::size_t>(deflated ? sizes[s] : expected));
        for (std::size_t got = 0; got < stored.size();) {
            const ssize_t n = ::pread(fd, stored.data() + got, stored.size() - got, static_cast<off_t>(offsets[s] + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail(fmt::format("Cannot read the TIFF data: {}", std::strerror(errno)));
            if (n == 0) corruptStrip(s, "extends past the end of the file");
            got += static_cast<std::size_t>(n);
        }
        std::vector<std::uint8_t> decoded;
        if (deflated) {
            decoded.resize(expected);
            inflateStrip(stored, decoded, s);
        } else {
            decoded = std::move(stored);
        }
        std::vector<std::uint8_t> samples(predictor == PREDICTOR_FLOATINGPOINT ? rowBytes : 0);
        for (std::uint32_t r = 0; r < rows; ++r) {
            std::uint8_t* row = decoded.data() + r * rowBytes;
            const std::uint8_t* pixels = row;
            if (predictor == PREDICTOR_HORIZONTAL) {
                if (sampleBytes == 1) accumulateWords<std::uint8_t>(row, rowBytes, l.samplesPerPixel);
                else if (sampleBytes == 2) accumulateWords<std::uint16_t>(row, rowBytes, l.samplesPerPixel);
                else accumulateWords<std::uint32_t>(row, rowBytes, l.samplesPerPixel);
            } else if (predictor == PREDICTOR_FLOATINGPOINT) {
                accumulateFloats(row, samples.data(), rowBytes, sampleBytes, l.samplesPerPixel);
                pixels = samples.data();
            }
            place(pixels, l.width, l, -1, image, first + r, 0);
        }
    });
    return true;
}

// What the RGBA reader turns into 8-bit colour faithfully: grey, palette and
// bilevel at 1, 2, 4 or 8 bits; 8-bit CMYK, YCbCr and the rest of its own
// list (which it checks itself). Other depths it refuses or misreads.
bool rgbaReaderTakes(const Layout& l) {
    if (l.sampleFormat != SAMPLEFORMAT_UINT && l.sampleFormat != SAMPLEFORMAT_VOID) return false;
    switch (l.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_PALETTE: return l.bitsPerSample == 1 || l.bitsPerSample == 2 || l.bitsPerSample == 4 || l.bitsPerSample == 8;
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV: return true;
    default: return l.bitsPerSample == 8;
    }
}

// The layout in words, for refusing it: "16-bit CMYK", "12-bit RGB".
std::string layoutName(const Layout& l) {
    std::string colour;
    switch (l.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE: colour = "grey"; break;
    case PHOTOMETRIC_RGB: colour = "RGB"; break;
    case PHOTOMETRIC_PALETTE: colour = "palette"; break;
    case PHOTOMETRIC_SEPARATED: colour = "CMYK"; break;
    case PHOTOMETRIC_YCBCR: colour = "YCbCr"; break;
    case PHOTOMETRIC_CIELAB: colour = "CIELab"; break;
    default: colour = fmt::format("photometric {}", l.photometric); break;
    }
    const char* format = l.sampleFormat == SAMPLEFORMAT_INT ? " signed integer" : l.sampleFormat == SAMPLEFORMAT_IEEEFP ? " float" : "";
    return fmt::format("{}-bit{} {}", l.bitsPerSample, format, colour);
}

void readThroughRGBA(TIFF* tiff, const Layout& l, Decoded& decoded, Messages& messages) {
    if (!rgbaReaderTakes(l)) fail(fmt::format("Unsupported TIFF layout: {}", layoutName(l)));
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tiff, message)) fail(fmt::format("Unsupported TIFF layout: {}", message));
    TIFFRGBAImage reader{};
    if (!TIFFRGBAImageBegin(&reader, tiff, 0, message)) fail(fmt::format("Unsupported TIFF layout: {}", message));
    // Rows in stored order: the orientation is applied with the others'.
    reader.req_orientation = reader.orientation;
    // A strip or tile that cannot be read fails the image; left to go on, the
    // reader fills it with whatever the raster held (a streaked picture).
    reader.stoponerr = 1;
    const bool alpha = reader.alpha != 0;
    // Left unset: only what is decoded is written, so a small file stating a
    // huge picture fails at its first missing strip without the memory of the
    // whole raster ever being touched.
    const std::size_t pixels = static_cast<std::size_t>(l.width) * l.height;
    const auto raster = std::make_unique_for_overwrite<std::uint32_t[]>(pixels);
    messages.decoding = true;
    const int ok = TIFFRGBAImageGet(&reader, raster.get(), l.width, l.height);
    TIFFRGBAImageEnd(&reader);
    if (!ok) fail(fmt::format("Corrupt or truncated TIFF data: {}", reason(messages, "the image cannot be read")));
    decoded.image = Image::uninitialized(static_cast<int>(l.width), static_cast<int>(l.height), alpha ? 4 : 3);
    std::uint8_t* out = decoded.image.samples<std::uint8_t>().data();
    for (const std::uint32_t pixel : std::span<const std::uint32_t>(raster.get(), pixels)) {
        *out++ = static_cast<std::uint8_t>(TIFFGetR(pixel));
        *out++ = static_cast<std::uint8_t>(TIFFGetG(pixel));
        *out++ = static_cast<std::uint8_t>(TIFFGetB(pixel));
        if (alpha) *out++ = static_cast<std::uint8_t>(TIFFGetA(pixel));
    }
    // The reader multiplies colour by alpha.
    decoded.premultiplied = alpha;
}

// Row y as stored: samples of `bits` bits in the machine's byte order.
void storedRow(const Image& image, int y, std::uint16_t bits, bool floating, std::uint8_t* row) {
    const std::size_t perRow = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.channels());
    if (image.pixelType() == PixelType::uint8 && bits == 8) {
        std::memcpy(row, image.row<std::uint8_t>(y).data(), perRow);
    } else if (image.pixelType() == PixelType::uint8) {
        const auto in = image.row<std::uint8_t>(y);
        for (std::size_t i = 0; i < perRow; ++i) {
            const std::uint8_t v = in[i];
            if (bits == 8) row[i] = v;
            else if (!floating) {
                const std::uint16_t w = static_cast<std::uint16_t>(v * 257u);
                std::memcpy(row + i * 2, &w, 2);
            } else if (bits == 16) {
                const std::uint16_t h = Imath::half(static_cast<float>(v) / 255.0f).bits();
                std::memcpy(row + i * 2, &h, 2);
            } else {
                const float f = static_cast<float>(v) / 255.0f;
                std::memcpy(row + i * 4, &f, 4);
            }
        }
    } else {
        const auto in = image.row<float>(y);
        for (std::size_t i = 0; i < perRow; ++i) {
            const float v = in[i];
            const float clamped = !(v > 0.0f) ? 0.0f : v >= 1.0f ? 1.0f : v;
            if (bits == 8) row[i] = static_cast<std::uint8_t>(clamped * 255.0f + 0.5f);
            else if (!floating) {
                const std::uint16_t w = static_cast<std::uint16_t>(clamped * 65535.0f + 0.5f);
                std::memcpy(row + i * 2, &w, 2);
            } else if (bits == 16) {
                const std::uint16_t h = Imath::half(v).bits();
                std::memcpy(row + i * 2, &h, 2);
            } else {
                std::memcpy(row + i * 4, &v, 4);
            }
        }
    }
}

// libtiff drops a tag it cannot read with only a warning. For the colour
// profile that is not harmless: a file cut inside its profile would pass for
// sRGB. So when no profile was read, the directory's own entry is looked
// up, and a profile lying past the end of the file refuses the file.
void checkProfileNotCut(TIFF* tiff) {
    const int fd = TIFFFileno(tiff);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) return;
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    const bool big = TIFFIsBigTIFF(tiff) != 0;
    const bool little = (std::endian::native == std::endian::little) != (TIFFIsByteSwapped(tiff) != 0);
    const auto readAt = [&](std::uint64_t at, void* into, std::size_t size) {
        return at <= fileSize && size <= fileSize - at && ::pread(fd, into, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size);
    };
    const auto word = [&](const std::uint8_t* p, int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= std::uint64_t{p[i]} << (8 * (little ? i : bytes - 1 - i));
        return v;
    };
    const std::uint64_t directory = TIFFCurrentDirOffset(tiff);
    std::uint8_t countBytes[8];
    const int countSize = big ? 8 : 2, entrySize = big ? 20 : 12, fieldSize = big ? 8 : 4;
    if (!readAt(directory, countBytes, static_cast<std::size_t>(countSize))) return;
    const std::uint64_t count = std::min<std::uint64_t>(word(countBytes, countSize), 65535);
    std::vector<std::uint8_t> entries(static_cast<std::size_t>(count) * static_cast<std::size_t>(entrySize));
    if (!readAt(directory + static_cast<std::uint64_t>(countSize), entries.data(), entries.size())) return;
    for (std::size_t e = 0; e < count; ++e) {
        const std::uint8_t* entry = entries.data() + e * static_cast<std::size_t>(entrySize);
        if (word(entry, 2) != TIFFTAG_ICCPROFILE) continue;
        const std::uint64_t size = word(entry + 4, fieldSize), offset = word(entry + 4 + fieldSize, fieldSize);
        if (size > static_cast<std::uint64_t>(fieldSize) && (offset > fileSize || size > fileSize - offset))
            fail(fmt::format("Corrupt or truncated TIFF: its colour profile ({} bytes at byte {}) lies past the end of the {}-byte file, "
                             "so its colours cannot be known",
                             size, offset, fileSize));
        return;
    }
}

} // namespace

Decoded decodeTIFF(const fs::path& file, TIFFReader reader) {
    Messages messages;
    const File tiff = open(file, "r", messages);
    if (!tiff) fail(fmt::format("Not a readable TIFF image: {}", reason(messages, "cannot open it")));
    const Layout l = layoutOf(tiff.get());
    checkSize(l.width, l.height);
    checkTileSize(tiff.get(), l);
    std::uint32_t profileSize = 0;
    void* profile = nullptr;
    const bool hasProfile = TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &profileSize, &profile) && profile != nullptr && profileSize > 0;
    if (!hasProfile) checkProfileNotCut(tiff.get());
    Decoded decoded;
    if (readsDirectly(l)) {
        const bool eight = l.bitsPerSample == 8 && l.sampleFormat == SAMPLEFORMAT_UINT;
        const int channels = l.colours + (l.alphaSample >= 0 ? 1 : 0);
        decoded.image = Image::uninitialized(static_cast<int>(l.width), static_cast<int>(l.height), channels,
                                             eight ? PixelType::uint8 : PixelType::float32);
        messages.decoding = true;
        if (reader == TIFFReader::library || !readStrips(tiff.get(), l, decoded.image)) readDirectly(tiff.get(), l, decoded.image, messages);
        decoded.premultiplied = l.alphaSample >= 0 && l.associatedAlpha;
    } else {
        readThroughRGBA(tiff.get(), l, decoded, messages);
    }
    messages.decoding = false;
    // As for JPEG: a picture libtiff could only finish by filling in is damaged.
    if (messages.damage > 0)
        fail(fmt::format("Corrupt or truncated TIFF data: {} ({} message{} while decoding)", messages.firstDamage, messages.damage,
                         messages.damage == 1 ? "" : "s"));
    decoded.orientation = l.orientation >= 1 && l.orientation <= 8 ? l.orientation : 1;
    if (hasProfile) {
        const auto* bytes = static_cast<const std::uint8_t*>(profile);
        decoded.image.iccProfile.assign(bytes, bytes + profileSize);
    }
    return decoded;
}

std::optional<Header> tiffHeader(const fs::path& file) {
    Messages messages;
    const File tiff = open(file, "r", messages);
    if (!tiff) return std::nullopt;
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    if (width < 1 || height < 1 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return std::nullopt;
    return Header{static_cast<int>(width), static_cast<int>(height)};
}

void encodeTIFF(const Image& image, SampleDepth depth, const fs::path& file) {
    Messages messages;
    const File tiff = open(file, "w", messages);
    if (!tiff) fail(fmt::format("Cannot create the TIFF file: {}", reason(messages, "cannot open it")));
    TIFF* t = tiff.get();
    const int channels = image.channels();
    const bool floating = depth == SampleDepth::float16 || depth == SampleDepth::float32;
    const std::uint16_t bits = depth == SampleDepth::uint8 ? 8 : depth == SampleDepth::float32 ? 32 : 16;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height()));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(channels));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, floating ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_ZIPQUALITY, tiffZipLevel);
    TIFFSetField(t, TIFFTAG_PREDICTOR, floating ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
    if (image.hasAlpha()) {
        const std::uint16_t straight[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, straight);
    }
    if (!image.iccProfile.empty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(image.iccProfile.size()), image.iccProfile.data());
    const std::size_t rowBytes = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(channels) * bits / 8;
    // Strips of about 256 KB: small enough to stream, large enough to compress well.

    const std::uint32_t rowsPerStrip = static_cast<std::uint32_t>(std::max<std::size_t>(1, (256 * 1024) / std::max<std::size_t>(rowBytes, 1)));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);

    const auto height = static_cast<std::uint32_t>(image.height());
    const std::uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    const int threads = activeProcessorCount();
    const std::size_t sampleBytes = bits / 8u, stride = static_cast<std::size_t>(channels);
    const int level = tiffZipLevel;
    // A few strips a processor at a time: compressed in parallel, written in
    // order, so no more than these are held.
    const std::uint32_t batch = std::min<std::uint32_t>(strips, static_cast<std::uint32_t>(threads) * 2u);
    std::vector<std::vector<std::uint8_t>> compressed(batch);
    for (std::uint32_t first = 0; first < strips; first += batch) {
        const std::uint32_t count = std::min(batch, strips - first);
        forEachPiece(static_cast<int>(count), threads, [&](int slot) {
            const std::uint32_t strip = first + static_cast<std::uint32_t>(slot);
            const std::uint32_t top = strip * rowsPerStrip, rows = std::min(rowsPerStrip, height - top);
            std::vector<std::uint8_t> row(rowBytes), planes(floating ? rowBytes : 0), raw(rows * rowBytes);
            for (std::uint32_t r = 0; r < rows; ++r) {
                storedRow(image, static_cast<int>(top + r), bits, floating, row.data());
                std::uint8_t* out = raw.data() + r * rowBytes;
                if (floating) differenceFloats(row.data(), planes.data(), out, rowBytes, sampleBytes, stride);
                else if (bits == 8) differenceWords<std::uint8_t>(row.data(), out, rowBytes, stride);
                else differenceWords<std::uint16_t>(row.data(), out, rowBytes, stride);
            }
            std::vector<std::uint8_t>& bytes = compressed[static_cast<std::size_t>(slot)];
            uLongf size = compressBound(static_cast<uLong>(raw.size()));
            bytes.resize(size);
            if (compress2(bytes.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK)
                fail("Cannot write the TIFF image: a strip cannot be compressed");
            bytes.resize(size);
        });
        for (std::uint32_t slot = 0; slot < count; ++slot) {
            std::vector<std::uint8_t>& bytes = compressed[slot];
            if (TIFFWriteRawStrip(t, first + slot, bytes.data(), static_cast<tmsize_t>(bytes.size())) < 0)
                fail(fmt::format("Cannot write the TIFF image: {}", reason(messages, "a strip cannot be written")));
        }
    }
    if (!TIFFWriteDirectory(t)) fail(fmt::format("Cannot write the TIFF image: {}", reason(messages, "the directory cannot be written")));
    if (!messages.error.empty()) fail(fmt::format("Cannot write the TIFF image: {}", messages.error));
}

} // namespace tessary::codecs
