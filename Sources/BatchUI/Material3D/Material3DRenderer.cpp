#include "BatchUI/Material3D/Material3DRenderer.h"

#include "BatchPresets/Registry/EngineEntryPoints.h"

#include "Foundation/Support/System.h"

#include <QThreadPool>

#include <optional>

namespace tessary::ui {

// What the workers share: the maps, and the scene made from them once.
struct Material3DRenderer::Shared {
    explicit Shared(MaterialScene::Maps m) : maps(std::move(m)) {}

    const MaterialScene::Maps maps;
    std::optional<render::SceneDescription> scene; // touched by one worker at a time
};

Material3DRenderer::Material3DRenderer(MaterialScene::Maps maps, int threads, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>(std::move(maps))), threads_(threads > 0 ? threads : activeProcessorCount()),
      replies_(this) {}

Material3DRenderer::~Material3DRenderer() = default;

bool Material3DRenderer::draw(const Material3DFramePlan::Frame& frame) {
    if (drawing_) return false;
    drawing_ = true;
    QThreadPool::globalInstance()->start([shared = shared_, replies = replies_, frame, threads = threads_] {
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
        replies.post([frame, image = std::move(image)](Material3DRenderer& renderer) {
            renderer.drawing_ = false;
            Q_EMIT renderer.frameDrawn(frame, image ? image : std::make_shared<const Image>());
        });
    });
    return true;
}

} // namespace tessary::ui
