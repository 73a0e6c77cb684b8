/*
 * Loads a file's thumbnail when the widget is first shown and paints it, or a symbol, in a rounded
 * square. Showing the widget or changing its file leads to load(), whose cache callback stores the
 * image and schedules a repaint. Each load takes a new generation number, and an answer carrying
 * an older one is dropped.
 */
#include "QuillonApp/Views/ItemThumbnail.h"

#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QtMath>

#include "BatchUI/Platform/Widgets/SymbolIcons.h"

namespace tessary::ui {

ItemThumbnail::ItemThumbnail(std::filesystem::path file, QString fallbackSymbol, QWidget* parent, ThumbnailCache& cache)
    : QWidget(parent), file_(std::move(file)), fallbackSymbol_(std::move(fallbackSymbol)), cache_(cache) {
    setObjectName(QStringLiteral("itemThumbnail"));
    setFixedSize(side, side);
}

void ItemThumbnail::setFile(std::filesystem::path file) {
    if (file == file_) return;
    file_ = std::move(file);
    // A hidden widget only forgets that it has loaded, which leaves the request to the next
    // showEvent().
    if (isVisible()) load();
    else loadedOnce_ = false;
}

void ItemThumbnail::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!loadedOnce_) load();
}

void ItemThumbnail::load() {
    loadedOnce_ = true;
    // Raised before the request, so the number matches even if the answer comes during the call
    // itself.
    const quint64 generation = ++generation_;
    // Without any screen the scale of a high-density display is assumed.
    const qreal scale = screen() ? devicePixelRatioF() : 2.0;
    // At a scale of 1.25 this asks for 72 × 1.25 = 90 pixels.
    const int pixels = qMax(1, qRound(requestedPoints * scale));
    cache_.request(file_, pixels, this, [this, generation](ThumbnailCache::Picture picture) {
        if (generation != generation_) return; // an answer for a file no longer shown
        image_ = picture ? toQImage(*picture) : QImage();
        update();
        Q_EMIT loaded();
    });
}

void ItemThumbnail::paint(QPainter& painter, const QRectF& square, const QImage& image, const QString& fallbackSymbol,
                          const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(square, cornerRadius, cornerRadius);
    painter.setClipPath(clip);
    QColor tile = palette.color(QPalette::PlaceholderText);
    tile.setAlphaF(0.10f);
    painter.fillRect(square, tile);
    if (!image.isNull()) {
        // Scaled to fill the square, keeping its shape; the clip cuts the rest.
        const qreal scale = qMax(square.width() / image.width(), square.height() / image.height());
        // A 144 × 72 image in a 36 square gets the larger factor, max(0.25, 0.5) = 0.5, so it is
        // drawn 72 × 36 and loses 18 at each side.
        const QSizeF size(image.width() * scale, image.height() * scale);
        const QRectF target(square.center() - QPointF(size.width() / 2, size.height() / 2), size);
        painter.drawImage(target, image);
    } else {
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        constexpr int symbolSize = 14;
        QPixmap symbol = bundledSymbolIcon(fallbackSymbol).pixmap(QSize(symbolSize, symbolSize), ratio);
        {
            // SourceIn keeps the symbol's shape and replaces its colour. The inner block ends this
            // painter before the pixmap is drawn below.
            QPainter tint(&symbol);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(symbol.rect(), palette.color(QPalette::PlaceholderText));
        }
        const QRectF target(square.center() - QPointF(symbolSize / 2.0, symbolSize / 2.0), QSizeF(symbolSize, symbolSize));
        painter.drawPixmap(target, symbol, symbol.rect());
    }
    painter.restore();
}

void ItemThumbnail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(0, 0, side, side), image_, fallbackSymbol_, palette());
}

} // namespace tessary::ui
