#include "QuillonApp/ViewModels/BatchAppViewModel.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <fmt/format.h>

#include "BatchPresets/Registry/EngineEntryPoints.h"
#include "BatchUI/Platform/AppPaths.h"
#include "BatchUI/Platform/ProcessorCount.h"
#include "BatchUI/Platform/SystemLog.h"
#include "BatchUI/Platform/UserDefaults.h"
#include "QuillonApp/ViewModels/QueueListModel.h"

namespace tessary::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::filesystem::path pathOf(const QString& path) { return std::filesystem::path(path.toStdString()); }

QString pathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

} // namespace

BatchAppViewModel::BatchAppViewModel(BatchAppServices services, std::chrono::milliseconds saveDelay,
                                     std::optional<QString> presetsFolder, QObject* parent)
    : QObject(parent),
      services_(services),
      configuration_(BatchConfiguration::defaultConfiguration()),
      store_(services.defaults),
      presetLibrary_(presetsFolder ? presetsFolder : SavedPresetLibrary::defaultDirectory(services.paths),
                     services.trash),
      queueModel_(std::make_unique<QueueListModel>(*this)),
      queueManager_(std::make_unique<BatchQueueManager>()),
      session_(std::make_shared<BatchSession>(
          *queueManager_,
          [](const BatchPreset& preset, const std::vector<BatchItem>& items, const BatchConfiguration& configuration,
             bool checkExistingFiles, const RunSeries& series) {
              return engineEntryPoints().plan(preset, items, configuration, checkExistingFiles, series);
          },
          // Heard on the items' threads, in the middle of an item: the line
          // goes to the console with the run's other lines, in order.
          [this](const std::string& warning) { postQueueLog("Warning: " + warning); })) {
    configuration_ = defaultConfiguration();

    // The bindings announce through changed() as the fields do; the save is
    // connected only after start-up (below).
    const auto forward = [this](BindingSignals& binding) {
        connect(&binding, &BindingSignals::changed, this, &BatchAppViewModel::changed);
    };
    forward(estavuePreset_);
    forward(gridforgePreset_);
    forward(castwellPreset_);
    connect(&namingPattern_, &BindingSignals::changed, this, &BatchAppViewModel::recordNamingPattern);
    forward(namingPattern_);

    availablePresets_.push_back(estavuePreset_.value().clone());
    availablePresets_.push_back(gridforgePreset_.value().clone());
    availablePresets_.push_back(castwellPreset_.value().clone());

    restoreSettings();
    configuration_.namingPattern = namingPattern_.value();

    // Before anything can start a run, so no event of a run is missed.
    registerQueueListeners();

    savedPresets_ = presetLibrary_.list();

    // Only the fields the stored document is made of start the save: a run's
    // progress, the queue and the console never do.
    savedState_ = persistedState();
    savedState_->watcherWasActive = restoredWatcherWasActive_; // resumed below, or not
    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(saveDelay);
    connect(&saveTimer_, &QTimer::timeout, this, &BatchAppViewModel::saveIfChanged);
    const auto startSave = [this] { saveTimer_.start(); };
    for (BindingSignals* binding : std::initializer_list<BindingSignals*>{&estavuePreset_, &gridforgePreset_,
                                                                           &castwellPreset_, &namingPattern_})
        connect(binding, &BindingSignals::changed, this, startSave);
    for (const auto signal : {&BatchAppViewModel::selectedPresetIndexChanged, &BatchAppViewModel::configurationChanged,
                              &BatchAppViewModel::preferencesChanged, &BatchAppViewModel::folderWatcherActiveChanged,
                              &BatchAppViewModel::watchedFolderURLChanged})
        connect(this, signal, this, startSave);

    log(QStringLiteral("Tessary ready. %1 cores available.").arg(services_.processors.activeProcessorCount()));
    checkOutputFolderLater();

    resumeFolderWatcherIfWanted();
}

// The thread that hands a run over uses the session, which goes first of the
// fields; the manager then waits for the runs still going.
BatchAppViewModel::~BatchAppViewModel() { joinSubmitThread(); }

