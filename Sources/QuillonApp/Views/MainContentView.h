#pragma once
#include <QPointer>
#include <QSize>
#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QSlider;
class QVBoxLayout;

namespace tessary::ui {

class BatchAppViewModel;
class CastwellPaneFacts;
class FilePanels;
class ProcessorCount;
class SlidingColumn;
class SystemLog;
class UserDefaults;
class WindowMinimumSize;

// The main window's content, in three columns without gaps: the sidebar
// (250 px: the verticals, the output folder, the processor count), the
// workspace (at least 470 px: the vertical's title, the folder watcher, the
// drop zone, the queue and, on demand, the console) and the inspector
// (350 px: the preset menu, the vertical's options, the worker count), with
// a one-pixel divider beside each side column. Everything it shows is the
// view model's; it keeps only the three column flags, stored in the user
// defaults ("showSidebar", "showInspector", "showLogsDrawer", true when
// absent), and keeps the window at least as large as the shown columns need.
class MainContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* showSidebarKey = "showSidebar";
    static constexpr const char* showInspectorKey = "showInspector";
    static constexpr const char* showLogsDrawerKey = "showLogsDrawer";

    MainContentView(BatchAppViewModel& viewModel, UserDefaults& defaults, FilePanels& filePanels,
                    ProcessorCount& processors, SystemLog& systemLog, const CastwellPaneFacts& castwellFacts,
                    QWidget* parent = nullptr);
    ~MainContentView() override;

    bool showSidebar() const;
    bool showInspector() const;
    bool showLogsDrawer() const;
    // Each stores the choice at once.
    void setShowSidebar(bool show);
    void setShowInspector(bool show);
    void setShowLogsDrawer(bool show);

    // W by 680: W is 470, plus 251 with the sidebar, plus 351 with the inspector.
    QSize minimumContentSize() const;

Q_SIGNALS:
    // A column flag changed.
    void columnsChanged();

private:
    QWidget* makeSidebar();
    QWidget* makeWorkspace();
    QWidget* makeInspectorPanel();
    void setFlag(const char* key, bool show);
    void showColumns();
    void showSelectedVertical();
    void showCurrentPreset();
    void showConfiguration();
    void showOutputFolderProblem();
    void showInspectorOfVertical();
    void chooseOutputDirectory();

    BatchAppViewModel& viewModel_;
    UserDefaults& defaults_;
    FilePanels& filePanels_;
    ProcessorCount& processors_;
    const CastwellPaneFacts& castwellFacts_;
    WindowMinimumSize* minimumSize_ = nullptr; // a child of this view

    SlidingColumn* sidebarSlot_ = nullptr;   // the sidebar and its divider
    SlidingColumn* inspectorSlot_ = nullptr; // the inspector's divider and the inspector
    QListWidget* presetList_ = nullptr;
    QLabel* outputFolderName_ = nullptr;
    QLabel* outputFolderProblem_ = nullptr; // hidden while the folder is fine
    QLabel* presetTitle_ = nullptr;
    QLabel* presetDescription_ = nullptr;
    QPushButton* logButton_ = nullptr;
    QWidget* logConsole_ = nullptr;
    QVBoxLayout* inspectorStack_ = nullptr;
    QPointer<QWidget> verticalInspector_;
    int inspectorKind_ = -1; // which vertical verticalInspector_ edits
    QSlider* workerSlider_ = nullptr;
    QLabel* workerCount_ = nullptr;
};

} // namespace tessary::ui
