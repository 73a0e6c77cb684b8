#pragma once
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <Qt>
#include <optional>

namespace tessary::ui {

// How far a picture fitted into a frame is zoomed and where the zoomed picture
// lies. Zoom 1 is the fit; the view is scaled about the frame's centre, then
// moved by an offset. One zoom serves every picture drawn in the same frame
// (a before/after pair maps through it alike, so a point of one stays over
// the same point of the other). Lengths are the frame's logical pixels.
class PictureZoom {
public:
    static constexpr double maximumZoom = 8.0;
    // One key press or one notch of the wheel.
    static constexpr double stepFactor = 1.25;

    enum class KeyAction { zoomIn, zoomOut, fit };
    // +, = and - zoom, 0 fits, each with or without Ctrl (Shift and the keypad
    // aside, as "+" needs Shift on many layouts).
    static std::optional<KeyAction> keyAction(int key, Qt::KeyboardModifiers modifiers);

    double zoom() const { return zoom_; }
    bool isZoomed() const { return zoom_ > 1.0; }
    QPointF offset() const { return offset_; }

    // Where the pictures lie at zoom 1 (centred in the frame, as a fitted
    // picture is) and the frame's size. Panning is kept within that content;
    // a new geometry keeps the zoom and clamps the offset.
    void setGeometry(QRectF content, QSizeF frame);
    QRectF content() const { return content_; }

    // A point or rectangle of the fitted view where it shows now.
    QPointF map(QPointF fitted) const;
    QRectF mapRect(QRectF fitted) const;
    // The point of the fitted view that shows at `shown`.
    QPointF unmap(QPointF shown) const;

    // Zooms to `zoom` (kept within 1 … maximumZoom) so that what shows at
    // `anchor` stays there, as far as the content's edges allow. Returns
    // whether anything moved.
    bool zoomTo(double zoom, QPointF anchor);
    bool zoomBy(double factor, QPointF anchor) { return zoomTo(zoom_ * factor, anchor); }
    // A key's action, about the frame's centre.
    bool apply(KeyAction action);
    // Moves the zoomed picture by `delta`; a picture no larger than the frame
    // along an axis stays centred along it. Returns whether it moved.
    bool panBy(QPointF delta);
    // Back to the fit.
    bool fit();

private:
    QPointF centre() const { return {frame_.width() / 2, frame_.height() / 2}; }
    void clampOffset();

    double zoom_ = 1.0;
    QPointF offset_;
    QRectF content_;
    QSizeF frame_;
};

} // namespace tessary::ui
