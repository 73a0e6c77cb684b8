#include "BatchUI/Platform/Widgets/TintedSymbol.h"

#include <QImage>
#include <algorithm>

#include "BatchUI/Platform/Widgets/SymbolIcons.h"

namespace tessary::ui {

QPixmap tintedSymbol(QStringView symbolName, const QColor& color, int size, qreal devicePixelRatio) {
    QImage image = bundledSymbolIcon(symbolName)
                       .pixmap(QSize(size, size), devicePixelRatio)
                       .toImage()
                       .convertToFormat(QImage::Format_ARGB32);
    // The glyphs are drawn dark, with light cut-outs (the arrow inside a
    // filled circle): dark parts take the colour, light parts stay light.
    const QRgb tint = color.rgb();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int alpha = qAlpha(pixel);
            if (alpha == 0) continue;
            const int light = std::clamp((qGray(pixel) - 52) * 255 / (255 - 52), 0, 255);
            const auto blend = [light](int from) { return from + (255 - from) * light / 255; };
            line[x] = qRgba(blend(qRed(tint)), blend(qGreen(tint)), blend(qBlue(tint)), alpha);
        }
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

} // namespace tessary::ui
