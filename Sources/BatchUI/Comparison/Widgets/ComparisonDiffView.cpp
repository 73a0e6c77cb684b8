#include "BatchUI/Comparison/Widgets/ComparisonDiffView.h"
#include "BatchUI/Platform/Widgets/SymbolIcons.h"
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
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
        painter.setBrush(blackAt(opacity / steps * 0.9));
        paintGrown(static_cast<double>(i));
    }
}

} // namespace

ComparisonDiffView::ComparisonDiffView(QImage originalImage, QImage processedImage, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("comparisonDiffView"));
    setMinimumSize(viewMinimumWidth, viewMinimumHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
    original_.source = std::move(originalImage);
    processed_.source = std::move(processedImage);
}

const ComparisonDiffView::FittedImage& ComparisonDiffView::fitted(FittedImage& image) {
    const qreal ratio = devicePixelRatioF();
    if (image.forViewSize == size() && image.forPixelRatio == ratio) return image;
    image.forViewSize = size();
    image.forPixelRatio = ratio;
    const QRectF r = ComparisonSplit::fittedRect(QSizeF(image.source.size()), QSizeF(size()));
    image.target = QRect(qRound(r.x()), qRound(r.y()), qRound(r.width()), qRound(r.height()));
    image.scaled = QImage();
    if (image.target.isEmpty()) return image;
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
        QPainter p(&symbol);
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

    const FittedImage& processed = fitted(processed_);
    if (!processed.scaled.isNull()) painter.drawImage(processed.target.topLeft(), processed.scaled);

    const double cutX = ComparisonSplit::originalVisibleWidth(split_.fraction(), width());
    const FittedImage& original = fitted(original_);
    if (!original.scaled.isNull() && cutX > 0) {
        painter.save();
        painter.setClipRect(QRectF(0, 0, cutX, height()));
        painter.drawImage(original.target.topLeft(), original.scaled);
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
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(10);
    font.setBold(true);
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
    if (event->button() != Qt::LeftButton || !split_.press(event->position(), QSizeF(size()))) {
        event->ignore();
        return;
    }
    event->accept();
}

void ComparisonDiffView::mouseMoveEvent(QMouseEvent* event) {
    if (split_.move(event->position(), QSizeF(size()))) update();
}

void ComparisonDiffView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) split_.release();
}

} // namespace tessary::ui
