// The saved-preset commands of the view model: each outcome is one console line.
#include "QuillonApp/ViewModels/BatchAppViewModel.h"

#include <QDateTime>

#include <algorithm>
#include <exception>

#include "BatchUI/Platform/Clock.h"
#include "Foundation/Support/ErrorCause.h"

namespace tessary::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QString describe(const std::exception& error) { return QString::fromStdString(errorCause(error)); }


} // namespace

std::vector<SavedPreset> BatchAppViewModel::savedPresetsForCurrentVertical() const {
    const QString id = qs(currentPreset()->id());
    std::vector<SavedPreset> matching;
    std::copy_if(savedPresets_.begin(), savedPresets_.end(), std::back_inserter(matching),
                 [&](const SavedPreset& saved) { return saved.presetID == id; });
    return matching;
}

void BatchAppViewModel::setSavedPresets(std::vector<SavedPreset> presets) {
    savedPresets_ = std::move(presets);
    announce(&BatchAppViewModel::savedPresetsChanged);
}

void BatchAppViewModel::reloadSavedPresets() { setSavedPresets(presetLibrary_.list()); }

ExportablePresetBundle BatchAppViewModel::bundleFromCurrentState(std::string name) const {
    ExportablePresetBundle made = PresetSettingsCodec::bundle(std::move(name), *currentPreset(), namingPattern_.value());
    // Stamped with the clock port rather than the machine's, so tests see one time.
    return ExportablePresetBundle(made.version(), made.presetID(), made.presetName(), made.verticalName(),
                                  made.defaultNamingPattern(), made.configuration(),
                                  Date(std::chrono::duration_cast<Date::duration>(
                                      std::chrono::milliseconds(services_.clock.now().toMSecsSinceEpoch()))));
}

void BatchAppViewModel::saveCurrentPreset(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return;
    try {
        presetLibrary_.save(bundleFromCurrentState(trimmed.toStdString()));
    } catch (const std::exception& error) {
        log(QStringLiteral("Error: could not save preset: ") + describe(error));
        return;
    }
    reloadSavedPresets();
    log(QStringLiteral("Saved preset \"%1\".").arg(trimmed));
}

void BatchAppViewModel::applySavedPreset(SavedPreset preset) {
    std::optional<ExportablePresetBundle> bundle;
    try {
        bundle.emplace(PresetStore::shared().importPreset(preset.filePath.toStdString()));
    } catch (const std::exception& error) {
        log(QStringLiteral("Error: could not load preset %1: %2").arg(preset.name, describe(error)));
        return;
    }
    apply(*bundle);
}

void BatchAppViewModel::apply(const ExportablePresetBundle& bundle) {
    const std::optional<Vertical> vertical = Vertical::fromPresetID(bundle.presetID());
    if (!vertical) {
        log(QStringLiteral("Error: preset \"%1\" is for an unknown vertical.").arg(qs(bundle.presetName())));
        return;
    }
    const auto position = std::find(Vertical::allCases.begin(), Vertical::allCases.end(), *vertical);
    setSelectedPresetIndex(position - Vertical::allCases.begin());
    applyOptions(bundle.configuration(), *vertical);
    const auto pattern = bundle.configuration().find(std::string(PresetSettingsCodec::namingPatternKey));
    if (pattern != bundle.configuration().end() && !pattern->second.empty())
        setNamingPatternAndConfiguration(pattern->second);
    log(QStringLiteral("Applied preset \"%1\".").arg(qs(bundle.presetName())));
}

void BatchAppViewModel::deleteSavedPreset(SavedPreset preset) {
    try {
        presetLibrary_.remove(preset);
    } catch (const std::exception& error) {
        log(QStringLiteral("Error: could not remove preset: ") + describe(error));
        return;
    }
    reloadSavedPresets();
    log(QStringLiteral("Moved preset \"%1\" to the Trash.").arg(preset.name));
}

void BatchAppViewModel::importPresets(const QStringList& paths) {
    const SavedPresetLibrary::ImportResult result = presetLibrary_.importFiles(paths);
    reloadSavedPresets();
    if (!result.imported.empty()) log(QStringLiteral("Imported presets: ") + result.imported.join(QStringLiteral(", ")));
    if (!result.failed.empty()) log(QStringLiteral("Error: not a Tessary preset: ") + result.failed.join(QStringLiteral(", ")));
}

void BatchAppViewModel::exportCurrentPreset(const QString& name, const QString& destination) {
    try {
        PresetStore::shared().exportBundle(bundleFromCurrentState(name.toStdString()), destination.toStdString());
    } catch (const std::exception& error) {
        log(QStringLiteral("Error: could not export preset: ") + describe(error));
        return;
    }
    log(QStringLiteral("Exported preset to ") + destination);
}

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
