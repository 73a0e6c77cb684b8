#pragma once
#include <QAction>
#include <QObject>

class QMenu;

namespace tessary::ui {

class UpdateChecker;

// The program's support commands: "Check for Updates…", which asks the
// checker for a check that always answers.
class AppSupportCommands final : public QObject {
    Q_OBJECT
public:
    explicit AppSupportCommands(UpdateChecker& updates, QObject* parent = nullptr);

    UpdateChecker& updates() const { return updates_; }
    // "checkForUpdatesAction", no shortcut.
    QAction* checkForUpdates() const { return checkForUpdates_; }

    // Puts the commands into a menu (Help on Linux), right after its About
    // item, or at its end when it has none.
    void addTo(QMenu& menu) const;

private:
    UpdateChecker& updates_;
    QAction* checkForUpdates_; // owned by this object
};

} // namespace tessary::ui
