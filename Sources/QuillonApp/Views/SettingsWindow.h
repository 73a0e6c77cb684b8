#pragma once
#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "BatchUI/Platform/ReplyChannel.h"
#include "QuillonApp/Support/AppSettingsStore.h"

class QCheckBox;
class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QTabWidget;
class QVBoxLayout;
class QWidget;

namespace tessary::ui {

class BatchAppViewModel;
class FileManagerIntegration;
class ProcessorCount;

// The program's settings: three tabs (General, Automation, Advanced) over
// the view model's preferences, output folder and worker count. Every change
// goes straight into the view model, whose own save keeps it: no OK or Apply.
class SettingsWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 560;
    static constexpr int fixedHeight = 430;

    // Where the command-line tool sits and the search path a terminal has.
    struct ToolLocation {
        QString toolDirectory;
        QString searchPath;
        // The folder of this program and this process's PATH.
        static ToolLocation live();
    };

    // `fileManager` turns the file managers' "Process with Tessary" entries
    // on and off and writes them again; it outlives the window.
    SettingsWindow(BatchAppViewModel& viewModel, ProcessorCount& processors, FileManagerIntegration& fileManager,
                   ToolLocation tool = ToolLocation::live(), QWidget* parent = nullptr);
    // Without the choice of entries: Refresh calls `refreshFileManagerServices`.
    SettingsWindow(BatchAppViewModel& viewModel, ProcessorCount& processors,
                   std::function<void()> refreshFileManagerServices, ToolLocation tool = ToolLocation::live(),
                   QWidget* parent = nullptr);
    ~SettingsWindow() override;

    QTabWidget& tabs() const { return *tabs_; }

    // The question Reset All Settings… asks: "Reset" (destructive) or Cancel.
    static std::unique_ptr<QMessageBox> makeResetConfirmation(QWidget* parent);

Q_SIGNALS:
    // The look for a `tessary` already on the path has answered (on a worker).
    void installedToolChecked();

protected:
    // Looks at the path again each time the window comes back, so a command
    // pasted in the meantime shows.
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeGeneralTab();
    QWidget* makeAutomationTab();
    QWidget* makeAdvancedTab();
    // A check box with its text beside it, wrapped over as many lines as it
    // needs; the box's objectName is `name`, the text's `name` + "Text".
    void addToggle(QVBoxLayout& section, const char* name, const QString& text, bool AppPreferences::*member,
                   const QString& toolTip = QString());
    void showConfiguration();
    void showPreferences();
    void showWatchedFolder();
    void showInstalledTool(const std::optional<QString>& tool);
    void showFileManagerChoice();
    void chooseOutputFolder();
    void copyInstallCommand();
    void confirmReset();
    void lookForInstalledTool();

    BatchAppViewModel& viewModel_;
    ProcessorCount& processors_;
    FileManagerIntegration* fileManager_ = nullptr;
    std::function<void()> refreshFileManagerServices_;
    ToolLocation tool_;
    QCheckBox* fileManagerEntries_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QLabel* outputPath_ = nullptr;
    QWidget* watchedFolderRow_ = nullptr;
    QLabel* watchedFolderPath_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    QLabel* installedTool_ = nullptr;
    QSlider* workerSlider_ = nullptr;
    QLabel* workerCount_ = nullptr;
    QPointer<QMessageBox> resetConfirmation_;
    // The install command was copied; the button keeps saying so.
    bool copied_ = false;
    // The constructor has looked already; the first showing needs no second look.
    bool lookOnShow_ = false;
    struct Toggle {
        QCheckBox* box;
        bool AppPreferences::*member;
    };
    std::vector<Toggle> toggles_;
    // The look for an installed tool answers through this.
    ReplyChannelTo<SettingsWindow> replies_{this};
};

} // namespace tessary::ui
