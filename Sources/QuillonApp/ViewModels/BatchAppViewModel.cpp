/*
 * Builds the program's working state out of smaller models and keeps them in step. The constructor
 * wires the parts' signals to the view model's own, restores the stored settings, and only then
 * lets changes start a save. Switching the vertical stores the index first, then picks that
 * vertical's naming pattern and, when no run is going on, drops waiting queue items it cannot
 * take. Runs read the live preset, configuration and preferences through callbacks rather than
 * copies. Most setters funnel through write() or announce(), which send the field's own signal
 * followed by changed().
 */
#include "QuillonApp/ViewModels/BatchAppViewModel.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <fmt/format.h>

#include "BatchUI/Platform/AppPaths.h"
#include "BatchUI/Platform/ProcessorCount.h"
#include "BatchUI/Platform/SystemLog.h"
#include "QuillonApp/ViewModels/QueueListModel.h"

namespace tessary::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// QString::toStdString() gives UTF-8, which a POSIX std::filesystem::path keeps as the bytes it is
// given. pathText() makes the opposite trip, so stored folders are written and read back in the
// same form.
std::filesystem::path pathOf(const QString& path) { return std::filesystem::path(path.toStdString()); }

QString pathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

} // namespace

// Members are built in the order the class declares them, not the order of this list, so
// intakeContext() runs while configuration_, settings_ and runs_ do not exist yet, and the queue
// model gets *this before runs_ exists. Nothing called from here may use a field declared further
// down.
BatchAppViewModel::BatchAppViewModel(BatchAppServices services, std::chrono::milliseconds saveDelay,
                                     std::optional<QString> presetsFolder, QObject* parent)
    : QObject(parent),
      services_(services),
      console_(services.systemLog),
      intake_(queue_, console_, services.filePanels, intakeContext()),
      configuration_(BatchConfiguration::defaultConfiguration()),
      watcher_(console_, services.systemLog),
      savedPresets_(
          SavedPresetLibrary(presetsFolder ? presetsFolder : SavedPresetLibrary::defaultDirectory(services.paths),
                             services.trash),
          console_),
      settings_(services.defaults, saveDelay),
      queueModel_(std::make_unique<QueueListModel>(*this)),
      runs_(queue_, console_, {services.clock, services.notifier, services.fileViewer}, runsContext()) {
    // Replaces the built-in configuration with one based on the platform services: the downloads
    // folder and the reported core count. The stored values are laid over it in restoreSettings().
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
    // Watched files go straight to the intake with no step here; the view model hears of them
    // again through intakeArrived.
    connect(&watcher_, &FolderWatcherModel::filesArrived, &intake_, &IntakeModel::addWatched);
    connect(&intake_, &IntakeModel::arrived, this, &BatchAppViewModel::intakeArrived);
    connect(&queue_, &QueueModel::rowsInserted, this, &BatchAppViewModel::queueRowsInserted);
    connect(&queue_, &QueueModel::rowsAboutToBeRemoved, this, &BatchAppViewModel::queueRowsAboutToBeRemoved);
    connect(&queue_, &QueueModel::rowsRemoved, this, &BatchAppViewModel::queueRowsRemoved);
    connect(&queue_, &QueueModel::rowsChanged, this, &BatchAppViewModel::queueRowsChanged);
    connect(&queue_, &QueueModel::itemsChanged, this, [this] { announce(&BatchAppViewModel::queueItemsChanged); });
    connect(&queue_, &QueueModel::selectionChanged, this, [this] { announce(&BatchAppViewModel::selectionChanged); });
    connect(&queue_, &QueueModel::outputsChanged, this, [this] { announce(&BatchAppViewModel::itemOutputsChanged); });
    connect(&queue_, &QueueModel::durationsChanged, this,
            [this] { announce(&BatchAppViewModel::itemDurationsChanged); });
    connect(&runs_, &RunsModel::runStarting, this, &BatchAppViewModel::runStarting);
    // Pairs a signal of the runs with one of the view model. Going through announce() rather than
    // connecting signal to signal is what makes changed() follow each of them.
    const auto pass = [this](void (RunsModel::*from)(), void (BatchAppViewModel::*to)()) {
        connect(&runs_, from, this, [this, to] { announce(to); });
    };
    pass(&RunsModel::processingChanged, &BatchAppViewModel::processingChanged);
    pass(&RunsModel::overallProgressChanged, &BatchAppViewModel::overallProgressChanged);
    pass(&RunsModel::etaTextChanged, &BatchAppViewModel::etaTextChanged);
    pass(&RunsModel::dockBadgeChanged, &BatchAppViewModel::dockBadgeChanged);
    pass(&RunsModel::stoppingTextChanged, &BatchAppViewModel::stoppingTextChanged);
    pass(&RunsModel::outputFolderProblemChanged, &BatchAppViewModel::outputFolderProblemChanged);
    pass(&RunsModel::executionReportsChanged, &BatchAppViewModel::executionReportsChanged);
    pass(&RunsModel::latestReportChanged, &BatchAppViewModel::latestReportChanged);
    pass(&RunsModel::lastRunOutputDirectoryChanged, &BatchAppViewModel::lastRunOutputDirectoryChanged);
    connect(&runs_, &RunsModel::attentionRequested, this, &BatchAppViewModel::attentionRequested);
    connect(&runs_, &RunsModel::soundRequested, this, &BatchAppViewModel::soundRequested);

    // The bindings announce through changed() as the fields do; the save is
    // connected only after start-up (below).
    const auto forward = [this](BindingSignals& binding) {
        connect(&binding, &BindingSignals::changed, this, &BatchAppViewModel::changed);
    };
    forward(estavuePreset_);
    forward(gridforgePreset_);
    forward(castwellPreset_);
    // Connected ahead of the forwarding below. Qt calls direct connections in the order they were
    // made, so customPatterns_ already holds the new pattern when listeners of changed() look at
    // it.
    connect(&namingPattern_, &BindingSignals::changed, this, &BatchAppViewModel::recordNamingPattern);
    forward(namingPattern_);

    // Copied before restoreSettings(), so these three keep the built-in options even when stored
    // ones are applied to the live presets a moment later.
    availablePresets_.push_back(estavuePreset_.value().clone());
    availablePresets_.push_back(gridforgePreset_.value().clone());
    availablePresets_.push_back(castwellPreset_.value().clone());

    // Runs after the signals are wired but before any of them starts a save, so putting the stored
    // values back does not count as the user changing them.
    restoreSettings();
    // restoreSettings() ends by writing only the binding; the configuration's own copy of the
    // pattern is brought level here.
    configuration_.namingPattern = namingPattern_.value();

    // Only the fields the stored document is made of start the save: a run's
    // progress, the queue and the console never do.
    PersistedState stored = persistedState();
    // persistedState() leaves the preferences out, so the starting document is given them
    // separately. Without this it would carry default preferences whatever had been restored.
    stored.preferences = settings_.preferences();
    stored.watcherWasActive = restoredWatcherWasActive_; // resumed below, or not
    // Hands over a callback that gathers the document anew on each call, together with the
    // document as it stands now for comparison. It comes before the connections below, so the
    // first change already has both.
    settings_.startSaving([this] { return persistedState(); }, std::move(stored));
    const auto startSave = [this] { settings_.settingChanged(); };
    for (BindingSignals* binding : std::initializer_list<BindingSignals*>{&estavuePreset_, &gridforgePreset_,
                                                                           &castwellPreset_, &namingPattern_})
        connect(binding, &BindingSignals::changed, this, startSave);
    // Signals rather than setters start the save, so it happens whichever route a change took, for
    // example a folder set directly on the watcher model. The output folder and the task limit are
    // covered by configurationChanged.
    for (const auto signal : {&BatchAppViewModel::selectedPresetIndexChanged, &BatchAppViewModel::configurationChanged,
                              &BatchAppViewModel::folderWatcherActiveChanged,
                              &BatchAppViewModel::watchedFolderURLChanged})
        connect(this, signal, this, startSave);

    log(QStringLiteral("Tessary ready. %1 cores available.").arg(services_.processors.activeProcessorCount()));
    // Waits until here so that the folder looked at is the restored one and not the default.
    runs_.checkOutputFolderLater();

    // Last, because starting the watcher can bring in files and even a run, which need the
    // restored vertical, pattern and output folder.
    resumeFolderWatcherIfWanted();
}

