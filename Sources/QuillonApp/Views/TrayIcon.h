#pragma once
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

#include "QuillonApp/ViewModels/TrayMenuState.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tessary::ui {

class BatchAppViewModel;

// The program's icon in the desktop's tray, with a menu that tells what the
// program is doing and runs, cancels and shows results without the main
// window. The menu follows every change of the view model.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    // What the program does for the entries that are not the view model's.
    struct Actions {
        std::function<void()> openMainWindow;
        std::function<void()> openSettings;
        // Asks the program to quit (which may ask first during a run).
        std::function<void()> quit;
    };

    TrayIcon(BatchAppViewModel& viewModel, Actions actions, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Whether the desktop has a tray to show the icon in (stock GNOME and a
    // bare X server have none).
    static bool isAvailable();
    // Shows the icon where there is a tray; false where there is none, and
    // the program then must not run on without a window.
    bool show();

    // The menu as it stands; it needs no tray to be built or read.
    QMenu& menu() const { return *menu_; }
    QSystemTrayIcon& icon() const { return *icon_; }
    // The symbol the icon shows now.
    const QString& symbolName() const { return symbolName_; }

private:
    void refresh();
    void perform(TrayMenuState::Entry entry);

    BatchAppViewModel& viewModel_;
    Actions actions_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    QAction* titleLine_ = nullptr;
    QAction* statusLine_ = nullptr;
    QAction* watchingLine_ = nullptr;
    std::map<TrayMenuState::Entry, QAction*> entries_;
    QString symbolName_;
};

} // namespace tessary::ui
