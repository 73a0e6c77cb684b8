#include "BatchUI/Preview/Widgets/PreviewImages.h"

#include <algorithm>
#include <cmath>

#include "ImageEngine/Core/ImageFiles.h"
#include "ImageEngine/Core/Resampler.h"

namespace tessary::ui {

QImage loadPreviewImage(const std::filesystem::path& file, int longestSide) {
    try {
        image_files::Decoded decoded = image_files::read(file, longestSide);
        Image image = image_files::upright(std::move(decoded.image), decoded.orientation);
        if (image.empty()) return {};
        const int longer = std::max(image.width(), image.height());
        if (longer > longestSide) {
            const double scale = static_cast<double>(longestSide) / longer;
            image = resampled(image, std::max(1, static_cast<int>(std::lround(image.width() * scale))),
                              std::max(1, static_cast<int>(std::lround(image.height() * scale))));
        }
        const Image rgba = std::move(image).converted(4, PixelType::uint8);
        const QImage view(rgba.samples<std::uint8_t>().data(), rgba.width(), rgba.height(),
                          static_cast<qsizetype>(rgba.bytesPerRow()), QImage::Format_RGBA8888);
        return view.copy(); // owns its pixels once `rgba` goes
    } catch (const std::exception&) {
        return {}; // the sheet says the result couldn't be loaded
    }
}

} // namespace tessary::ui
