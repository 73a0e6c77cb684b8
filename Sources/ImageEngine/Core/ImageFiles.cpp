#include "ImageEngine/Core/ImageFiles.h"

#include "BatchCore/Metadata/MetadataIO.h"
#include "BatchCore/Support/System.h"
#include "BatchCore/Support/Text.h"
#include "ImageEngine/Core/ParallelBands.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/tiffutils.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <stdlib.h>
#include <system_error>

namespace tessary::image_files {
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Colour encodings.

float linearToSRGB(float v) {
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

float sRGBToLinear(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

bool isLinear(const std::string& colourSpace) {
    const std::string name = asciiLowercase(colourSpace);
    return name == "linear" || name == "scene_linear" || name.rfind("lin_", 0) == 0 || name == "acescg";
}

// Formats whose float values are linear light by convention.
bool storesLinear(const std::string& format) {
    return format == "openexr" || format == "hdr";
}

template <class Function> void forColourSamples(Image& image, const Function& function) {
    auto samples = image.samples<float>();
    const auto channels = static_cast<std::size_t>(image.channels());
    const std::size_t colours = image.hasAlpha() ? channels - 1 : channels;
    for (std::size_t i = 0; i < samples.size(); i += channels)
        for (std::size_t c = 0; c < colours; ++c) samples[i + c] = function(samples[i + c]);
}

// Colours divided by alpha, for readers that deliver them multiplied.
void unpremultiply(Image& image) {
    const auto channels = static_cast<std::size_t>(image.channels());
    if (image.pixelType() == PixelType::uint8) {
        auto s = image.samples<std::uint8_t>();
        for (std::size_t i = 0; i < s.size(); i += channels) {
            const unsigned a = s[i + channels - 1];
            if (a == 255) continue;
            for (std::size_t c = 0; c + 1 < channels; ++c)
                s[i + c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (s[i + c] * 255u + a / 2) / a));
        }
    } else {
        auto s = image.samples<float>();
        for (std::size_t i = 0; i < s.size(); i += channels) {
            const float a = s[i + channels - 1];
            for (std::size_t c = 0; c + 1 < channels; ++c) s[i + c] = a > 0.0f ? s[i + c] / a : 0.0f;
        }
    }
}

void premultiply(Image& image) {
    const auto channels = static_cast<std::size_t>(image.channels());
    auto s = image.samples<float>();
    for (std::size_t i = 0; i < s.size(); i += channels)
        for (std::size_t c = 0; c + 1 < channels; ++c) s[i + c] *= s[i + channels - 1];
}

// ---------------------------------------------------------------------------
// Orientation. Turned here rather than by the library's reorient, which
// walks pixel iterators and took most of a second for a 24-megapixel photo;
// a tiled copy over all processors takes a few milliseconds.

template <std::size_t N>
void copyTile(const std::byte* source, std::byte* target, std::ptrdiff_t start, std::ptrdiff_t dx, int count) {
    for (int x = 0; x < count; ++x, start += dx, target += N) std::memcpy(target, source + start * static_cast<std::ptrdiff_t>(N), N);
}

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
// Writing.

OIIO::TypeDesc fileType(const std::string& format, SampleDepth depth) {
    if (format == "jpeg" || format == "heif" || format == "webp" || format == "bmp" || format == "gif" || format == "targa")
        return OIIO::TypeDesc::UINT8;
    if (format == "png") return depth == SampleDepth::uint8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16;
    if (storesLinear(format) && depth == SampleDepth::uint8) return OIIO::TypeDesc::HALF;
    switch (depth) {
    case SampleDepth::uint8: return OIIO::TypeDesc::UINT8;
    case SampleDepth::uint16: return OIIO::TypeDesc::UINT16;
    case SampleDepth::float16: return OIIO::TypeDesc::HALF;
    case SampleDepth::float32: return OIIO::TypeDesc::FLOAT;
    }
    return OIIO::TypeDesc::UINT8;
}

std::string compressionFor(const std::string& format, double quality) {
    const long q = std::clamp(std::lround(quality * 100.0), 1L, 100L);
    if (format == "jpeg") return fmt::format("jpeg:{}", q);
    if (format == "heif") return fmt::format("heic:{}", q);
    if (format == "webp") return fmt::format("webp:{}", q);
    return {};
}

// Metadata goes in through the metadata library where it can rewrite the
// container; the others get Exif through the image library's own writer.
bool metadataRewritable(const std::string& format) {
    return canRewriteMetadata(format);
}

struct Prepared {
    OIIO::ImageSpec spec;
    const Image* original = nullptr;
    std::optional<Image> converted; // when the pixels had to change for the file
    bool rowByRow = false;          // see writePixels
    const Image& pixels() const { return converted ? *converted : *original; }
};

Prepared prepare(const Image& image, const EncodeSettings& settings) {
    if (image.empty()) throw ImagePipelineError("Cannot write an empty image");
    Prepared prepared;
    prepared.original = &image;
    int channels = image.channels();
    if (settings.format == "jpeg") channels = channels >= 3 ? 3 : 1; // no alpha in JPEG
    if (settings.format == "heif") {
        // 8-bit RGB or RGBA only, handed over a row at a time.
        channels = channels >= 3 ? channels : channels + 2;
        if (channels != image.channels() || image.pixelType() != PixelType::uint8) prepared.converted = image.converted(channels, PixelType::uint8);
        prepared.rowByRow = true;
    }
    if (storesLinear(settings.format)) {
        prepared.converted = image.converted(image.channels(), PixelType::float32);
        forColourSamples(*prepared.converted, sRGBToLinear);
        if (prepared.converted->hasAlpha()) premultiply(*prepared.converted);
    }
    OIIO::ImageSpec spec(image.width(), image.height(), channels, fileType(settings.format, settings.depth));
    if (channels == 2 || channels == 4) {
        spec.alpha_channel = channels - 1;
        if (!storesLinear(settings.format)) spec.attribute("oiio:UnassociatedAlpha", 1);
    }
    if (settings.quality) {
        const std::string compression = compressionFor(settings.format, *settings.quality);
        if (!compression.empty()) spec.attribute("Compression", compression);
    }
    if (!image.iccProfile.empty()) {
        spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(image.iccProfile.size())),
                       image.iccProfile.data());
    }
    if (settings.metadata && !metadataRewritable(settings.format)) {
        const auto exif = encodeExifBlock(*settings.metadata);
        if (!exif.empty()) OIIO::decode_exif(OIIO::cspan<std::uint8_t>(exif.data(), exif.size()), spec);
    }
    prepared.spec = std::move(spec);
    return prepared;
}

