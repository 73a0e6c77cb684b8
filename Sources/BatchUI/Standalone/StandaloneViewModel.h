#pragma once
// The single-vertical shell: this folder and its Widgets/. It is part of
// BatchUI, so tessary-desktop carries it, but the desktop never starts it;
// a single-vertical program's main makes the StandaloneViewModel (today only
// the harness in Tests/StandaloneHarness does).
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BatchCore/Models/BatchItem.h"
#include "BatchCore/Models/ExecutionReport.h"
#include "BatchCore/UpdateFeed.h"
#include "BatchPresets/Codec/PresetSettingsCodec.h"
#include "BatchPresets/Registry/Vertical.h"
#include "BatchUI/AppServices/BackgroundIntake.h"
#include "BatchUI/Material3D/Material3DRequest.h"
#include "BatchUI/Platform/ReplyChannel.h"
#include "BatchUI/Preview/PreviewRequest.h"
#include "BatchUI/Standalone/StandalonePreset.h"
#include "BatchUI/Standalone/StandaloneTimers.h"
#include "BatchUI/Updates/UpdateChecker.h"

namespace tessary::ui {

class AppIdentity;
class AppPaths;
class CameraCardWatcher;
class QuickActionCenter;
class Clock;
class FilePanels;
class FileViewer;
class LaunchArguments;
class Notifier;
class ProcessorCount;
class UserDefaults;

// The platform services the shell's view model calls; each outlives it.
struct StandaloneServices {
    UserDefaults& defaults; // the application's own settings domain
    AppIdentity& identity;
    Clock& clock;
    ProcessorCount& processors;
    AppPaths& paths;
    FileViewer& fileViewer;
    Notifier& notifier;
    FilePanels& filePanels;
    LaunchArguments& arguments;
    StandaloneTimers& timers;
};

struct StandaloneOptions {
    std::chrono::milliseconds saveDelay{400};
    // Tests only: where the update checker reads its records.
    std::optional<UpdateFeedSource> updateFeed{};
    // Tests only: the centre and the watcher in place of the process-wide ones.
    QuickActionCenter* quickActions = nullptr;
    CameraCardWatcher* cameraCards = nullptr;
};

// What a quick run hands its completion.
struct QuickRunResult {
    struct Input {
        std::filesystem::path source;
        ProcessingStatus status; // Pending when the run never started it
    };
    ExecutionReport report;
    std::filesystem::path destination;
    // Every file the run was given, in run order, with its last status.
    std::vector<Input> inputs;
};

// The one view model of a single-vertical application: its preset, naming
// pattern and output folder (saved to the application's settings 400 ms
// after the last change), the window's queue and run, the log, quick runs
// from outside the window, quick setup, the preview, the 3D sheet and the
// demonstration arguments. GUI thread only: queue events and run ends hop
// onto this object's thread before they touch anything.
//
// Each published field has its own change signal, sent after the change.
// The preset's type is erased: TypedStandaloneViewModel<P> below gives the
// panes the binding of the real preset type.
class StandaloneViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultSaveDelay{400};
    static constexpr int logCapacity = 500;
    static constexpr std::chrono::milliseconds quitDelay{1500};
    static constexpr std::chrono::milliseconds demoDelay{500};
    static constexpr int demo3DAttempts = 120;
    static constexpr const char* settingsKey = "settings";
    static constexpr const char* namingPatternKey = "namingPattern";
    static constexpr const char* outputDirectoryKey = "outputDirectory";

    // Restores the saved settings (falling back to `preset`'s), wires the
    // queue, starts the background update check and takes over the quick
    // actions (and, for photos, camera cards) waiting for a handler.
    StandaloneViewModel(std::unique_ptr<StandalonePreset> preset, Vertical vertical, ProductEdition product,
                        StandaloneServices services, StandaloneOptions options = {}, QObject* parent = nullptr);
    ~StandaloneViewModel() override;

    // --- Saved settings ----------------------------------------------------------
    const BatchPreset& preset() const { return preset_->value(); }
    StandalonePreset& presetHolder() { return *preset_; }
    // A preset of another type than the holder's is refused (false).
    bool setPreset(const BatchPreset& preset);
    const std::string& namingPattern() const { return namingPattern_; }
    void setNamingPattern(std::string pattern);
    const std::filesystem::path& outputDirectory() const { return outputDirectory_; }
    void setOutputDirectory(std::filesystem::path folder);
    // The preset (when of the holder's type) and its default naming pattern;
    // the output folder stays.
    void resetSettings(const BatchPreset& preset);

    // --- Constants ---------------------------------------------------------------
    Vertical vertical() const { return vertical_; }
    // "Estavue Pro", "Gridforge Express", "Castwell".
    QString editionName() const;
    UpdateChecker& updates() { return *updates_; }
    bool isDemoMode() const { return demoMode_; }
    int quickRunsActive() const { return quickRunsActive_; }

