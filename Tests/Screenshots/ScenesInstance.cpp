/*
 * Supplies one scene, the quit confirmation, built without a parent and handed to the caller as an
 * owning QWidget pointer.
 */
#include "Scene.h"
#include "QuillonApp/Views/QuitConfirmation.h"

#include <QMessageBox>

namespace tessary::screenshots {

// One line per scene.
std::vector<Scene> instanceScenes() {
    return {
        {"quit-confirmation", QSize(420, 0),
         [] { return std::unique_ptr<QWidget>(ui::QuitConfirmation::makeAlert(nullptr)); }},
    };
}

} // namespace tessary::screenshots
