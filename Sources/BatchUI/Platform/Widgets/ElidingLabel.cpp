/*
 * Keeps the full text and works out its cut form afresh for the current width and font whenever it
 * is painted or checked for a tool tip.
 */
#include "BatchUI/Platform/Widgets/ElidingLabel.h"

#include <QPainter>

namespace tessary::ui {

ElidingLabel::ElidingLabel(Qt::TextElideMode mode, QWidget* parent) : QWidget(parent), mode_(mode) {
    // Ignored lets the layout give any width, whatever the text needs; the height stays at the
    // hint's one line.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidingLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    updateToolTip();
    update();
}

QString ElidingLabel::shownText() const {
    return fontMetrics().elidedText(text_, mode_, contentsRect().width(), Qt::TextSingleLine);
}

QSize ElidingLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text_) + 1, fontMetrics().height()};
}

QSize ElidingLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("ab…yz")), fontMetrics().height()};
}

void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width can hide or reveal text with no call to setText(), so the tip is decided again
    // here.
    updateToolTip();
}

void ElidingLabel::updateToolTip() {
    // Escaped so the tool tip never reads the text as rich text.
    const bool cut = shownText() != text_;
    // The paragraph tag makes the tip rich text, which Qt wraps when long.
    setToolTip(cut ? QStringLiteral("<p>") + text_.toHtmlEscaped() + QStringLiteral("</p>") : QString());
}

} // namespace tessary::ui
