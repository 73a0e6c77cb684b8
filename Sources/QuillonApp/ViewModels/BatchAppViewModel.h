#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <set>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "BatchCore/Engine/BatchQueueManager.h"
#include "BatchCore/Engine/BatchSession.h"
#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/BatchItem.h"
#include "BatchCore/Models/ExecutionReport.h"
#include "BatchCore/Models/SimulatedItemReport.h"
#include "BatchCore/Watcher/FolderWatcher.h"
#include "BatchPresets/Castwell/CastwellPreset.h"
#include "BatchPresets/Codec/PresetSettingsCodec.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchPresets/Registry/Vertical.h"
#include "BatchUI/AppServices/BackgroundIntake.h"
#include "BatchUI/OptionForms/PresetBinding.h"
#include "BatchUI/Preview/PreviewRequest.h"
#include "QuillonApp/Support/AppSettingsStore.h"
#include "QuillonApp/ViewModels/ConsoleModel.h"
#include "QuillonApp/ViewModels/FolderWatcherModel.h"
#include "QuillonApp/ViewModels/IntakeModel.h"
#include "QuillonApp/ViewModels/QueueModel.h"
#include "QuillonApp/ViewModels/RunsModel.h"
#include "QuillonApp/ViewModels/SavedPresetsModel.h"
#include "QuillonApp/ViewModels/SettingsModel.h"

namespace tessary::ui {

class AppPaths;
class Clock;
class FilePanels;
class FileViewer;
class Notifier;
class ProcessorCount;
class QueueListModel;
class SystemLog;
class Trash;
class UserDefaults;

// The platform services the view model calls; each outlives it.
struct BatchAppServices {
    UserDefaults& defaults;
    Clock& clock;
    ProcessorCount& processors;
    AppPaths& paths;
    SystemLog& systemLog;
    Trash& trash;
    FileViewer& fileViewer;
    Notifier& notifier;
    FilePanels& filePanels;
};

// The desktop program's working state: the three verticals' live options,
// the queue, the settings kept between launches, the saved presets and the
// console. main() makes one and hands it to every window. GUI thread only:
// the queue manager's listeners hop onto this object's thread before they
// touch anything.
//
// A façade over parts that can be built and tested alone: the console
// (ConsoleModel, console()), the saved presets (SavedPresetsModel,
// savedPresetsModel()), the settings kept between launches with their save
// (SettingsModel, settings()), the folder watcher (FolderWatcherModel,
// folderWatcherModel()), the queue (QueueModel, queue()), the intake
// (IntakeModel, intake()) and the runs (RunsModel, runs()). The façade keeps
// the verticals' live presets and pattern, the configuration, the queue
// commands and the sheets' fields.
//
// Every published field has its own change signal; every write of one also
// emits changed(). Only a change of a setting kept between launches starts
// the save, which runs `saveDelay` after the last one and writes only when
// the document differs from the one last saved.
class BatchAppViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultSaveDelay = SettingsModel::defaultSaveDelay;
    static constexpr int consoleCapacity = ConsoleModel::capacity;
    static constexpr int consoleTrim = ConsoleModel::trim;

    // Restores the stored state, lists the saved presets and logs the ready
    // line before it returns. `presetsFolder` replaces the library's default
    // folder (tests).
    explicit BatchAppViewModel(BatchAppServices services, std::chrono::milliseconds saveDelay = defaultSaveDelay,
                               std::optional<QString> presetsFolder = std::nullopt,
                               QObject* parent = nullptr);
    ~BatchAppViewModel() override;

    // --- Verticals and presets -------------------------------------------
    // The three verticals' presets as they stood at start-up, in Vertical order.
    const std::vector<std::unique_ptr<BatchPreset>>& availablePresets() const { return availablePresets_; }

    std::int64_t selectedPresetIndex() const { return selectedPresetIndex_; }
    // Any value is taken; a different one switches the vertical.
    void setSelectedPresetIndex(std::int64_t index);

