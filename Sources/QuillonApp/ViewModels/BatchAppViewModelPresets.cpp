// The saved-preset commands of the view model: the library and its console
// lines are SavedPresetsModel's; what applies a preset to the options is here.
#include "QuillonApp/ViewModels/BatchAppViewModel.h"

#include <algorithm>

#include "BatchUI/Platform/Clock.h"

namespace tessary::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

} // namespace

std::vector<SavedPreset> BatchAppViewModel::savedPresetsForCurrentVertical() const {
    return savedPresets_.presetsFor(qs(currentPreset()->id()));
}

void BatchAppViewModel::reloadSavedPresets() { savedPresets_.reload(); }

// The codec's bundle serves as a source of fields: they are copied into a second bundle whose date
// comes from the clock, as milliseconds since the epoch cast to Date's own duration. Saving and
// exporting both go through here, so both capture the options as they stand at the call.
ExportablePresetBundle BatchAppViewModel::bundleFromCurrentState(std::string name) const {
    ExportablePresetBundle made = PresetSettingsCodec::bundle(std::move(name), *currentPreset(), namingPattern_.value());
    // Stamped with the clock port rather than the machine's, so tests see one time.
    return ExportablePresetBundle(made.version(), made.presetID(), made.presetName(), made.verticalName(),
                                  made.defaultNamingPattern(), made.configuration(),
                                  Date(std::chrono::duration_cast<Date::duration>(
                                      std::chrono::milliseconds(services_.clock.now().toMSecsSinceEpoch()))));
}

// A name of nothing but spaces saves nothing; "  Draft " is saved as "Draft".
void BatchAppViewModel::saveCurrentPreset(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return;
    savedPresets_.save(bundleFromCurrentState(trimmed.toStdString()));
}

// When the library gives back no bundle, the vertical, options and naming pattern stay as they
// are.
void BatchAppViewModel::applySavedPreset(SavedPreset preset) {
    if (const std::optional<ExportablePresetBundle> bundle = savedPresets_.load(preset)) apply(*bundle);
}

// The vertical is looked up before anything changes, so a bundle with an unknown preset id leaves
// the selection, options and naming pattern alone and only logs an error.
void BatchAppViewModel::apply(const ExportablePresetBundle& bundle) {
    const std::optional<Vertical> vertical = Vertical::fromPresetID(bundle.presetID());
    if (!vertical) {
        log(QStringLiteral("Error: preset \"%1\" is for an unknown vertical.").arg(qs(bundle.presetName())));
        return;
    }
    // The selection is an index into Vertical::allCases, so the distance from its start is what
    // gets selected: the second entry gives 1.
    const auto position = std::find(Vertical::allCases.begin(), Vertical::allCases.end(), *vertical);
    setSelectedPresetIndex(position - Vertical::allCases.begin());
    applyOptions(bundle.configuration(), *vertical);
    // A bundle with no naming pattern, or an empty one, leaves the pattern that is in force after
    // the steps above.
    const auto pattern = bundle.configuration().find(std::string(PresetSettingsCodec::namingPatternKey));
    if (pattern != bundle.configuration().end() && !pattern->second.empty())
        setNamingPatternAndConfiguration(pattern->second);
    log(QStringLiteral("Applied preset \"%1\".").arg(qs(bundle.presetName())));
}

void BatchAppViewModel::deleteSavedPreset(SavedPreset preset) { savedPresets_.remove(std::move(preset)); }

void BatchAppViewModel::importPresets(const QStringList& paths) { savedPresets_.importFiles(paths); }

// Exports what the options hold now, not an entry of the library.
void BatchAppViewModel::exportCurrentPreset(const QString& name, const QString& destination) {
    savedPresets_.exportBundle(bundleFromCurrentState(name.toStdString()), destination);
}

// Replaces only the current vertical's preset with a default-constructed one; the other verticals
// keep their options. The naming pattern is held apart from the preset, so it has to be set
// separately, from the new preset's default.
void BatchAppViewModel::resetCurrentPresetToDefaults() {
    std::string defaultPattern;
    switch (currentVertical()) {
    case Vertical::estavue:
        estavuePreset_.set(EstavuePreset());
        defaultPattern = estavuePreset_.value().defaultNamingPattern();
        break;
    case Vertical::gridforge:
        gridforgePreset_.set(GridforgePreset());
        defaultPattern = gridforgePreset_.value().defaultNamingPattern();
        break;
    case Vertical::castwell:
        castwellPreset_.set(CastwellPreset());
        defaultPattern = castwellPreset_.value().defaultNamingPattern();
        break;
    }
    setNamingPatternAndConfiguration(defaultPattern);
    log(QStringLiteral("Reset %1 options to defaults.").arg(qs(currentPreset()->displayName())));
}

} // namespace tessary::ui
