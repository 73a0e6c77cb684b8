#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "BatchCore/Models/PresetStore.h"
#include "QuillonApp/Support/SavedPresetLibrary.h"

namespace tessary::ui {

class ConsoleModel;

// The user's saved presets as the library last listed them, and the commands
// on them: each outcome is one console line, and every command that may have
// changed the folder lists it again. One part of the desktop's view model
// (BatchAppViewModel::savedPresetsModel()), usable on its own. GUI thread only.
class SavedPresetsModel : public QObject {
    Q_OBJECT
public:
    // Lists the library's folder. `console` outlives the model.
    SavedPresetsModel(SavedPresetLibrary library, ConsoleModel& console, QObject* parent = nullptr);

    const std::vector<SavedPreset>& presets() const { return presets_; }
    // The presets of one vertical, in the order of presets().
    std::vector<SavedPreset> presetsFor(const QString& presetID) const;
    // None when the system names no folder for application data.
    const std::optional<QString>& folder() const { return library_.directory(); }

    void reload();
    // Writes the bundle under its own name; false (and an error line) when it could not.
    bool save(const ExportablePresetBundle& bundle);
    // Reads the preset's file; none (and an error line) when it cannot be read.
    std::optional<ExportablePresetBundle> load(const SavedPreset& preset);
    // Takes a copy: the caller's entry usually lies in presets(), which this replaces.
    void remove(SavedPreset preset);
    void importFiles(const QStringList& paths);
    // Writes the bundle to `destination`, outside the library.
    bool exportBundle(const ExportablePresetBundle& bundle, const QString& destination);

Q_SIGNALS:
    // After every listing but the first, whether or not it differs.
    void presetsChanged();

private:
    SavedPresetLibrary library_;
    ConsoleModel& console_;
    std::vector<SavedPreset> presets_;
};

} // namespace tessary::ui
