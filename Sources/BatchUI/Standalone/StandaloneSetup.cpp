// Quick setup, the 3D material and preview requests, and the demonstration arguments.
#include "BatchUI/Standalone/StandaloneViewModel.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include <algorithm>

#include "BatchUI/Platform/LaunchArguments.h"
#include "ImageEngine/Render/MaterialScene.h"

namespace tessary::ui {

namespace fs = std::filesystem;

namespace {

// A path given on the command line: a leading "~" is the home folder, and a
// relative path is taken from the current directory.
fs::path argumentPath(const QString& argument) {
    // With /home/me as home, "~/in" loses its "~" and becomes "/home/me/in". A form such as
    // "~other/in" is not expanded and counts as a relative path.
    QString text = argument;
    if (text == QStringLiteral("~")) text = QDir::homePath();
    else if (text.startsWith(QStringLiteral("~/"))) text = QDir::homePath() + text.mid(1);
    const fs::path path(QFile::encodeName(text).toStdString());
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    // If no absolute path can be made, the path as given is used. Either way "." and ".." are
    // resolved in the text alone, without looking at the disk.
    return (error ? path : absolute).lexically_normal();
}

} // namespace

// setPreset() announces the change, so the answers are saved after the usual delay like any other
// edit.
void StandaloneViewModel::applySetup(const PresetSettingsCodec::Settings& settings) {
    // Applied to the preset as it is, not merged into its encoded form and
    // rebuilt: the encoded web size, shape and loudness would override the
    // portal or standard that the answer picks.
    const std::unique_ptr<BatchPreset> answered = preset_->applying(settings);
    setPreset(*answered);
    setShowQuickSetup(false);
}

// Gives nothing when the item has no recorded outputs or when no set of maps is found among them,
// which is how pollForMaterial() knows to go on waiting.
std::optional<Material3DRequest> StandaloneViewModel::material(const BatchItem& item) const {
    const auto outputs = itemOutputs_.find(item.id);
    if (outputs == itemOutputs_.end()) return std::nullopt;
    const std::optional<MaterialScene::Maps> maps = MaterialScene::find(outputs->second);
    if (!maps) return std::nullopt;
    return Material3DRequest(QString::fromStdString(item.originalFileName), *maps);
}

// Takes the first selected item in queue order, or the front of the queue if none is selected; the
// early return keeps front() valid. The request gets a clone, so later edits of the settings do
// not change it.
void StandaloneViewModel::preview() {
    if (queueItems_.empty()) return;
    const auto selected = std::find_if(queueItems_.begin(), queueItems_.end(),
                                       [&](const BatchItem& item) { return selection_.contains(item.id); });
    const BatchItem& item = selected != queueItems_.end() ? *selected : queueItems_.front();
    setPreviewRequest(PreviewRequest(preset().clone(), item.sourcePath, effectiveNamingPattern(preset())));
}

void StandaloneViewModel::applyDemoArguments() {
    const QStringList arguments = services_.arguments.arguments();
    const bool demonstration = std::any_of(arguments.begin(), arguments.end(), [](const QString& argument) {
        return argument.startsWith(QStringLiteral("--demo-"));
    });
    if (!demonstration) return;
    // Set before anything below changes the folder or the preset: both schedule a save, and the
    // save timer checks this flag, so a demonstration does not overwrite the user's stored
    // settings.
    demoMode_ = true;

    PresetSettingsCodec::Settings settings;
    std::vector<fs::path> files;
    bool run = false;
    const QPointer<StandaloneViewModel> self(this);
    // The delayed work goes through a QPointer, because the window may be closed before the delay
    // is over.
    const auto later = [this, self](auto work) {
        services_.timers.schedule(demoDelay, [self, work] {
            if (self) work(*self);
        });
    };

    // Starts at 1 because the first argument is the program itself.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == QStringLiteral("--demo-files")) {
            // Takes values up to the next argument that begins with "--". For "--demo-files a.png
            // b.png --demo-run", `i` ends on b.png, so the outer loop goes on with "--demo-run".
            while (i + 1 < arguments.size() && !arguments[i + 1].startsWith(QStringLiteral("--")))
                files.push_back(argumentPath(arguments[++i]));
        } else if (argument == QStringLiteral("--demo-output")) {
            if (hasValue) setOutputDirectory(argumentPath(arguments[++i]));
        } else if (argument == QStringLiteral("--demo-set")) {
            if (!hasValue) continue;
            const QString pair = arguments[++i];
            // Split at the first "=", so "a=b=c" gives the key "a" and the value "b=c". A pair
            // without "=", or with an empty key or value, is passed over.
            const qsizetype equals = pair.indexOf(QLatin1Char('='));
            if (equals <= 0 || equals == pair.size() - 1) continue;
            settings[pair.left(equals).toStdString()] = pair.mid(equals + 1).toStdString();
        } else if (argument == QStringLiteral("--demo-run")) {
            run = true;
        } else if (argument == QStringLiteral("--demo-3d")) {
            later([](StandaloneViewModel& model) { model.pollForMaterial(demo3DAttempts); });
        } else if (argument == QStringLiteral("--demo-starter") || argument == QStringLiteral("--demo-starter-3d")) {
            later([](StandaloneViewModel& model) { model.setShowStarterMaterials(true); });
        } else if (argument == QStringLiteral("--demo-preview")) {
            later([](StandaloneViewModel& model) { model.preview(); });
        }
    }

    // Applied to the preset as it is, like a quick-setup answer.
    const std::unique_ptr<BatchPreset> demonstrated = preset_->applying(settings);
    // Must come before ingest(), which reads the preset's supported extensions as soon as it is
    // called.
    setPreset(*demonstrated);
    if (!files.empty()) {
        // The run starts once the files are in.
        ingest(files, [this, run] {
            if (run) start();
        });
    } else if (run) {
        start();
    }
}

// Looks at once and then again every demoDelay, until an item has a material or the attempts run
// out: 3 attempts mean one look now and two later. The outputs it waits for arrive through the
// queue's output listener.
void StandaloneViewModel::pollForMaterial(int attemptsLeft) {
    for (const BatchItem& item : queueItems_) {
        if (std::optional<Material3DRequest> request = material(item)) {
            setMaterial3D(std::move(request));
            return;
        }
    }
    if (attemptsLeft <= 1) return;
    const QPointer<StandaloneViewModel> self(this);
    services_.timers.schedule(demoDelay, [self, attemptsLeft] {
        if (self) self->pollForMaterial(attemptsLeft - 1);
    });
}

} // namespace tessary::ui
