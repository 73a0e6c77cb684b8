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
      console_(services.systemLog),
      configuration_(BatchConfiguration::defaultConfiguration()),
      watcher_(console_, services.systemLog),
      savedPresets_(
          SavedPresetLibrary(presetsFolder ? presetsFolder : SavedPresetLibrary::defaultDirectory(services.paths),
                             services.trash),
          console_),
      settings_(services.defaults, saveDelay),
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

    connect(&console_, &ConsoleModel::lineAppended, this, &BatchAppViewModel::consoleLineAppended);
    connect(&console_, &ConsoleModel::linesRemoved, this, &BatchAppViewModel::consoleLinesRemoved);
    connect(&console_, &ConsoleModel::linesChanged, this,
            [this] { announce(&BatchAppViewModel::consoleLogsChanged); });
    connect(&savedPresets_, &SavedPresetsModel::presetsChanged, this,
            [this] { announce(&BatchAppViewModel::savedPresetsChanged); });
    connect(&settings_, &SettingsModel::preferencesChanged, this,
            [this] { announce(&BatchAppViewModel::preferencesChanged); });
    connect(&watcher_, &FolderWatcherModel::activeChanged, this,
            [this] { announce(&BatchAppViewModel::folderWatcherActiveChanged); });
    connect(&watcher_, &FolderWatcherModel::folderChanged, this,
            [this] { announce(&BatchAppViewModel::watchedFolderURLChanged); });
    connect(&watcher_, &FolderWatcherModel::filesArrived, this, &BatchAppViewModel::takeWatchedFiles);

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

    // Only the fields the stored document is made of start the save: a run's
    // progress, the queue and the console never do.
    PersistedState stored = persistedState();
    stored.preferences = settings_.preferences();
    stored.watcherWasActive = restoredWatcherWasActive_; // resumed below, or not
    settings_.startSaving([this] { return persistedState(); }, std::move(stored));
    const auto startSave = [this] { settings_.settingChanged(); };
    for (BindingSignals* binding : std::initializer_list<BindingSignals*>{&estavuePreset_, &gridforgePreset_,
                                                                           &castwellPreset_, &namingPattern_})
        connect(binding, &BindingSignals::changed, this, startSave);
    for (const auto signal : {&BatchAppViewModel::selectedPresetIndexChanged, &BatchAppViewModel::configurationChanged,
                              &BatchAppViewModel::folderWatcherActiveChanged,
                              &BatchAppViewModel::watchedFolderURLChanged})
        connect(this, signal, this, startSave);

    log(QStringLiteral("Tessary ready. %1 cores available.").arg(services_.processors.activeProcessorCount()));
    checkOutputFolderLater();

    resumeFolderWatcherIfWanted();
}

// The thread that hands a run over uses the session, which goes first of the
// fields; the manager then waits for the runs still going.
BatchAppViewModel::~BatchAppViewModel() { closeRunChannel(); }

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
    Q_EMIT(this->*signal)();
    Q_EMIT changed();
}

// --- The queue's rows ---------------------------------------------------------

namespace {

// Sorted, distinct places as stretches of neighbours, with their items' ids.
QueueStretches stretchesAt(const std::vector<std::size_t>& positions, const std::vector<BatchItem>& items) {
    QueueStretches stretches;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (i == 0 || positions[i] != positions[i - 1] + 1) stretches.push_back(QueueStretch{positions[i], {}});
        stretches.back().ids.push_back(items[positions[i]].id);
    }
    return stretches;
}

// The keys whose entries differ between two maps, either way.
template <class Map>
std::vector<UUID> differingKeys(const Map& a, const Map& b) {
    std::vector<UUID> keys;
    auto x = a.begin();
    auto y = b.begin();
    while (x != a.end() || y != b.end()) {
        if (y == b.end() || (x != a.end() && x->first < y->first)) {
            keys.push_back((x++)->first);
        } else if (x == a.end() || y->first < x->first) {
            keys.push_back((y++)->first);
        } else {
            if (!(x->second == y->second)) keys.push_back(x->first);
            ++x;
            ++y;
        }
    }
    return keys;
}

} // namespace

std::optional<std::size_t> BatchAppViewModel::queuePosition(const UUID& id) const {
    if (positionsLayout_ != queueLayout_) {
        positions_.clear();
        positions_.reserve(queueItems_.size());
        // From the end, so an id queued twice (only a test makes one) is found first.
        for (std::size_t i = queueItems_.size(); i-- > 0;) positions_[queueItems_[i].id] = i;
        positionsLayout_ = queueLayout_;
    }
    const auto found = positions_.find(id);
    if (found == positions_.end()) return std::nullopt;
    return found->second;
}

