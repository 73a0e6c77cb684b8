#pragma once
#include <QObject>

#include <functional>
#include <memory>

#include "BatchUI/Standalone/StandaloneBranding.h"
#include "BatchUI/Standalone/Widgets/StandaloneWindow.h"

namespace tessary {
class BatchPreset;
}

namespace tessary::ui {

class StandaloneMenus;
class StandaloneTray;
class StandaloneViewModel;
class UpdateAlertPresenter;

// Everything a single-vertical application shows: its window (titled with
// the branding's title, 1040 × 720 at first, never smaller than its content's
// 860 × 600) with the File, Batch and Help menus, and the tray icon. The
// application keeps the model for its whole run; the scenes only observe it.
// With a tray host, closing the window keeps the application running (the
// tray's "Open" brings the window back); without one, closing it quits.
class StandaloneScenes : public QObject {
    Q_OBJECT
public:
    struct Services {
        StandaloneWindowServices window;
        // The application's orderly end (the tray's and File menu's Quit, the
        // model's request after a quick-action launch).
        std::function<void()> quit;
    };

    StandaloneScenes(StandaloneViewModel& model, StandaloneBranding branding,
                     std::shared_ptr<const BatchPreset> defaultPreset, StandaloneWindow::OptionsBuilder options,
                     Services services, StandaloneWindowParts parts = {}, QObject* parent = nullptr);
    ~StandaloneScenes() override;

    // Shows the window and brings it to the front.
    void showWindow();

    StandaloneWindow& window() const { return *window_; }
    StandaloneMenus& menus() const { return *menus_; }
    StandaloneTray& tray() const { return *tray_; }

private:
    void showAbout();

    StandaloneViewModel& model_;
    StandaloneBranding branding_;
    Services services_;
    std::unique_ptr<StandaloneWindow> window_;
    std::unique_ptr<StandaloneMenus> menus_;
    std::unique_ptr<StandaloneTray> tray_;
    std::unique_ptr<UpdateAlertPresenter> updateAlerts_;
};

} // namespace tessary::ui
