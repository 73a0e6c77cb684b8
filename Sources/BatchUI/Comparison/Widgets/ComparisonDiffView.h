#pragma once
#include "BatchUI/Comparison/ComparisonSplit.h"
#include "BatchUI/Comparison/PictureZoom.h"
#include <QImage>
#include <QWidget>
#include <optional>

namespace tessary::ui {

// An original photo laid over its processed result, cut at a vertical divider
// the user drags sideways: the original shows left of it, the processed image
// right of it. Each image is fitted into the whole view on its own, so a pair
// of different shapes is still cut at the same x. Both zoom and pan as one
// (Ctrl and the wheel about the pointer; +, = and - about the middle, 0 back
// to the fit, with or without Ctrl), so the divider keeps cutting the same
// spot of each; a zoomed pair is dragged about from anywhere off the handle.
class ComparisonDiffView : public QWidget {
    Q_OBJECT
public:
    ComparisonDiffView(QImage originalImage, QImage processedImage, QWidget* parent = nullptr);

    double splitFraction() const { return split_.fraction(); }
    double zoom() const { return zoom_.zoom(); }
    // Where the fitted view's point shows now (the zoom and pan applied).
    QPointF shownPoint(QPointF fitted) const { return zoom_.map(fitted); }
    // A zoom key's action; false for any other key. For a window that holds
    // the view and sees keys its buttons leave.
    bool handleZoomKey(int key, Qt::KeyboardModifiers modifiers);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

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
    void paintImage(QPainter& painter, FittedImage& image);
    // Tells the zoom where the pair lies in the view at the fit.
    void placeZoom();
    void showCursor(QPointF at);
    void paintDivider(QPainter& painter, double x);
    void paintLabel(QPainter& painter, const QString& text, const QColor& fill, bool atRight);
    const QPixmap& handleSymbol();

    FittedImage original_;
    FittedImage processed_;
    QPixmap handleSymbol_;
    ComparisonSplit split_;
    PictureZoom zoom_;
    // Where the last move of a pan was, while one goes on.
    std::optional<QPointF> panFrom_;
};

} // namespace tessary::ui
