#pragma once
#include <QObject>
#include <QString>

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

#include "BatchCore/Engine/BatchQueueManager.h"
#include "BatchCore/Engine/BatchSession.h"
#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/BatchItem.h"
#include "BatchCore/Models/ExecutionReport.h"
#include "BatchCore/Models/SimulatedItemReport.h"
#include "BatchUI/AppServices/BackgroundIntake.h"
#include "QuillonApp/Support/AppSettingsStore.h"

namespace tessary::ui {

class Clock;
class ConsoleModel;
class FileViewer;
class Notifier;
class QueueModel;

// The runs: starting and cancelling them over the queue's Pending and Failed
// items, taking the queue manager's reports into the queue, and a run's end
// (its report, the notification, the sound, the attention). It owns the
// queue manager and the one BatchSession every run goes through, the run's
// progress, time left, badge and stopping text, the reports of the runs
// since start-up and the output folder's problem. One part of the desktop's
// view model (BatchAppViewModel::runs()), usable on its own. GUI thread
// only: the manager's reports hop onto this object's thread before they
// touch anything.
class RunsModel : public QObject {
    Q_OBJECT
public:
    // The platform services a run calls; each outlives the part.
    struct Services {
        Clock& clock;
        Notifier& notifier;
        FileViewer& fileViewer;
    };
    // What the runs ask of their owner, on this thread.
    struct Context {
        // A copy of the current vertical's live preset (unless a run preset
        // source is set).
        std::function<std::unique_ptr<BatchPreset>()> preset;
        // The configured run, with the live naming pattern.
        std::function<BatchConfiguration()> configuration;
        std::function<AppPreferences()> preferences;
        // While the watcher is on, runs number on from earlier ones and a
        // run that ends with items waiting starts the next.
        std::function<bool()> watcherActive;
        // Takes out the waiting items the current vertical cannot process
        // (it may have been switched during the run).
        std::function<void()> removeWaitingItemsTheVerticalCannotTake;
    };

    // `queue` and `console` outlive the part.
    RunsModel(QueueModel& queue, ConsoleModel& console, Services services, Context context, QObject* parent = nullptr);
    // Drops whatever is reported from then on and waits for the thread that
    // hands a run over (never for the run); the manager then stops.
    ~RunsModel() override;

    BatchQueueManager& queueManager() { return *queueManager_; }
    // Every run goes through it: it keeps inputs and earlier outputs of the
    // session from being replaced, and numbers items across runs.
    BatchSession& session() { return *session_; }

    // Runs the Pending and Failed items, in queue order: all of them, or
    // those among `itemIDs`. Does nothing while a run goes on.
    void start(std::optional<std::set<UUID>> itemIDs = std::nullopt);
    // Starts no further items; those running finish, the rest stay Pending.
    void cancel();

    bool isProcessing() const { return isProcessing_; }
    void setProcessing(bool processing);
    // Of the current run, 0 to 1; over the whole queue when idle.
    double overallProgress() const { return overallProgress_; }
    // Works it out again (after the queue changed).
    void updateOverallProgress();
    const std::optional<QString>& etaText() const { return etaText_; }
    void setEtaText(std::optional<QString> text);
    // The current run's items still Pending or Processing, none when idle or
    // when there are none.
    const std::optional<std::int64_t>& dockBadge() const { return dockBadge_; }
    // From a cancel until the run has ended, "Stopping after 3 files in
    // progress…" ("Stopping…" when none has started yet); none otherwise.
    const std::optional<QString>& stoppingText() const { return stoppingText_; }
    // "about 2m 5s": whole seconds, halves rounded away from zero.
    static QString formatDuration(double seconds);

    // Why the output folder cannot take a run's files, in words; none when
    // it can or has not been looked at yet. Looked at off this thread by
    // checkOutputFolderLater(), and by every run before it starts: a run
    // into such a folder is refused, its items left Pending.
    const std::optional<QString>& outputFolderProblem() const { return outputFolderProblem_; }
    // Looks at the configured output folder on a worker when it is not the
    // one looked at last.
    void checkOutputFolderLater();
    // The same check, here and now (it touches the disk): none when files
    // can be made in `folder`, or in the nearest folder above it that exists.
    static std::optional<QString> checkOutputFolder(const std::filesystem::path& folder);

