// Flipping a normal map's green channel: apart from the conventions' names,
// since it reads and writes image files.

#include "ImageEngine/Texture/ChannelPacker.h"

#include <algorithm>
#include <cmath>

namespace tessary {

namespace fs = std::filesystem;

PackedTexture ChannelPacker::flipNormalGreen(const fs::path& url, int maxSize) const {
    const auto size = pixelSize(url);
    if (!size) throw PackingError::cannotRead(url);
    int width = size->width;
    int height = size->height;
    const int longer = std::max(width, height);
    if (maxSize > 0 && maxSize < longer) {
        const double scale = static_cast<double>(maxSize) / static_cast<double>(longer);
        width = std::max(1, static_cast<int>(std::round(width * scale)));
        height = std::max(1, static_cast<int>(std::round(height * scale)));
    }
    // A normal map is data: its alpha often carries height or smoothness,
    // which must neither darken the normals nor be lost.
    auto rgba = loadRGB(url, width, height, MapReading::data);
    if (!rgba) throw PackingError::cannotRead(url);
    std::uint8_t* pixel = rgba->data();
    const std::size_t pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < pixelCount; ++i, pixel += 4) pixel[1] = static_cast<std::uint8_t>(255 - pixel[1]);
    return PackedTexture(width, height, std::move(*rgba));
}

} // namespace tessary
