#pragma once
#include <QMenuBar>
#include <QTimer>

#include <functional>
#include <map>

#include "QuillonApp/ViewModels/MenuCommandState.h"

class QAction;
class QMenu;

namespace tessary::ui {

class AppSupportCommands;
class BatchAppViewModel;
class UpdateChecker;

// What the menu bar asks of the program rather than of the view model.
struct MenuBarCommands {
    std::function<void()> openSettings;
    // The program decides whether it may quit (a run may be going on).
    std::function<void()> quit;
    std::function<void()> about;
};

// The main window's menu bar: File (Add Files…, Settings…, Quit), Batch
// (every queue command of the view model, and the Vertical picker) and Help
// (About Tessary, Check for Updates…). Shortcuts use Ctrl where the
// original used Command. Each item's enabling is a function of the view
// model's state, refreshed after the model changes and whenever a menu is
// about to open.
class MenuBar : public QMenuBar {
    Q_OBJECT
public:
    MenuBar(BatchAppViewModel& viewModel, UpdateChecker& updates, MenuBarCommands commands,
            QWidget* parent = nullptr);
    ~MenuBar() override;

    QAction* action(MenuCommand command) const { return actions_.at(command); }
    // The Vertical submenu's option for the vertical at `index`.
    QAction* verticalOption(int index) const;

    // Brings every item's enabling and the picker's check mark up to date.
    void refresh();

private:
    QAction* add(QMenu& menu, MenuCommand command, const QString& text, const QKeySequence& shortcut,
                 const char* name, std::function<void()> run);
    void buildFileMenu();
    void buildBatchMenu();
    void buildHelpMenu();

    BatchAppViewModel& viewModel_;
    MenuBarCommands commands_;
    AppSupportCommands* support_ = nullptr; // a child of this bar
    std::map<MenuCommand, QAction*> actions_;
    QList<QAction*> verticalOptions_;
    // Changes come in bursts during a run: one refresh per turn of the event loop.
    QTimer pendingRefresh_;
};

} // namespace tessary::ui
