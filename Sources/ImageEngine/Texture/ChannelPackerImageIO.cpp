// The texture engine's image readers and its PNG writer.

#include "ImageEngine/Texture/ChannelPacker.h"

#include "Foundation/Support/AtomicFile.h"
#include "Foundation/Support/ErrorCause.h"
#include "Foundation/Support/SRGB.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "ImageEngine/Core/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace tessary {

namespace fs = std::filesystem;
using PackingError = ChannelPacker::PackingError;

namespace {

using MapReading = ChannelPacker::MapReading;

// 8-bit pixels, interleaved. Read as colour: 3 channels, or 1 for grey
// images, without alpha. Read as data: the image's own 1 to 4 channels.
struct Pixels {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<std::uint8_t> bytes;
};

// Colour under a partial alpha is laid over black, as drawing onto an opaque
// bitmap does.
Pixels flattened(const Image& source) {
    std::optional<Image> narrowed;
    if (source.pixelType() != PixelType::uint8) narrowed = source.converted(source.channels(), PixelType::uint8);
    const Image& image = narrowed ? *narrowed : source;

    const std::size_t inChannels = static_cast<std::size_t>(image.channels());
    Pixels pixels{image.width(), image.height(), image.channels() >= 3 ? 3 : 1, {}};
    const std::size_t outChannels = static_cast<std::size_t>(pixels.channels);
    const std::size_t pixelCount = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height());
    pixels.bytes.resize(pixelCount * outChannels);
    const std::uint8_t* in = image.samples<std::uint8_t>().data();
    std::uint8_t* out = pixels.bytes.data();
    if (!image.hasAlpha()) {
        if (inChannels == outChannels) {
            std::memcpy(out, in, pixels.bytes.size());
        } else {
            for (std::size_t i = 0; i < pixelCount; ++i, in += inChannels, out += outChannels)
                std::copy_n(in, outChannels, out);
        }
        return pixels;
    }
    const std::size_t alpha = inChannels - 1;
    for (std::size_t i = 0; i < pixelCount; ++i, in += inChannels, out += outChannels) {
        const unsigned a = in[alpha];
        for (std::size_t c = 0; c < outChannels; ++c)
            out[c] = static_cast<std::uint8_t>((2 * in[c] * a + 255) / 510); // rounded in[c] × a / 255
    }
    return pixels;
}

// A data value 0…1 as a byte, half steps rounding up. The decoder's sRGB
// round trip can leave a value a hair under a half step (0.5 as
// 0.49999997), so a thousandth of a level is allowed for it.
std::uint8_t dataByte(float v) {
    if (!(v > 0.0f)) return 0;
    const float scaled = std::floor(v * 255.0f + 0.5f + 0.001f);
    return scaled >= 255.0f ? std::uint8_t{255} : static_cast<std::uint8_t>(scaled);
}

// Every channel as stored. `fromLinear`: the decoder sRGB-encoded the colour
// channels of a linear-light file, which is undone here.
Pixels asData(const Image& image, bool fromLinear) {
    Pixels pixels{image.width(), image.height(), image.channels(), {}};
    if (image.pixelType() == PixelType::uint8) {
        const auto samples = image.samples<std::uint8_t>();
        pixels.bytes.assign(samples.begin(), samples.end());
        return pixels;
    }
    const auto samples = image.samples<float>();
    const auto channels = static_cast<std::size_t>(image.channels());
    const std::size_t colours = image.hasAlpha() ? channels - 1 : channels;
    pixels.bytes.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); i += channels) {
        for (std::size_t c = 0; c < colours; ++c) pixels.bytes[i + c] = dataByte(fromLinear ? srgb::toLinear(samples[i + c]) : samples[i + c]);
        for (std::size_t c = colours; c < channels; ++c) pixels.bytes[i + c] = dataByte(samples[i + c]);
    }
    return pixels;
}

// The shared decoder delivers the float values of linear-light formats
// sRGB-encoded.
bool decodedFromLinear(const image_files::Decoded& decoded) {
    return decoded.image.pixelType() == PixelType::float32 &&
           (decoded.format == "openexr" || decoded.format == "exr" || decoded.format == "hdr");
}

std::optional<Pixels> resizedTo(Pixels pixels, int width, int height) {
    if (pixels.width == width && pixels.height == height) return pixels;
    auto resized = resampleLanczos3(pixels.bytes, pixels.width, pixels.height, pixels.channels, width, height);
    return Pixels{width, height, pixels.channels, std::move(resized)};
}

std::optional<Pixels> pixelsAt(const Image& image, int width, int height, MapReading reading, bool fromLinear = false) {
    if (width < 1 || height < 1 || image.empty()) return std::nullopt;
    return resizedTo(reading == MapReading::data ? asData(image, fromLinear) : flattened(image), width, height);
}

