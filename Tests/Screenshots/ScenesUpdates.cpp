#include "Scene.h"

namespace tessary::screenshots {

// One line per scene.
std::vector<Scene> updateScenes() {
    return {};
}

} // namespace tessary::screenshots
