// The shell's state, its saved settings and its start-up wiring.
#include "BatchUI/Standalone/StandaloneViewModel.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <mutex>
#include <thread>

#include "BatchCore/Engine/BatchQueueManager.h"
#include "BatchUI/AppServices/CameraCardWatcher.h"
#include "BatchUI/AppServices/QuickActionCenter.h"
#include "BatchUI/Platform/AppPaths.h"
#include "BatchUI/Platform/ProcessorCount.h"
#include "BatchUI/Platform/UserDefaults.h"
#include "BatchUI/Standalone/StandaloneRuns.h"

namespace tessary::ui {

namespace fs = std::filesystem;

StandaloneViewModel::StandaloneViewModel(std::unique_ptr<StandalonePreset> preset, Vertical vertical,
                                         ProductEdition product, StandaloneServices services,
                                         StandaloneOptions options, QObject* parent)
    : QObject(parent),
      services_(services),
      options_(std::move(options)),
      preset_(std::move(preset)),
      vertical_(vertical),
      quickActions_(options_.quickActions ? *options_.quickActions : QuickActionCenter::shared()),
      cameraCards_(options_.cameraCards ? *options_.cameraCards : CameraCardWatcher::shared()),
      runs_(std::make_shared<Runs>(replies_)) {
    // Without an injected feed the choice is left to the checker's shorter constructor.
    updates_ = options_.updateFeed
                   ? std::make_unique<UpdateChecker>(product, services_.identity, services_.clock,
                                                     services_.defaults, *options_.updateFeed)
                   : std::make_unique<UpdateChecker>(product, services_.identity, services_.clock,
                                                     services_.defaults);
    // Restored values are initial values: nothing is saved until the user
    // changes something, so the preset's signal is wired only afterwards.
    restoreSettings(preset_->value());
    connect(&preset_->changes(), &BindingSignals::changed, this, [this] {
        Q_EMIT presetChanged();
        saveSoon();
    });
    registerQueueListeners();
    updates_->checkInBackground();
    // Comes last: a waiting request can start work during this call, and it needs the restored
    // settings and the queue listeners in place.
    installOutsideHandlers();
}

// If a queue is busy, the model's share of the runs moves to a detached thread and is dropped
// there, so the wait for running items does not block the thread that closes the window. Idle
// queues go with the other members.
StandaloneViewModel::~StandaloneViewModel() {
    // Events still on their way find no model.
    replies_.close();
    // The queues wait for running items when they go; closing the window
    // does not. A run still being handed over holds them itself.
    if (runs_->window.isProcessing() || runs_->quick.isProcessing())
        std::thread([runs = std::move(runs_)]() mutable { runs.reset(); }).detach();
}

QString StandaloneViewModel::editionName() const {
    // The size is passed along because a string_view need not end in a null character.
    const std::string_view name = vertical_.displayName();
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// --- Saved settings ---------------------------------------------------------------------

void StandaloneViewModel::restoreSettings(const BatchPreset& argument) {
    // The preset, the naming pattern and the output folder are restored separately, each with its
    // own fallback, so a missing one does not affect the others.
    UserDefaults& defaults = services_.defaults;
    // Read before the preset is replaced: the constructor passes in the holder's own value, which
    // assign() below may change, and the fallback has to be the pattern of the preset that was
    // given.
    const std::string argumentPattern = argument.defaultNamingPattern();

    // A stored dictionary with any value that is not text is ignored whole.
    if (const std::optional<QJsonObject> stored = defaults.objectValue(QString::fromLatin1(settingsKey))) {
        PresetSettingsCodec::Settings settings;
        bool allText = true;
        for (auto it = stored->begin(); it != stored->end(); ++it) {
            if (!it.value().isString()) {
                allText = false;
                break;
            }
            settings[it.key().toStdString()] = it.value().toString().toStdString();
        }
        if (allText) {
            // The vertical's defaults with the stored values, not the argument.
            const std::unique_ptr<BatchPreset> restored = PresetSettingsCodec::makePreset(vertical_, settings, false);
            // If no preset can be made from the stored values, the one passed to the constructor
            // stays.
            if (restored) preset_->assign(*restored);
        }
    }

    const std::optional<QString> pattern = defaults.stringValue(QString::fromLatin1(namingPatternKey));
    // A stored pattern is taken even when it is empty; effectiveNamingPattern() then falls back to
    // the preset's default.
    namingPattern_ = pattern ? pattern->toStdString() : argumentPattern;

    const std::optional<QString> folder = defaults.stringValue(QString::fromLatin1(outputDirectoryKey));
    // An empty stored folder counts as none. The default is then "BatchOutput" in the downloads
    // folder, such as /home/me/Downloads/BatchOutput, or in the temporary folder if there is no
    // downloads folder. Nothing is created here.
    if (folder && !folder->isEmpty()) {
        outputDirectory_ = fs::path(QFile::encodeName(*folder).toStdString());
    } else {
        const std::optional<QString> downloads = services_.paths.downloadsDirectory();
        const QString base = downloads ? *downloads : services_.paths.temporaryDirectory();
        outputDirectory_ = fs::path(QFile::encodeName(QDir(base).filePath(QStringLiteral("BatchOutput"))).toStdString());
    }
}

bool StandaloneViewModel::setPreset(const BatchPreset& preset) {
    // The holder announces the change, which saves (see the constructor).
    return preset_->assign(preset);
}

void StandaloneViewModel::setNamingPattern(std::string pattern) {
    namingPattern_ = std::move(pattern);
    Q_EMIT namingPatternChanged();
    saveSoon();
}

void StandaloneViewModel::setOutputDirectory(fs::path folder) {
    outputDirectory_ = std::move(folder);
    Q_EMIT outputDirectoryChanged();
    saveSoon();
}

// The pattern is set separately because setPreset() leaves namingPattern_ as it is.
void StandaloneViewModel::resetSettings(const BatchPreset& preset) {
    setPreset(preset);
    setNamingPattern(preset.defaultNamingPattern());
}

// Each call cancels the waiting save and starts the delay anew, so a burst of changes ends in one
// save. With a delay of 500 ms, changes at 0 and 100 ms are saved at 600 ms. The handle is kept
// after the save has run, which is harmless since cancelling it then does nothing.
void StandaloneViewModel::saveSoon() {
    if (saveTask_) services_.timers.cancel(*saveTask_);
    const QPointer<StandaloneViewModel> self(this);
    saveTask_ = services_.timers.schedule(options_.saveDelay, [self] {
        // demoMode_ is checked when the timer fires, so a save scheduled before the demonstration
        // began is held back too.
        if (self && !self->demoMode_) self->save();
    });
}

void StandaloneViewModel::save() {
    // The values as they stand now, not as they stood at the change.
    QJsonObject settings;
    // Every value is written as text, which restoreSettings() relies on: one value of another kind
    // would make it ignore the whole dictionary.
    for (const auto& [key, value] : PresetSettingsCodec::encode(preset()))
        settings.insert(QString::fromStdString(key), QString::fromStdString(value));
    UserDefaults& defaults = services_.defaults;
    defaults.setValue(QString::fromLatin1(settingsKey), settings);
    defaults.setValue(QString::fromLatin1(namingPatternKey), QString::fromStdString(namingPattern_));
    // The reverse of the encodeName() in restoreSettings(), so the folder comes back as the same
    // path.
    defaults.setValue(QString::fromLatin1(outputDirectoryKey),
                      QFile::decodeName(QByteArray::fromStdString(outputDirectory_.string())));
}

// --- Wiring -------------------------------------------------------------------------------

void StandaloneViewModel::registerQueueListeners() {
    // The listeners run on the manager's thread and only post: each event
    // becomes one call on this object's thread, in the order it happened.
    const Replies replies = replies_;
    // The listeners capture a copy of the replies and not `this`, since they can still be called
    // by a running queue after the model has gone.
    BatchQueueManager& queue = runs_->window;
    // The job id is ignored: this queue carries the window's runs, which start() allows one at a
    // time, and the item id is enough to find the row.
    queue.addStatusListener([replies](const UUID&, const UUID& itemID, ProcessingStatus status, double progress,
                                      const std::optional<std::string>& message) {
        replies.post([itemID, status, progress, message](StandaloneViewModel& model) {
            model.applyStatus(itemID, status, progress, message);
        });
    });
    queue.addLogListener([replies](const std::string& line) {
        replies.post([line](StandaloneViewModel& model) { model.log(QString::fromStdString(line)); });
    });
    queue.addOutputListener([replies](const UUID& itemID, const std::vector<fs::path>& outputs) {
        replies.post([itemID, outputs](StandaloneViewModel& model) {
            // Replaces the earlier list, so after a retry reveal() and material() see the outputs
            // last reported for the item.
            model.itemOutputs_[itemID] = outputs;
            Q_EMIT model.itemOutputsChanged();
        });
    });
}

namespace {

std::vector<fs::path> paths(const QStringList& files) {
    std::vector<fs::path> result;
    result.reserve(static_cast<std::size_t>(files.size()));
    for (const QString& file : files) result.emplace_back(QFile::encodeName(file).toStdString());
    return result;
}

} // namespace

void StandaloneViewModel::installOutsideHandlers() {
    // Requests that came before the model are handed over here, at once.
    const QPointer<StandaloneViewModel> self(this);
    // The handlers check a QPointer because the action center may be the shared one, which can
    // outlive this model.
    quickActions_.setHandlers(
        [self](const QStringList& files, const QString& variant) {
            if (self) self->quickRun(paths(files), variant.toStdString());
        },
        [self](const QStringList& files) {
            if (self) self->openFiles(paths(files));
        });
    // Only this vertical listens for camera cards; for the others the watcher gets no handler from
    // here.
    if (vertical_ != Vertical::estavue) return;
    CameraCardWatcher* watcher = &cameraCards_;
    cameraCards_.setOnCard([self, watcher](const QString& label, const QStringList& photos) {
        if (!self) return;
        // The result callback uses the watcher alone and not the model. It turns each source path
        // back into a QString, undoing the encoding in paths(), so the watcher gets file names in
        // the form it gave them, each with its status.
        self->handleCard(label, paths(photos), [watcher](const QuickRunResult& result) {
            QList<CardPhotoResult> results;
            for (const QuickRunResult::Input& input : result.inputs)
                results.append({QFile::decodeName(QByteArray::fromStdString(input.source.string())), input.status});
            watcher->markImported(results);
        });
    });
}

// --- Plain fields ---------------------------------------------------------------------------

void StandaloneViewModel::setQueueItems(std::vector<BatchItem> items) {
    // Replaces the whole queue. This setter and the plain ones after it signal on every call
    // without comparing old and new values, and none of them schedules a save.
    queueItems_ = std::move(items);
    Q_EMIT queueItemsChanged();
}

void StandaloneViewModel::setSelection(std::set<UUID> selection) {
    selection_ = std::move(selection);
    Q_EMIT selectionChanged();
}

void StandaloneViewModel::setShowLog(bool show) {
    showLog_ = show;
    Q_EMIT showLogChanged();
}

void StandaloneViewModel::setDropTargeted(bool targeted) {
    isDropTargeted_ = targeted;
    Q_EMIT dropTargetedChanged();
}

// An empty optional clears the request.
void StandaloneViewModel::setPreviewRequest(std::optional<PreviewRequest> request) {
    previewRequest_ = std::move(request);
    Q_EMIT previewRequestChanged();
}

void StandaloneViewModel::setMaterial3D(std::optional<Material3DRequest> request) {
    material3D_ = std::move(request);
    Q_EMIT material3DChanged();
}

void StandaloneViewModel::setShowQuickSetup(bool show) {
    showQuickSetup_ = show;
    Q_EMIT showQuickSetupChanged();
}

void StandaloneViewModel::setShowStarterMaterials(bool show) {
    showStarterMaterials_ = show;
    Q_EMIT showStarterMaterialsChanged();
}

// At least 1, even if the port reports zero or less, because start() uses it as the number of
// concurrent tasks.
int StandaloneViewModel::processorCount() const { return std::max(1, services_.processors.activeProcessorCount()); }

// An empty pattern means that the given preset decides, so the name follows a change of preset;
// any other text wins over the preset's default.
std::string StandaloneViewModel::effectiveNamingPattern(const BatchPreset& preset) const {
    return namingPattern_.empty() ? preset.defaultNamingPattern() : namingPattern_;
}

} // namespace tessary::ui