    // The vertical the index chooses, Estavue when it is out of range.
    Vertical currentVertical() const;
    // A copy of the current vertical's live preset.
    std::unique_ptr<BatchPreset> currentPreset() const;

    ValueBinding<EstavuePreset>& estavuePreset() { return estavuePreset_; }
    ValueBinding<GridforgePreset>& gridforgePreset() { return gridforgePreset_; }
    ValueBinding<CastwellPreset>& castwellPreset() { return castwellPreset_; }

    // The current vertical's pattern; every write records it for the vertical.
    ValueBinding<std::string>& namingPattern() { return namingPattern_; }
    // Per preset id, the pattern the user set where it differs from the default.
    const std::map<std::string, std::string>& customPatterns() const { return customPatterns_; }

    // Makes the vertical current, applies the pairs to its preset and closes quick setup.
    void applyQuickSetup(Vertical vertical, const PresetSettingsCodec::Settings& settings);

    // --- Saved presets: each outcome is one console line ---------------------
    // The part that holds them (these forward to it).
    SavedPresetsModel& savedPresetsModel() { return savedPresets_; }
    const std::vector<SavedPreset>& savedPresets() const { return savedPresets_.presets(); }
    // The saved presets of the current vertical, in the order of savedPresets().
    std::vector<SavedPreset> savedPresetsForCurrentVertical() const;
    // None when the system names no folder for application data.
    const std::optional<QString>& presetsFolder() const { return savedPresets_.folder(); }
    void reloadSavedPresets();
    // Saves the current vertical's options and pattern under the trimmed name.
    void saveCurrentPreset(const QString& name);
    // Both take a copy: the caller's entry usually lies in savedPresets(),
    // which the command replaces.
    // Reads the file and applies it, switching to its vertical first.
    void applySavedPreset(SavedPreset preset);
    void deleteSavedPreset(SavedPreset preset);
    void importPresets(const QStringList& paths);
    void exportCurrentPreset(const QString& name, const QString& destination);
    // Rebuilds the current vertical's preset from its built-in values.
    void resetCurrentPresetToDefaults();

    // --- Queue (the part that holds it, queue(); these forward to it) -------
    QueueModel& queue() { return queue_; }
    const std::vector<BatchItem>& queueItems() const { return queue_.items(); }
    void setQueueItems(std::vector<BatchItem> items) { queue_.setItems(std::move(items)); }
    // The queue as a list model for the queue panel, one row per item.
    QueueListModel& queueModel() { return *queueModel_; }
    // Where an item stands in queueItems(), none when it is not queued.
    std::optional<std::size_t> queuePosition(const UUID& id) const { return queue_.position(id); }
    const std::set<UUID>& selection() const { return queue_.selection(); }
    void setSelection(std::set<UUID> selection) { queue_.setSelection(std::move(selection)); }
    // The files each item wrote in the runs since start-up.
    const std::map<UUID, std::vector<std::filesystem::path>>& itemOutputs() const { return queue_.outputs(); }
    void setItemOutputs(std::map<UUID, std::vector<std::filesystem::path>> outputs) {
        queue_.setOutputs(std::move(outputs));
    }
    // Seconds each finished item took.
    const std::map<UUID, double>& itemDurations() const { return queue_.durations(); }
    void setItemDurations(std::map<UUID, double> durations) { queue_.setDurations(std::move(durations)); }
    bool isProcessing() const { return runs_.isProcessing(); }
    void setProcessing(bool processing) { runs_.setProcessing(processing); }
    // Of the current run, 0 to 1.
    double overallProgress() const { return runs_.overallProgress(); }
    const std::optional<QString>& etaText() const { return runs_.etaText(); }
    void setEtaText(std::optional<QString> text) { runs_.setEtaText(std::move(text)); }
    // The items whose status is Completed.
    std::int64_t completedCount() const;
    BatchQueueManager& queueManager() { return runs_.queueManager(); }
    // Every run goes through it: it keeps inputs and earlier outputs of the
    // session from being replaced, and numbers items across runs.
    BatchSession& session() { return runs_.session(); }

