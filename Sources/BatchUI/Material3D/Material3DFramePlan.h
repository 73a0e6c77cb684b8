#pragma once
#include "ImageEngine/Render/MaterialScene.h"
#include <QSize>
#include <optional>

namespace tessary::ui {

// Which frame the 3D view draws next. One frame is drawn at a time. While
// the scene moves (the ball turns, the user drags) frames are drawn at no
// more than 512 × 512 pixels' worth, in the view's shape, and scaled up, so
// the ball keeps turning smoothly; once it holds still the view gets one
// frame at its full size. The first frame is a quick small one too.
class Material3DFramePlan {
public:
    static constexpr int movingPixels = 512 * 512;

    struct Frame {
        QSize size; // pixels drawn
        MaterialScene::Pose pose;
        friend bool operator==(const Frame&, const Frame&) = default;
    };

    // The size drawn for a view of `viewPixels` device pixels.
    static QSize drawnSize(QSize viewPixels, bool moving);

    // The frame to start now, or none: while one is being drawn, for an
    // empty view, or when the newest frame already shows this.
    std::optional<Frame> next(QSize viewPixels, const MaterialScene::Pose& pose, bool dragging);
    // The frame being drawn is done; it is shown unless it failed.
    void finished(bool shown);

    bool drawing() const { return drawing_.has_value(); }
    const std::optional<Frame>& shown() const { return shown_; }

private:
    std::optional<Frame> drawing_;
    std::optional<Frame> shown_;
};

} // namespace tessary::ui
