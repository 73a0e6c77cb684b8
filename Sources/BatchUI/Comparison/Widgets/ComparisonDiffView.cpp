/*
 * Paints two images in one widget, cut at a divider, and turns mouse, wheel and key input into
 * divider moves, zoom and pan. Input handlers change the split or the zoom and ask for a repaint
 * when something moved; painting then reads that state. At the fit each image comes from a copy
 * scaled for the view's size and pixel ratio, while a zoomed one is sampled from its source. The
 * zoom has to know the view's size, so its geometry is set on construction and again on each
 * resize.
 */
#include "BatchUI/Comparison/Widgets/ComparisonDiffView.h"
#include "BatchUI/Platform/Widgets/SymbolIcons.h"
#include "BatchUI/Platform/Widgets/TextStyle.h"
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <cmath>
#include <utility>

namespace tessary::ui {
namespace {

constexpr int viewMinimumWidth = 400;
constexpr int viewMinimumHeight = 300;
constexpr double lineWidth = 2;
constexpr double handleDiameter = 28;
// The glyph fills about 11 of the icon's 14 pixels, the width of the
// handle's arrow at a bold 11-point symbol size.
constexpr int handleSymbolSize = 14;
constexpr double labelInset = 12;
constexpr double labelPaddingX = 8;
constexpr double labelPaddingY = 4;
constexpr double labelRadius = 4;

QColor blackAt(double opacity) {
    QColor c(Qt::black);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

// A soft shadow of the given radius: rings of falling opacity around the shape,
// adding up to about the given opacity at its edge.
template <typename Paint>
void paintShadow(QPainter& painter, double radius, double opacity, Paint&& paintGrown) {
    const int steps = static_cast<int>(std::ceil(radius));
    for (int i = steps; i >= 1; --i) {
        // Each layer is a whole grown shape, not a hollow ring, so the layers pile up towards the
        // shape. Radius 3 and opacity 0.6 give three layers of 0.18 each. The caller must have
        // turned the pen off and paints the shape itself afterwards.
        painter.setBrush(blackAt(opacity / steps * 0.9));
        paintGrown(static_cast<double>(i));
    }
}

} // namespace

ComparisonDiffView::ComparisonDiffView(QImage originalImage, QImage processedImage, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("comparisonDiffView"));
    setMinimumSize(viewMinimumWidth, viewMinimumHeight);
    // Qt no longer clears the background, so paintEvent has to cover every pixel; its black fill
    // does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // Moves must arrive with no button held too, or the cursor would not change on hovering over
    // the handle.
    setMouseTracking(true);
    original_.source = std::move(originalImage);
    processed_.source = std::move(processedImage);
    placeZoom();
}

void ComparisonDiffView::placeZoom() {
    const QSizeF frame(size());
    // The union of both fitted rectangles, so that panning can reach the edges of the larger one
    // on either axis when the shapes differ.
    const QRectF content = ComparisonSplit::fittedRect(QSizeF(original_.source.size()), frame)
                               .united(ComparisonSplit::fittedRect(QSizeF(processed_.source.size()), frame));
    zoom_.setGeometry(content, frame);
}

void ComparisonDiffView::paintImage(QPainter& painter, FittedImage& image) {
    if (!zoom_.isZoomed()) {
        const FittedImage& shown = fitted(image);
        if (!shown.scaled.isNull()) painter.drawImage(shown.target.topLeft(), shown.scaled);
        return;
    }
    // Zoomed, only the part in view is drawn, straight from the source: a
    // copy scaled whole would grow with the zoom.
    const QRectF exact = ComparisonSplit::fittedRect(QSizeF(image.source.size()), QSizeF(size()));
    if (exact.isEmpty()) return;
    const QRectF shown = zoom_.mapRect(exact);
    const QRectF visible = shown.intersected(QRectF(rect()));
    if (visible.isEmpty()) return;
    // Source pixels per view pixel. A source 4000 wide shown 1600 wide gives 2.5, so a visible
    // part starting 300 into the shown picture is read from source column 750.
    const double sx = image.source.width() / shown.width();
    const double sy = image.source.height() / shown.height();
    const QRectF from((visible.x() - shown.x()) * sx, (visible.y() - shown.y()) * sy, visible.width() * sx,
                      visible.height() * sy);
    painter.drawImage(visible, image.source, from);
}

const ComparisonDiffView::FittedImage& ComparisonDiffView::fitted(FittedImage& image) {
    const qreal ratio = devicePixelRatioF();
    // The source is set in the constructor and not replaced, so size and pixel ratio are enough to
    // tell whether the copy still fits.
    if (image.forViewSize == size() && image.forPixelRatio == ratio) return image;
    image.forViewSize = size();
    image.forPixelRatio = ratio;
    const QRectF r = ComparisonSplit::fittedRect(QSizeF(image.source.size()), QSizeF(size()));
    // Rounded to whole logical pixels, because the copy is made at exactly this size and drawn
    // without further scaling by the painter's own transform.
    image.target = QRect(qRound(r.x()), qRound(r.y()), qRound(r.width()), qRound(r.height()));
    image.scaled = QImage();
    if (image.target.isEmpty()) return image;
    // Scaled to device pixels: a 600 by 400 target at ratio 2 makes a 1200 by 800 copy. Setting
    // the ratio on it afterwards makes it draw at 600 by 400 again, sharp on a dense screen.
    image.scaled = image.source.scaled(image.target.size() * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image.scaled.setDevicePixelRatio(ratio);
    return image;
}

const QPixmap& ComparisonDiffView::handleSymbol() {
    const qreal ratio = devicePixelRatioF();
    if (!handleSymbol_.isNull() && handleSymbol_.devicePixelRatio() == ratio) return handleSymbol_;
    // The bundled glyph, filled black whatever colour it was drawn in.
    QPixmap symbol = bundledSymbolIcon(u"arrow.left.and.right").pixmap(QSize(handleSymbolSize, handleSymbolSize), ratio);
    {
        // The block ends this painter before the pixmap is copied into the member.
        QPainter p(&symbol);
        // SourceIn keeps the alpha already in the pixmap and replaces the colour, so the fill
        // takes the glyph's shape.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(QRect(QPoint(0, 0), symbol.deviceIndependentSize().toSize()), Qt::black);
    }
    handleSymbol_ = symbol;
    return handleSymbol_;
}

void ComparisonDiffView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    // The processed image goes down first over the whole view; the original is then painted on
    // top, clipped to the left of the cut.
    paintImage(painter, processed_);

    const double cutX = ComparisonSplit::originalVisibleWidth(split_.fraction(), width());
    if (cutX > 0) {
        // Saved and restored so that the clip does not also cut off the divider and the labels.
        painter.save();
        painter.setClipRect(QRectF(0, 0, cutX, height()));
        paintImage(painter, original_);
        painter.restore();
    }

    painter.setRenderHint(QPainter::Antialiasing);
    paintDivider(painter, split_.dividerX(width()));
    paintLabel(painter, tr("BEFORE (Original)"), blackAt(0.7), false);
    QColor accent = palette().color(QPalette::Highlight);
    accent.setAlphaF(0.85f);
    paintLabel(painter, tr("AFTER (Processed)"), accent, true);
}

void ComparisonDiffView::paintDivider(QPainter& painter, double x) {
    const double h = height();
    const QRectF line(x - lineWidth / 2, 0, lineWidth, h);
    const QPointF centre(x, h / 2);
    const double radius = handleDiameter / 2;
    painter.setPen(Qt::NoPen);

    // Grows sideways only, as the line already runs the full height of the view.
    paintShadow(painter, 3, 0.6, [&](double grow) { painter.drawRect(line.adjusted(-grow, 0, grow, 0)); });
    painter.setBrush(Qt::white);
    painter.drawRect(line);

    paintShadow(painter, 3, 0.4, [&](double grow) { painter.drawEllipse(centre, radius + grow, radius + grow); });
    painter.setBrush(Qt::white);
    painter.drawEllipse(centre, radius, radius);

    const QPixmap& symbol = handleSymbol();
    const QSizeF symbolSize = symbol.deviceIndependentSize();
    painter.drawPixmap(QPointF(centre.x() - symbolSize.width() / 2, centre.y() - symbolSize.height() / 2), symbol);
}

void ComparisonDiffView::paintLabel(QPainter& painter, const QString& text, const QColor& fill, bool atRight) {
    const QFont font = text_style::monospaced(10, QFont::Bold);
    const QFontMetricsF metrics(font, this);
    const QSizeF box(metrics.horizontalAdvance(text) + 2 * labelPaddingX, metrics.height() + 2 * labelPaddingY);
    const double left = atRight ? width() - labelInset - box.width() : labelInset;
    const QRectF rect(QPointF(left, labelInset), box);

    QPainterPath shape;
    shape.addRoundedRect(rect, labelRadius, labelRadius);
    painter.fillPath(shape, fill);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(rect, Qt::AlignCenter, text);
}

void ComparisonDiffView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The handle is asked first, so it can still be dragged when the picture is zoomed and a press
    // elsewhere would pan.
    if (split_.press(event->position(), QSizeF(size()))) {
        event->accept();
        return;
    }
    // Off the handle, a press takes the picture, when there is more of it
    // than the view shows.
    if (!zoom_.isZoomed()) {
        event->ignore();
        return;
    }
    panFrom_ = event->position();
    setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void ComparisonDiffView::mouseMoveEvent(QMouseEvent* event) {
    if (split_.isPressed()) {
        if (split_.move(event->position(), QSizeF(size()))) update();
        return;
    }
    if (panFrom_) {
        const QPointF delta = event->position() - *panFrom_;
        // Moves on even when the pan is stopped at an edge, so that dragging back takes effect at
        // once instead of after the overshoot is made up.
        panFrom_ = event->position();
        if (zoom_.panBy(delta)) update();
        return;
    }
    showCursor(event->position());
}

void ComparisonDiffView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    split_.release();
    panFrom_.reset();
    showCursor(event->position());
}

