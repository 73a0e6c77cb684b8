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
#include "QuillonApp/ViewModels/CopyOnWriteList.h"
#include "QuillonApp/ViewModels/FolderWatcherModel.h"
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

// A stretch of neighbouring places in the view model's queue and the ids of
// the items there, in queue order.
struct QueueStretch {
    std::size_t first = 0;
    std::vector<UUID> ids;
    std::size_t last() const { return first + ids.size() - 1; }
    friend bool operator==(const QueueStretch&, const QueueStretch&) = default;
};
// In queue order; no two touch.
using QueueStretches = std::vector<QueueStretch>;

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
// (SettingsModel, settings()) and the folder watcher (FolderWatcherModel,
// folderWatcherModel()); the runs and the intake are still held here.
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

    // --- Queue ---------------------------------------------------------------
    const std::vector<BatchItem>& queueItems() const { return queueItems_; }
    void setQueueItems(std::vector<BatchItem> items);
    // The queue as a list model for the queue panel, one row per item.
    QueueListModel& queueModel() { return *queueModel_; }
    // Where an item stands in queueItems(), none when it is not queued.
    std::optional<std::size_t> queuePosition(const UUID& id) const;
    const std::set<UUID>& selection() const { return selection_; }
    void setSelection(std::set<UUID> selection);
    // The files each item wrote in the runs since start-up.
    const std::map<UUID, std::vector<std::filesystem::path>>& itemOutputs() const { return itemOutputs_; }
    void setItemOutputs(std::map<UUID, std::vector<std::filesystem::path>> outputs);
    // Seconds each finished item took.
    const std::map<UUID, double>& itemDurations() const { return itemDurations_; }
    void setItemDurations(std::map<UUID, double> durations);
    bool isProcessing() const { return isProcessing_; }
    void setProcessing(bool processing);
    // Of the current run, 0 to 1.
    double overallProgress() const { return overallProgress_; }
    const std::optional<QString>& etaText() const { return etaText_; }
    void setEtaText(std::optional<QString> text);
    // The items whose status is Completed.
    std::int64_t completedCount() const;
    BatchQueueManager& queueManager() { return *queueManager_; }
    // Every run goes through it: it keeps inputs and earlier outputs of the
    // session from being replaced, and numbers items across runs.
    BatchSession& session() { return *session_; }

    // --- Running a batch (BatchAppViewModelRuns.cpp) -------------------------
    // Runs the Pending and Failed items, in queue order: all of them, or
    // those among `itemIDs`. Does nothing while a run goes on.
    void startProcessing(std::optional<std::set<UUID>> itemIDs = std::nullopt);
    // Starts no further items; those running finish, the rest stay Pending.
    void cancelProcessing();
    // From a cancel until the run has ended: what the Cancel button and the
    // run's status line show instead, "Stopping after 3 files in
    // progress…" (counting down as they finish; "Stopping…" when
    // none has started yet). None otherwise.
    const std::optional<QString>& stoppingText() const { return stoppingText_; }
    bool isStopping() const { return stoppingText_.has_value(); }

    // Why the output folder cannot take a run's files, in words ("The
    // output folder /x can't be written to: you don't have permission to
    // write there."), none when it can or has not been looked at yet. It is
    // looked at (off this thread) at start-up and whenever the configured
    // folder changes, and again by every run before it starts: a run into a
    // folder that cannot be written to is refused, its items left Pending.
    const std::optional<QString>& outputFolderProblem() const { return outputFolderProblem_; }
    // The same check, here and now (it touches the disk): none when files
    // can be made in `folder`, or in the nearest folder above it that
    // exists (a run makes the missing ones).
    static std::optional<QString> checkOutputFolder(const std::filesystem::path& folder);
    // Items that are Pending or Failed; Pending; Skipped.
    std::int64_t runnableCount() const;
    std::int64_t pendingCount() const;
    std::int64_t skippedCount() const;
    // The count the launcher entry (or, where it has none, the window title)
    // shows: the current run's items still Pending or Processing, none when
    // idle or when there are none.
    const std::optional<std::int64_t>& dockBadge() const { return dockBadge_; }
    // "about 2m 5s": whole seconds, halves rounded away from zero.
    static QString formatDuration(double seconds);
    // Where runs take their preset from; unset, a copy of the current
    // vertical's. Tests run stand-in presets through it.
    using RunPresetSource = std::function<std::unique_ptr<BatchPreset>()>;
    void setRunPresetSource(RunPresetSource source) { runPresetSource_ = std::move(source); }

    // The run Run Batch would start now, copied on this thread so that a
    // plan of it can be made anywhere (the Output Preview).
    struct NextRun {
        std::shared_ptr<const BatchPreset> preset;
        // Pending and Failed items, in queue order.
        std::vector<BatchItem> items;
        // With the live naming pattern and the folder the run would write into.
        BatchConfiguration configuration = BatchConfiguration::defaultConfiguration();
        // A dated run folder is new: nothing in it to look for.
        bool checkExistingFiles = true;
        BatchSession::Numbering numbering = BatchSession::Numbering::fresh;
    };
    NextRun nextRun() const;
    // The files a run would write, from the session the runs go through, so
    // they are the names the run takes. Callable on any thread, also after
    // the view model has gone; throws what the planner throws.
    using RunPlanner = std::function<std::vector<SimulatedItemReport>(const NextRun& run)>;
    RunPlanner runPlanner() const;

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

    // --- Adding files and the folder watcher (BatchAppViewModelIntake.cpp) ----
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
    void setFolderExpansion(BackgroundIntake::Expansion expansion) { folderExpansion_ = std::move(expansion); }
    // Files asked for that have not arrived yet.
    bool isIntakePending() const { return intake_.isBusy(); }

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
    bool hasReport() const { return latestReport_.has_value(); }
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
    const std::vector<ExecutionReport>& executionReports() const { return executionReports_; }
    void setExecutionReports(std::vector<ExecutionReport> reports);
    const std::optional<ExecutionReport>& latestReport() const { return latestReport_; }
    void setLatestReport(std::optional<ExecutionReport> report);
    const std::optional<std::filesystem::path>& lastRunOutputDirectory() const { return lastRunOutputDirectory_; }
    void setLastRunOutputDirectory(std::optional<std::filesystem::path> folder);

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
    // Finer steps of queueItemsChanged, each sent before it, so that a list
    // of the queue follows it row by row with no copy of its own. Files are
    // only ever added at the end of the queue, and the queue is never
    // reordered: a wholesale setQueueItems() is every item removed, then the
    // new ones added.
    // Items added at the end, once they are there.
    void queueRowsInserted(const tessary::ui::QueueStretch& rows);
    // Items about to leave, where they stand now; then the same stretches
    // once they have gone (the stretches then name places no longer there).
    void queueRowsAboutToBeRemoved(const tessary::ui::QueueStretches& rows);
    void queueRowsRemoved(const tessary::ui::QueueStretches& rows);
    // Items changed where they stand: status, progress, message, outputs or duration.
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
    void registerQueueListeners();
    void updateCurrentPresetSettings();
    void recordNamingPattern();
    void applyOptions(const PresetSettingsCodec::Settings& settings, Vertical vertical);
    void apply(const ExportablePresetBundle& bundle);
    ExportablePresetBundle bundleFromCurrentState(std::string name) const;
    void setNamingPatternAndConfiguration(std::string pattern);
    void updateOverallProgress();
    void resumeFolderWatcherIfWanted();
    BatchConfiguration defaultConfiguration() const;

    // --- Runs: private helpers and state (BatchAppViewModelRuns.cpp) ---------
    // Every report of the queue manager, and then each run's end, reach this
    // object in the order they happened through one channel, drained on its
    // thread (see BatchAppViewModelRuns.cpp).
    struct RunChannel;
    static std::shared_ptr<RunChannel> makeRunChannel(BatchAppViewModel& owner);
    // Drops whatever is reported from now on, then waits for the submitting thread.
    void closeRunChannel();
    void postQueueStatus(const UUID& itemID, ProcessingStatus status, double progress,
                         const std::optional<std::string>& message);
    void postQueueOutputs(const UUID& itemID, const std::vector<std::filesystem::path>& outputs);
    void postQueueLog(const std::string& line);
    void drainRunChannel();
    // Waits until the thread that hands the current run to the session has
    // handed it over (it never waits for the run itself).
    void joinSubmitThread();
    // How a run started now numbers its items, and the configuration it runs with.
    BatchSession::Numbering nextRunNumbering() const;
    BatchConfiguration nextRunConfiguration(const BatchPreset& preset) const;
    // Steps 1 to 5 of a status update; the item's place when it changed.
    std::optional<std::size_t> applyStatus(const UUID& itemID, ProcessingStatus status, double progress,
                                           const std::optional<std::string>& error);
    void refreshRunProgress();
    void updateETA();
    void updateDockBadge();
    void finishRun(const ExecutionReport& report, const BatchPreset& preset,
                   const std::filesystem::path& outputDirectory);
    // The end of a run that never started (its folder could not be written
    // to, or the session refused it): nothing ran, nothing to report.
    void endRunThatNeverStarted();
    void updateStoppingText();
    // Items of the current run that failed.
    std::int64_t runFailedCount() const;
    void setOutputFolderProblem(std::optional<QString> problem);
    // Looks at the configured output folder on a worker when it is not the
    // one looked at last.
    void checkOutputFolderLater();
    void removeWaitingItemsTheVerticalCannotTake();
    void writeCSVReport(const std::filesystem::path& file, const std::optional<std::set<UUID>>& itemIDs);
    std::filesystem::path runOutputDirectory(const BatchPreset& preset) const;

    std::shared_ptr<RunChannel> runChannel_ = makeRunChannel(*this);
    RunPresetSource runPresetSource_;
    bool cancelRequested_ = false;
    // The items of the current run, or when idle of the last one.
    std::set<UUID> currentRunIDs_;
    // On the monotonic clock.
    std::optional<std::chrono::milliseconds> runStartedAt_;
    std::map<UUID, std::chrono::milliseconds> itemStartTimes_;
    std::optional<std::int64_t> dockBadge_;
    std::optional<QString> stoppingText_;
    std::optional<QString> outputFolderProblem_;
    // The folder outputFolderProblem_ is about (or is being looked at).
    std::optional<std::filesystem::path> checkedOutputFolder_;
    BackgroundIntake outputFolderCheck_{this};
    // Per position of queueItems_, whether its item belongs to the current
    // run: the progress and the badge look at it after every stretch of
    // reports. Checked against the ids it was made for, so any change of the
    // queue rebuilds it.
    const std::vector<char>& runMembership();
    std::vector<char> runMembership_;
    std::vector<UUID> runMembershipIDs_;
    bool runMembershipStale_ = true;

    // --- Adding files and the folder watcher: private helpers and state
    //     (BatchAppViewModelIntake.cpp) ----------------------------------------
    std::set<std::string> allSupportedExtensions() const;
    // Where a run starts after files came in (watcher on, or automatic start
    // for outside files).
    void startRunAfterIntake();
    // New files the watcher reported, less those inside the run's own output folders.
    void takeWatchedFiles(const std::vector<std::filesystem::path>& files);
    // Queues what the worker found (see handleDroppedURLs) a slice at a
    // time: false while some is left for a later turn of the event loop;
    // when all is queued, logs the counts, runs `then` and gives true.
    struct Arrival;
    bool addIntake(Arrival& arrival, const std::function<void()>& then);
    // Walks `urls` (less what `exclude` rejects) on the worker with every
    // extension any vertical or the current preset takes.
    void beginIntake(std::vector<std::filesystem::path> urls,
                     std::function<bool(const std::filesystem::path&)> exclude, std::function<void()> then);
    BackgroundIntake intake_{this};
    BackgroundIntake::Expansion folderExpansion_;

    // --- Queue commands: private helpers (BatchAppViewModelQueue.cpp) ---------
    std::vector<const BatchItem*> items(const std::set<UUID>& ids) const;
    std::filesystem::path outputFolder() const;
    void writeJSONReport(const std::filesystem::path& destination);
    std::optional<ComparePair> comparePair_;
    std::optional<PreviewRequest> previewRequest_;

    void announce(void (BatchAppViewModel::*signal)());
    // Every change of the queue's items goes through these, which send the
    // fine queueRows signals (the callers send queueItemsChanged). Removes
    // the items `leaving` picks; gives how many went.
    std::size_t removeQueueItemsWhere(const std::function<bool(const BatchItem&)>& leaving);
    // Items changed where they stand, at these places (any order, repeats allowed).
    void announceChangedRows(std::vector<std::size_t> positions);
    void announceChangedItems(const std::vector<UUID>& ids);
    // Bumped by every change of which items the queue holds and where.
    std::uint64_t queueLayout_ = 0;
    // queuePosition()'s index, made for queueLayout_ == positionsLayout_.
    mutable std::unordered_map<UUID, std::size_t> positions_;
    mutable std::optional<std::uint64_t> positionsLayout_;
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
    // Shared with the thread that hands a run to the session, which takes
    // the run's items from a snapshot rather than this thread copying them.
    CopyOnWriteList<BatchItem> queueItems_;
    std::set<UUID> selection_;
    std::map<UUID, std::vector<std::filesystem::path>> itemOutputs_;
    std::map<UUID, double> itemDurations_;
    bool isProcessing_ = false;
    double overallProgress_ = 0.0;
    std::optional<QString> etaText_;
    std::vector<ExecutionReport> executionReports_;
    std::optional<ExecutionReport> latestReport_;
    std::optional<std::filesystem::path> lastRunOutputDirectory_;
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
    // Last but one, so it stops (and its listeners fall silent) before the
    // fields go.
    std::unique_ptr<BatchQueueManager> queueManager_;
    // On the manager. Shared with plans still being made elsewhere, which
    // use only its planner and its record of names and numbers.
    std::shared_ptr<BatchSession> session_;
};

} // namespace tessary::ui