BatchConfiguration BatchAppViewModel::defaultConfiguration() const {
    BatchConfiguration configuration = BatchConfiguration::defaultConfiguration();
    const std::optional<QString> downloads = services_.paths.downloadsDirectory();
    const QString base = downloads ? *downloads : services_.paths.temporaryDirectory();
    configuration.outputDirectory = pathOf(QDir(base).filePath(QStringLiteral("BatchOutput")));
    // Set directly: the constructor's clamp asks the real machine, not the port.
    configuration.maxConcurrentTasks = std::max(1, services_.processors.activeProcessorCount());
    return configuration;
}

void BatchAppViewModel::announce(void (BatchAppViewModel::*signal)()) {
    // Anything but a run's reports may have changed any item: the list
    // model then looks at every row.
    if (!applyingReports_ && (signal == &BatchAppViewModel::queueItemsChanged ||
                              signal == &BatchAppViewModel::itemOutputsChanged ||
                              signal == &BatchAppViewModel::itemDurationsChanged))
        startReportRevision();
    Q_EMIT(this->*signal)();
    Q_EMIT changed();
}

// --- Start-up and the stored state ------------------------------------------

void BatchAppViewModel::restoreSettings() {
    const std::optional<PersistedState> stored = store_.load();
    if (!stored) {
        namingPattern_.set(currentPreset()->defaultNamingPattern());
        return;
    }
    const PersistedState& state = *stored;
    preferences_ = state.preferences;
    if (state.outputDirectoryPath) configuration_.outputDirectory = pathOf(*state.outputDirectoryPath);
    if (state.maxConcurrentTasks) {
        const qint64 limit = 2 * static_cast<qint64>(std::max(1, services_.processors.activeProcessorCount()));
        configuration_.maxConcurrentTasks = static_cast<int>(std::clamp<qint64>(*state.maxConcurrentTasks, 1, limit));
    }
    for (const Vertical::Value vertical : Vertical::allCases) {
        const auto entry = state.presetSettings.find(std::string(Vertical(vertical).presetID()));
        if (entry != state.presetSettings.end()) applyOptions(entry->second, vertical);
    }
    if (state.selectedPresetIndex && *state.selectedPresetIndex >= 0 &&
        *state.selectedPresetIndex < static_cast<qint64>(Vertical::allCases.size()))
        setSelectedPresetIndex(*state.selectedPresetIndex);
    customPatterns_ = state.namingPatterns;
    const std::unique_ptr<BatchPreset> preset = currentPreset();
    const auto custom = customPatterns_.find(preset->id());
    namingPattern_.set(custom != customPatterns_.end() ? custom->second : preset->defaultNamingPattern());
    if (state.watchedFolderPath) watchedFolderURL_ = pathOf(*state.watchedFolderPath);
    restoredWatcherWasActive_ = state.watcherWasActive;
}

void BatchAppViewModel::resumeFolderWatcherIfWanted() {
    if (!watchedFolderURL_ || !preferences_.restoreWatcherOnLaunch || !restoredWatcherWasActive_) return;
    std::error_code error;
    if (std::filesystem::exists(*watchedFolderURL_, error)) {
        toggleFolderWatcher(*watchedFolderURL_);
        return;
    }
    log(QStringLiteral("Watched folder %1 is no longer available; watcher left off.").arg(pathText(*watchedFolderURL_)));
}

void BatchAppViewModel::persist() {
    saveTimer_.stop();
    savedState_ = persistedState();
    store_.save(*savedState_);
}

void BatchAppViewModel::saveIfChanged() {
    if (persistedState() != savedState_) persist();
}

PersistedState BatchAppViewModel::persistedState() const {
    PersistedState state;
    state.outputDirectoryPath = pathText(configuration_.outputDirectory);
    state.maxConcurrentTasks = configuration_.maxConcurrentTasks;
    state.selectedPresetIndex = selectedPresetIndex_;
    state.presetSettings[std::string(Vertical(Vertical::estavue).presetID())] =
        PresetSettingsCodec::encode(estavuePreset_.value());
    state.presetSettings[std::string(Vertical(Vertical::gridforge).presetID())] =
        PresetSettingsCodec::encode(gridforgePreset_.value());
    state.presetSettings[std::string(Vertical(Vertical::castwell).presetID())] =
        PresetSettingsCodec::encode(castwellPreset_.value());
    state.namingPatterns = customPatterns_;
    state.preferences = preferences_;
    if (watchedFolderURL_) state.watchedFolderPath = pathText(*watchedFolderURL_);
    state.watcherWasActive = isFolderWatcherActive_;
    return state;
}

