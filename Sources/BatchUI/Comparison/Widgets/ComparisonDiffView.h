#pragma once
#include "BatchUI/Comparison/ComparisonSplit.h"
#include <QImage>
#include <QWidget>

namespace tessary::ui {

// An original photo laid over its processed result, cut at a vertical divider
// the user drags sideways: the original shows left of it, the processed image
// right of it. Each image is fitted into the whole view on its own, so a pair
// of different shapes is still cut at the same x.
class ComparisonDiffView : public QWidget {
    Q_OBJECT
public:
    ComparisonDiffView(QImage originalImage, QImage processedImage, QWidget* parent = nullptr);

    double splitFraction() const { return split_.fraction(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // An image scaled once for the view's current size: dragging only
    // repaints, it never scales a large photo again.
    struct FittedImage {
        QImage source;
        QImage scaled;
        QRect target;
        QSize forViewSize;
        qreal forPixelRatio = 0;
    };

    const FittedImage& fitted(FittedImage& image);
    void paintDivider(QPainter& painter, double x);
    void paintLabel(QPainter& painter, const QString& text, const QColor& fill, bool atRight);
    const QPixmap& handleSymbol();

    FittedImage original_;
    FittedImage processed_;
    QPixmap handleSymbol_;
    ComparisonSplit split_;
};

} // namespace tessary::ui
