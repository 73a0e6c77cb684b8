#include "Scene.h"

namespace tessary::screenshots {

// One line per scene.
std::vector<Scene> queueScenes() {
    return {};
}

} // namespace tessary::screenshots