    // --- Running a batch (the part that runs them, runs(); these forward to it)
    RunsModel& runs() { return runs_; }
    // Runs the Pending and Failed items, in queue order: all of them, or
    // those among `itemIDs`. Does nothing while a run goes on.
    void startProcessing(std::optional<std::set<UUID>> itemIDs = std::nullopt) { runs_.start(std::move(itemIDs)); }
    // Starts no further items; those running finish, the rest stay Pending.
    void cancelProcessing() { runs_.cancel(); }
    // From a cancel until the run has ended: what the Cancel button and the
    // run's status line show instead, "Stopping after 3 files in
    // progress…" (counting down as they finish; "Stopping…" when
    // none has started yet). None otherwise.
    const std::optional<QString>& stoppingText() const { return runs_.stoppingText(); }
    bool isStopping() const { return runs_.stoppingText().has_value(); }

    // Why the output folder cannot take a run's files, in words ("The
    // output folder /x can't be written to: you don't have permission to
    // write there."), none when it can or has not been looked at yet. It is
    // looked at (off this thread) at start-up and whenever the configured
    // folder changes, and again by every run before it starts: a run into a
    // folder that cannot be written to is refused, its items left Pending.
    const std::optional<QString>& outputFolderProblem() const { return runs_.outputFolderProblem(); }
    // The same check, here and now (it touches the disk): none when files
    // can be made in `folder`, or in the nearest folder above it that
    // exists (a run makes the missing ones).
    static std::optional<QString> checkOutputFolder(const std::filesystem::path& folder) {
        return RunsModel::checkOutputFolder(folder);
    }
    // Items that are Pending or Failed; Pending; Skipped.
    std::int64_t runnableCount() const;
    std::int64_t pendingCount() const;
    std::int64_t skippedCount() const;
    // The count the launcher entry (or, where it has none, the window title)
    // shows: the current run's items still Pending or Processing, none when
    // idle or when there are none.
    const std::optional<std::int64_t>& dockBadge() const { return runs_.dockBadge(); }
    // "about 2m 5s": whole seconds, halves rounded away from zero.
    static QString formatDuration(double seconds) { return RunsModel::formatDuration(seconds); }
    // Where runs take their preset from; unset, a copy of the current
    // vertical's. Tests run stand-in presets through it.
    using RunPresetSource = RunsModel::RunPresetSource;
    void setRunPresetSource(RunPresetSource source) { runs_.setRunPresetSource(std::move(source)); }

    // The run Run Batch would start now (see RunsModel::NextRun).
    using NextRun = RunsModel::NextRun;
    NextRun nextRun() const { return runs_.nextRun(); }
    // The files a run would write, from the session the runs go through, so
    // they are the names the run takes. Callable on any thread, also after
    // the view model has gone; throws what the planner throws.
    using RunPlanner = RunsModel::RunPlanner;
    RunPlanner runPlanner() const { return runs_.runPlanner(); }

Q_SIGNALS:
    void dockBadgeChanged();
    void stoppingTextChanged();
    void outputFolderProblemChanged();
    // A run ended: the window asks for the user's attention, which does
    // nothing while it is the active window.
    void attentionRequested();
    // A freedesktop sound name to play ("complete", "dialog-error").
    void soundRequested(const QString& name);

public:

