#include "ImageEngine/Core/ImagePreview.h"

#include "Foundation/Support/FileDescriptor.h"
#include "Foundation/Support/ImageFormat.h"
#include "ImageEngine/Core/Codecs/Codecs.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/ImageFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace tessary::image_preview {
namespace fs = std::filesystem;

namespace {

ImageFormat formatOf(const fs::path& file) {
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return ImageFormat::unknown;
    std::array<std::byte, 64> leading{};
    const ssize_t got = ::pread(fd.get(), leading.data(), leading.size(), 0);
    if (got <= 0) return ImageFormat::unknown;
    return codecs::formatOfFile(file, std::span<const std::byte>(leading.data(), static_cast<std::size_t>(got)));
}

// The picture the file holds besides its image, when the format has one
// and it is at least `side` long; upright.
std::optional<Image> storedPicture(const fs::path& file, int side) {
    std::optional<codecs::Decoded> decoded;
    switch (formatOf(file)) {
    case ImageFormat::heif: decoded = codecs::decodeHEIFThumbnail(codecs::readFile(file), side); break;
    case ImageFormat::raw: decoded = codecs::decodeRAWPreview(file, side); break;
    default: break;
    }
    if (!decoded || decoded->image.empty()) return std::nullopt;
    if (decoded->premultiplied || decoded->linear) return std::nullopt; // rare: the full path handles them
    Image image = std::move(decoded->image);
    if (image.channels() <= 2) image = std::move(image).converted(image.channels() + 2, image.pixelType());
    return image_files::upright(std::move(image), decoded->orientation);
}

// 8 bits, RGB or RGBA, sRGB, at most `maxSide` long.
Image forDisplay(Image image, int maxSide) {
    image = CoreImagePipeline::shared().scaledToFit(std::move(image), maxSide);
    if (image.channels() <= 2) image = std::move(image).converted(image.channels() + 2, image.pixelType());
    image = std::move(image).converted(image.channels(), PixelType::uint8);
    if (!image.iccProfile.empty()) {
        // A profile that cannot be used leaves the colours as stored.
        if (!codecs::isSRGBProfile(image.iccProfile)) codecs::convertToSRGB(image, image.iccProfile);
        image.iccProfile.clear();
    }
    return image;
}

} // namespace

Image read(const fs::path& file, int maxSide, Source source) {
    if (maxSide < 1) throw std::invalid_argument("A preview needs a side of at least 1 pixel");
    if (source == Source::storedWhenLargeEnough) {
        try {
            if (auto stored = storedPicture(file, maxSide)) return forDisplay(std::move(*stored), maxSide);
        } catch (const ImagePipelineError&) {
            // A damaged stored picture: the image itself may still decode.
        } catch (const std::bad_alloc&) {
        }
    }
    Image image = CoreImagePipeline::shared().readImage(file, maxSide);
    image.properties = {};
    return forDisplay(std::move(image), maxSide);
}

std::optional<Image> load(const fs::path& file, int maxSide, Source source) {
    try {
        return read(file, maxSide, source);
    } catch (const ImagePipelineError&) {
        return std::nullopt;
    }
}

} // namespace tessary::image_preview
