#include "Scene.h"

namespace tessary::screenshots {

// One line per scene.
std::vector<Scene> mainWindowScenes() {
    return {};
}

} // namespace tessary::screenshots
