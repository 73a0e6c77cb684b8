#include "BatchUI/Material3D/Material3DRenderer.h"

#include "BatchPresets/Registry/EngineEntryPoints.h"

#include "Foundation/Support/System.h"

#include <QThreadPool>

#include <mutex>
#include <optional>

namespace tessary::ui {

// What the workers and the renderer share. `owner` is cleared, under the
// lock, when the renderer goes, so a worker posts only to a live object.
struct Material3DRenderer::Shared {
    explicit Shared(MaterialScene::Maps m) : maps(std::move(m)) {}

    const MaterialScene::Maps maps;
    std::optional<render::SceneDescription> scene; // touched by one worker at a time

    std::mutex lock;
    Material3DRenderer* owner = nullptr;
};

Material3DRenderer::Material3DRenderer(MaterialScene::Maps maps, int threads, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>(std::move(maps))), threads_(threads > 0 ? threads : activeProcessorCount()) {
    shared_->owner = this;
}

Material3DRenderer::~Material3DRenderer() {
    const std::lock_guard guard(shared_->lock);
    shared_->owner = nullptr;
}

bool Material3DRenderer::draw(const Material3DFramePlan::Frame& frame) {
    if (drawing_) return false;
    drawing_ = true;
    QThreadPool::globalInstance()->start([shared = shared_, frame, threads = threads_] {
        std::shared_ptr<const Image> image;
        try {
            // Frames never overlap, so the scene needs no lock of its own;
            // the queued hand-back orders one frame's worker before the next.
            if (!shared->scene) {
                // Maps that fail to load show as the scene without them, as
                // unreadable maps do, rather than being read again every frame.
                // Through the engines' table: the first frame may load them.
                const EngineEntryPoints& engines = engineEntryPoints();
                try {
                    shared->scene = engines.makeMaterialScene(shared->maps);
                } catch (const std::exception&) {
                    shared->scene = engines.makeMaterialScene(MaterialScene::Maps{});
                }
            }
            render::SceneDescription posed = *shared->scene;
            MaterialScene::apply(frame.pose, posed);
            image = std::make_shared<const Image>(
                engineEntryPoints().renderMaterialFrame(posed, frame.size.width(), frame.size.height(), threads));
        } catch (const std::exception&) {
            image.reset(); // out of memory: no frame this time
        }
        const std::lock_guard guard(shared->lock);
        if (Material3DRenderer* owner = shared->owner) {
            QMetaObject::invokeMethod(
                owner,
                [owner, frame, image = std::move(image)] {
                    owner->drawing_ = false;
                    Q_EMIT owner->frameDrawn(frame, image ? image : std::make_shared<const Image>());
                },
                Qt::QueuedConnection);
        }
    });
    return true;
}

} // namespace tessary::ui
