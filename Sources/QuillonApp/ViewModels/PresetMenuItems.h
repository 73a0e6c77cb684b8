#pragma once
#include <QString>
#include <QStringList>
#include <cstddef>
#include <vector>

namespace tessary::ui {

// One line of the presets menu.
struct PresetMenuItem {
    enum class Kind {
        section,       // a titled divider ("Apply")
        applyPreset,   // applies saved preset `preset`
        note,          // an inert line
        separator,
        saveCurrent,   // opens the Save Preset prompt
        importPresets, // the import panel
        exportCurrent, // the export panel
        deleteMenu,    // a submenu of `children`, each a deletePreset
        deletePreset,  // moves saved preset `preset` to the trash
        resetToDefaults,
        showFolder,
    };
    Kind kind;
    QString title; // as shown; empty for a separator
    std::size_t preset = 0; // into the saved names given, for applyPreset and deletePreset
    std::vector<PresetMenuItem> children{};

    friend bool operator==(const PresetMenuItem&, const PresetMenuItem&) = default;
};

// The presets menu of the current vertical: `presetName` is its preset's
// display name, `savedNames` the names of its saved presets in order.
std::vector<PresetMenuItem> presetMenuItems(const QString& presetName, const QStringList& savedNames);

// The Save Preset prompt's texts and rule.
namespace SavePresetPrompt {
QString message(const QString& presetName);
QString placeholder();
// Save is offered once the name holds more than spaces and tabs.
bool canSave(const QString& name);
} // namespace SavePresetPrompt

// The export panel's proposed file name: "<preset> Settings.json".
QString proposedExportFileName(const QString& presetName);
// The exported preset's name: the chosen file's name without its last
// extension ("Weekend Shoots.json" gives "Weekend Shoots").
QString exportedPresetName(const QString& chosenPath);

} // namespace tessary::ui
