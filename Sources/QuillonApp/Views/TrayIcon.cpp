/*
 * Keeps a tray menu in step with the view model and carries out what is chosen in it. Each
 * `changed` signal takes one TrayMenuState snapshot and copies it into the lines, the entries and
 * the icon; a chosen entry goes through perform() to the view model or to one of the owner's
 * callbacks. The constructor makes the entries and the icon before the first refresh, which needs
 * both. The icon stays out of the tray until show().
 */
#include "QuillonApp/Views/TrayIcon.h"

#include "BatchUI/Platform/Widgets/SymbolIcons.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"

#include <QAction>
#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>

namespace tessary::ui {
namespace {

// Menu entries read '&' as a keyboard mnemonic; a folder or preset name is shown as written.
QString literal(QString text) { return text.replace(QLatin1Char('&'), QLatin1String("&&")); }

} // namespace

// The menu is held by a unique_ptr because a QMenu takes only a widget as its parent, and this
// object is not one.
TrayIcon::TrayIcon(BatchAppViewModel& viewModel, Actions actions, QObject* parent)
    : QObject(parent), viewModel_(viewModel), actions_(std::move(actions)), menu_(std::make_unique<QMenu>()) {
    menu_->setObjectName(QStringLiteral("trayMenu"));
    auto textLine = [this](const char* name) {
        QAction* line = menu_->addAction(QString());
        line->setObjectName(QLatin1String(name));
        // Disabled, so the line reads as information and cannot be chosen.
        line->setEnabled(false);
        return line;
    };
    titleLine_ = textLine("trayTitleLine");
    statusLine_ = textLine("trayStatusLine");
    watchingLine_ = textLine("trayWatchingLine");
    menu_->addSeparator();
    using Entry = TrayMenuState::Entry;
    // Entries appear in the order of these calls. `which` is captured by value, as the slot runs
    // long after this call has returned.
    auto entry = [this](Entry which, const char* name) {
        QAction* action = menu_->addAction(TrayMenuState::title(which));
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, [this, which] { perform(which); });
        entries_[which] = action;
        return action;
    };
    entry(Entry::openWindow, "trayOpen");
    entry(Entry::runBatch, "trayRun");
    entry(Entry::cancelBatch, "trayCancel");
    entry(Entry::showOutputFolder, "trayShowOutputFolder");
    menu_->addSeparator();
    entry(Entry::settings, "traySettings");
    entry(Entry::quit, "trayQuit")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    icon_ = std::make_unique<QSystemTrayIcon>();
    icon_->setObjectName(QStringLiteral("trayIcon"));
    icon_->setToolTip(QStringLiteral("Tessary"));
    icon_->setContextMenu(menu_.get());
    // A plain click opens the same menu as the context click.
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only the plain click is handled: the context click already opens the menu through
        // setContextMenu(), and answering it here would open it twice.
        if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
    });

    connect(&viewModel_, &BatchAppViewModel::changed, this, &TrayIcon::refresh);
    // Fills the texts and gives the icon its image before show() can be called.
    refresh();
}

TrayIcon::~TrayIcon() {
    // The icon lets go of its menu before the menu goes.
    icon_.reset();
}

bool TrayIcon::isAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool TrayIcon::show() {
    // False tells the caller there is no tray now; a later call asks again.
    if (!isAvailable()) return false;
    icon_->show();
    return true;
}

void TrayIcon::refresh() {
    const TrayMenuState state = TrayMenuState::from(viewModel_);
    titleLine_->setText(literal(state.titleLine));
    statusLine_->setText(literal(state.statusLine));
    // Without a watched folder the text is cleared and the line hidden, so it leaves no gap in the
    // menu.
    watchingLine_->setText(literal(state.watchingLine.value_or(QString())));
    watchingLine_->setVisible(state.watchingLine.has_value());
    // at() throws for an entry the constructor did not add, where [] would insert a null action.
    entries_.at(TrayMenuState::Entry::runBatch)->setEnabled(state.runEnabled);
    entries_.at(TrayMenuState::Entry::cancelBatch)->setEnabled(state.cancelEnabled);
    // The icon is replaced only when its symbol's name differs, since this runs on every change of
    // the view model.
    if (state.symbolName != symbolName_) {
        symbolName_ = state.symbolName;
        icon_->setIcon(symbolIcon(symbolName_));
    }
}

void TrayIcon::perform(TrayMenuState::Entry entry) {
    using Entry = TrayMenuState::Entry;
    // A callback left empty is skipped; calling it would throw std::bad_function_call.
    auto call = [](const std::function<void()>& action) {
        if (action) action();
    };
    switch (entry) {
    case Entry::openWindow: call(actions_.openMainWindow); break;
    case Entry::runBatch: viewModel_.startProcessing(); break;
    case Entry::cancelBatch: viewModel_.cancelProcessing(); break;
    case Entry::showOutputFolder: viewModel_.revealOutputFolder(); break;
    case Entry::settings: call(actions_.openSettings); break;
    case Entry::quit: call(actions_.quit); break;
    }
}

} // namespace tessary::ui
