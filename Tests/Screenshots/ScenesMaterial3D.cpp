#include "Scene.h"

namespace tessary::screenshots {

// One line per scene.
std::vector<Scene> material3DScenes() {
    return {};
}

} // namespace tessary::screenshots
