#pragma once
#include <QMainWindow>
#include <QSize>
#include <functional>

class QAction;

namespace tessary::ui {

class BatchAppViewModel;
class CastwellPaneFacts;
class FilePanels;
class MainContentView;
class ProcessorCount;
class SystemLog;
class UserDefaults;

// The program's main window: identifier (objectName) "main", title
// "Tessary", 1340 by 860 at first and never smaller than its content's
// minimum; a toolbar with the buttons that show and hide the side columns,
// and MainContentView as its content. Each time it comes on screen it gives
// the view model the action that brings the main window up (openMainWindow)
// and emits contentShown(). It does not delete itself when closed: whoever
// makes it decides. At the first showing contentShown() waits for the first
// frame to be on screen, so what follows the launch never delays it.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char* identifier = "main";
    static constexpr QSize defaultSize{1340, 860};

    MainWindow(BatchAppViewModel& viewModel, UserDefaults& defaults, FilePanels& filePanels,
               ProcessorCount& processors, SystemLog& systemLog, QWidget* parent = nullptr);
    // `castwellFacts` tells the podcast options what this computer can do.
    MainWindow(BatchAppViewModel& viewModel, UserDefaults& defaults, FilePanels& filePanels,
               ProcessorCount& processors, SystemLog& systemLog, const CastwellPaneFacts& castwellFacts,
               QWidget* parent = nullptr);

    MainContentView& content() { return *content_; }

    // How the window opener makes a new main window when none is open; the
    // opener keeps a copy (set again at once when the window is on screen).
    void setWindowFactory(std::function<void()> factory);

    // The open main window: the first top-level widget, in the application's
    // list, whose objectName begins with "main" or, failing that, whose title
    // is exactly "Tessary", that is a plain window (not a dialog, tool window
    // or popup) and is visible or minimised. A closed (hidden) one does not
    // count. Null when there is none.
    static QWidget* existing();

    // Un-minimises the window, raises and activates it.
    static void bringToFront(QWidget& window);

Q_SIGNALS:
    // The window came on screen: at first (once its first frame is painted)
    // and whenever it is shown again after being closed (not when it is
    // restored from the dock).
    void contentShown();
    // Once: the first frame is on screen (or the window was not exposed
    // within a moment, as when it starts minimised).
    void firstFramePainted();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void firstFrameDone();

    void registerWindowOpener();
    void updateToolbar();

    BatchAppViewModel& viewModel_;
    MainContentView* content_ = nullptr; // the central widget
    QAction* sidebarAction_ = nullptr;
    QAction* inspectorAction_ = nullptr;
    std::function<void()> windowFactory_;
    bool firstFrameShown_ = false;
    bool waitingForFirstFrame_ = false;
};

} // namespace tessary::ui
