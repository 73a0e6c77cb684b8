#pragma once

namespace tessary::ui {

class AppPaths;
class CameraCardWatcher;
class Notifier;
class QuickActionCenter;
class UserDefaults;

// What a single-vertical program's application delegate needs once launching
// has finished; each outlives the program's run.
struct StandaloneLaunchServices {
    QuickActionCenter& quickActions;
    CameraCardWatcher& cameraCards;
    Notifier& notifier;
    UserDefaults& defaults;
    const AppPaths& paths;
};

// The delegate's launch steps, in order: the quick-action centre's launch
// clock starts again and it posts through `notifier`, then the camera-card
// watcher starts. The watcher starts for every edition: only the photo
// edition's view model takes cards, so the others watch but never act. The
// window hooks of the quick-action centre are the widget side's to install.
void finishStandaloneLaunch(const StandaloneLaunchServices& services);

} // namespace tessary::ui
