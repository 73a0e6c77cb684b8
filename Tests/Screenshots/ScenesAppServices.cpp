#include "Scene.h"

namespace tessary::screenshots {

// One line per scene.
std::vector<Scene> appServiceScenes() { return {}; }

} // namespace tessary::screenshots