// Defined here, where QueueListModel is a complete type: the header only forward-declares it, and
// the unique_ptr holding it cannot be destroyed from there.
BatchAppViewModel::~BatchAppViewModel() = default;

BatchConfiguration BatchAppViewModel::defaultConfiguration() const {
    BatchConfiguration configuration = BatchConfiguration::defaultConfiguration();
    const std::optional<QString> downloads = services_.paths.downloadsDirectory();
    // With no downloads folder the temporary one is the base, so a temporary directory of /tmp
    // gives /tmp/BatchOutput.
    const QString base = downloads ? *downloads : services_.paths.temporaryDirectory();
    configuration.outputDirectory = pathOf(QDir(base).filePath(QStringLiteral("BatchOutput")));
    // Set directly: the constructor's clamp asks the real machine, not the port.
    configuration.maxConcurrentTasks = std::max(1, services_.processors.activeProcessorCount());
    return configuration;
}

void BatchAppViewModel::announce(void (BatchAppViewModel::*signal)()) {
    // The field's own signal goes first, then the general one. The field must already hold its new
    // value, since directly connected listeners read it during this call.
    Q_EMIT(this->*signal)();
    Q_EMIT changed();
}

// --- Start-up and the stored state ------------------------------------------

void BatchAppViewModel::restoreSettings() {
    const std::optional<PersistedState> stored = settings_.restore();
    // With nothing stored, the defaults already in place stand, and just the naming pattern has to
    // be filled in from the preset.
    if (!stored) {
        namingPattern_.set(currentPreset()->defaultNamingPattern());
        return;
    }
    const PersistedState& state = *stored;
    // Each stored field is optional by itself; one that is absent leaves the default from the
    // constructor.
    if (state.outputDirectoryPath) configuration_.outputDirectory = pathOf(*state.outputDirectoryPath);
    if (state.maxConcurrentTasks) {
        // Worked out in 64 bits so that neither the doubling nor a huge stored number overflows
        // before the clamp. With 8 cores the range is 1 to 16: a stored 40 becomes 16 and a stored
        // 0 becomes 1.
        const qint64 limit = 2 * static_cast<qint64>(std::max(1, services_.processors.activeProcessorCount()));
        configuration_.maxConcurrentTasks = static_cast<int>(std::clamp<qint64>(*state.maxConcurrentTasks, 1, limit));
    }
    for (const Vertical::Value vertical : Vertical::allCases) {
        // Options are looked up by preset id, not by position, so a vertical without a stored
        // entry simply keeps its built-in options.
        const auto entry = state.presetSettings.find(std::string(Vertical(vertical).presetID()));
        if (entry != state.presetSettings.end()) applyOptions(entry->second, vertical);
    }
    // An index outside the list is ignored and the first vertical stays selected. A different
    // valid one goes through the full switch, including its log line.
    if (state.selectedPresetIndex && *state.selectedPresetIndex >= 0 &&
        *state.selectedPresetIndex < static_cast<qint64>(Vertical::allCases.size()))
        setSelectedPresetIndex(*state.selectedPresetIndex);
    // Assigned after the switch, which may itself have touched the map through
    // recordNamingPattern(). The pattern is then set again below, because the switch chose it
    // without knowing the stored ones.
    customPatterns_ = state.namingPatterns;
    const std::unique_ptr<BatchPreset> preset = currentPreset();
    const auto custom = customPatterns_.find(preset->id());
    namingPattern_.set(custom != customPatterns_.end() ? custom->second : preset->defaultNamingPattern());
    if (state.watchedFolderPath) watcher_.restoreFolder(pathOf(*state.watchedFolderPath));
    // Kept apart from the live watcher, which is still off. The constructor needs the flag for the
    // starting document, and resumeFolderWatcherIfWanted() needs it to decide whether to start.
    restoredWatcherWasActive_ = state.watcherWasActive;
}

