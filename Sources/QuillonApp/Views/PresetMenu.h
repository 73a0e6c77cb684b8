#pragma once
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <vector>

#include "QuillonApp/Support/SavedPresetLibrary.h"

class QMenu;
class QToolButton;

namespace tessary::ui {

class BatchAppViewModel;

// Saved presets: apply, save, import, export and delete, reset the current
// vertical's options and show the presets folder. A "Presets" button at the
// end of the inspector's header whose menu is built afresh from the library
// each time it opens. Every change goes through the view model.
class PresetMenu : public QWidget {
    Q_OBJECT
public:
    explicit PresetMenu(BatchAppViewModel& viewModel, QWidget* parent = nullptr);

    QToolButton& button() const { return *button_; }
    QMenu& menu() const { return *menu_; }
    // The Save Preset prompt while it is open.
    QDialog* savePrompt() const { return savePrompt_; }

private:
    void rebuild();
    void openSavePrompt();
    void importPresets();
    void exportPreset();
    void showPresetsFolder();
    QString presetName() const;

    BatchAppViewModel& viewModel_;
    QToolButton* button_; // a child of this widget
    QMenu* menu_;         // a child of this widget
    // What the menu's items stand for, as of the last time it opened.
    std::vector<SavedPreset> listed_;
    QPointer<QDialog> savePrompt_;
};

} // namespace tessary::ui