std::size_t BatchAppViewModel::removeQueueItemsWhere(const std::function<bool(const BatchItem&)>& leaving) {
    const std::vector<BatchItem>& items = queueItems_.items();
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (leaving(items[i])) positions.push_back(i);
    if (positions.empty()) return 0;
    const QueueStretches stretches = stretchesAt(positions, items);
    Q_EMIT queueRowsAboutToBeRemoved(stretches);
    // One pass however scattered the places are: a list of the queue has
    // taken the stretches out one by one above without the items moving.
    std::vector<BatchItem>& edited = queueItems_.edit();
    std::size_t kept = 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i < edited.size(); ++i) {
        if (next < positions.size() && positions[next] == i) {
            ++next;
            continue;
        }
        if (kept != i) edited[kept] = std::move(edited[i]);
        ++kept;
    }
    edited.erase(edited.begin() + static_cast<std::ptrdiff_t>(kept), edited.end());
    ++queueLayout_;
    Q_EMIT queueRowsRemoved(stretches);
    return positions.size();
}

void BatchAppViewModel::announceChangedRows(std::vector<std::size_t> positions) {
    if (positions.empty()) return;
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    Q_EMIT queueRowsChanged(stretchesAt(positions, queueItems_.items()));
}

void BatchAppViewModel::announceChangedItems(const std::vector<UUID>& ids) {
    std::vector<std::size_t> positions;
    positions.reserve(ids.size());
    for (const UUID& id : ids)
        if (const std::optional<std::size_t> position = queuePosition(id)) positions.push_back(*position);
    announceChangedRows(std::move(positions));
}

// --- Start-up and the stored state ------------------------------------------

void BatchAppViewModel::restoreSettings() {
    const std::optional<PersistedState> stored = settings_.restore();
    if (!stored) {
        namingPattern_.set(currentPreset()->defaultNamingPattern());
        return;
    }
    const PersistedState& state = *stored;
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
    if (state.watchedFolderPath) watcher_.restoreFolder(pathOf(*state.watchedFolderPath));
    restoredWatcherWasActive_ = state.watcherWasActive;
}

void BatchAppViewModel::resumeFolderWatcherIfWanted() {
    const std::optional<std::filesystem::path> folder = watchedFolderURL();
    if (!folder || !preferences().restoreWatcherOnLaunch || !restoredWatcherWasActive_) return;
    std::error_code error;
    if (std::filesystem::exists(*folder, error)) {
        toggleFolderWatcher(*folder);
        return;
    }
    log(QStringLiteral("Watched folder %1 is no longer available; watcher left off.").arg(pathText(*folder)));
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
    if (watchedFolderURL()) state.watchedFolderPath = pathText(*watchedFolderURL());
    state.watcherWasActive = isFolderWatcherActive();
    return state;
}

void BatchAppViewModel::resetAllSettings() {
    if (isFolderWatcherActive()) toggleFolderWatcher();
    settings_.forgetStored(); // so the defaults below are written again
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
        const std::size_t removed = removeQueueItemsWhere([&](const BatchItem& item) {
            const bool waiting =
                item.status == ProcessingStatus::pending || item.status == ProcessingStatus::processing;
            return waiting && !extensions.contains(item.fileExtension);
        });
        if (removed > 0) {
            announce(&BatchAppViewModel::queueItemsChanged);
            log(QStringLiteral("Removed %1 queued files that %2 can't process.")
                    .arg(removed)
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
    removeQueueItemsWhere([](const BatchItem&) { return true; });
    queueItems_ = std::move(items);
    ++queueLayout_;
    if (!queueItems_.empty()) {
        QueueStretch added{0, {}};
        added.ids.reserve(queueItems_.size());
        for (const BatchItem& item : queueItems_.items()) added.ids.push_back(item.id);
        Q_EMIT queueRowsInserted(added);
    }
    announce(&BatchAppViewModel::queueItemsChanged);
}

void BatchAppViewModel::setSelection(std::set<UUID> selection) {
    write(selection_, std::move(selection), &BatchAppViewModel::selectionChanged);
}

void BatchAppViewModel::setItemOutputs(std::map<UUID, std::vector<std::filesystem::path>> outputs) {
    const std::vector<UUID> changedItems = differingKeys(itemOutputs_, outputs);
    itemOutputs_ = std::move(outputs);
    announceChangedItems(changedItems);
    announce(&BatchAppViewModel::itemOutputsChanged);
}

void BatchAppViewModel::setItemDurations(std::map<UUID, double> durations) {
    const std::vector<UUID> changedItems = differingKeys(itemDurations_, durations);
    itemDurations_ = std::move(durations);
    announceChangedItems(changedItems);
    announce(&BatchAppViewModel::itemDurationsChanged);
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
    watcher_.setActive(active);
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

void BatchAppViewModel::setPreferences(const AppPreferences& preferences) { settings_.setPreferences(preferences); }

void BatchAppViewModel::setShowQuickSetup(bool show) {
    write(showQuickSetup_, show, &BatchAppViewModel::showQuickSetupChanged);
}

void BatchAppViewModel::setWatchedFolderURL(std::optional<std::filesystem::path> folder) {
    watcher_.setFolder(std::move(folder));
}

} // namespace tessary::ui
