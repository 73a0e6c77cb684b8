/*
 * Picks the size and pose of the next frame and remembers the one being drawn and the one shown.
 * Each frame handed out must be answered with finished, as none follows until then; a failed one
 * leaves the shown frame as it was, so it can be asked for again.
 */
#include "BatchUI/Material3D/Material3DFramePlan.h"

#include <algorithm>
#include <cmath>

namespace tessary::ui {

QSize Material3DFramePlan::drawnSize(QSize viewPixels, bool moving) {
    if (viewPixels.isEmpty()) return {};
    const double pixels = static_cast<double>(viewPixels.width()) * static_cast<double>(viewPixels.height());
    if (!moving || pixels <= movingPixels) return viewPixels;
    // The square root spreads the cut over both sides: 2048 by 512 is four times the limit, so the
    // scale is 0.5 and 1024 by 256 is drawn.
    const double scale = std::sqrt(movingPixels / pixels);
    return {std::max(1, static_cast<int>(viewPixels.width() * scale)), std::max(1, static_cast<int>(viewPixels.height() * scale))};
}

std::optional<Material3DFramePlan::Frame> Material3DFramePlan::next(QSize viewPixels, const MaterialScene::Pose& pose,
                                                                    bool dragging) {
    if (drawing_ || viewPixels.isEmpty()) return std::nullopt;
    const bool moving = dragging || !shown_ || shown_->pose != pose;
    const Frame wanted{drawnSize(viewPixels, moving), pose};
    if (shown_ == wanted) return std::nullopt;
    drawing_ = wanted;
    return wanted;
}

void Material3DFramePlan::finished(bool shown) {
    if (shown && drawing_) shown_ = drawing_;
    drawing_.reset();
}

} // namespace tessary::ui
