/*
 * Decodes files through the engine and copies the pixels into Qt's own image type. An unsupported
 * pixel layout, a file without a picture and a std::exception from the reader all come out as a
 * null image, so callers need only test isNull().
 */
#include "BatchUI/Preview/Widgets/PreviewImages.h"

#include <cstring>

#include "BatchPresets/Registry/EngineEntryPoints.h"

namespace tessary::ui {

QImage toQImage(const Image& image) {
    if (image.empty() || image.pixelType() != PixelType::uint8) return {};
    QImage::Format format = QImage::Format_RGB888;
    switch (image.channels()) {
    case 1: format = QImage::Format_Grayscale8; break;
    case 3: format = QImage::Format_RGB888; break;
    case 4: format = QImage::Format_RGBA8888; break;
    default: return {};
    }
    QImage out(image.width(), image.height(), format);
    if (out.isNull()) return {};
    const std::size_t rowBytes = image.bytesPerRow();
    // Copied row by row because QImage pads its scan lines to a multiple of four bytes: three RGB
    // pixels are 9 bytes in a line of 12.
    for (int y = 0; y < image.height(); ++y) std::memcpy(out.scanLine(y), image.row<std::uint8_t>(y).data(), rowBytes);
    return out;
}

QImage loadPreviewImage(const std::filesystem::path& file, int longestSide) {
    try {
        const auto image = engineEntryPoints().readImagePreview(file, longestSide, false);
        return image ? toQImage(*image) : QImage();
    } catch (const std::exception&) {
        return {}; // the sheet says the result couldn't be loaded
    }
}

} // namespace tessary::ui