    // --- Adding files (the part that takes them in, intake(); these forward
    //     to it) and the folder watcher --------------------------------------
    // Every way in for files ends here: folders are expanded to the files the
    // current vertical takes (switching vertical when only another one takes
    // them and nothing waits), files already queued are left out, the rest
    // are queued Pending, and one line tells the counts. The folders are
    // walked on a worker: the files arrive after the call has returned, in
    // the order the calls were made.
    void handleDroppedURLs(const std::vector<std::filesystem::path>& urls);
    // Files handed over by another program; `source` names it in the log
    // ("the file manager", "the dock").
    void ingestExternal(const std::vector<std::filesystem::path>& urls, const QString& source);
    // The Add Files panel, offering the current vertical's files first;
    // its choice goes to handleDroppedURLs.
    void presentOpenPanel();
    // The Add Folder panel; the folder chosen goes to handleDroppedURLs,
    // which adds the files in it the vertical takes.
    void presentFolderPanel();
    // Stops a running watcher (any folder given is then ignored); otherwise
    // starts one on the folder, when one is given.
    void toggleFolderWatcher(const std::optional<std::filesystem::path>& folder = std::nullopt) {
        watcher_.toggle(folder);
    }
    // The running watcher, if any.
    const FolderWatcher* folderWatcher() const { return watcher_.watcher(); }
    static constexpr std::chrono::milliseconds folderWatcherLatency = FolderWatcherModel::defaultLatency;
    // The part that holds the watcher and its state (these forward to it).
    FolderWatcherModel& folderWatcherModel() { return watcher_; }
    // How folders become files on the worker; tests hold a walk through it.
    // Unset, FileIngest::expand, which leaves the output folder out.
    void setFolderExpansion(BackgroundIntake::Expansion expansion) { intake_.setExpansion(std::move(expansion)); }
    // Files asked for that have not arrived yet.
    bool isIntakePending() const { return intake_.isBusy(); }
    // The part that takes files in (these forward to it).
    IntakeModel& intake() { return intake_; }

    // --- Queue commands, comparison and report export (BatchAppViewModelQueue.cpp)
    // The before/after pair the compare sheet shows.
    struct ComparePair {
        UUID id;
        std::filesystem::path original;
        std::filesystem::path processed;
    };
    // A one-file preview the preview sheet runs.
    using PreviewRequest = ui::PreviewRequest;
    // The lower-case extensions that count as images for comparison and thumbnails.
    static const std::set<std::string>& imageExtensions();

    // Every command takes item ids, works in queue order and ignores ids
    // that match no item; an item being processed is never removed or reset.
    std::vector<std::filesystem::path> outputs(const std::set<UUID>& ids) const;
    std::int64_t failedCount() const;
    bool hasReport() const { return runs_.latestReport().has_value(); }
    void retryFailed();
    void retry(const std::set<UUID>& ids);
    void removeItems(const std::set<UUID>& ids);
    void clearCompleted();
    void clearAllQueue();
    void quickLook(const std::set<UUID>& ids);
    void revealSources(const std::set<UUID>& ids);
    void revealOutputs(const std::set<UUID>& ids);
    // At most the first maxOpenedOutputs.
    void openOutputs(const std::set<UUID>& ids);
    static constexpr std::size_t maxOpenedOutputs = 10;
    void revealOutputFolder();
    void previewFirst();
    bool canCompare(const UUID& id) const;
    void compare(const UUID& id);
    // Asks where to save and writes the report of the queue as it stands.
    void exportReport(bool json);

    const std::optional<ComparePair>& comparePair() const { return comparePair_; }
    void setComparePair(std::optional<ComparePair> pair);
    const std::optional<PreviewRequest>& previewRequest() const { return previewRequest_; }
    void setPreviewRequest(std::optional<PreviewRequest> request);
Q_SIGNALS:
    void comparePairChanged();
    void previewRequestChanged();

public:

    // --- Runs that ended since start-up --------------------------------------
    const std::vector<ExecutionReport>& executionReports() const { return runs_.executionReports(); }
    void setExecutionReports(std::vector<ExecutionReport> reports) { runs_.setExecutionReports(std::move(reports)); }
    const std::optional<ExecutionReport>& latestReport() const { return runs_.latestReport(); }
    void setLatestReport(std::optional<ExecutionReport> report) { runs_.setLatestReport(std::move(report)); }
    const std::optional<std::filesystem::path>& lastRunOutputDirectory() const {
        return runs_.lastRunOutputDirectory();
    }
    void setLastRunOutputDirectory(std::optional<std::filesystem::path> folder) {
        runs_.setLastRunOutputDirectory(std::move(folder));
    }

