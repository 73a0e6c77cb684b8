/*
 * Turns picture files into images and images into files or bytes. A read looks at the first 64
 * bytes to find the format, reserves memory by the size the header states, decodes, and then
 * brings the pixels to straight alpha and sRGB encoding; turning them upright is a separate step.
 * A write checks that the format has an encoder, encodes in memory or straight to a file depending
 * on the format, and then lets the metadata library rewrite the result where it can. The
 * re-encoder at the end chains a read and a write through a private folder. The memory reservation
 * travels with the decoded result, so it is held for as long as that result keeps it.
 */
#include "ImageEngine/Core/ImageFiles.h"

#include "Foundation/Metadata/MetadataIO.h"
#include "Foundation/Support/FileDescriptor.h"
#include "Foundation/Support/ImageFormat.h"
#include "Foundation/Support/RemoveTree.h"
#include "Foundation/Support/SRGB.h"
#include "Foundation/Support/System.h"
#include "Foundation/Support/Text.h"
#include "ImageEngine/Core/Codecs/Codecs.h"
#include "ImageEngine/Core/ParallelBands.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <cerrno>
#include <stdlib.h>
#include <system_error>

namespace tessary::image_files {
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Colour encodings.

float linearToSRGB(float v) { return srgb::toEncoded(v); }
// The way out to OpenEXR; its counterpart above serves the way in.
float sRGBToLinear(float v) { return srgb::toLinear(v); }

// Applies a function to colour samples only. Alpha is a coverage, not a light value, so an
// encoding curve must not touch it. The image must be float32, or samples() throws.
template <class Function> void forColourSamples(Image& image, const Function& function) {
    auto samples = image.samples<float>();
    const auto channels = static_cast<std::size_t>(image.channels());
    const std::size_t colours = image.hasAlpha() ? channels - 1 : channels;
    for (std::size_t i = 0; i < samples.size(); i += channels)
        for (std::size_t c = 0; c < colours; ++c) samples[i + c] = function(samples[i + c]);
}

// Colours divided by alpha, for readers that deliver them multiplied.
void unpremultiply(Image& image) {
    // The image must have alpha, which the caller checks: the last sample of each pixel is taken
    // as the divisor, and in plain RGB that would be blue.
    const auto channels = static_cast<std::size_t>(image.channels());
    if (image.pixelType() == PixelType::uint8) {
        auto s = image.samples<std::uint8_t>();
        for (std::size_t i = 0; i < s.size(); i += channels) {
            const unsigned a = s[i + channels - 1];
            // Full alpha divides by one, so the pixel can stay as it is.
            if (a == 255) continue;
            // Adding a / 2 makes the integer division round to nearest: colour 64 at alpha 128
            // gives (16320 + 64) / 128 = 128. A colour larger than its alpha would pass 255 and is
            // capped. At alpha 0 there is no colour to recover, so black is stored.
            for (std::size_t c = 0; c + 1 < channels; ++c)
                s[i + c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (s[i + c] * 255u + a / 2) / a));
        }
    } else {
        auto s = image.samples<float>();
        for (std::size_t i = 0; i < s.size(); i += channels) {
            const float a = s[i + channels - 1];
            // Float colours are not capped, so HDR values survive; zero, negative or NaN alpha
            // gives black.
            for (std::size_t c = 0; c + 1 < channels; ++c) s[i + c] = a > 0.0f ? s[i + c] / a : 0.0f;
        }
    }
}

// Expects float samples that are already linear, since alpha weights light and not encoded values.
void premultiply(Image& image) {
    const auto channels = static_cast<std::size_t>(image.channels());
    auto s = image.samples<float>();
    for (std::size_t i = 0; i < s.size(); i += channels)
        for (std::size_t c = 0; c + 1 < channels; ++c) s[i + c] *= s[i + channels - 1];
}

// ---------------------------------------------------------------------------
// Orientation: a tiled copy over all processors, a few milliseconds for a
// 24-megapixel photo.

template <std::size_t N>
void copyTile(const std::byte* source, std::byte* target, std::ptrdiff_t start, std::ptrdiff_t dx, int count) {
    // `start` and `dx` count pixels, not bytes, and `dx` may be negative or a whole row. The
    // target is filled without gaps. N is known at compile time, so each memcpy has a fixed size.
    for (int x = 0; x < count; ++x, start += dx, target += N) std::memcpy(target, source + start * static_cast<std::ptrdiff_t>(N), N);
}

