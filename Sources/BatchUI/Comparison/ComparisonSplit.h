#pragma once
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <optional>

namespace tessary::ui {

// Where the before/after divider stands and how it follows a drag. Lengths are
// in the view's logical pixels; the view passes its current size to every call,
// so a resize between two moves needs no extra step.
class ComparisonSplit {
public:
    static constexpr double initialFraction = 0.5;
    static constexpr double minimumFraction = 0.02;
    static constexpr double maximumFraction = 0.98;
    // A press must travel this far before the divider starts to follow, so a
    // click on the handle never nudges it.
    static constexpr double dragThreshold = 10.0;
    // Half the width of the band around the divider that takes a press: the
    // handle's circle is 28 wide, and the 2-wide line alone would be hard to hit.
    static constexpr double grabHalfWidth = 14.0;

    double fraction() const { return fraction_; }
    bool isPressed() const { return pressPoint_.has_value(); }
    bool isDragging() const { return dragging_; }

    // The divider's x position in a view of the given width.
    double dividerX(double viewWidth) const { return fraction_ * viewWidth; }

    // Whether a point lies on the divider's handle band, where a press takes it.
    bool isOnHandle(QPointF point, QSizeF viewSize) const;
    // A press takes hold of the divider only on its handle band; returns
    // whether it did.
    bool press(QPointF point, QSizeF viewSize);
    // Returns true when the fraction changed. Positions outside the view clamp
    // like those inside.
    bool move(QPointF point, QSizeF viewSize);
    // Ending a drag leaves the divider where the last move put it.
    void release();

    // min(maximum, max(minimum, x / width)); a view without width keeps the middle.
    static double clampedFraction(double x, double viewWidth);
    // The rectangle an image of imageSize takes when scaled to fit a frame of
    // frameSize: aspect kept, enlarged or reduced, centred. Empty for an empty
    // image or frame.
    static QRectF fittedRect(QSizeF imageSize, QSizeF frameSize);
    // How much of the original shows from the left edge: max(0, fraction × width).
    static double originalVisibleWidth(double fraction, double viewWidth);

private:
    double fraction_ = initialFraction;
    std::optional<QPointF> pressPoint_;
    bool dragging_ = false;
};

} // namespace tessary::ui