void BatchAppViewModel::resumeFolderWatcherIfWanted() {
    const std::optional<std::filesystem::path> folder = watchedFolderURL();
    // Three things must hold: a folder is remembered, the preference asks for resuming, and the
    // watcher was on when the state was stored.
    if (!folder || !preferences().restoreWatcherOnLaunch || !restoredWatcherWasActive_) return;
    std::error_code error;
    // The error_code overload does not throw, so a folder that cannot be examined, such as one on
    // a lost mount, is treated as gone instead of breaking start-up.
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
    // Stored as it stands, even when out of range; the range check is made on reading, in
    // restoreSettings().
    state.selectedPresetIndex = selectedPresetIndex_;
    state.presetSettings[std::string(Vertical(Vertical::estavue).presetID())] =
        PresetSettingsCodec::encode(estavuePreset_.value());
    state.presetSettings[std::string(Vertical(Vertical::gridforge).presetID())] =
        PresetSettingsCodec::encode(gridforgePreset_.value());
    state.presetSettings[std::string(Vertical(Vertical::castwell).presetID())] =
        PresetSettingsCodec::encode(castwellPreset_.value());
    // Holds only patterns that differ from a preset's default, so a vertical left at its default
    // has no entry here.
    state.namingPatterns = customPatterns_;
    if (watchedFolderURL()) state.watchedFolderPath = pathText(*watchedFolderURL());
    state.watcherWasActive = isFolderWatcherActive();
    return state;
}

