#include "Scene.h"

namespace tessary::screenshots {

// One line per scene.
std::vector<Scene> imageScenes() {
    return {};
}

} // namespace tessary::screenshots