void BatchAppViewModel::resetAllSettings() {
    if (isFolderWatcherActive_) toggleFolderWatcher();
    store_.defaults().remove(store_.key());
    savedState_.reset(); // so the defaults below are written again
    setPreferences(AppPreferences{});
    setConfiguration(defaultConfiguration());
    estavuePreset_.set(EstavuePreset());
    gridforgePreset_.set(GridforgePreset());
    castwellPreset_.set(CastwellPreset());
    customPatterns_.clear();
    setWatchedFolderURL(std::nullopt);
    setSelectedPresetIndex(0);
    setNamingPatternAndConfiguration(currentPreset()->defaultNamingPattern());
    log(QStringLiteral("All settings were reset to defaults."));
}

// --- Queue listeners ---------------------------------------------------------

void BatchAppViewModel::registerQueueListeners() {
    // The manager calls these on its own thread; each hands its values to
    // the run channel, which keeps their order and the run's end after them.
    queueManager_->addStatusListener([this](const UUID&, const UUID& itemID, ProcessingStatus status, double progress,
                                            const std::optional<std::string>& message) {
        postQueueStatus(itemID, status, progress, message);
    });
    queueManager_->addOutputListener([this](const UUID& itemID, const std::vector<std::filesystem::path>& outputs) {
        postQueueOutputs(itemID, outputs);
    });
    queueManager_->addLogListener([this](const std::string& line) { postQueueLog(line); });
}

// --- Verticals -----------------------------------------------------------------

Vertical BatchAppViewModel::currentVertical() const {
    if (selectedPresetIndex_ >= 0 && selectedPresetIndex_ < static_cast<std::int64_t>(Vertical::allCases.size()))
        return Vertical::allCases[static_cast<std::size_t>(selectedPresetIndex_)];
    return Vertical::estavue;
}

std::unique_ptr<BatchPreset> BatchAppViewModel::currentPreset() const {
    switch (currentVertical()) {
    case Vertical::estavue: return estavuePreset_.value().clone();
    case Vertical::gridforge: return gridforgePreset_.value().clone();
    case Vertical::castwell: break;
    }
    return castwellPreset_.value().clone();
}

void BatchAppViewModel::setSelectedPresetIndex(std::int64_t index) {
    const bool switched = index != selectedPresetIndex_;
    selectedPresetIndex_ = index;
    announce(&BatchAppViewModel::selectedPresetIndexChanged);
    if (switched) updateCurrentPresetSettings();
}

void BatchAppViewModel::updateCurrentPresetSettings() {
    const std::unique_ptr<BatchPreset> preset = currentPreset();
    const auto custom = customPatterns_.find(preset->id());
    setNamingPatternAndConfiguration(custom != customPatterns_.end() ? custom->second
                                                                     : preset->defaultNamingPattern());
    if (!isProcessing_) {
        const std::set<std::string> extensions = preset->supportedExtensions();
        const std::size_t before = queueItems_.size();
        std::erase_if(queueItems_.edit(), [&](const BatchItem& item) {
            const bool waiting =
                item.status == ProcessingStatus::pending || item.status == ProcessingStatus::processing;
            return waiting && !extensions.contains(item.fileExtension);
        });
        if (queueItems_.size() < before) {
            announce(&BatchAppViewModel::queueItemsChanged);
            log(QStringLiteral("Removed %1 queued files that %2 can't process.")
                    .arg(before - queueItems_.size())
                    .arg(qs(preset->displayName())));
        }
        updateOverallProgress();
    }
    log(QStringLiteral("Switched active vertical preset to: %1").arg(qs(preset->displayName())));
}

void BatchAppViewModel::recordNamingPattern() {
    const std::unique_ptr<BatchPreset> preset = currentPreset();
    if (namingPattern_.value() != preset->defaultNamingPattern())
        customPatterns_[preset->id()] = namingPattern_.value();
    else
        customPatterns_.erase(preset->id());
}

