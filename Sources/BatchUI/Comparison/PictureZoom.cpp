/*
 * Keeps a zoom factor and an offset that place a fitted picture in its frame, and maps points both
 * ways through them. Mapping scales about the frame's centre and then adds the offset; unmapping
 * takes the offset off first and then divides. Zooming, panning and a new geometry each store
 * their new state and then clamp the offset. The centre and the limits come from the geometry, so
 * it has to be set before either means anything.
 */
#include "BatchUI/Comparison/PictureZoom.h"
#include <algorithm>
#include <cmath>

namespace tessary::ui {

std::optional<PictureZoom::KeyAction> PictureZoom::keyAction(int key, Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers rest = modifiers & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (rest != Qt::NoModifier && rest != Qt::ControlModifier) return std::nullopt;
    switch (key) {
    case Qt::Key_Plus:
    case Qt::Key_Equal: return KeyAction::zoomIn;
    case Qt::Key_Minus: return KeyAction::zoomOut;
    case Qt::Key_0: return KeyAction::fit;
    default: return std::nullopt;
    }
}

void PictureZoom::setGeometry(QRectF content, QSizeF frame) {
    content_ = content;
    frame_ = frame;
    clampOffset();
}

QPointF PictureZoom::map(QPointF fitted) const { return centre() + (fitted - centre()) * zoom_ + offset_; }

QRectF PictureZoom::mapRect(QRectF fitted) const {
    return {map(fitted.topLeft()), fitted.size() * zoom_};
}

QPointF PictureZoom::unmap(QPointF shown) const { return centre() + (shown - centre() - offset_) / zoom_; }

bool PictureZoom::zoomTo(double zoom, QPointF anchor) {
    if (!std::isfinite(zoom)) return false;
    const double next = std::clamp(zoom, 1.0, maximumZoom);
    const QPointF was = offset_;
    const double wasZoom = zoom_;
    // Taken with the old zoom and offset, so it must come before zoom_ changes. With the centre at
    // 200, zoom 1 and the anchor at 300, zooming to 2 gives the offset 100 - 100 * 2 = -100, and
    // 300 still maps to 300.
    const QPointF held = unmap(anchor);
    zoom_ = next;
    // Solve map(held) == anchor for the offset.
    offset_ = anchor - centre() - (held - centre()) * zoom_;
    clampOffset();
    return zoom_ != wasZoom || offset_ != was;
}

bool PictureZoom::apply(KeyAction action) {
    switch (action) {
    case KeyAction::zoomIn: return zoomBy(stepFactor, centre());
    case KeyAction::zoomOut: return zoomBy(1 / stepFactor, centre());
    case KeyAction::fit: return fit();
    }
    return false;
}

bool PictureZoom::panBy(QPointF delta) {
    const QPointF was = offset_;
    offset_ += delta;
    clampOffset();
    return offset_ != was;
}

bool PictureZoom::fit() {
    const bool changed = zoom_ != 1.0 || !offset_.isNull();
    zoom_ = 1.0;
    offset_ = {};
    return changed;
}

void PictureZoom::clampOffset() {
    if (zoom_ == 1.0) {
        offset_ = {};
        return;
    }
    // Along each axis: a zoomed picture larger than the frame may move until
    // its edge meets the frame's; one no larger stays where the zoom put it.
    const QRectF shown = mapRect(content_).translated(-offset_);
    const auto clampAxis = [](double offset, double low, double high, double frameLength) {
        if (high - low <= frameLength) return 0.0;
        // Content filling a frame 400 wide spans -200 to 600 at zoom 2 before the offset, which
        // may then run from -200 to 200. The test above keeps the lower bound below the upper, as
        // std::clamp requires.
        return std::clamp(offset, frameLength - high, -low);
    };
    offset_ = {clampAxis(offset_.x(), shown.left(), shown.right(), frame_.width()),
               clampAxis(offset_.y(), shown.top(), shown.bottom(), frame_.height())};
}

} // namespace tessary::ui