void writePixels(OIIO::ImageOutput& out, const std::string& target, const Prepared& prepared) {
    const Image& pixels = prepared.pixels();
    const OIIO::TypeDesc memoryType = pixels.pixelType() == PixelType::uint8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::FLOAT;
    const auto stride = static_cast<OIIO::stride_t>(pixels.bytesPerPixel());
    if (!out.open(target, prepared.spec)) throw ImagePipelineError(out.geterror());
    if (prepared.rowByRow) {
        // The HEIF writer copies a whole row of its own (padded) stride out of
        // each row it is given, past the end of a packed row; every row goes
        // through a buffer with room to spare.
        std::vector<std::byte> row(pixels.bytesPerRow() * 2 + 4096);
        for (int y = 0; y < pixels.height(); ++y) {
            const auto source = pixels.data().subspan(static_cast<std::size_t>(y) * pixels.bytesPerRow(), pixels.bytesPerRow());
            std::copy(source.begin(), source.end(), row.begin());
            if (!out.write_scanline(y, 0, memoryType, row.data(), stride)) {
                const std::string reason = out.geterror();
                out.close();
                throw ImagePipelineError(reason);
            }
        }
    } else if (!out.write_image(memoryType, pixels.data().data(), stride)) {
        const std::string reason = out.geterror();
        out.close();
        throw ImagePipelineError(reason);
    }
    if (!out.close()) throw ImagePipelineError(out.geterror());
}

std::unique_ptr<OIIO::ImageOutput> createOutput(const std::string& format) {
    auto out = OIIO::ImageOutput::create(format);
    if (!out) {
        const std::string reason = OIIO::geterror();
        throw ImagePipelineError(reason.empty() ? fmt::format("no {} writer", format) : reason);
    }
    return out;
}

// A private folder for library calls that only take file names, removed
// with its contents when done.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "tessary-image-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) throw ImagePipelineError("Cannot create a temporary folder");
        path_ = buffer.data();
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::vector<std::byte> readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) throw ImagePipelineError(fmt::format("Cannot read {}", file.string()));
    std::vector<std::byte> bytes(chars.size());
    if (!chars.empty()) std::memcpy(bytes.data(), chars.data(), chars.size());
    return bytes;
}