// The sizes cover each possible pixel: 1 to 4 bytes for 8-bit samples, and 4, 8, 12 or 16 for
// float. The default is therefore float RGBA.
void copyRun(std::size_t bytesPerPixel, const std::byte* source, std::byte* target, std::ptrdiff_t start, std::ptrdiff_t dx, int count) {
    switch (bytesPerPixel) {
    case 1: copyTile<1>(source, target, start, dx, count); break;
    case 2: copyTile<2>(source, target, start, dx, count); break;
    case 3: copyTile<3>(source, target, start, dx, count); break;
    case 4: copyTile<4>(source, target, start, dx, count); break;
    case 8: copyTile<8>(source, target, start, dx, count); break;
    case 12: copyTile<12>(source, target, start, dx, count); break;
    default: copyTile<16>(source, target, start, dx, count); break;
    }
}

// ---------------------------------------------------------------------------
// Reading.

// The first bytes of a file, enough for every format's signature and for
// the PNG and WebP headers.
std::vector<std::byte> leadingBytes(const fs::path& file) {
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) codecs::fail(fmt::format("Cannot open the file: {}", std::strerror(errno)));
    std::vector<std::byte> bytes(64);
    const ssize_t got = ::pread(fd.get(), bytes.data(), bytes.size(), 0);
    if (got < 0) codecs::fail(fmt::format("Cannot read the file: {}", std::strerror(errno)));
    // A file shorter than 64 bytes yields just what it has, and an empty file an empty vector,
    // which readWith reports by name.
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

std::optional<codecs::Header> headerOf(ImageFormat format, const fs::path& file, const std::vector<std::byte>& leading) {
    // Formats given `leading` are parsed from the bytes already read; the others are given the
    // path, as their headers need not fit in those bytes.
    switch (format) {
    case ImageFormat::jpeg: return codecs::jpegHeader(file);
    case ImageFormat::png: return codecs::pngHeader(leading);
    case ImageFormat::webp: return codecs::webpHeader(leading);
    case ImageFormat::tiff: return codecs::tiffHeader(file);
    case ImageFormat::heif: return codecs::heifHeader(file);
    case ImageFormat::openexr: return codecs::exrHeader(file);
    case ImageFormat::raw: return codecs::rawHeader(file);
    case ImageFormat::targa: return codecs::targaHeader(leading);
    case ImageFormat::bmp: return codecs::bmpHeader(leading);
    case ImageFormat::unknown: break;
    }
    return std::nullopt;
}

// Bytes a pixel takes while a file is decoded and loaded: the decoder's
// image and one working copy, as 8-bit RGBA (the loader widens grey, turns
// the picture upright or converts its colours into a second image).
constexpr std::uint64_t kDecodingBytesPerPixel = 8;

// The memory the file's header says its decoding takes, from the process's
// budget, before anything of that size is allocated: a small file that
// inflates to gigabytes waits while other decodes hold the memory, and is
// refused at once when it alone needs more than the budget. A header the
// reader cannot parse states nothing; its decoder fails on it.
MemoryBudget::Reservation admit(ImageFormat format, const fs::path& file, const std::vector<std::byte>& leading,
                                const codecs::DecodeOptions& options) {
    std::optional<codecs::Header> header;
    try {
        // Only the parse is inside the try. The size check further down must be able to throw
        // through to the caller.
        header = headerOf(format, file, leading);
    } catch (const ImagePipelineError&) {
    }
    // Sides below 1 have to go before the unsigned casts, which would turn a negative side into an
    // enormous reservation.
    if (!header || header->width < 1 || header->height < 1) return {};
    // Sides no image may have are the decoder's refusal, not the budget's.
    codecs::checkSize(header->width, header->height);
    // The product is 64-bit because two valid-looking sides can exceed 32 bits: 70000 × 70000 is
    // 4.9 billion.
    auto pixels = static_cast<std::uint64_t>(header->width) * static_cast<std::uint64_t>(header->height);
    // A JPEG delivered reduced (DCT scaling) is decoded at its reduced size.
    if (format == ImageFormat::jpeg) {
        // Uses the same options the decoder will get, so the reservation describes the size that
        // is really decoded.
        const int eighths = codecs::jpegScaleEighths(header->width, header->height, options);
        pixels = static_cast<std::uint64_t>(codecs::scaledSide(header->width, eighths)) *
                 static_cast<std::uint64_t>(codecs::scaledSide(header->height, eighths));
    }
    // A 6000 × 4000 picture decoded whole reserves 24,000,000 × 8 bytes, or 192 MB.
    return MemoryBudget::shared().reserve(pixels * kDecodingBytesPerPixel, file.filename().string());
}

