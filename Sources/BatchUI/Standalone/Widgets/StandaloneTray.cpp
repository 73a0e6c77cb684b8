/*
 * Keeps a small command menu in step with the model and attaches it to a system tray icon where
 * the desktop has a tray. Commands go straight to the model or to one of the two supplied actions.
 * The status line and the run command are the changing parts: refresh recomputes both when one of
 * four model signals fires or the menu is about to open.
 */
#include "BatchUI/Standalone/Widgets/StandaloneTray.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include "BatchUI/Platform/Widgets/SymbolIcons.h"
#include "BatchUI/Standalone/StandaloneQueueText.h"
#include "BatchUI/Standalone/StandaloneViewModel.h"
#include "BatchUI/Standalone/Widgets/StandaloneStyle.h"

namespace tessary::ui {

namespace st = standalone_text;

StandaloneTray::StandaloneTray(StandaloneViewModel& model, StandaloneBranding branding, Actions actions,
                               QObject* parent)
    : QObject(parent),
      model_(model),
      branding_(std::move(branding)),
      actions_(std::move(actions)),
      menu_(std::make_unique<QMenu>()) {
    menu_->setObjectName(QStringLiteral("trayMenu"));
    menu_->setTitle(branding_.title);
    // A line of text, not a command.
    status_ = menu_->addAction(QString());
    status_->setObjectName(QStringLiteral("trayStatus"));
    status_->setEnabled(false);
    menu_->addSeparator();
    // Doubles each "&" so that the title appears as written: "A & B" is passed on as "A && B",
    // which Qt draws with a single "&".
    QAction* open = menu_->addAction(standalone_style::verbatimTitle(st::openTitle(branding_.title)));
    open->setObjectName(QStringLiteral("trayOpen"));
    connect(open, &QAction::triggered, this, [this] {
        if (actions_.open) actions_.open();
    });
    run_ = menu_->addAction(standalone_style::verbatimTitle(branding_.runLabel));
    run_->setObjectName(QStringLiteral("trayRun"));
    connect(run_, &QAction::triggered, this, [this] { model_.start(); });
    QAction* output = menu_->addAction(tr("Show Output Folder"));
    output->setObjectName(QStringLiteral("trayShowOutput"));
    connect(output, &QAction::triggered, this, [this] { model_.revealOutput(); });
    menu_->addSeparator();
    QAction* quit = menu_->addAction(tr("Quit"));
    quit->setObjectName(QStringLiteral("trayQuit"));
    connect(quit, &QAction::triggered, this, [this] {
        if (actions_.quit) actions_.quit();
    });

    // The icon only borrows the menu, since setContextMenu takes no ownership; icon_ is declared
    // after menu_ and so is destroyed first. Without a tray icon_ stays null, which isShown
    // reports as false.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        icon_ = std::make_unique<QSystemTrayIcon>(symbolIcon(branding_.icon));
        icon_->setToolTip(branding_.title);
        icon_->setContextMenu(menu_.get());
        icon_->show();
    }

    connect(menu_.get(), &QMenu::aboutToShow, this, &StandaloneTray::refresh);
    // The four signals share one member pointer type, so one loop can connect them.
    for (auto signal : {&StandaloneViewModel::processingChanged, &StandaloneViewModel::cancellingChanged,
                        &StandaloneViewModel::overallProgressChanged, &StandaloneViewModel::queueItemsChanged})
        connect(&model_, signal, this, &StandaloneTray::refresh);
    // Fills in the status line, created with empty text, and the run command's state before a
    // first signal arrives.
    refresh();
}

StandaloneTray::~StandaloneTray() = default;

bool StandaloneTray::isShown() const { return icon_ && icon_->isVisible(); }

void StandaloneTray::refresh() {
    status_->setText(standalone_style::verbatimTitle(st::trayStatusLine(branding_.title, model_.isProcessing(), model_.overallProgress(),
                                        static_cast<qsizetype>(model_.runnableCount()))));
    run_->setEnabled(model_.canStart());
}

} // namespace tessary::ui