std::optional<Pixels> pixelsAt(const fs::path& url, int width, int height, MapReading reading) {
    if (width < 1 || height < 1) return std::nullopt;
    const auto decoded = image_files::decode(url);
    if (!decoded) return std::nullopt;
    return pixelsAt(decoded->image, width, height, reading, decodedFromLinear(*decoded));
}

// The shared encoder writes PNG alpha straight, so colour channels that
// carry unrelated data are never divided by alpha.
void writeRGBA8PNG(const Image& rgba, const fs::path& url) {
    try {
        AtomicOutputFile file(url);
        image_files::EncodeSettings settings;
        settings.format = "png";
        settings.depth = SampleDepth::uint8;
        image_files::encode(rgba, file.path(), settings);
        file.commit();
    } catch (const ImagePipelineError& error) {
        throw PackingError::compositionFailed(errorCause(error));
    } catch (const fs::filesystem_error& error) {
        throw PackingError::compositionFailed(errorCause(error));
    }
}

// Four bytes a pixel: grey repeats into R, G and B; the fourth byte is the
// pixels' alpha, 255 without one.
std::vector<std::uint8_t> widenedToRGBA(const Pixels& pixels) {
    const std::size_t pixelCount = static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height);
    std::vector<std::uint8_t> rgba(pixelCount * 4);
    const auto channels = static_cast<std::size_t>(pixels.channels);
    const std::uint8_t* in = pixels.bytes.data();
    std::uint8_t* out = rgba.data();
    for (std::size_t i = 0; i < pixelCount; ++i, in += channels, out += 4) {
        if (channels >= 3) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        } else {
            out[0] = out[1] = out[2] = in[0];
        }
        out[3] = channels == 2 || channels == 4 ? in[channels - 1] : std::uint8_t{255};
    }
    return rgba;
}

} // namespace

std::optional<ChannelPacker::PixelSize> ChannelPacker::pixelSize(const fs::path& url) {
    const auto size = image_files::readPixelSize(url);
    if (!size) return std::nullopt;
    return PixelSize{size->width, size->height};
}

std::optional<std::vector<std::uint8_t>> ChannelPacker::loadRGB(const fs::path& url, int width, int height, MapReading reading) {
    const auto pixels = pixelsAt(url, width, height, reading);
    if (!pixels) return std::nullopt;
    return widenedToRGBA(*pixels);
}

std::optional<std::vector<std::uint8_t>> ChannelPacker::loadRGB(const Image& image, int width, int height, MapReading reading) {
    const auto pixels = pixelsAt(image, width, height, reading);
    if (!pixels) return std::nullopt;
    return widenedToRGBA(*pixels);
}

std::optional<std::vector<std::uint8_t>> ChannelPacker::loadGrayscale(const fs::path& url, int width, int height) {
    const auto pixels = pixelsAt(url, width, height, MapReading::data);
    if (!pixels) return std::nullopt;
    const std::size_t pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const auto channels = static_cast<std::size_t>(pixels->channels);
    std::vector<std::uint8_t> grey(pixelCount);
    const std::uint8_t* in = pixels->bytes.data();
    if (channels <= 2) {
        for (std::size_t i = 0; i < pixelCount; ++i, in += channels) grey[i] = in[0];
        return grey;
    }
    // Rec. 709 luma of the bytes, rounded half away from zero.
    for (std::size_t i = 0; i < pixelCount; ++i, in += channels) {
        const double luma = srgb::rec709Luminance(static_cast<double>(in[0]), static_cast<double>(in[1]), static_cast<double>(in[2]));
        grey[i] = static_cast<std::uint8_t>(std::min(255.0, std::floor(luma + 0.5)));
    }
    return grey;
}

Image PackedTexture::image() const {
    Image image = Image::uninitialized(width_, height_, 4, PixelType::uint8);
    std::copy(rgba_.begin(), rgba_.end(), image.samples<std::uint8_t>().begin());
    return image;
}

void PackedTexture::writePNG(const fs::path& url) const {
    if (url.has_parent_path()) fs::create_directories(url.parent_path());
    if (width_ < 1 || height_ < 1) throw PackingError::compositionFailed();
    writeRGBA8PNG(image(), url);
}

void PackedTexture::writePNG(const Image& image, const fs::path& url) {
    if (url.has_parent_path()) fs::create_directories(url.parent_path());
    if (image.empty()) throw PackingError::compositionFailed();
    writeRGBA8PNG(image.converted(4, PixelType::uint8), url);
}

} // namespace tessary