codecs::Decoded decodeAs(ImageFormat format, const fs::path& file, const codecs::DecodeOptions& options) {
    // TIFF, OpenEXR and camera RAW are decoded from the path, the rest from the whole file read
    // into memory. Only JPEG takes the options; other formats decode at full size whatever was
    // asked.
    switch (format) {
    case ImageFormat::tiff: return codecs::decodeTIFF(file);
    case ImageFormat::openexr: return codecs::decodeEXR(file);
    case ImageFormat::raw: return codecs::decodeRAW(file);
    case ImageFormat::jpeg: return codecs::decodeJPEG(codecs::readFile(file), options);
    case ImageFormat::png: return codecs::decodePNG(codecs::readFile(file));
    case ImageFormat::webp: return codecs::decodeWebP(codecs::readFile(file));
    case ImageFormat::targa: return codecs::decodeTarga(codecs::readFile(file));
    case ImageFormat::bmp: return codecs::decodeBMP(codecs::readFile(file));
    case ImageFormat::heif: return codecs::decodeHEIF(codecs::readFile(file));
    case ImageFormat::unknown: break;
    }
    codecs::fail("Not an image in a format this program reads");
}

// ---------------------------------------------------------------------------
// Writing.

int percent(const std::optional<double>& quality, int otherwise) {
    if (!quality) return otherwise;
    // The lower limit is 1, so a quality of 0 becomes 1 percent; 0.5 gives 50, and anything above
    // 1 gives 100.
    return static_cast<int>(std::clamp(std::lround(*quality * 100.0), 1L, 100L));
}

// Formats whose metadata the metadata library rewrites after encoding.
bool metadataRewritable(const std::string& format) {
    return canRewriteMetadata(format);
}

void checkWritable(const Image& image, const EncodeSettings& settings) {
    if (image.empty()) throw ImagePipelineError("Cannot write an empty image");
    // Tested before the general check, which would refuse AVIF too but with a less helpful text.
    if (settings.format == "avif" && !canEncode("avif")) throw ImagePipelineError("No AV1 encoder is available to write AVIF (libheif has none)");
    if (!canEncode(settings.format)) throw ImagePipelineError(fmt::format("no {} writer", settings.format));
}

// The colours as OpenEXR stores them: float, linear, multiplied by alpha.
Image linearPremultiplied(const Image& image) {
    // converted() gives a separate image even when the source is float already, so the caller's
    // pixels stay untouched. The curve must come off before the multiplication, because
    // premultiplied colour is defined on linear light.
    Image converted = image.converted(image.channels(), PixelType::float32);
    forColourSamples(converted, sRGBToLinear);
    if (converted.hasAlpha()) premultiply(converted);
    return converted;
}

// Formats encoded in memory; the others (TIFF, OpenEXR) only to a file.
std::optional<std::vector<std::byte>> encodeInMemory(const Image& image, const EncodeSettings& settings) {
    // An empty optional means that the format is not encoded here, not that encoding failed;
    // failures are thrown.
    const std::string& format = settings.format;
    std::vector<std::byte> bytes;
    // The second argument is the percentage used when no quality is set. WebP has no such default:
    // a missing quality is passed on as missing. PNG only distinguishes 8 bits from anything
    // deeper.
    if (format == "jpeg") bytes = codecs::encodeJPEG(image, percent(settings.quality, 98));
    else if (format == "png") bytes = codecs::encodePNG(image, settings.depth != SampleDepth::uint8);
    else if (format == "webp") bytes = codecs::encodeWebP(image, settings.quality ? std::optional<int>(percent(settings.quality, 100)) : std::nullopt);
    else if (format == "heif" || format == "avif") {
        // HEIF and AVIF receive Exif and XMP as part of encoding, so both blocks must be ready
        // first. Without metadata they are passed empty.
        const std::vector<std::uint8_t> exif = settings.metadata ? encodeExifBlock(*settings.metadata) : std::vector<std::uint8_t>();
        const std::string xmp = settings.metadata && settings.metadata->xmp ? *settings.metadata->xmp : std::string();
        bytes = codecs::encodeHEIF(image, percent(settings.quality, 90), exif, xmp, format == "avif" ? codecs::HeifCodec::av1 : codecs::HeifCodec::hevc);
    } else {
        return std::nullopt;
    }
    // Runs on the finished container, so it has to follow the encoder. MetadataError is translated
    // so that callers of the encoders meet the pipeline's own error type.
    if (settings.metadata && metadataRewritable(format)) {
        try {
            bytes = replaceImageMetadata(bytes, *settings.metadata).joined();
        } catch (const MetadataError& error) {
            throw ImagePipelineError(error.what());
        }
    }
    return bytes;
}

