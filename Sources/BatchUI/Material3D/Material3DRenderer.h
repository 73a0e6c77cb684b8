#pragma once
#include "BatchUI/Material3D/Material3DFramePlan.h"
#include "BatchUI/Platform/ReplyChannel.h"
#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Render/MaterialScene.h"
#include <QObject>
#include <memory>

namespace tessary::ui {

// Draws frames of one material's preview scene on a worker thread, with the
// renderer of the turntable clip. The scene (the maps read from disk) is
// built once, by the first frame's worker. One frame at a time; each arrives
// on this object's thread through `frameDrawn`. Destroying the renderer
// never waits: a frame still being drawn finishes on its own and is dropped.
class Material3DRenderer : public QObject {
    Q_OBJECT
public:
    // `threads`: how many threads one frame spreads over (0: every active processor).
    explicit Material3DRenderer(MaterialScene::Maps maps, int threads = 0, QObject* parent = nullptr);
    ~Material3DRenderer() override;

    // Starts drawing `frame` and returns true, or returns false while a frame
    // is still being drawn.
    bool draw(const Material3DFramePlan::Frame& frame);
    bool drawing() const { return drawing_; }

Q_SIGNALS:
    // `image` is RGB of frame.size; empty when the frame could not be drawn.
    void frameDrawn(const tessary::ui::Material3DFramePlan::Frame& frame, std::shared_ptr<const tessary::Image> image);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    int threads_;
    bool drawing_ = false;
    ReplyChannelTo<Material3DRenderer> replies_;
};

} // namespace tessary::ui