// Scanline files are read straight into the image a band of rows at a time;
// reading them whole goes through a library buffer as large as the picture.
bool readPixels(OIIO::ImageInput& in, const OIIO::ImageSpec& spec, int channels, OIIO::TypeDesc type, Image& image) {
    if (spec.tile_width > 0) return in.read_image(0, 0, 0, channels, type, image.data().data());
    constexpr int band = 64;
    for (int y = 0; y < spec.height; y += band) {
        const int end = std::min(spec.height, y + band);
        std::byte* rows = image.data().data() + static_cast<std::size_t>(y) * image.bytesPerRow();
        if (!in.read_scanlines(0, 0, spec.y + y, spec.y + end, 0, 0, channels, type, rows)) return false;
    }
    return true;
}

} // namespace

std::optional<Decoded> decode(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    OIIO::ImageSpec config;
    // Straight alpha, as PNG and most TIFFs store it: colours under partial
    // alpha come back exactly as written.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(file.string(), &config);
    if (!in) {
        OIIO::geterror(); // clear this thread's message
        return std::nullopt;
    }
    const OIIO::ImageSpec& spec = in->spec();
    if (spec.width <= 0 || spec.height <= 0 || spec.depth > 1 || spec.deep || spec.nchannels <= 0) return std::nullopt;
    const int n = spec.nchannels;
    int channels = 3;
    if (n == 1) channels = 1;
    else if (n == 2) channels = spec.alpha_channel == 1 ? 2 : 1;
    else if (n >= 4 && spec.alpha_channel == 3) channels = 4;
    const bool eightBit = spec.format.basetype == OIIO::TypeDesc::UINT8;
    Decoded decoded{Image::uninitialized(spec.width, spec.height, channels, eightBit ? PixelType::uint8 : PixelType::float32), 1, in->format_name()};
    Image& image = decoded.image;
    if (!readPixels(*in, spec, channels, eightBit ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::FLOAT, image)) {
        in->geterror();
        return std::nullopt;
    }
    if (image.hasAlpha() && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0) unpremultiply(image);
    if (!eightBit && isLinear(spec.get_string_attribute("oiio:ColorSpace"))) forColourSamples(image, linearToSRGB);
    if (const OIIO::ParamValue* icc = spec.find_attribute("ICCProfile"); icc && icc->type().basetype == OIIO::TypeDesc::UINT8) {
        const auto* bytes = static_cast<const std::uint8_t*>(icc->data());
        image.iccProfile.assign(bytes, bytes + icc->type().size() * static_cast<std::size_t>(icc->nvalues()));
    }
    decoded.orientation = spec.get_int_attribute("Orientation", 1);
    in->close();
    return decoded;
}

Image upright(Image image, int orientation) {
    if (orientation < 2 || orientation > 8 || image.empty()) return image;
    const std::ptrdiff_t w = image.width();
    const std::ptrdiff_t h = image.height();
    const bool swapped = orientation >= 5;
    const int outWidth = swapped ? image.height() : image.width();
    const int outHeight = swapped ? image.width() : image.height();
    Image out = Image::uninitialized(outWidth, outHeight, image.channels(), image.pixelType());
    out.properties = std::move(image.properties);
    out.iccProfile = std::move(image.iccProfile);
    // The stored pixel under upright pixel (x, y) is origin + x·dx + y·dy.
    std::ptrdiff_t origin = 0, dx = 1, dy = w;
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
    const int tilesAcross = (outWidth + tile - 1) / tile;
    const int tilesDown = (outHeight + tile - 1) / tile;
    const std::size_t bytesPerPixel = image.bytesPerPixel();
    const std::byte* source = image.data().data();
    std::byte* target = out.data().data();
    const double pixels = static_cast<double>(outWidth) * outHeight;
    forEachPiece(tilesDown, pixels < 1.0e6 ? 1 : activeProcessorCount(), [&](int ty) {
        const int y0 = ty * tile;
        const int y1 = std::min(outHeight, y0 + tile);
        for (int tx = 0; tx < tilesAcross; ++tx) {
            const int x0 = tx * tile;
            const int count = std::min(outWidth, x0 + tile) - x0;
            for (int y = y0; y < y1; ++y) {
                std::byte* row = target + (static_cast<std::size_t>(y) * static_cast<std::size_t>(outWidth) + static_cast<std::size_t>(x0)) * bytesPerPixel;
                copyRun(bytesPerPixel, source, row, origin + x0 * dx + y * dy, dx, count);
            }
        }
    });
    return out;
}

