/*
 * Builds the presets menu as plain data, in display order, along with the texts and names used for
 * saving and exporting presets. Apply and delete lines carry an index into the saved names passed
 * in, so a menu is good only for the list it was built from.
 */
#include "QuillonApp/ViewModels/PresetMenuItems.h"

#include <algorithm>

namespace tessary::ui {

std::vector<PresetMenuItem> presetMenuItems(const QString& presetName, const QStringList& savedNames) {
    using Kind = PresetMenuItem::Kind;
    std::vector<PresetMenuItem> items;
    // Without saved names an inert note stands in for the Apply section, and the delete submenu
    // further down is left out. Two saved names give 11 top-level lines, none gives 8.
    if (savedNames.isEmpty()) {
        items.push_back({Kind::note, QStringLiteral("No saved presets for %1").arg(presetName)});
    } else {
        items.push_back({Kind::section, QStringLiteral("Apply")});
        for (qsizetype i = 0; i < savedNames.size(); ++i)
            items.push_back({Kind::applyPreset, savedNames[i], static_cast<std::size_t>(i)});
    }
    items.push_back({Kind::separator, {}});
    items.push_back({Kind::saveCurrent, QStringLiteral("Save Current Settings as Preset…")});
    items.push_back({Kind::importPresets, QStringLiteral("Import Preset…")});
    items.push_back({Kind::exportCurrent, QStringLiteral("Export Current Settings…")});
    if (!savedNames.isEmpty()) {
        // The indices start at 0 again, so a name has the same `preset` here as in its apply line.
        PresetMenuItem deleteMenu{Kind::deleteMenu, QStringLiteral("Delete Preset")};
        for (qsizetype i = 0; i < savedNames.size(); ++i)
            deleteMenu.children.push_back({Kind::deletePreset, savedNames[i], static_cast<std::size_t>(i)});
        items.push_back(std::move(deleteMenu));
    }
    items.push_back({Kind::separator, {}});
    items.push_back({Kind::resetToDefaults, QStringLiteral("Reset %1 to Defaults").arg(presetName)});
    items.push_back({Kind::showFolder, QStringLiteral("Show Presets Folder")});
    return items;
}

namespace SavePresetPrompt {

QString message(const QString& presetName) {
    return QStringLiteral("Saves the current %1 options and naming pattern. A preset with the same name is replaced.")
        .arg(presetName);
}

QString placeholder() { return QStringLiteral("Name, e.g. \"Luxury listings\""); }

bool canSave(const QString& name) {
    // An empty name gives false, since any_of finds nothing in an empty range. One other character
    // is enough: " a " can be saved.
    return std::any_of(name.begin(), name.end(),
                       [](QChar c) { return c != QLatin1Char(' ') && c != QLatin1Char('\t'); });
}

} // namespace SavePresetPrompt

QString proposedExportFileName(const QString& presetName) { return presetName + QStringLiteral(" Settings.json"); }

QString exportedPresetName(const QString& chosenPath) {
    // The part after the last slash, or the whole text when there is none.
    const QString fileName = chosenPath.section(QLatin1Char('/'), -1);
    // A leading dot starts a hidden name, not an extension.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // Without a dot lastIndexOf gives -1 and the name stays whole, as does ".json" with its dot at
    // 0. "a.b.json" gives "a.b".
    return dot > 0 ? fileName.left(dot) : fileName;
}

} // namespace tessary::ui
