#include "Scene.h"

namespace tessary::screenshots {

// One line per scene.
std::vector<Scene> outputPreviewScenes() { return {}; }

} // namespace tessary::screenshots
