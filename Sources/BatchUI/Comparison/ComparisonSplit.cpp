/*
 * Tracks a divider as a fraction of the view's width and works out where the images go. A drag
 * runs press(), move(), release(): press() records the starting point, move() does nothing without
 * one, and release() clears it but keeps the fraction.
 */
#include "BatchUI/Comparison/ComparisonSplit.h"
#include <algorithm>
#include <cmath>

namespace tessary::ui {

bool ComparisonSplit::isOnHandle(QPointF point, QSizeF viewSize) const {
    if (point.y() < 0 || point.y() > viewSize.height()) return false;
    // Both edges count: in a view 400 wide with the divider at 200, x from 186 to 214 is on the
    // handle.
    return std::abs(point.x() - dividerX(viewSize.width())) <= grabHalfWidth;
}

bool ComparisonSplit::press(QPointF point, QSizeF viewSize) {
    dragging_ = false;
    pressPoint_.reset();
    if (!isOnHandle(point, viewSize)) return false;
    pressPoint_ = point;
    return true;
}

bool ComparisonSplit::move(QPointF point, QSizeF viewSize) {
    if (!pressPoint_) return false;
    if (!dragging_) {
        const QPointF travel = point - *pressPoint_;
        // Distance counts in any direction, so moving 6 across and 8 down reaches 10 and starts
        // the drag. After that, small moves count too.
        if (std::hypot(travel.x(), travel.y()) < dragThreshold) return false;
        dragging_ = true;
    }
    const double next = clampedFraction(point.x(), viewSize.width());
    // Past a limit the clamped value stays the same, so no change is reported.
    if (next == fraction_) return false;
    fraction_ = next;
    return true;
}

void ComparisonSplit::release() {
    pressPoint_.reset();
    dragging_ = false;
}

double ComparisonSplit::clampedFraction(double x, double viewWidth) {
    // Written as a negated comparison so that a NaN width is caught as well.
    if (!(viewWidth > 0) || !std::isfinite(x)) return initialFraction;
    return std::min(maximumFraction, std::max(minimumFraction, x / viewWidth));
}

QRectF ComparisonSplit::fittedRect(QSizeF imageSize, QSizeF frameSize) {
    if (!(imageSize.width() > 0 && imageSize.height() > 0 && frameSize.width() > 0 && frameSize.height() > 0))
        return {};
    // The smaller ratio makes both sides fit: a 200 × 100 image in a 100 × 100 frame scales by 0.5
    // to 100 × 50, placed at (0, 25).
    const double scale = std::min(frameSize.width() / imageSize.width(), frameSize.height() / imageSize.height());
    const QSizeF size(imageSize.width() * scale, imageSize.height() * scale);
    return {QPointF((frameSize.width() - size.width()) / 2, (frameSize.height() - size.height()) / 2), size};
}

double ComparisonSplit::originalVisibleWidth(double fraction, double viewWidth) {
    return std::max(0.0, fraction * viewWidth);
}

} // namespace tessary::ui