    // --- Sheets and panels -------------------------------------------------------
    const std::optional<std::filesystem::path>& quickLookURL() const { return quickLookURL_; }
    void setQuickLookURL(std::optional<std::filesystem::path> file);
    const std::vector<std::filesystem::path>& quickLookURLs() const { return quickLookURLs_; }
    void setQuickLookURLs(std::vector<std::filesystem::path> files);
    bool showStarterMaterials() const { return showStarterMaterials_; }
    void setShowStarterMaterials(bool show);
    bool isDropTargeted() const { return isDropTargeted_; }
    void setDropTargeted(bool targeted);
    // Brings up the main window; the window sets it when it is shown. Plain:
    // setting it announces nothing.
    std::function<void()> openMainWindow;

    // --- Settings ------------------------------------------------------------
    const BatchConfiguration& configuration() const { return configuration_; }
    void setConfiguration(BatchConfiguration configuration);
    const AppPreferences& preferences() const { return settings_.preferences(); }
    void setPreferences(const AppPreferences& preferences);
    // The quick-setup sheet is open.
    bool showQuickSetup() const { return showQuickSetup_; }
    void setShowQuickSetup(bool show);

    // --- Folder watcher (the state kept between launches) ---------------------
    bool isFolderWatcherActive() const { return watcher_.isActive(); }
    void setFolderWatcherActive(bool active);
    const std::optional<std::filesystem::path>& watchedFolderURL() const { return watcher_.folder(); }
    void setWatchedFolderURL(std::optional<std::filesystem::path> folder);

    // --- Console (the part it owns, console(); these forward to it) ----------
    ConsoleModel& console() { return console_; }
    const QStringList& consoleLogs() const { return console_.lines(); }
    using LogKind = ConsoleModel::LogKind;
    // One per line of consoleLogs(), in step with it: when
    // consoleLineAppended is sent, the line's kind is the last.
    const QList<LogKind>& consoleLogKinds() const { return console_.kinds(); }
    // Appends one line as given and mirrors it to the system log (a
    // failure as an error).
    void log(const QString& message, LogKind kind = LogKind::note) { console_.log(message, kind); }
    void clearLogs() { console_.clear(); }
    // The open and save panels, for views that run their own.
    FilePanels& filePanels() const { return services_.filePanels; }
    // The file manager, for views that show a folder of their own.
    FileViewer& fileViewer() const { return services_.fileViewer; }

    // --- Stored state (the part that keeps it, settings(); these forward to it)
    SettingsModel& settings() { return settings_; }
    // Hands the stored document to the store now (at quit); the store
    // writes nothing when its file holds it already.
    void persist() { settings_.persist(); }
    // Every setting back to its built-in value; the queue, the console and
    // the saved presets stay.
    void resetAllSettings();

Q_SIGNALS:
    // After every change of any published field.
    void changed();
    void selectedPresetIndexChanged();
    void savedPresetsChanged();
    void queueItemsChanged();
    // The queue's finer steps of queueItemsChanged, passed on (see
    // QueueModel), so that a list of the queue follows it row by row with no
    // copy of its own.
    void queueRowsInserted(const tessary::ui::QueueStretch& rows);
    void queueRowsAboutToBeRemoved(const tessary::ui::QueueStretches& rows);
    void queueRowsRemoved(const tessary::ui::QueueStretches& rows);
    void queueRowsChanged(const tessary::ui::QueueStretches& rows);
    void selectionChanged();
    void itemOutputsChanged();
    void itemDurationsChanged();
    void processingChanged();
    void overallProgressChanged();
    void etaTextChanged();
    void executionReportsChanged();
    void latestReportChanged();
    void lastRunOutputDirectoryChanged();
    void quickLookURLChanged();
    void quickLookURLsChanged();
    void showStarterMaterialsChanged();
    void dropTargetedChanged();
    void configurationChanged();
    void preferencesChanged();
    void showQuickSetupChanged();
    void folderWatcherActiveChanged();
    void watchedFolderURLChanged();
    // The console's signals, passed on (see ConsoleModel).
    void consoleLogsChanged();
    void consoleLineAppended(const QString& line);
    void consoleLinesRemoved(int count);

private:
    void restoreSettings();
    void updateCurrentPresetSettings();
    void recordNamingPattern();
    void applyOptions(const PresetSettingsCodec::Settings& settings, Vertical vertical);
    void apply(const ExportablePresetBundle& bundle);
    ExportablePresetBundle bundleFromCurrentState(std::string name) const;
    void setNamingPatternAndConfiguration(std::string pattern);
    void updateOverallProgress() { runs_.updateOverallProgress(); }
    void resumeFolderWatcherIfWanted();
    BatchConfiguration defaultConfiguration() const;

