/*
 * Builds the three menus and keeps their items in step with the view model. An item's click goes
 * either to the view model or to one of the program's callbacks in commands_. Items entered in
 * actions_ under their command are enabled or disabled by refresh(), which takes one snapshot of
 * the model's state and applies it to the whole map. A change in the model schedules that refresh
 * through a zero timer, while opening a menu runs it at once.
 */
#include "QuillonApp/Views/MenuBar.h"

#include "BatchUI/Updates/Widgets/AppSupportCommands.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"

#include <QAction>
#include <QMenu>

namespace tessary::ui {

namespace {

QKeySequence ctrl(Qt::Key key) { return QKeySequence(Qt::CTRL | key); }
QKeySequence shiftCtrl(Qt::Key key) { return QKeySequence(Qt::SHIFT | Qt::CTRL | key); }

} // namespace

// support_ is made in the initialiser list because buildHelpMenu() already takes items from it.
// The closing refresh() comes after all three menus, so that each registered item starts with the
// right state.
MenuBar::MenuBar(BatchAppViewModel& viewModel, UpdateChecker& updates, MenuBarCommands commands, QWidget* parent)
    : QMenuBar(parent), viewModel_(viewModel), commands_(std::move(commands)),
      support_(new AppSupportCommands(updates, this)) {
    setObjectName(QStringLiteral("menuBar"));
    buildFileMenu();
    buildBatchMenu();
    buildHelpMenu();

    pendingRefresh_.setSingleShot(true);
    pendingRefresh_.setInterval(0);
    connect(&pendingRefresh_, &QTimer::timeout, this, &MenuBar::refresh);
    // Starting a running timer only restarts it, so ten changes in one turn of the event loop
    // still lead to one refresh.
    connect(&viewModel_, &BatchAppViewModel::changed, this, [this] { pendingRefresh_.start(); });
    refresh();
}

MenuBar::~MenuBar() = default;

// Makes an item and enters it in actions_, from where refresh() controls its enabling. Each
// command needs its own item, since a second one under the same command would take the first one's
// place in the map. An empty shortcut leaves the item without a key. The action is returned so
// that callers can add a menu role or more shortcuts.
QAction* MenuBar::add(QMenu& menu, MenuCommand command, const QString& text, const QKeySequence& shortcut,
                      const char* name, std::function<void()> run) {
    QAction* made = menu.addAction(text); // owned by the menu
    made->setObjectName(QLatin1String(name));
    made->setShortcut(shortcut);
    connect(made, &QAction::triggered, this, [run = std::move(run)] {
        if (run) run();
    });
    actions_[command] = made;
    return made;
}

void MenuBar::buildFileMenu() {
    QMenu* file = addMenu(tr("File")); // owned by this bar
    file->setObjectName(QStringLiteral("fileMenu"));
    add(*file, MenuCommand::addFiles, tr("Add Files…"), ctrl(Qt::Key_O), "addFilesAction",
        [this] { viewModel_.presentOpenPanel(); });
    // Always on, as Add Files is. Ctrl+Shift+O is Show Output Folder's.
    QAction* addFolder = file->addAction(tr("Add Folder…")); // owned by the menu
    addFolder->setObjectName(QStringLiteral("addFolderAction"));
    addFolder->setShortcut(QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_O));
    connect(addFolder, &QAction::triggered, this, [this] { viewModel_.presentFolderPanel(); });
    file->addSeparator();
    // The role lets macOS move the item to the application menu; on other platforms it stays here.
    // Quit and About work the same way.
    add(*file, MenuCommand::settings, tr("Settings…"), ctrl(Qt::Key_Comma), "settingsAction",
        [this] { if (commands_.openSettings) commands_.openSettings(); })
        ->setMenuRole(QAction::PreferencesRole);
    add(*file, MenuCommand::quit, tr("Quit"), ctrl(Qt::Key_Q), "quitAction",
        [this] { if (commands_.quit) commands_.quit(); })
        ->setMenuRole(QAction::QuitRole);
    // A scheduled refresh may not have run yet when the user opens the menu.
    connect(file, &QMenu::aboutToShow, this, &MenuBar::refresh);
}

