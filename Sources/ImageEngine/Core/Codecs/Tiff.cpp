// TIFF through libtiff. Common layouts (grey or RGB, 8 or 16 bits, half or
// float, strips or tiles, either planar arrangement) are read directly, deep
// samples kept; the rest (palette, YCbCr, CMYK, bilevel) go through the
// library's 8-bit RGBA reader.

#include "ImageEngine/Core/Codecs/Codecs.h"

#include <Imath/half.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <memory>

namespace tessary::codecs {
namespace fs = std::filesystem;

namespace {

// The first error of one open file; warnings are dropped.
struct Messages {
    std::string error;
};

int onError(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
    auto* messages = static_cast<Messages*>(user);
    if (messages->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        messages->error = module != nullptr && *module != '\0' ? fmt::format("{}: {}", module, text) : std::string(text);
    }
    return 1;
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) {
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

void readThroughRGBA(TIFF* tiff, const Layout& l, Decoded& decoded, const Messages& messages) {
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tiff, message)) fail(fmt::format("Unsupported TIFF layout: {}", message));
    TIFFRGBAImage reader{};
    if (!TIFFRGBAImageBegin(&reader, tiff, 0, message)) fail(fmt::format("Unsupported TIFF layout: {}", message));
    // Rows in stored order: the orientation is applied with the others'.
    reader.req_orientation = reader.orientation;
    const bool alpha = reader.alpha != 0;
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(l.width) * l.height);
    const int ok = TIFFRGBAImageGet(&reader, raster.data(), l.width, l.height);
    TIFFRGBAImageEnd(&reader);
    if (!ok) fail(fmt::format("Corrupt or truncated TIFF data: {}", reason(messages, "the image cannot be read")));
    decoded.image = Image::uninitialized(static_cast<int>(l.width), static_cast<int>(l.height), alpha ? 4 : 3);
    std::uint8_t* out = decoded.image.samples<std::uint8_t>().data();
    for (const std::uint32_t pixel : raster) {
        *out++ = static_cast<std::uint8_t>(TIFFGetR(pixel));
        *out++ = static_cast<std::uint8_t>(TIFFGetG(pixel));
        *out++ = static_cast<std::uint8_t>(TIFFGetB(pixel));
        if (alpha) *out++ = static_cast<std::uint8_t>(TIFFGetA(pixel));
    }
    // The reader multiplies colour by alpha.
    decoded.premultiplied = alpha;
}

} // namespace

Decoded decodeTIFF(const fs::path& file) {
    Messages messages;
    const File tiff = open(file, "r", messages);
    if (!tiff) fail(fmt::format("Not a readable TIFF image: {}", reason(messages, "cannot open it")));
    const Layout l = layoutOf(tiff.get());
    checkSize(l.width, l.height);
    Decoded decoded;
    if (readsDirectly(l)) {
        const bool eight = l.bitsPerSample == 8 && l.sampleFormat == SAMPLEFORMAT_UINT;
        const int channels = l.colours + (l.alphaSample >= 0 ? 1 : 0);
        decoded.image = Image::uninitialized(static_cast<int>(l.width), static_cast<int>(l.height), channels,
                                             eight ? PixelType::uint8 : PixelType::float32);
        readDirectly(tiff.get(), l, decoded.image, messages);
        decoded.premultiplied = l.alphaSample >= 0 && l.associatedAlpha;
    } else {
        readThroughRGBA(tiff.get(), l, decoded, messages);
    }
    decoded.orientation = l.orientation >= 1 && l.orientation <= 8 ? l.orientation : 1;
    std::uint32_t profileSize = 0;
    void* profile = nullptr;
    if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &profileSize, &profile) && profile != nullptr && profileSize > 0) {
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
    TIFFSetField(t, TIFFTAG_ZIPQUALITY, chosenPNGCompression().level);
    TIFFSetField(t, TIFFTAG_PREDICTOR, floating ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
    if (image.hasAlpha()) {
        const std::uint16_t straight[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, straight);
    }
    if (!image.iccProfile.empty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(image.iccProfile.size()), image.iccProfile.data());
    const std::size_t rowBytes = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(channels) * bits / 8;
    // Strips of about 256 KB: small enough to stream, large enough to compress well.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(std::max<std::size_t>(1, (256 * 1024) / std::max<std::size_t>(rowBytes, 1))));

    std::vector<std::uint8_t> row(rowBytes);
    const std::size_t perRow = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(channels);
    for (int y = 0; y < image.height(); ++y) {
        if (image.pixelType() == PixelType::uint8) {
            const auto in = image.row<std::uint8_t>(y);
            for (std::size_t i = 0; i < perRow; ++i) {
                const std::uint8_t v = in[i];
                if (bits == 8) row[i] = v;
                else if (!floating) {
                    const std::uint16_t w = static_cast<std::uint16_t>(v * 257u);
                    std::memcpy(row.data() + i * 2, &w, 2);
                } else if (bits == 16) {
                    const std::uint16_t h = Imath::half(static_cast<float>(v) / 255.0f).bits();
                    std::memcpy(row.data() + i * 2, &h, 2);
                } else {
                    const float f = static_cast<float>(v) / 255.0f;
                    std::memcpy(row.data() + i * 4, &f, 4);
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
                    std::memcpy(row.data() + i * 2, &w, 2);
                } else if (bits == 16) {
                    const std::uint16_t h = Imath::half(v).bits();
                    std::memcpy(row.data() + i * 2, &h, 2);
                } else {
                    std::memcpy(row.data() + i * 4, &v, 4);
                }
            }
        }
        if (TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) < 0)
            fail(fmt::format("Cannot write the TIFF image: {}", reason(messages, "a row cannot be written")));
    }
    if (!TIFFWriteDirectory(t)) fail(fmt::format("Cannot write the TIFF image: {}", reason(messages, "the directory cannot be written")));
    if (!messages.error.empty()) fail(fmt::format("Cannot write the TIFF image: {}", messages.error));
}

} // namespace tessary::codecs