    // The runs that ended since start-up.
    const std::vector<ExecutionReport>& executionReports() const { return executionReports_; }
    void setExecutionReports(std::vector<ExecutionReport> reports);
    const std::optional<ExecutionReport>& latestReport() const { return latestReport_; }
    void setLatestReport(std::optional<ExecutionReport> report);
    // The folder the last run wrote into (a dated one, when so preferred).
    const std::optional<std::filesystem::path>& lastRunOutputDirectory() const { return lastRunOutputDirectory_; }
    void setLastRunOutputDirectory(std::optional<std::filesystem::path> folder);

    // Where runs take their preset from; unset, the context's preset. Tests
    // run stand-in presets through it.
    using RunPresetSource = std::function<std::unique_ptr<BatchPreset>()>;
    void setRunPresetSource(RunPresetSource source) { runPresetSource_ = std::move(source); }

    // The run start() would start now, copied on this thread so that a plan
    // of it can be made anywhere (the Output Preview).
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
    // the part has gone; throws what the planner throws.
    using RunPlanner = std::function<std::vector<SimulatedItemReport>(const NextRun& run)>;
    RunPlanner runPlanner() const;

    // Writes the CSV report of the queue's items (those among `itemIDs`)
    // and says so in the console.
    void writeCSVReport(const std::filesystem::path& file, const std::optional<std::set<UUID>>& itemIDs);

Q_SIGNALS:
    // A run is starting, before its preset and configuration are taken.
    void runStarting();
    void processingChanged();
    void overallProgressChanged();
    void etaTextChanged();
    void dockBadgeChanged();
    void stoppingTextChanged();
    void outputFolderProblemChanged();
    void executionReportsChanged();
    void latestReportChanged();
    void lastRunOutputDirectoryChanged();
    // A run ended: the window asks for the user's attention.
    void attentionRequested();
    // A freedesktop sound name to play ("complete", "dialog-error").
    void soundRequested(const QString& name);

private:
    // Every report of the queue manager, and then each run's end, reach this
    // object in the order they happened through one channel, drained on its
    // thread (see RunsModel.cpp).
    struct RunChannel;
    void registerQueueListeners();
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
    std::filesystem::path runOutputDirectory(const BatchPreset& preset, const BatchConfiguration& configured) const;
    std::unique_ptr<BatchPreset> runPreset() const;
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
    // Per position of the queue, whether its item belongs to the current
    // run: the progress and the badge look at it after every stretch of
    // reports. Checked against the ids it was made for, so any change of the
    // queue rebuilds it.
    const std::vector<char>& runMembership();

    template <class Value>
    void write(Value& field, Value value, void (RunsModel::*signal)()) {
        field = std::move(value);
        Q_EMIT(this->*signal)();
    }

    QueueModel& queue_;
    ConsoleModel& console_;
    Services services_;
    Context context_;
    // Before the manager, whose listeners push into it until it has stopped.
    std::shared_ptr<RunChannel> runChannel_;
    RunPresetSource runPresetSource_;
    bool isProcessing_ = false;
    double overallProgress_ = 0.0;
    std::optional<QString> etaText_;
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
    std::vector<ExecutionReport> executionReports_;
    std::optional<ExecutionReport> latestReport_;
    std::optional<std::filesystem::path> lastRunOutputDirectory_;
    std::vector<char> runMembership_;
    std::vector<UUID> runMembershipIDs_;
    bool runMembershipStale_ = true;
    // Last but one, so it stops (and its listeners fall silent) before the
    // fields go.
    std::unique_ptr<BatchQueueManager> queueManager_;
    // On the manager. Shared with plans still being made elsewhere, which
    // use only its planner and its record of names and numbers.
    std::shared_ptr<BatchSession> session_;
};

} // namespace tessary::ui