void MenuBar::buildBatchMenu() {
    QMenu* batch = addMenu(tr("Batch")); // owned by this bar
    batch->setObjectName(QStringLiteral("batchMenu"));
    // The lambdas below capture this reference, which binds them to the view model itself and not
    // to the local name. The view model therefore has to outlive the actions.
    BatchAppViewModel& model = viewModel_;
    add(*batch, MenuCommand::runBatch, tr("Run Batch"), ctrl(Qt::Key_R), "runBatchAction",
        [&model] { model.startProcessing(); });
    // setShortcuts() replaces the key given to add(), so Escape is listed again beside
    // Ctrl+period.
    add(*batch, MenuCommand::cancelBatch, tr("Cancel Batch"), QKeySequence(Qt::Key_Escape), "cancelBatchAction",
        [&model] { model.cancelProcessing(); })
        ->setShortcuts({QKeySequence(Qt::Key_Escape), ctrl(Qt::Key_Period)});
    add(*batch, MenuCommand::previewFirstFile, tr("Preview First File…"), shiftCtrl(Qt::Key_P),
        "previewFirstFileAction", [&model] { model.previewFirst(); });
    add(*batch, MenuCommand::quickSetup, tr("Quick Setup…"), {}, "quickSetupAction",
        [&model] { model.setShowQuickSetup(true); });
    add(*batch, MenuCommand::starterMaterials, tr("Starter Materials…"), {}, "starterMaterialsAction",
        [&model] { model.setShowStarterMaterials(true); });
    add(*batch, MenuCommand::retryFailed, tr("Retry Failed"), shiftCtrl(Qt::Key_R), "retryFailedAction",
        [&model] { model.retryFailed(); });
    batch->addSeparator();
    // The selection is read when the command runs, not when the menu was built.
    add(*batch, MenuCommand::quickLookSelection, tr("Quick Look Selection"), ctrl(Qt::Key_Y),
        "quickLookSelectionAction", [&model] { model.quickLook(model.selection()); });
    add(*batch, MenuCommand::removeSelection, tr("Remove Selection from Queue"), {}, "removeSelectionAction",
        [&model] { model.removeItems(model.selection()); });
    add(*batch, MenuCommand::clearFinished, tr("Clear Finished"), shiftCtrl(Qt::Key_K), "clearFinishedAction",
        [&model] { model.clearCompleted(); });
    batch->addSeparator();
    add(*batch, MenuCommand::showOutputFolder, tr("Show Output Folder"), shiftCtrl(Qt::Key_O),
        "showOutputFolderAction", [&model] { model.revealOutputFolder(); });
    // The argument chooses the format: false for CSV, true for JSON.
    add(*batch, MenuCommand::exportReportCSV, tr("Export Report as CSV…"), {}, "exportReportCSVAction",
        [&model] { model.exportReport(false); });
    add(*batch, MenuCommand::exportReportJSON, tr("Export Report as JSON…"), {}, "exportReportJSONAction",
        [&model] { model.exportReport(true); });
    batch->addSeparator();

    QMenu* vertical = batch->addMenu(tr("Vertical")); // owned by the Batch menu
    vertical->setObjectName(QStringLiteral("verticalMenu"));
    // The submenu's own action goes into the map, so the whole picker is enabled or disabled as
    // one command.
    actions_[MenuCommand::vertical] = vertical->menuAction();
    vertical->menuAction()->setObjectName(QStringLiteral("verticalAction"));
    // Read once, when the menu is built: option i selects preset i, and verticalOptions_ keeps the
    // same order for refresh().
    const auto& presets = viewModel_.availablePresets();
    for (std::size_t i = 0; i < presets.size(); ++i) {
        QAction* option = vertical->addAction(QString::fromStdString(presets[i]->displayName()));
        option->setObjectName(QStringLiteral("verticalOption%1").arg(i));
        option->setCheckable(true);
        const auto index = static_cast<std::int64_t>(i);
        // Listens to triggered and not to toggled: setChecked() in refresh() emits toggled, which
        // would feed the selection back into the model.
        connect(option, &QAction::triggered, this, [this, index] {
            viewModel_.setSelectedPresetIndex(index);
            // Choosing the current one again unchecks it; the model did not change.
            refresh();
        });
        verticalOptions_ << option;
    }
    connect(batch, &QMenu::aboutToShow, this, &MenuBar::refresh);
    connect(vertical, &QMenu::aboutToShow, this, &MenuBar::refresh);
}

void MenuBar::buildHelpMenu() {
    QMenu* help = addMenu(tr("Help")); // owned by this bar
    help->setObjectName(QStringLiteral("helpMenu"));
    add(*help, MenuCommand::about, tr("About Tessary"), {}, "aboutAction",
        [this] { if (commands_.about) commands_.about(); })
        ->setMenuRole(QAction::AboutRole);
    support_->addTo(*help);
    // This item is made by support_ and not by add(), so it is entered in the map by hand.
    actions_[MenuCommand::checkForUpdates] = support_->checkForUpdates();
}

// Null for an index outside the list; with three options, -1 and 3 both give null.
QAction* MenuBar::verticalOption(int index) const {
    return index >= 0 && index < verticalOptions_.size() ? verticalOptions_[index] : nullptr;
}

// Stops the timer first, since this pass already covers the change that started it.
void MenuBar::refresh() {
    pendingRefresh_.stop();
    const MenuCommandState state = MenuCommandState::of(viewModel_);
    for (const auto& [command, item] : actions_) item->setEnabled(ui::isEnabled(command, state));
    const std::optional<int> checked = checkedVertical(state);
    // With no checked vertical the empty optional equals no index, so all options are unchecked.
    for (int i = 0; i < verticalOptions_.size(); ++i) verticalOptions_[i]->setChecked(checked == i);
}

} // namespace tessary::ui