void ComparisonDiffView::showCursor(QPointF at) {
    if (split_.isOnHandle(at, QSizeF(size())))
        setCursor(Qt::SplitHCursor);
    else if (zoom_.isZoomed())
        setCursor(Qt::OpenHandCursor);
    else
        unsetCursor();
}

void ComparisonDiffView::wheelEvent(QWheelEvent* event) {
    // Without Ctrl, or with no vertical movement, the base class ignores the event, which leaves
    // it to a parent such as a scroll area.
    if (!(event->modifiers() & Qt::ControlModifier) || event->angleDelta().y() == 0) {
        QWidget::wheelEvent(event);
        return;
    }
    // One notch of 120 is one step; a touchpad's smaller deltas zoom smoothly.
    if (zoom_.zoomBy(std::pow(PictureZoom::stepFactor, event->angleDelta().y() / 120.0), event->position())) {
        // Zooming can enter or leave the fit under a still pointer, and no mouse move would come
        // to correct the cursor.
        showCursor(event->position());
        update();
    }
    // Accepted even at a zoom limit, so that turning the wheel further does not suddenly scroll a
    // parent.
    event->accept();
}

// True means the key was a zoom key, not that the view changed: plus at the largest zoom is still
// taken.
bool ComparisonDiffView::handleZoomKey(int key, Qt::KeyboardModifiers modifiers) {
    const std::optional<PictureZoom::KeyAction> action = PictureZoom::keyAction(key, modifiers);
    if (!action) return false;
    if (zoom_.apply(*action)) {
        // Back at the fit there is nothing to pan, so a drag under way ends here and later moves
        // go back to choosing the cursor.
        if (!zoom_.isZoomed()) panFrom_.reset();
        if (underMouse()) showCursor(mapFromGlobal(QCursor::pos()));
        update();
    }
    return true;
}

void ComparisonDiffView::keyPressEvent(QKeyEvent* event) {
    if (handleZoomKey(event->key(), event->modifiers())) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ComparisonDiffView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeZoom();
}

} // namespace tessary::ui