void encodeToFile(const Image& image, const fs::path& file, const EncodeSettings& settings) {
    // The else branch means OpenEXR: checkWritable admits only known formats, and encodeInMemory
    // has already taken all of them but these two.
    if (settings.format == "tiff") codecs::encodeTIFF(image, settings.depth, file);
    else codecs::encodeEXR(linearPremultiplied(image), settings.depth, file);
    // The same metadata step as for formats encoded in memory, applied to the file just written.
    if (settings.metadata && metadataRewritable(settings.format)) {
        try {
            replaceImageMetadata(file, *settings.metadata);
        } catch (const MetadataError& error) {
            throw ImagePipelineError(error.what());
        }
    }
}

// A private folder for codecs that only write files, removed with its
// contents when done.
class ScratchFolder {
public:
    ScratchFolder() {
        // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
        // buffer and not the string itself. It creates the folder open to its owner only.
        std::string pattern = (fs::temp_directory_path() / "tessary-image-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        // When this throws, the destructor does not run, and there is no folder to remove.
        if (::mkdtemp(buffer.data()) == nullptr) throw ImagePipelineError("Cannot create a temporary folder");
        path_ = buffer.data();
    }
    // Anything wanted from the folder must be read before this object goes out of scope.
    ~ScratchFolder() { removeTreeQuietly(path_); }
    // Two objects with one path would both remove the folder, the first while the second still
    // uses it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

} // namespace

namespace {

// The one path by which files are decoded. Both public readers differ only in the options they
// pass.
Decoded readWith(const fs::path& file, const codecs::DecodeOptions& options) {
    try {
        const std::vector<std::byte> leading = leadingBytes(file);
        if (leading.empty()) codecs::fail("The file is empty");
        const ImageFormat format = codecs::formatOfFile(file, leading);
        // Must come before decodeAs, which allocates the pixels being accounted for. If decoding
        // throws, the reservation is released as the exception leaves this scope.
        MemoryBudget::Reservation memory = admit(format, file, leading, options);
        codecs::Decoded decoded = decodeAs(format, file, options);
        Image& image = decoded.image;
        if (image.empty()) codecs::fail("The image has no pixels");
        // Alpha is divided out before the sRGB curve is applied. The curve is not linear, so
        // encoding the multiplied values first would give wrong colours at partial alpha.
        if (decoded.premultiplied && image.hasAlpha()) unpremultiply(image);
        // Only float images are converted, as forColourSamples throws on 8-bit samples.
        if (decoded.linear && image.pixelType() == PixelType::float32) forColourSamples(image, linearToSRGB);
        // The file's own size: a reduced decode is scaled back up for it.
        const int eighths = decoded.scaleEighths;
        // The header is read again only for a reduced decode. If it yields nothing, the result
        // reports its own pixel size and a scale of 8, so size and scale still agree.
        const std::optional<codecs::Header> header = eighths < 8 ? headerOf(format, file, leading) : std::nullopt;
        const int width = header ? header->width : image.width(), height = header ? header->height : image.height();
        return Decoded{std::move(image), decoded.orientation, std::string(imageFormatName(format)), width, height,
                       header ? eighths : 8, std::move(memory)};
    } catch (const MemoryBudgetExceeded&) {
        // This handler and the next stand before the general one because handlers are tried in
        // order, and that one would wrap these errors in its own wording.
        throw; // its own sentence names the file
    } catch (const std::bad_alloc&) {
        throw ImageDecodeError(fmt::format("Cannot decode the image {}: not enough memory", file.string()), "Not enough memory");
    } catch (const std::exception& error) {
        // The full sentence and the bare cause are both kept, so the re-encoder can show the cause
        // without the path of its temporary copy.
        throw ImageDecodeError(fmt::format("Cannot decode the image {}: {}", file.string(), error.what()), error.what());
    }
}

} // namespace

Decoded read(const fs::path& file, int reduceToAtLeast) {
    return readWith(file, codecs::DecodeOptions{reduceToAtLeast, 0, 0});
}

Decoded readAtLeast(const fs::path& file, int minWidth, int minHeight) {
    // Negative limits are raised to 0 and 1. The height is at least 1, so the pair never equals
    // the 0, 0 that read() passes.
    return readWith(file, codecs::DecodeOptions{0, std::max(0, minWidth), std::max(1, minHeight)});
}

// For callers that only need to know whether there is a picture: the reason for a failure is
// dropped.
std::optional<Decoded> decode(const fs::path& file) {
    try {
        return read(file);
    } catch (const ImagePipelineError&) {
        return std::nullopt;
    }
}

// Reads only the header, so no pixels are decoded and no memory is reserved. The sides are passed
// on as the header gives them, with no orientation applied.
std::optional<PixelSize> readPixelSize(const fs::path& file) {
    try {
        const std::vector<std::byte> leading = leadingBytes(file);
        const std::optional<codecs::Header> header = headerOf(codecs::formatOfFile(file, leading), file, leading);
        if (!header) return std::nullopt;
        return PixelSize{header->width, header->height};
    } catch (const ImagePipelineError&) {
        return std::nullopt;
    }
}

Image upright(Image image, int orientation) {
    // Orientation 1 and values outside 1 to 8 need no turn, and the image is handed back without
    // copying its pixels.
    if (orientation < 2 || orientation > 8 || image.empty()) return image;
    const std::ptrdiff_t w = image.width();
    const std::ptrdiff_t h = image.height();
    // Orientations 5 to 8 exchange rows and columns, so the result's width is the stored height.
    const bool swapped = orientation >= 5;
    const int outWidth = swapped ? image.height() : image.width();
    const int outHeight = swapped ? image.width() : image.height();
    Image out = Image::uninitialized(outWidth, outHeight, image.channels(), image.pixelType());
    // The metadata moves over unchanged, so an orientation tag in it still has its old value after
    // the turn.
    out.properties = std::move(image.properties);
    out.iccProfile = std::move(image.iccProfile);
    // The stored pixel under upright pixel (x, y) is origin + x·dx + y·dy.
    std::ptrdiff_t origin = 0, dx = 1, dy = w;
    // Worked example for 6 with stored rows 0 1 2 and 3 4 5 (w = 3, h = 2): origin 3, dx -3, dy 1.
    // The upright rows come out as 3 0, 4 1 and 5 2, which is the picture turned clockwise.
    switch (orientation) {
    case 2: origin = w - 1; dx = -1; dy = w; break;                 // mirrored
    case 3: origin = (h - 1) * w + w - 1; dx = -1; dy = -w; break;  // turned half way
    case 4: origin = (h - 1) * w; dx = 1; dy = -w; break;           // mirrored top to bottom
    case 5: origin = 0; dx = w; dy = 1; break;                      // transposed
    case 6: origin = (h - 1) * w; dx = -w; dy = 1; break;           // needs a quarter turn clockwise
    case 7: origin = (h - 1) * w + w - 1; dx = -w; dy = -1; break;  // transposed the other way
    default: origin = w - 1; dx = w; dy = -1; break;                // 8: needs a quarter turn anticlockwise
    }
    // Square tiles keep the strided reads of the turned cases within cache.
    constexpr int tile = 64;
    // Rounds up so that a partial tile at the edge is counted: 1365 pixels make 22 tiles, the last
    // 21 wide.
    const int tilesAcross = (outWidth + tile - 1) / tile;
    const int tilesDown = (outHeight + tile - 1) / tile;
    const std::size_t bytesPerPixel = image.bytesPerPixel();
    const std::byte* source = image.data().data();
    std::byte* target = out.data().data();
    const double pixels = static_cast<double>(outWidth) * outHeight;
    // Each piece is one band of tile rows and writes only its own output rows, so the bands need
    // no locking. Below a million pixels a single worker is asked for, as sharing out so little
    // gains nothing.
    forEachPiece(tilesDown, pixels < 1.0e6 ? 1 : activeProcessorCount(), [&](int ty) {
        const int y0 = ty * tile;
        const int y1 = std::min(outHeight, y0 + tile);
        for (int tx = 0; tx < tilesAcross; ++tx) {
            const int x0 = tx * tile;
            // The last tile in a row may be narrower, and a full 64 would run into the next row.
            const int count = std::min(outWidth, x0 + tile) - x0;
            for (int y = y0; y < y1; ++y) {
                // The offset is computed in size_t because the pixel index times its size can
                // exceed an int.
                std::byte* row = target + (static_cast<std::size_t>(y) * static_cast<std::size_t>(outWidth) + static_cast<std::size_t>(x0)) * bytesPerPixel;
                copyRun(bytesPerPixel, source, row, origin + x0 * dx + y * dy, dx, count);
            }
        }
    });
    return out;
}

std::string formatForExtension(const fs::path& destination) {
    // extension() keeps the dot, so the comparisons include it. "Photo.HEIC" gives "heif", while
    // "photo.webp" and a name without an extension both give "jpeg".
    const std::string extension = asciiLowercase(destination.extension().string());
    if (extension == ".png") return "png";
    if (extension == ".heic" || extension == ".heif") return "heif";
    if (extension == ".avif") return "avif";
    if (extension == ".tiff" || extension == ".tif") return "tiff";
    return "jpeg";
}

bool canEncode(const std::string& format) {
    // Whether HEIF and AVIF can be written depends on the encoders the codec layer finds, so those
    // two are asked for; the formats below are a fixed list.
    if (format == "heif") return codecs::canEncodeHEIF();
    if (format == "avif") return codecs::canEncodeHEIF(codecs::HeifCodec::av1);
    return format == "jpeg" || format == "png" || format == "tiff" || format == "webp" || format == "openexr";
}

void encode(const Image& image, const fs::path& file, const EncodeSettings& settings) {
    // Comes first so that an empty image or a format without an encoder is refused before any file
    // is touched.
    checkWritable(image, settings);
    if (const auto bytes = encodeInMemory(image, settings)) codecs::writeFile(file, *bytes);
    else encodeToFile(image, file, settings);
}

std::vector<std::byte> encodeToMemory(const Image& image, const EncodeSettings& settings) {
    checkWritable(image, settings);
    // Moves the bytes out of the optional, sparing a copy of the whole encoded file.
    if (auto bytes = encodeInMemory(image, settings)) return std::move(*bytes);
    ScratchFolder scratch;
    const fs::path file = scratch.path() / fmt::format("image.{}", settings.format);
    encodeToFile(image, file, settings);
    // The file is read into the return value before `scratch` is destroyed and takes the folder
    // with it.
    return codecs::readFile(file);
}

namespace {

// Source files are copied into a private folder under a fixed name that
// keeps only their extension, which tells camera RAW files apart.
fs::path scratchCopy(const ScratchFolder& scratch, std::span<const std::byte> encoded, const fs::path& name) {
    const fs::path file = scratch.path() / ("source" + name.extension().string());
    codecs::writeFile(file, encoded);
    return file;
}

// Holds no state of its own, so one instance can serve all callers.
class CodecReencoder final : public EXIFStripper::Reencoder {
public:
    std::string reencodableType(std::span<const std::byte> encoded, const fs::path& name) const override {
        // Passes on at most 64 bytes, as many as leadingBytes reads, so both routes judge the
        // format from the same data. A format that can be read but not written, such as BMP, gives
        // an empty string.
        const std::string format(imageFormatName(codecs::formatOfFile(name, encoded.first(std::min<std::size_t>(encoded.size(), 64)))));
        return !format.empty() && canEncode(format) ? format : std::string();
    }

