/*
 * Keeps an in-memory copy of the preset library's listing and turns each command on it into a
 * library or store call plus console output. Commands that change the library go through reload(),
 * which replaces the copy and then signals. Exceptions derived from std::exception end here as an
 * error line and a false, an empty result or a plain return, so callers need no try block around a
 * failed read or write.
 */
#include "QuillonApp/ViewModels/SavedPresetsModel.h"

#include <algorithm>
#include <exception>
#include <iterator>

#include "BatchCore/Models/PresetStore.h"
#include "Foundation/Support/ErrorCause.h"
#include "QuillonApp/ViewModels/ConsoleModel.h"

namespace tessary::ui {

namespace {

QString describe(const std::exception& error) { return QString::fromStdString(errorCause(error)); }

} // namespace

// The list is read from library_, not from the parameter, which has been moved from by then. This
// relies on library_ being declared before presets_, since members initialise in declaration
// order.
SavedPresetsModel::SavedPresetsModel(SavedPresetLibrary library, ConsoleModel& console, QObject* parent)
    : QObject(parent), library_(std::move(library)), console_(console), presets_(library_.list()) {}

// Returns copies, so the result stays usable after a reload() replaces presets_. No match gives an
// empty vector.
std::vector<SavedPreset> SavedPresetsModel::presetsFor(const QString& presetID) const {
    std::vector<SavedPreset> matching;
    std::copy_if(presets_.begin(), presets_.end(), std::back_inserter(matching),
                 [&](const SavedPreset& saved) { return saved.presetID == presetID; });
    return matching;
}

void SavedPresetsModel::reload() {
    presets_ = library_.list();
    Q_EMIT presetsChanged();
}

bool SavedPresetsModel::save(const ExportablePresetBundle& bundle) {
    try {
        library_.save(bundle);
    } catch (const std::exception& error) {
        console_.log(QStringLiteral("Error: could not save preset: ") + describe(error));
        // A failed write leaves presets_ as it was and emits nothing.
        return false;
    }
    reload();
    console_.log(QStringLiteral("Saved preset \"%1\".").arg(QString::fromStdString(bundle.presetName())));
    return true;
}

std::optional<ExportablePresetBundle> SavedPresetsModel::load(const SavedPreset& preset) {
    try {
        // Reads the file itself, not the cached listing, so a file that vanished since the last
        // reload() ends in the catch below if the store throws.
        return PresetStore::shared().importPreset(preset.filePath.toStdString());
    } catch (const std::exception& error) {
        // Both texts go into one arg() call: a preset named "50%2" keeps its "%2", which chained
        // calls would replace.
        console_.log(QStringLiteral("Error: could not load preset %1: %2").arg(preset.name, describe(error)));
        return std::nullopt;
    }
}

void SavedPresetsModel::remove(SavedPreset preset) {
    try {
        library_.remove(preset);
    } catch (const std::exception& error) {
        console_.log(QStringLiteral("Error: could not remove preset: ") + describe(error));
        return;
    }
    reload();
    console_.log(QStringLiteral("Moved preset \"%1\" to the Trash.").arg(preset.name));
}

void SavedPresetsModel::importFiles(const QStringList& paths) {
    const SavedPresetLibrary::ImportResult result = library_.importFiles(paths);
    // Runs whatever the result, because one call can import some files and reject others; both
    // lines below may then appear.
    reload();
    if (!result.imported.empty())
        console_.log(QStringLiteral("Imported presets: ") + result.imported.join(QStringLiteral(", ")));
    if (!result.failed.empty())
        console_.log(QStringLiteral("Error: not a Tessary preset: ") + result.failed.join(QStringLiteral(", ")));
}

bool SavedPresetsModel::exportBundle(const ExportablePresetBundle& bundle, const QString& destination) {
    try {
        PresetStore::shared().exportBundle(bundle, destination.toStdString());
    } catch (const std::exception& error) {
        console_.log(QStringLiteral("Error: could not export preset: ") + describe(error));
        return false;
    }
    console_.log(QStringLiteral("Exported preset to ") + destination);
    return true;
}

} // namespace tessary::ui