    // --- Runs: the owner's side (BatchAppViewModel.cpp) ----------------------
    RunsModel::Context runsContext();
    // A run is starting: the configuration takes the live pattern.
    void runStarting();
    // What the vertical (switched during a run) cannot take goes before it is run.
    void removeWaitingItemsTheVerticalCannotTake();

    // --- Adding files: the intake's side here (BatchAppViewModelIntake.cpp)
    IntakeModel::Context intakeContext();
    // All of one call's files are queued: the progress takes them in, and
    // a run starts when the watcher is on, or for outside files when the
    // preference says so.
    void intakeArrived(std::int64_t added, IntakeModel::Origin origin);
    // Where a run starts after files came in.
    void startRunAfterIntake();

    // --- Queue commands: private helpers (BatchAppViewModelQueue.cpp) ---------
    std::vector<const BatchItem*> items(const std::set<UUID>& ids) const;
    std::filesystem::path outputFolder() const;
    void writeJSONReport(const std::filesystem::path& destination);
    std::optional<ComparePair> comparePair_;
    std::optional<PreviewRequest> previewRequest_;

    void announce(void (BatchAppViewModel::*signal)());
    template <class Value>
    void write(Value& field, Value value, void (BatchAppViewModel::*signal)()) {
        field = std::move(value);
        announce(signal);
    }

    BatchAppServices services_;
    // Before every other field: anything may log, from the first line of the constructor on.
    ConsoleModel console_;
    ValueBinding<EstavuePreset> estavuePreset_;
    ValueBinding<GridforgePreset> gridforgePreset_;
    ValueBinding<CastwellPreset> castwellPreset_;
    ValueBinding<std::string> namingPattern_;
    std::vector<std::unique_ptr<BatchPreset>> availablePresets_;
    std::int64_t selectedPresetIndex_ = 0;
    // Its items are shared with the thread that hands a run to the session,
    // which takes the run's items from a snapshot rather than this thread
    // copying them.
    QueueModel queue_;
    IntakeModel intake_;
    std::optional<std::filesystem::path> quickLookURL_;
    std::vector<std::filesystem::path> quickLookURLs_;
    bool showQuickSetup_ = false;
    bool showStarterMaterials_ = false;
    bool isDropTargeted_ = false;
    BatchConfiguration configuration_;
    std::map<std::string, std::string> customPatterns_;
    FolderWatcherModel watcher_;
    bool restoredWatcherWasActive_ = false;
    SavedPresetsModel savedPresets_;
    SettingsModel settings_;
    // The stored document's fields held here, as they stand.
    PersistedState persistedState() const;
    std::unique_ptr<QueueListModel> queueModel_;
    // Last, so it stops its runs (and its manager's listeners fall silent)
    // before the fields it is handed go.
    RunsModel runs_;
};

} // namespace tessary::ui
