#pragma once
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

#include "BatchUI/Platform/Linux/LinuxAppIdentity.h"
#include "BatchUI/Platform/Linux/LinuxAppPaths.h"
#include "BatchUI/Platform/Linux/LinuxClock.h"
#include "BatchUI/Platform/Linux/LinuxFileViewer.h"
#include "BatchUI/Platform/Linux/LinuxLaunchArguments.h"
#include "BatchUI/Platform/Linux/LinuxNotifier.h"
#include "BatchUI/Platform/Linux/LinuxProcessorCount.h"
#include "BatchUI/Platform/Linux/LinuxSystemLog.h"
#include "BatchUI/Platform/Linux/LinuxTrash.h"
#include "BatchUI/Platform/Linux/LinuxUserDefaults.h"
#include "BatchUI/Platform/Linux/SingleInstance.h"
#include "BatchUI/Platform/Widgets/QtFilePanels.h"
#include "QuillonApp/App/LaunchSequence.h"
#include "QuillonApp/Support/FileManagerActions.h"

class QDialog;

namespace tessary::ui {

class BatchAppViewModel;
class MainWindow;
class QuitConfirmation;
class SettingsWindow;
class TrayIcon;
class QueueThumbnailSource;
class UpdateAlertPresenter;
class UpdateChecker;

// The desktop program: the platform's services, the one view model for the
// life of the process, the update checker, the main window and the sheets
// it presents from the view model's fields. Made once by main() after
// QApplication.
class DesktopApp : public QObject {
    Q_OBJECT
public:
    // `arguments`: the command line as given, captured before QApplication saw it.
    explicit DesktopApp(LinuxLaunchArguments arguments);
    ~DesktopApp() override;

    // Shows the main window and hands it any files given after "--".
    void start();

    // --- The command line (DesktopCommandLine) -------------------------------
    // Each returns the program's exit status.
    static int printHelp();
    static int printVersion();
    // One line on standard error; the usage status.
    static int refuse(const QString& problem);

    // --- One running program, files from other launches ---------------------
    // Before anything else: hands this launch's files to the program already
    // running. An exit status when this launch should end there (0: they were
    // taken), nothing when it should start its own program.
    static std::optional<int> handOverToRunningProgram(const LaunchArguments& arguments);

    // --- Quitting ------------------------------------------------------------
    // Every request to quit: asks first while a batch runs.
    void requestQuit();
    // After the event loop, with what it returned: the program's exit status.
    // A run that is still going when the user chose to quit (or the session
    // ended) ends with the process, leaving no item half-written and no
    // socket behind; this returns only when none runs.
    int finish(int loopStatus);

private:
    void openMainWindow();
    void openSettings();
    void showAbout();
    void showTray();
    void presentQuickSetup();
    void presentPreview();
    void presentComparison();
    void presentStarterMaterials();
    void listenForOtherLaunches();
    void takeFromOtherLaunch(const InstanceRequest& request);
    // What this launch asks for, files made absolute against its working folder.
    // `leftOut` counts the paths a file manager's launch held that name no file.
    static InstanceRequest requestOf(const LaunchArguments& arguments, int* leftOut = nullptr);

    LinuxLaunchArguments arguments_;
    LinuxUserDefaults defaults_;
    LinuxAppIdentity identity_;
    LinuxClock clock_;
    LinuxProcessorCount processors_;
    LinuxAppPaths paths_;
    LinuxSystemLog systemLog_;
    LinuxTrash trash_;
    LinuxFileViewer fileViewer_;
    LinuxNotifier notifier_;
    QtFilePanels filePanels_;
    std::unique_ptr<BatchAppViewModel> viewModel_;
    std::unique_ptr<UpdateChecker> updates_;
    // Closing hides it; a later opening shows it again.
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<UpdateAlertPresenter> updateAlerts_;
    std::unique_ptr<QueueThumbnailSource> thumbnails_;
    QPointer<QDialog> quickSetupSheet_;
    QPointer<QDialog> previewSheet_;
    QPointer<QDialog> compareSheet_;
    QPointer<QDialog> starterSheet_;
    LaunchSequence launch_;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<QuitConfirmation> quitConfirmation_;
    // Where the desktop has a tray: the program lives on in it with no window open.
    std::unique_ptr<TrayIcon> tray_;
    QPointer<SettingsWindow> settingsWindow_;
    // "Process with Tessary" in the file managers, as chosen in the settings.
    std::unique_ptr<FileManagerIntegration> fileManager_;
};

} // namespace tessary::ui