    // --- Queue and run -----------------------------------------------------------
    const std::vector<BatchItem>& queueItems() const { return queueItems_; }
    void setQueueItems(std::vector<BatchItem> items);
    const std::set<UUID>& selection() const { return selection_; }
    void setSelection(std::set<UUID> selection);
    // A run is under way; it stays true after cancel() until the cancelled
    // run has returned.
    bool isProcessing() const { return isProcessing_; }
    // cancel() was asked during the run that is still winding down.
    bool isCancelling() const { return isCancelling_; }
    // Whether Run may be pressed: idle and something runnable.
    bool canStart() const { return !isProcessing_ && runnableCount() > 0; }
    double overallProgress() const { return overallProgress_; }
    const std::map<UUID, std::vector<std::filesystem::path>>& itemOutputs() const { return itemOutputs_; }
    // Pending and Failed items.
    std::int64_t runnableCount() const;

    // Folders are walked; only the preset's file types are taken, and files
    // already in the queue (whatever their status) are left out, as is the
    // output folder when a walk comes upon it (FileIngest::expand). The walk
    // runs on a worker: the files arrive after the call has returned, in the
    // order the calls were made.
    void ingest(const std::vector<std::filesystem::path>& locations);
    // Tests only: a walk that takes the place of FileIngest::expand (it is
    // not told the output folder), so a test can hold a walk.
    void setFolderExpansion(BackgroundIntake::Expansion expansion) { folderExpansion_ = std::move(expansion); }
    // Files asked for that have not arrived yet.
    bool isIntakePending() const { return intake_.isBusy(); }
    // Runs the Pending and Failed items; nothing while a run goes on.
    void start();
    // Starts no further items; those running finish, the rest stay Pending.
    void cancel();
    // Nothing while a run goes on.
    void remove(std::set<UUID> ids); // a copy: callers pass selection(), which this changes
    // Completed and Skipped items go.
    void clearFinished();
    // The item's outputs that still exist, else its source, in the file manager.
    void reveal(const BatchItem& item);
    // Creates the output folder when missing and shows it.
    void revealOutput();
    // The Add Files panel.
    void browse();
    // The "Use Folder" panel for the output folder.
    void chooseOutputDirectory();

    // --- Log -------------------------------------------------------------------------
    const QStringList& logLines() const { return logLines_; }
    // Appends the line as given; the oldest go past logCapacity lines.
    void log(const QString& line);
    bool showLog() const { return showLog_; }
    void setShowLog(bool show);

    // --- Drop zone and sheets ---------------------------------------------------------
    bool isDropTargeted() const { return isDropTargeted_; }
    void setDropTargeted(bool targeted);
    const std::optional<PreviewRequest>& previewRequest() const { return previewRequest_; }
    void setPreviewRequest(std::optional<PreviewRequest> request);
    const std::optional<Material3DRequest>& material3D() const { return material3D_; }
    void setMaterial3D(std::optional<Material3DRequest> request);
    bool showQuickSetup() const { return showQuickSetup_; }
    void setShowQuickSetup(bool show);
    bool showStarterMaterials() const { return showStarterMaterials_; }
    void setShowStarterMaterials(bool show);

    // --- Quick runs ---------------------------------------------------------------------
    using QuickRunCompletion = std::function<void(const QuickRunResult&)>;
    // Runs the files (folders walked on a worker, leaving out the results
    // folder) with the window's settings and the variant ("mls", "unity",
    // "unreal"; other words change nothing) as a run of its own, which the
    // window's queue does not show, into `outputFolder` or else a folder
    // named for the vertical beside the input; then a notification, the
    // result folder in the file manager when something succeeded, the
    // completion, and the quit of a launch made for quick actions once the
    // last one ended.
    void quickRun(const std::vector<std::filesystem::path>& locations, const std::string& variant,
                  std::optional<std::filesystem::path> outputFolder = std::nullopt,
                  QuickRunCompletion completion = {});
    // Files opened through the application: asks to be brought to the front,
    // then queues them.
    void openFiles(const std::vector<std::filesystem::path>& files);
    // New photos on a card: a quick run into "<label> yyyy-MM-dd HHmm" inside
    // the output folder; `completion` hears how it went.
    void handleCard(const QString& label, const std::vector<std::filesystem::path>& photos,
                    QuickRunCompletion completion = {});