void BatchAppViewModel::setNamingPatternAndConfiguration(std::string pattern) {
    namingPattern_.set(std::move(pattern));
    configuration_.namingPattern = namingPattern_.value();
    announce(&BatchAppViewModel::configurationChanged);
}

void BatchAppViewModel::applyOptions(const PresetSettingsCodec::Settings& settings, Vertical vertical) {
    // Lenient: a pair that cannot be read is dropped, the rest still apply.
    const auto applyTo = [&](auto& binding) {
        binding.edit([&](auto& preset) { PresetSettingsCodec::apply(settings, preset, /*strict=*/false); });
    };
    switch (vertical) {
    case Vertical::estavue: applyTo(estavuePreset_); return;
    case Vertical::gridforge: applyTo(gridforgePreset_); return;
    case Vertical::castwell: applyTo(castwellPreset_); return;
    }
}

void BatchAppViewModel::applyQuickSetup(Vertical vertical, const PresetSettingsCodec::Settings& settings) {
    const auto position = std::find(Vertical::allCases.begin(), Vertical::allCases.end(), vertical);
    setSelectedPresetIndex(position - Vertical::allCases.begin());
    applyOptions(settings, vertical);
    setShowQuickSetup(false);
}

// --- Plain fields -------------------------------------------------------------------

void BatchAppViewModel::setQueueItems(std::vector<BatchItem> items) {
    queueItems_ = std::move(items);
    announce(&BatchAppViewModel::queueItemsChanged);
}

void BatchAppViewModel::setSelection(std::set<UUID> selection) {
    write(selection_, std::move(selection), &BatchAppViewModel::selectionChanged);
}

void BatchAppViewModel::setItemOutputs(std::map<UUID, std::vector<std::filesystem::path>> outputs) {
    write(itemOutputs_, std::move(outputs), &BatchAppViewModel::itemOutputsChanged);
}

void BatchAppViewModel::setItemDurations(std::map<UUID, double> durations) {
    write(itemDurations_, std::move(durations), &BatchAppViewModel::itemDurationsChanged);
}

void BatchAppViewModel::setProcessing(bool processing) {
    write(isProcessing_, processing, &BatchAppViewModel::processingChanged);
}

void BatchAppViewModel::setEtaText(std::optional<QString> text) {
    write(etaText_, std::move(text), &BatchAppViewModel::etaTextChanged);
}

void BatchAppViewModel::setExecutionReports(std::vector<ExecutionReport> reports) {
    write(executionReports_, std::move(reports), &BatchAppViewModel::executionReportsChanged);
}

void BatchAppViewModel::setLatestReport(std::optional<ExecutionReport> report) {
    write(latestReport_, std::move(report), &BatchAppViewModel::latestReportChanged);
}

void BatchAppViewModel::setLastRunOutputDirectory(std::optional<std::filesystem::path> folder) {
    write(lastRunOutputDirectory_, std::move(folder), &BatchAppViewModel::lastRunOutputDirectoryChanged);
}

void BatchAppViewModel::setQuickLookURL(std::optional<std::filesystem::path> file) {
    write(quickLookURL_, std::move(file), &BatchAppViewModel::quickLookURLChanged);
}

void BatchAppViewModel::setQuickLookURLs(std::vector<std::filesystem::path> files) {
    write(quickLookURLs_, std::move(files), &BatchAppViewModel::quickLookURLsChanged);
}

void BatchAppViewModel::setShowStarterMaterials(bool show) {
    write(showStarterMaterials_, show, &BatchAppViewModel::showStarterMaterialsChanged);
}

void BatchAppViewModel::setDropTargeted(bool targeted) {
    write(isDropTargeted_, targeted, &BatchAppViewModel::dropTargetedChanged);
}

void BatchAppViewModel::setFolderWatcherActive(bool active) {
    write(isFolderWatcherActive_, active, &BatchAppViewModel::folderWatcherActiveChanged);
}