void BatchAppViewModel::resetAllSettings() {
    // Called without a folder, the toggle stops the running watcher. This comes first so that no
    // files arrive while the settings are half reset.
    if (isFolderWatcherActive()) toggleFolderWatcher();
    settings_.forgetStored(); // so the defaults below are written again
    setPreferences(AppPreferences{});
    setConfiguration(defaultConfiguration());
    estavuePreset_.set(EstavuePreset());
    gridforgePreset_.set(GridforgePreset());
    castwellPreset_.set(CastwellPreset());
    // Emptied before the index is set: a switch to vertical 0 looks here for a custom pattern and
    // would otherwise bring the old one back.
    customPatterns_.clear();
    setWatchedFolderURL(std::nullopt);
    setSelectedPresetIndex(0);
    // Still needed after the line above, which leaves the pattern alone when index 0 was already
    // selected.
    setNamingPatternAndConfiguration(currentPreset()->defaultNamingPattern());
    log(QStringLiteral("All settings were reset to defaults."));
}

// --- The runs' owner side ----------------------------------------------------

RunsModel::Context BatchAppViewModel::runsContext() {
    // Each callback captures this and reads the state when it is called, so a run sees the
    // settings of that moment. They are valid as long as the view model is, and runs_ is destroyed
    // before the fields they read.
    RunsModel::Context context;
    context.preset = [this] { return currentPreset(); };
    context.configuration = [this] {
        BatchConfiguration configuration = configuration_;
        // Edits to the pattern reach the binding but not configuration_, so the copy handed out
        // takes the live pattern over the one stored in it.
        configuration.namingPattern = namingPattern_.value();
        return configuration;
    };
    context.preferences = [this] { return preferences(); };
    context.watcherActive = [this] { return isFolderWatcherActive(); };
    context.removeWaitingItemsTheVerticalCannotTake = [this] { removeWaitingItemsTheVerticalCannotTake(); };
    return context;
}

void BatchAppViewModel::runStarting() {
    // From here on configuration() shows the pattern the starting run uses, even if it was edited
    // after the last vertical switch.
    configuration_.namingPattern = namingPattern_.value();
    announce(&BatchAppViewModel::configurationChanged);
}

void BatchAppViewModel::removeWaitingItemsTheVerticalCannotTake() {
    // A vertical switch during a run leaves the queue alone; what the new
    // vertical cannot take goes now, before it is run and fails.
    const std::unique_ptr<BatchPreset> preset = currentPreset();
    // Asks the preset about the whole item, whereas the switch in updateCurrentPresetSettings()
    // goes by file extension alone. Completed, failed and skipped items stay in either case.
    const std::size_t removed = queue_.removeWhere([&](const BatchItem& item) {
        const bool waiting = item.status == ProcessingStatus::pending || item.status == ProcessingStatus::processing;
        return waiting && !preset->canProcess(item);
    });
    if (removed == 0) return;
    log(QStringLiteral("Removed %1 queued files that %2 can't process.")
            .arg(removed)
            .arg(qs(preset->displayName())));
}

// --- Verticals -----------------------------------------------------------------

Vertical BatchAppViewModel::currentVertical() const {
    // Any index may have been set, so it is checked before it becomes unsigned. With three
    // verticals, -1 and 3 both fall through to Estavue.
    if (selectedPresetIndex_ >= 0 && selectedPresetIndex_ < static_cast<std::int64_t>(Vertical::allCases.size()))
        return Vertical::allCases[static_cast<std::size_t>(selectedPresetIndex_)];
    return Vertical::estavue;
}

// The clone is the caller's own: later edits to the live options do not reach it, and changes to
// it do not reach the binding.
std::unique_ptr<BatchPreset> BatchAppViewModel::currentPreset() const {
    switch (currentVertical()) {
    case Vertical::estavue: return estavuePreset_.value().clone();
    case Vertical::gridforge: return gridforgePreset_.value().clone();
    case Vertical::castwell: break;
    }
    return castwellPreset_.value().clone();
}

void BatchAppViewModel::setSelectedPresetIndex(std::int64_t index) {
    // Compared before the index is overwritten. Setting the same index again still announces it
    // but leaves the pattern and the queue alone.
    const bool switched = index != selectedPresetIndex_;
    selectedPresetIndex_ = index;
    // At this point the naming pattern still belongs to the previous vertical; it follows in the
    // call below.
    announce(&BatchAppViewModel::selectedPresetIndexChanged);
    if (switched) updateCurrentPresetSettings();
}

