#include "Scene.h"

namespace tessary::screenshots {

// One line per scene.
std::vector<Scene> starterScenes() { return {}; }

} // namespace tessary::screenshots