std::optional<std::vector<UUID>> BatchAppViewModel::reportedItemsSince(ReportMark& mark) const {
    const ReportMark seen = std::exchange(mark, ReportMark{reportRevision_, reportedItems_.size()});
    if (seen.revision != reportRevision_ || seen.position > reportedItems_.size()) return std::nullopt;
    return std::vector<UUID>(reportedItems_.begin() + static_cast<std::ptrdiff_t>(seen.position), reportedItems_.end());
}

void BatchAppViewModel::startReportRevision() {
    ++reportRevision_;
    reportedItems_.clear();
}

void BatchAppViewModel::recordReported(const UUID& id) {
    // A long record is dropped: readers then look at every row once.
    if (reportedItems_.size() >= std::max<std::size_t>(4 * queueItems_.size(), 1024)) startReportRevision();
    reportedItems_.push_back(id);
}

std::int64_t BatchAppViewModel::completedCount() const {
    return std::count_if(queueItems_.begin(), queueItems_.end(),
                         [](const BatchItem& item) { return item.status == ProcessingStatus::completed; });
}

void BatchAppViewModel::updateOverallProgress() {
    // While a run goes on, over its items; otherwise over the whole queue.
    const std::vector<char>& inRun = runMembership();
    const bool runScope = isProcessing_ && std::find(inRun.begin(), inRun.end(), 1) != inRun.end();
    double total = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < queueItems_.size(); ++i) {
        const BatchItem& item = queueItems_[i];
        if (runScope && !inRun[i]) continue;
        total += isTerminal(item.status) ? 1.0 : item.progress;
        ++count;
    }
    overallProgress_ = count == 0 ? 0.0 : total / static_cast<double>(count);
    announce(&BatchAppViewModel::overallProgressChanged);
}

const std::vector<char>& BatchAppViewModel::runMembership() {
    const bool sameQueue = !runMembershipStale_ && runMembershipIDs_.size() == queueItems_.size() &&
                           std::equal(queueItems_.begin(), queueItems_.end(), runMembershipIDs_.begin(),
                                      [](const BatchItem& item, const UUID& id) { return item.id == id; });
    if (sameQueue) return runMembership_;
    runMembership_.resize(queueItems_.size());
    runMembershipIDs_.resize(queueItems_.size());
    for (std::size_t i = 0; i < queueItems_.size(); ++i) {
        runMembershipIDs_[i] = queueItems_[i].id;
        runMembership_[i] = currentRunIDs_.contains(queueItems_[i].id) ? 1 : 0;
    }
    runMembershipStale_ = false;
    return runMembership_;
}

void BatchAppViewModel::setConfiguration(BatchConfiguration configuration) {
    write(configuration_, std::move(configuration), &BatchAppViewModel::configurationChanged);
    checkOutputFolderLater();
}

void BatchAppViewModel::setPreferences(const AppPreferences& preferences) {
    write(preferences_, preferences, &BatchAppViewModel::preferencesChanged);
}

void BatchAppViewModel::setShowQuickSetup(bool show) {
    write(showQuickSetup_, show, &BatchAppViewModel::showQuickSetupChanged);
}

void BatchAppViewModel::setWatchedFolderURL(std::optional<std::filesystem::path> folder) {
    write(watchedFolderURL_, std::move(folder), &BatchAppViewModel::watchedFolderURLChanged);
}

// --- Console -------------------------------------------------------------------------

void BatchAppViewModel::log(const QString& message, LogKind kind) {
    services_.systemLog.write(kind == LogKind::failure ? SystemLog::Level::error : SystemLog::Level::notice, message);
    consoleLogs_.append(message);
    consoleLogKinds_.append(kind);
    Q_EMIT consoleLineAppended(message);
    if (consoleLogs_.size() > consoleCapacity) {
        consoleLogs_.remove(0, consoleTrim);
        consoleLogKinds_.remove(0, consoleTrim);
        Q_EMIT consoleLinesRemoved(consoleTrim);
    }
    announce(&BatchAppViewModel::consoleLogsChanged);
}

void BatchAppViewModel::clearLogs() {
    const auto count = static_cast<int>(consoleLogs_.size());
    consoleLogs_.clear();
    consoleLogKinds_.clear();
    if (count > 0) Q_EMIT consoleLinesRemoved(count);
    announce(&BatchAppViewModel::consoleLogsChanged);
}

} // namespace tessary::ui
