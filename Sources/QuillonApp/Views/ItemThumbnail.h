#pragma once
#include <QImage>
#include <QString>
#include <QWidget>

#include <filesystem>

#include "BatchUI/Preview/Widgets/PreviewImages.h"
#include "ImageEngine/Core/Image.h"
#include "QuillonApp/Thumbnails/ThumbnailCache.h"

class QPainter;

namespace tessary::ui {

// The small square picture at the start of a queue row: the file's
// thumbnail, cropped to the square, or a symbol while there is none (still
// loading, or no image at all).
class ItemThumbnail : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 36;
    static constexpr qreal cornerRadius = 5;
    // Thumbnails are asked for at twice the side shown, times the screen's scale.
    static constexpr int requestedPoints = 72;

    ItemThumbnail(std::filesystem::path file, QString fallbackSymbol, QWidget* parent = nullptr,
                  ThumbnailCache& cache = ThumbnailCache::shared());

    const std::filesystem::path& file() const { return file_; }
    // Another file: its load starts at once when shown; the picture shown
    // stays until the new one (or its failure) arrives.
    void setFile(std::filesystem::path file);
    const QString& fallbackSymbol() const { return fallbackSymbol_; }
    // Null while there is no thumbnail.
    const QImage& image() const { return image_; }

    // Draws the thumbnail look into `square` (a row's delegate draws it this
    // way too): a faint rounded tile, then the image filling it or the symbol.
    static void paint(QPainter& painter, const QRectF& square, const QImage& image, const QString& fallbackSymbol,
                      const QPalette& palette);

    QSize sizeHint() const override { return {side, side}; }

Q_SIGNALS:
    // A load finished, with a picture or without.
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void load();

    std::filesystem::path file_;
    QString fallbackSymbol_;
    ThumbnailCache& cache_;
    QImage image_;
    // Only the answer to the latest load is shown.
    quint64 generation_ = 0;
    bool loadedOnce_ = false;
};

} // namespace tessary::ui
