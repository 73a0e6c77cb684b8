/*
 * Turns one menu action into an on-demand update check and places that action in whichever menu
 * the caller passes, next to its About item.
 */
#include "BatchUI/Updates/Widgets/AppSupportCommands.h"

#include "BatchUI/Updates/UpdateChecker.h"

#include <QMenu>

namespace tessary::ui {

AppSupportCommands::AppSupportCommands(UpdateChecker& updates, QObject* parent)
    : QObject(parent), updates_(updates), checkForUpdates_(new QAction(QStringLiteral("Check for Updates…"), this)) {
    checkForUpdates_->setObjectName(QStringLiteral("checkForUpdatesAction"));
    checkForUpdates_->setMenuRole(QAction::ApplicationSpecificRole);
    connect(checkForUpdates_, &QAction::triggered, this, [this] { updates_.checkNow(); });
}

void AppSupportCommands::addTo(QMenu& menu) const {
    const QList<QAction*> actions = menu.actions();
    for (qsizetype i = 0; i < actions.size(); ++i) {
        if (actions[i]->menuRole() != QAction::AboutRole) continue;
        // A null position makes insertAction append, which covers About being the last item; in a
        // menu of About and Quit, i is 0 and the action goes before Quit.
        menu.insertAction(i + 1 < actions.size() ? actions[i + 1] : nullptr, checkForUpdates_);
        return;
    }
    menu.addAction(checkForUpdates_);
}

} // namespace tessary::ui