std::string formatForExtension(const fs::path& destination) {
    const std::string extension = asciiLowercase(destination.extension().string());
    if (extension == ".png") return "png";
    if (extension == ".heic" || extension == ".heif") return "heif";
    if (extension == ".tiff" || extension == ".tif") return "tiff";
    return "jpeg";
}

bool canEncode(const std::string& format) {
    auto out = OIIO::ImageOutput::create(format);
    if (!out) OIIO::geterror();
    return static_cast<bool>(out);
}

void encode(const Image& image, const fs::path& file, const EncodeSettings& settings) {
    const Prepared prepared = prepare(image, settings);
    auto out = createOutput(settings.format);
    writePixels(*out, file.string(), prepared);
    if (settings.metadata && metadataRewritable(settings.format)) {
        try {
            replaceImageMetadata(file, *settings.metadata);
        } catch (const MetadataError& error) {
            throw ImagePipelineError(error.what());
        }
    }
}

std::vector<std::byte> encodeToMemory(const Image& image, const EncodeSettings& settings) {
    const Prepared prepared = prepare(image, settings);
    auto out = createOutput(settings.format);
    std::vector<std::byte> bytes;
    if (out->supports("ioproxy")) {
        std::vector<unsigned char> buffer;
        OIIO::Filesystem::IOVecOutput proxy(buffer);
        out->set_ioproxy(&proxy);
        writePixels(*out, fmt::format("memory.{}", settings.format), prepared);
        bytes.resize(buffer.size());
        if (!buffer.empty()) std::memcpy(bytes.data(), buffer.data(), buffer.size());
    } else {
        ScratchFolder scratch;
        const fs::path file = scratch.path() / fmt::format("image.{}", settings.format);
        writePixels(*out, file.string(), prepared);
        bytes = readBytes(file);
    }
    if (settings.metadata && metadataRewritable(settings.format)) {
        try {
            const RewrittenImage rewritten = replaceImageMetadata(bytes, *settings.metadata);
            bytes = rewritten.joined();
        } catch (const MetadataError& error) {
            throw ImagePipelineError(error.what());
        }
    }
    return bytes;
}

namespace {

void writeBytes(const fs::path& file, std::span<const std::byte> bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw ImagePipelineError(fmt::format("Cannot write {}", file.string()));
}

// Source files are copied into a private folder under a fixed name that
// keeps only their extension, which some readers go by.
fs::path scratchCopy(const ScratchFolder& scratch, std::span<const std::byte> encoded, const fs::path& name) {
    const fs::path file = scratch.path() / ("source" + name.extension().string());
    writeBytes(file, encoded);
    return file;
}

class LibraryReencoder final : public EXIFStripper::Reencoder {
public:
    std::string reencodableType(std::span<const std::byte> encoded, const fs::path& name) const override {
        try {
            ScratchFolder scratch;
            const fs::path file = scratchCopy(scratch, encoded, name);
            auto in = OIIO::ImageInput::open(file.string());
            if (!in) {
                OIIO::geterror();
                return {};
            }
            const std::string format = in->format_name();
            in->close();
            return canEncode(format) ? format : std::string();
        } catch (const std::exception&) {
            return {};
        }
    }

    std::optional<std::vector<std::byte>> reencode(std::span<const std::byte> encoded, const fs::path& name,
                                                   const ImageMetadata& metadata, double quality) const override {
        try {
            ScratchFolder scratch;
            const fs::path file = scratchCopy(scratch, encoded, name);
            auto decoded = decode(file);
            if (!decoded) return std::nullopt;
            EncodeSettings settings;
            settings.format = decoded->format;
            settings.depth = decoded->image.pixelType() == PixelType::uint8 ? SampleDepth::uint8 : SampleDepth::float32;
            settings.quality = quality;
            settings.metadata = &metadata;
            const fs::path result = scratch.path() / ("result" + name.extension().string());
            encode(decoded->image, result, settings);
            return readBytes(result);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
};

} // namespace

std::shared_ptr<const EXIFStripper::Reencoder> reencoder() {
    static const auto shared = std::make_shared<const LibraryReencoder>();
    return shared;
}

} // namespace tessary::image_files
