#include "Scene.h"

namespace tessary::screenshots {

// One line per scene.
std::vector<Scene> workspaceScenes() {
    return {};
}

} // namespace tessary::screenshots
