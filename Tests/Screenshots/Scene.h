#pragma once
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

namespace tessary::screenshots {

// One picture for a person to look at: a widget shown alone at a fixed size.
// A height of 0 takes the widget's own preferred height at that width (a form
// as tall as its rows need).
struct Scene {
    QString name;  // the PNG's file name, without ".png"
    QSize size;
    std::function<std::unique_ptr<QWidget>()> make;
};

// Every scene, in the order they are written.
std::vector<Scene> allScenes();

// The scenes of each topic, one file each (Scenes<Topic>.cpp).
std::vector<Scene> optionFormScenes();
std::vector<Scene> previewScenes();
std::vector<Scene> quickSetupScenes();
std::vector<Scene> material3DScenes();
std::vector<Scene> updateScenes();
std::vector<Scene> mainWindowScenes();
std::vector<Scene> workspaceScenes();
std::vector<Scene> queueScenes();
std::vector<Scene> imageScenes();
std::vector<Scene> outputPreviewScenes();
std::vector<Scene> menuScenes();
std::vector<Scene> instanceScenes();
std::vector<Scene> settingsScenes();
std::vector<Scene> starterScenes();
std::vector<Scene> appServiceScenes();
std::vector<Scene> shellScenes();

} // namespace tessary::screenshots
