/*
 * Sets up the window around its content view and decides when a showing is announced. The two
 * toolbar actions flip flags in the content, whose columnsChanged signal then brings the tool tips
 * up to date. At the first showing, showEvent() starts two waits, an event filter on the native
 * window and a timer, and both end in firstFrameDone(), which acts once and lets contentShown()
 * out; later showings emit it directly. A showing that is not spontaneous also gives the view
 * model a closure that finds, makes and raises a main window.
 */
#include "QuillonApp/Views/MainWindow.h"
#include "BatchUI/OptionForms/CastwellPaneFacts.h"
#include "BatchUI/Platform/Widgets/SymbolIcons.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"
#include "QuillonApp/Views/MainContentView.h"

#include <QAction>
#include <QApplication>
#include <QShowEvent>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

namespace tessary::ui {

// Passes the live facts on to the other constructor, which does all the work.
MainWindow::MainWindow(BatchAppViewModel& viewModel, UserDefaults& defaults, FilePanels& filePanels,
                       ProcessorCount& processors, SystemLog& systemLog, QWidget* parent)
    : MainWindow(viewModel, defaults, filePanels, processors, systemLog, CastwellPaneFacts::live(), parent) {}

MainWindow::MainWindow(BatchAppViewModel& viewModel, UserDefaults& defaults, FilePanels& filePanels,
                       ProcessorCount& processors, SystemLog& systemLog, const CastwellPaneFacts& castwellFacts,
                       QWidget* parent)
    : QMainWindow(parent), viewModel_(viewModel) {
    setObjectName(QLatin1String(identifier));
    setWindowTitle(QStringLiteral("Tessary"));
    // The toolbar stays: no context menu offers to hide it.
    setContextMenuPolicy(Qt::NoContextMenu);

    auto* toolbar = addToolBar(tr("Toolbar")); // owned by this window, as are its actions
    toolbar->setObjectName(QStringLiteral("mainToolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->toggleViewAction()->setVisible(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    sidebarAction_ = toolbar->addAction(symbolIcon(u"sidebar.leading"), tr("Sidebar"));
    sidebarAction_->setObjectName(QStringLiteral("toggleSidebar"));
    auto* spacer = new QWidget(toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    inspectorAction_ = toolbar->addAction(symbolIcon(u"sidebar.trailing"), tr("Inspector"));
    inspectorAction_->setObjectName(QStringLiteral("toggleInspector"));

    // Has to exist before the connections and updateToolbar() below, which all go through
    // content_.
    content_ = new MainContentView(viewModel, defaults, filePanels, processors, systemLog, castwellFacts, this);
    setCentralWidget(content_);
    connect(sidebarAction_, &QAction::triggered, content_, [this] { content_->setShowSidebar(!content_->showSidebar()); });
    connect(inspectorAction_, &QAction::triggered, content_,
            [this] { content_->setShowInspector(!content_->showInspector()); });
    connect(content_, &MainContentView::columnsChanged, this, &MainWindow::updateToolbar);
    // columnsChanged comes only after a change, so the first tool tips are set by hand from the
    // stored flags.
    updateToolbar();
    resize(defaultSize);
}

// The opener holds its own copy of the factory, so a visible window has to register again to pass
// the new one on. A hidden window does so at its next showing.
void MainWindow::setWindowFactory(std::function<void()> factory) {
    windowFactory_ = std::move(factory);
    if (isVisible()) registerWindowOpener();
}

void MainWindow::updateToolbar() {
    sidebarAction_->setToolTip(content_->showSidebar() ? tr("Hide the sidebar") : tr("Show the sidebar"));
    inspectorAction_->setToolTip(content_->showInspector() ? tr("Hide the preset inspector")
                                                           : tr("Show the preset inspector"));
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A restore from the dock is spontaneous; coming on screen is not.
    if (event->spontaneous()) return;
    registerWindowOpener();
    if (firstFrameShown_) {
        Q_EMIT contentShown();
        return;
    }
    // A window hidden and shown again before its first frame is still waiting; it must not start a
    // second timer.
    if (waitingForFirstFrame_) return;
    waitingForFirstFrame_ = true;
    // The frame is painted while the window system's first expose is handled;
    // a window that is never exposed (started minimised) goes on after a moment.
    if (QWindow* native = windowHandle()) native->installEventFilter(this);
    QTimer::singleShot(std::chrono::seconds(2), this, &MainWindow::firstFrameDone);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Qt also sends an expose event when a window stops being exposed, so the event alone does not
    // prove that there is something on screen.
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()) {
        watched->removeEventFilter(this);
        // Runs after this expose, whose handling paints the frame.
        QTimer::singleShot(0, this, &MainWindow::firstFrameDone);
    }
    return QMainWindow::eventFilter(watched, event);
}

// Reached from the expose or from the two-second timer, whichever comes first. With an expose
// after 50 ms the signals go out then, and the timer's later call returns at the flag. When the
// timer wins, the event filter is still installed and is removed here.
void MainWindow::firstFrameDone() {
    if (firstFrameShown_) return;
    firstFrameShown_ = true;
    if (QWindow* native = windowHandle()) native->removeEventFilter(this);
    Q_EMIT firstFramePainted();
    // If the window was hidden during the wait, contentShown() is left to the next showEvent(),
    // which finds firstFrameShown_ set.
    if (isVisible()) Q_EMIT contentShown();
}

void MainWindow::registerWindowOpener() {
    // Captures a copy of the factory and not this window; the two functions it calls are static,
    // so the closure does not depend on this window being alive.
    viewModel_.openMainWindow = [factory = windowFactory_] {
        QWidget* window = existing();
        if (!window && factory) {
            factory();
            // The factory returns nothing, so its window is looked up. Only a visible one is
            // found, which means the factory has to show what it makes.
            window = existing();
        }
        if (window) bringToFront(*window);
    };
}

void MainWindow::bringToFront(QWidget& window) {
    // Clears the minimised bit alone, so a maximised window comes back maximised.
    if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

QWidget* MainWindow::existing() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        const bool named = window->objectName().startsWith(QLatin1String(identifier));
        if (!named && window->windowTitle() != QLatin1String("Tessary")) continue;
        // Only a plain window can be the main one; dialogs, tool windows and popups cannot.
        if (!window->isWindow() || window->windowType() != Qt::Window) continue;
        // Qt counts a minimised window as visible, and a closed one as hidden
        // whatever its state.
        if (window->isVisible()) return window;
    }
    return nullptr;
}

} // namespace tessary::ui
