#pragma once
#include <QObject>

#include <functional>
#include <memory>

#include "BatchUI/Standalone/StandaloneBranding.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tessary::ui {

class StandaloneViewModel;

// The shell's tray icon, there while the application runs, window or not:
// the branding's symbol and title, and a menu with the status line (the
// run's percentage, or how many files wait), "Open <title>", the run under
// the branding's label, "Show Output Folder" and "Quit". Without a tray host
// the menu is still built, and nothing shows.
class StandaloneTray : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> open; // bring the application to the front
        std::function<void()> quit;
    };

    StandaloneTray(StandaloneViewModel& model, StandaloneBranding branding, Actions actions, QObject* parent = nullptr);
    ~StandaloneTray() override;

    QMenu* menu() const { return menu_.get(); }
    // Whether a tray host shows the icon.
    bool isShown() const;

private:
    void refresh();

    StandaloneViewModel& model_;
    StandaloneBranding branding_;
    Actions actions_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_; // none without a tray host
    QAction* status_ = nullptr;
    QAction* run_ = nullptr;
};

} // namespace tessary::ui
