/*
 * Calls the scene function of each topic in the order listed and joins the results into one list,
 * moving each scene out of its topic's temporary vector.
 */
#include "Scene.h"

namespace tessary::screenshots {

std::vector<Scene> allScenes() {
    std::vector<Scene> scenes;
    for (auto topic : {optionFormScenes, previewScenes, quickSetupScenes, material3DScenes, updateScenes,
                       mainWindowScenes, workspaceScenes, queueScenes, imageScenes, outputPreviewScenes, menuScenes,
                       instanceScenes, settingsScenes, starterScenes, appServiceScenes, shellScenes}) {
        for (Scene& scene : topic()) scenes.push_back(std::move(scene));
    }
    return scenes;
}

} // namespace tessary::screenshots
