// The texture engine's image readers and its PNG writer.

#include "ImageEngine/Texture/ChannelPacker.h"

#include "BatchCore/Support/AtomicFile.h"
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

// 8-bit colour without alpha: 3 channels, or 1 for grey images made by
// operations. Colour under a partial alpha is laid over black, as drawing
// onto an opaque bitmap does.
struct Pixels {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<std::uint8_t> bytes;
};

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

std::optional<Pixels> pixelsAt(const Image& image, int width, int height) {
    if (width < 1 || height < 1 || image.empty()) return std::nullopt;
    Pixels pixels = flattened(image);
    if (pixels.width == width && pixels.height == height) return pixels;
    auto resized = resampleLanczos3(pixels.bytes, pixels.width, pixels.height, pixels.channels, width, height);
    return Pixels{width, height, pixels.channels, std::move(resized)};
}

std::optional<Pixels> pixelsAt(const fs::path& url, int width, int height) {
    if (width < 1 || height < 1) return std::nullopt;
    const auto decoded = image_files::decode(url);
    if (!decoded) return std::nullopt;
    return pixelsAt(decoded->image, width, height);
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
    } catch (const ImagePipelineError&) {
        throw PackingError::compositionFailed();
    } catch (const fs::filesystem_error&) {
        throw PackingError::compositionFailed();
    }
}

std::vector<std::uint8_t> widenedToRGBX(const Pixels& pixels) {
    const std::size_t pixelCount = static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height);
    std::vector<std::uint8_t> rgba(pixelCount * 4);
    const std::uint8_t* in = pixels.bytes.data();
    std::uint8_t* out = rgba.data();
    if (pixels.channels == 3) {
        for (std::size_t i = 0; i < pixelCount; ++i, in += 3, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 255;
        }
    } else {
        for (std::size_t i = 0; i < pixelCount; ++i, ++in, out += 4) {
            out[0] = out[1] = out[2] = *in;
            out[3] = 255;
        }
    }
    return rgba;
}

} // namespace

std::optional<ChannelPacker::PixelSize> ChannelPacker::pixelSize(const fs::path& url) {
    const auto size = image_files::readPixelSize(url);
    if (!size) return std::nullopt;
    return PixelSize{size->width, size->height};
}

std::optional<std::vector<std::uint8_t>> ChannelPacker::loadRGB(const fs::path& url, int width, int height) {
    const auto pixels = pixelsAt(url, width, height);
    if (!pixels) return std::nullopt;
    return widenedToRGBX(*pixels);
}

std::optional<std::vector<std::uint8_t>> ChannelPacker::loadRGB(const Image& image, int width, int height) {
    const auto pixels = pixelsAt(image, width, height);
    if (!pixels) return std::nullopt;
    return widenedToRGBX(*pixels);
}

std::optional<std::vector<std::uint8_t>> ChannelPacker::loadGrayscale(const fs::path& url, int width, int height) {
    auto pixels = pixelsAt(url, width, height);
    if (!pixels) return std::nullopt;
    if (pixels->channels == 1) return std::move(pixels->bytes);
    // Rec. 709 luma of the sRGB bytes, rounded half away from zero.
    const std::size_t pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> grey(pixelCount);
    const std::uint8_t* in = pixels->bytes.data();
    for (std::size_t i = 0; i < pixelCount; ++i, in += 3) {
        const double luma = 0.2126 * in[0] + 0.7152 * in[1] + 0.0722 * in[2];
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
