#include "Scene.h"

namespace tessary::screenshots {

// One line per scene.
std::vector<Scene> instanceScenes() { return {}; }

} // namespace tessary::screenshots
