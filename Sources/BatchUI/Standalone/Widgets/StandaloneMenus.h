#pragma once
#include <QObject>

#include <functional>
#include <memory>

#include "BatchUI/Standalone/StandaloneBranding.h"

class QAction;
class QMenu;
class QMenuBar;

namespace tessary {
class BatchPreset;
}

namespace tessary::ui {

class AppSupportCommands;
class StandaloneViewModel;

// The shell's menus: File ("Add Files…", Ctrl+O; "Quit", Ctrl+Q), Batch (the
// run under the branding's label, Cancel, Clear Finished, Show Output Folder,
// Preview First File…, Quick Setup…, Starter Materials… for textures, Reset
// All Settings) and Help ("About <title>", "Check for Updates…"). Linux has
// no application menu, so Quit sits under File and the about and update
// items under Help. Every item calls the model or sets one of its fields;
// the enabling follows the model.
class StandaloneMenus : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> quit;
        std::function<void()> about;
    };

    // `defaultPreset` is what "Reset All Settings" restores.
    StandaloneMenus(StandaloneViewModel& model, StandaloneBranding branding,
                    std::shared_ptr<const BatchPreset> defaultPreset, Actions actions, QObject* parent = nullptr);
    ~StandaloneMenus() override;

    // Adds the three menus to the bar.
    void addTo(QMenuBar& bar);

    QMenu* fileMenu() const { return file_.get(); }
    QMenu* batchMenu() const { return batch_.get(); }
    QMenu* helpMenu() const { return help_.get(); }

private:
    void refresh();
    QAction* add(QMenu& menu, const QString& title, const QString& objectName, std::function<void()> action);

    StandaloneViewModel& model_;
    StandaloneBranding branding_;
    std::shared_ptr<const BatchPreset> defaultPreset_;
    Actions actions_;
    std::unique_ptr<AppSupportCommands> support_;
    std::unique_ptr<QMenu> file_;
    std::unique_ptr<QMenu> batch_;
    std::unique_ptr<QMenu> help_;
    QAction* run_ = nullptr;
    QAction* cancel_ = nullptr;
    QAction* previewFirst_ = nullptr;
};

} // namespace tessary::ui