    std::optional<std::vector<std::byte>> reencode(std::span<const std::byte> encoded, const fs::path& name,
                                                   const ImageMetadata& metadata, double quality) const override {
        // Failures are thrown: their reason is the strip's cause. The
        // decoder's reason alone, since the file it names is a scratch copy.
        ScratchFolder scratch;
        // Declared outside the try because the image is still needed after it.
        Decoded decoded;
        try {
            decoded = read(scratchCopy(scratch, encoded, name));
        } catch (const ImageDecodeError& error) {
            throw ImagePipelineError(error.reason());
        }
        EncodeSettings settings;
        settings.format = decoded.format;
        // The output is as deep as the decoded image: 8-bit sources stay 8-bit, and deeper ones,
        // which load as float, ask for float32 and get what the container's encoder makes of it.
        settings.depth = decoded.image.pixelType() == PixelType::uint8 ? SampleDepth::uint8 : SampleDepth::float32;
        settings.quality = quality;
        // Only a pointer is stored. The caller's metadata outlives the call below, so nothing is
        // copied. The decoded orientation is not applied to the pixels here.
        settings.metadata = &metadata;
        return encodeToMemory(decoded.image, settings);
    }
};

} // namespace

std::shared_ptr<const EXIFStripper::Reencoder> reencoder() {
    // Made on the first call; C++ guarantees that a local static is initialised once even when
    // several threads arrive together.
    static const auto shared = std::make_shared<const CodecReencoder>();
    return shared;
}

} // namespace tessary::image_files
