#include "Scene.h"

namespace tessary::screenshots {

// One line per scene.
std::vector<Scene> quickSetupScenes() {
    return {};
}

} // namespace tessary::screenshots