void BatchAppViewModel::updateCurrentPresetSettings() {
    const std::unique_ptr<BatchPreset> preset = currentPreset();
    const auto custom = customPatterns_.find(preset->id());
    setNamingPatternAndConfiguration(custom != customPatterns_.end() ? custom->second
                                                                     : preset->defaultNamingPattern());
    // During a run the queue is not touched. The runs call
    // removeWaitingItemsTheVerticalCannotTake() through their context to catch up.
    if (!isProcessing()) {
        const std::set<std::string> extensions = preset->supportedExtensions();
        const std::size_t removed = queue_.removeWhere([&](const BatchItem& item) {
            const bool waiting =
                item.status == ProcessingStatus::pending || item.status == ProcessingStatus::processing;
            return waiting && !extensions.contains(item.fileExtension);
        });
        if (removed > 0) {
            log(QStringLiteral("Removed %1 queued files that %2 can't process.")
                    .arg(removed)
                    .arg(qs(preset->displayName())));
        }
        // Done even when nothing was removed, so the progress is worked out afresh after every
        // switch outside a run.
        updateOverallProgress();
    }
    log(QStringLiteral("Switched active vertical preset to: %1").arg(qs(preset->displayName())));
}

void BatchAppViewModel::recordNamingPattern() {
    // The pattern is filed under the vertical selected now, so selectedPresetIndex_ must change
    // before namingPattern_ does. The other way round, the new vertical's pattern would be
    // recorded for the old one.
    const std::unique_ptr<BatchPreset> preset = currentPreset();
    if (namingPattern_.value() != preset->defaultNamingPattern())
        customPatterns_[preset->id()] = namingPattern_.value();
    else
        customPatterns_.erase(preset->id());
}

void BatchAppViewModel::setNamingPatternAndConfiguration(std::string pattern) {
    // Setting the binding also runs recordNamingPattern() through its signal, so the custom
    // patterns need no update here.
    namingPattern_.set(std::move(pattern));
    configuration_.namingPattern = namingPattern_.value();
    announce(&BatchAppViewModel::configurationChanged);
}

void BatchAppViewModel::applyOptions(const PresetSettingsCodec::Settings& settings, Vertical vertical) {
    // Lenient: a pair that cannot be read is dropped, the rest still apply.
    const auto applyTo = [&](auto& binding) {
        // One generic lambda serves the three bindings, whose preset types differ. Changing the
        // preset through edit() keeps the change inside the binding.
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
    // The distance from the start of the list is the index. Choosing the vertical already selected
    // skips the switch, yet the options below still apply to it.
    setSelectedPresetIndex(position - Vertical::allCases.begin());
    applyOptions(settings, vertical);
    setShowQuickSetup(false);
}

// --- Plain fields -------------------------------------------------------------------

void BatchAppViewModel::setQuickLookURL(std::optional<std::filesystem::path> file) {
    // write() makes no comparison, so setting an equal value announces it again; the other setters
    // built on it do the same.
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
    // Nothing is announced here: the watcher's activeChanged signal, connected in the constructor,
    // does that and starts the save.
    watcher_.setActive(active);
}

std::int64_t BatchAppViewModel::completedCount() const {
    return queue_.count(ProcessingStatus::completed);
}

std::int64_t BatchAppViewModel::runnableCount() const {
    // Failed items count as runnable because a new run takes them up again along with the pending
    // ones.
    return queue_.count(ProcessingStatus::pending) + queue_.count(ProcessingStatus::failed);
}

std::int64_t BatchAppViewModel::pendingCount() const { return queue_.count(ProcessingStatus::pending); }

std::int64_t BatchAppViewModel::skippedCount() const { return queue_.count(ProcessingStatus::skipped); }

void BatchAppViewModel::setConfiguration(BatchConfiguration configuration) {
    // A naming pattern inside the given configuration does not reach namingPattern_, and the next
    // run replaces it with the live one. To change the pattern for runs, write the binding.
    write(configuration_, std::move(configuration), &BatchAppViewModel::configurationChanged);
    // Asked for after the write, so the new folder is the one in place, and on every call, even if
    // only another field changed.
    runs_.checkOutputFolderLater();
}

void BatchAppViewModel::setPreferences(const AppPreferences& preferences) { settings_.setPreferences(preferences); }

void BatchAppViewModel::setShowQuickSetup(bool show) {
    write(showQuickSetup_, show, &BatchAppViewModel::showQuickSetupChanged);
}

void BatchAppViewModel::setWatchedFolderURL(std::optional<std::filesystem::path> folder) {
    watcher_.setFolder(std::move(folder));
}

} // namespace tessary::ui
