/*
 * Builds the File, Batch and Help menus and turns a click or shortcut into a call on the view
 * model or one of two callbacks. Control goes one way, from item to model, and the model's change
 * signals come back to a single refresh that sets which items are enabled. No run or queue state
 * is stored here; it is read from the model each time. The constructor fills the menus, and addTo
 * then only hangs them in a bar.
 */
#include "BatchUI/Standalone/Widgets/StandaloneMenus.h"

#include <QMenu>
#include <QMenuBar>

#include "BatchCore/Models/PresetProtocol.h"
#include "BatchUI/Standalone/StandaloneViewModel.h"
#include "BatchUI/Standalone/Widgets/StandaloneStyle.h"
#include "BatchUI/Updates/Widgets/AppSupportCommands.h"

namespace tessary::ui {

// The body reads branding_ and defaultPreset_, not the parameters, which have been moved from by
// then. The menus get no parent, because this object owns them through its unique_ptrs.
StandaloneMenus::StandaloneMenus(StandaloneViewModel& model, StandaloneBranding branding,
                                 std::shared_ptr<const BatchPreset> defaultPreset, Actions actions, QObject* parent)
    : QObject(parent),
      model_(model),
      branding_(std::move(branding)),
      defaultPreset_(std::move(defaultPreset)),
      actions_(std::move(actions)),
      support_(std::make_unique<AppSupportCommands>(model.updates())),
      file_(std::make_unique<QMenu>(tr("&File"))),
      batch_(std::make_unique<QMenu>(tr("&Batch"))),
      help_(std::make_unique<QMenu>(tr("&Help"))) {
    file_->setObjectName(QStringLiteral("fileMenu"));
    batch_->setObjectName(QStringLiteral("batchMenu"));
    help_->setObjectName(QStringLiteral("helpMenu"));

    QAction* addFiles = add(*file_, tr("Add Files…"), QStringLiteral("addFiles"), [this] { model_.browse(); });
    addFiles->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    file_->addSeparator();
    QAction* quit = add(*file_, tr("Quit"), QStringLiteral("quit"), [this] {
        // An empty std::function throws when called, so a caller may leave the callback out and
        // the item then does nothing.
        if (actions_.quit) actions_.quit();
    });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);

    // The branding's label, verbatim.
    run_ = add(*batch_, standalone_style::verbatimTitle(branding_.runLabel), QStringLiteral("run"), [this] { model_.start(); });
    cancel_ = add(*batch_, tr("Cancel"), QStringLiteral("cancel"), [this] { model_.cancel(); });
    cancel_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
    batch_->addSeparator();
    add(*batch_, tr("Clear Finished"), QStringLiteral("clearFinished"), [this] { model_.clearFinished(); });
    QAction* showOutput =
        add(*batch_, tr("Show Output Folder"), QStringLiteral("showOutputFolder"), [this] { model_.revealOutput(); });
    showOutput->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    batch_->addSeparator();
    previewFirst_ = add(*batch_, tr("Preview First File…"), QStringLiteral("previewFirstFile"), [this] { model_.preview(); });
    previewFirst_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    add(*batch_, tr("Quick Setup…"), QStringLiteral("quickSetup"), [this] { model_.setShowQuickSetup(true); });
    // Decided once: the vertical is fixed when the model is made, so the item never has to appear
    // or vanish later.
    if (model_.vertical() == Vertical::gridforge)
        add(*batch_, tr("Starter Materials…"), QStringLiteral("starterMaterials"),
            [this] { model_.setShowStarterMaterials(true); });
    // At once, without asking.
    add(*batch_, tr("Reset All Settings"), QStringLiteral("resetSettings"), [this] {
        // A null default preset leaves the item in place but without effect.
        if (defaultPreset_) model_.resetSettings(*defaultPreset_);
    });

    QAction* about = add(*help_, standalone_style::verbatimTitle(tr("About %1").arg(branding_.title)), QStringLiteral("about"), [this] {
        if (actions_.about) actions_.about();
    });
    about->setMenuRole(QAction::AboutRole);
    support_->addTo(*help_);

    for (QMenu* menu : {file_.get(), batch_.get(), help_.get()})
        connect(menu, &QMenu::aboutToShow, this, &StandaloneMenus::refresh);
    // Refreshing on aboutToShow alone would not do: a shortcut works with the menu closed and
    // obeys the state last set.
    connect(&model_, &StandaloneViewModel::processingChanged, this, &StandaloneMenus::refresh);
    connect(&model_, &StandaloneViewModel::cancellingChanged, this, &StandaloneMenus::refresh);
    connect(&model_, &StandaloneViewModel::queueItemsChanged, this, &StandaloneMenus::refresh);
    refresh();
}

// Defined here because the header only forward-declares QMenu and AppSupportCommands, and
// unique_ptr needs the full types to delete them.
StandaloneMenus::~StandaloneMenus() = default;

QAction* StandaloneMenus::add(QMenu& menu, const QString& title, const QString& objectName,
                              std::function<void()> action) {
    QAction* item = menu.addAction(title); // owned by the menu
    item->setObjectName(objectName);
    // With this as context, the connection ends when this object goes.
    connect(item, &QAction::triggered, this, std::move(action));
    return item;
}

// QMenuBar::addMenu takes no ownership, so this object must live as long as the bar is to show the
// menus.
void StandaloneMenus::addTo(QMenuBar& bar) {
    bar.addMenu(file_.get());
    bar.addMenu(batch_.get());
    bar.addMenu(help_.get());
}

void StandaloneMenus::refresh() {
    run_->setEnabled(model_.canStart());
    // Stays enabled while a cancelled run winds down, since isProcessing is true until that run
    // has returned.
    cancel_->setEnabled(model_.isProcessing());
    previewFirst_->setEnabled(!model_.queueItems().empty());
}

} // namespace tessary::ui
