#include "Scene.h"

namespace tessary::screenshots {

// One line per scene.
std::vector<Scene> previewScenes() {
    return {};
}

} // namespace tessary::screenshots
