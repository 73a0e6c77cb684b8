#include "Scene.h"

namespace tessary::screenshots {

// One line per scene.
std::vector<Scene> shellScenes() { return {}; }

} // namespace tessary::screenshots
