#include "Scene.h"

namespace tessary::screenshots {

// One line per scene.
std::vector<Scene> settingsScenes() { return {}; }

} // namespace tessary::screenshots
