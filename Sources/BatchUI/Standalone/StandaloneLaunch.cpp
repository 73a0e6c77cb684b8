/*
 * Forwards the launch services to the quick-action centre and then to the camera-card watcher,
 * keeping none of them itself.
 */
#include "BatchUI/Standalone/StandaloneLaunch.h"

#include "BatchUI/AppServices/CameraCardWatcher.h"
#include "BatchUI/AppServices/QuickActionCenter.h"

namespace tessary::ui {

void finishStandaloneLaunch(const StandaloneLaunchServices& services) {
    services.quickActions.markLaunched();
    services.quickActions.setNotifier(&services.notifier);
    services.cameraCards.start(services.defaults, services.paths);
}

} // namespace tessary::ui
