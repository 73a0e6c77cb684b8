#pragma once
#include "BatchUI/Material3D/Material3DFramePlan.h"
#include "BatchUI/Material3D/Material3DOrbit.h"
#include "ImageEngine/Render/MaterialScene.h"
#include <QImage>
#include <QPointF>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <memory>

namespace tessary::ui {

class Clock;
class Material3DRenderer;

// A material on a slowly turning ball that the user orbits by dragging and
// zooms with the wheel. Frames are drawn on a worker by the turntable's
// renderer, one at a time; the view shows the newest one scaled to its size,
// on black until the first arrives. The scene is built once: the maps are
// read when the first frame is drawn and never again.
class Material3DView : public QWidget {
    Q_OBJECT
public:
    explicit Material3DView(MaterialScene::Maps maps, QWidget* parent = nullptr);
    // The same, turning the ball by `clock`'s monotonic time (which must
    // outlive the view): a clock that stands still holds the ball still.
    Material3DView(MaterialScene::Maps maps, const Clock& clock, QWidget* parent = nullptr);
    ~Material3DView() override;

    const MaterialScene::Maps& maps() const { return maps_; }
    const Material3DOrbit& orbit() const { return orbit_; }
    // The newest frame as drawn, before scaling, and how it was posed; a null
    // image before the first.
    const QImage& frame() const { return frame_; }
    const std::optional<Material3DFramePlan::Frame>& shownFrame() const { return plan_.shown(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // A new frame is on screen.
    void frameShown();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Material3DView(MaterialScene::Maps maps, std::unique_ptr<Clock> ownClock, const Clock* clock, QWidget* parent);
    void drawNext();
    void frameDrawn(const Material3DFramePlan::Frame& drawn, std::shared_ptr<const Image> image);
    std::chrono::milliseconds elapsed() const;

    MaterialScene::Maps maps_;
    std::unique_ptr<Clock> ownClock_;
    const Clock& clock_; // ownClock_ or the caller's
    std::chrono::milliseconds start_;
    Material3DOrbit orbit_;
    Material3DFramePlan plan_;
    Material3DRenderer* renderer_; // child
    QTimer ticks_;
    bool tickMissed_ = false;
    std::optional<QPointF> dragFrom_;
    QImage frame_;
};

} // namespace tessary::ui