    // --- Set-up, preview, 3D and demonstration --------------------------------------------
    // Applies the answer's pairs to the current preset (leniently) and closes
    // quick setup.
    void applySetup(const PresetSettingsCodec::Settings& settings);
    // The material the item's outputs make, if any.
    std::optional<Material3DRequest> material(const BatchItem& item) const;
    // Previews the first selected queue item, else the first one.
    void preview();
    // "--demo-files", "--demo-output", "--demo-set", "--demo-run", "--demo-3d",
    // "--demo-starter", "--demo-starter-3d", "--demo-preview". Any "--demo-…"
    // argument also stops all saving for the rest of the run.
    void applyDemoArguments();

Q_SIGNALS:
    void presetChanged();
    void namingPatternChanged();
    void outputDirectoryChanged();
    void queueItemsChanged();
    void selectionChanged();
    void processingChanged();
    void cancellingChanged();
    void overallProgressChanged();
    void itemOutputsChanged();
    void logLinesChanged();
    void showLogChanged();
    void dropTargetedChanged();
    void previewRequestChanged();
    void material3DChanged();
    void showQuickSetupChanged();
    void showStarterMaterialsChanged();
    // Bring the application in front of the others.
    void activationRequested();
    // Quit the application (after the last quick run of a quick-action launch).
    void terminationRequested();

private:
    // The way back to this model from the queues' threads.
    using Replies = ReplyChannelTo<StandaloneViewModel>;
    struct Runs;
    void restoreSettings(const BatchPreset& argument);
    void registerQueueListeners();
    void installOutsideHandlers();
    void saveSoon();
    void save();
    void applyStatus(const UUID& itemID, ProcessingStatus status, double progress,
                     const std::optional<std::string>& message);
    void updateProgress();
    void runEnded(const ExecutionReport& report);
    void startQuickRun(std::vector<std::filesystem::path> files, const std::filesystem::path& destination,
                       std::shared_ptr<const BatchPreset> runPreset, QuickRunCompletion completion);
    void quickRunEnded(const QuickRunResult& result, const QuickRunCompletion& completion);
    void finishQuickAction();
    std::string effectiveNamingPattern(const BatchPreset& preset) const;
    int processorCount() const;
    void pollForMaterial(int attemptsLeft);
    // ingest, then `then` once the files are queued.
    void ingest(const std::vector<std::filesystem::path>& locations, std::function<void()> then);
    // How folders become files on the intake's worker: FileIngest::expand
    // leaving out the run's output folder, or the test's walk set now.
    using Walk = std::function<std::vector<std::filesystem::path>(const std::vector<std::filesystem::path>& locations,
                                                                  const std::set<std::string>& extensions,
                                                                  const std::filesystem::path& leaveOut)>;
    Walk currentWalk() const;

    StandaloneServices services_;
    StandaloneOptions options_;
    std::unique_ptr<StandalonePreset> preset_;
    Vertical vertical_;
    std::string namingPattern_;
    std::filesystem::path outputDirectory_;
    std::vector<BatchItem> queueItems_;
    std::set<UUID> selection_;
    bool isProcessing_ = false;
    bool isCancelling_ = false;
    double overallProgress_ = 0.0;
    bool isDropTargeted_ = false;
    QStringList logLines_;
    bool showLog_ = false;
    std::map<UUID, std::vector<std::filesystem::path>> itemOutputs_;
    std::optional<PreviewRequest> previewRequest_;
    std::optional<Material3DRequest> material3D_;
    bool showQuickSetup_ = false;
    bool showStarterMaterials_ = false;
    std::unique_ptr<UpdateChecker> updates_;
    std::optional<StandaloneTimers::Handle> saveTask_;
    bool demoMode_ = false;
    int quickRunsActive_ = 0;
    QuickActionCenter& quickActions_;
    CameraCardWatcher& cameraCards_;
    // Set by cancel() for the run going on; read when the run is handed to the queue.
    std::shared_ptr<std::atomic<bool>> runCancelled_;
    Replies replies_{this};
    std::shared_ptr<Runs> runs_;
    BackgroundIntake::Expansion folderExpansion_; // tests only
    BackgroundIntake intake_{this};
};

// The view model of one preset type: the option panes bind to preset().
template <class P>
class TypedStandaloneViewModel final : public StandaloneViewModel {
public:
    TypedStandaloneViewModel(P preset, Vertical vertical, ProductEdition product, StandaloneServices services,
                             StandaloneOptions options = {}, QObject* parent = nullptr)
        : StandaloneViewModel(std::make_unique<TypedStandalonePreset<P>>(std::move(preset)), vertical, product,
                              services, std::move(options), parent) {}

    ValueBinding<P>& typedPreset() { return static_cast<TypedStandalonePreset<P>&>(presetHolder()).binding(); }
    const P& typedValue() const { return static_cast<const P&>(preset()); }
    void resetSettings(const P& preset) { StandaloneViewModel::resetSettings(preset); }
};

using EstavueStandaloneViewModel = TypedStandaloneViewModel<EstavuePreset>;
using GridforgeStandaloneViewModel = TypedStandaloneViewModel<GridforgePreset>;
using CastwellStandaloneViewModel = TypedStandaloneViewModel<CastwellPreset>;

} // namespace tessary::ui
