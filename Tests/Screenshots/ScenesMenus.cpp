#include "Scene.h"

namespace tessary::screenshots {

// One line per scene.
std::vector<Scene> menuScenes() { return {}; }

} // namespace tessary::screenshots
