/*
 * Shows a button whose popup menu is made from the view model's saved presets, and carries out
 * whichever item is picked. The order and titles of the rows come from presetMenuItems(); its
 * preset items refer to listed_ by index, so rebuild() takes the list and the names together.
 * Simple actions go straight to the view model, while saving, importing and exporting first ask
 * for a name or a file and change nothing when that is cancelled.
 */
#include "QuillonApp/Views/PresetMenu.h"

#include "BatchUI/Platform/FilePanels.h"
#include "BatchUI/Platform/FileViewer.h"
#include "BatchUI/Platform/Widgets/SymbolIcons.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"
#include "QuillonApp/ViewModels/PresetMenuItems.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessary::ui {

namespace {

// Menu texts treat "&" as a mnemonic mark; a preset's own name shows as typed.
QString menuText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

} // namespace

PresetMenu::PresetMenu(BatchAppViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), button_(new QToolButton(this)), menu_(new QMenu(this)) {
    setObjectName(QStringLiteral("presetMenu"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this); // owned by this widget
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button_);

    button_->setObjectName(QStringLiteral("presetMenuButton"));
    button_->setText(tr("Presets"));
    button_->setIcon(symbolIcon(u"slider.horizontal.3"));
    button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button_->setToolTip(tr("Save, load and share your settings for this vertical"));
    button_->setAutoRaise(true);
    button_->setPopupMode(QToolButton::InstantPopup);
    button_->setMenu(menu_);

    menu_->setObjectName(QStringLiteral("presetMenuItems"));
    // The list may start with its section; it must not fold away.
    menu_->setSeparatorsCollapsible(false);
    // The signal comes before the menu is on screen, so the items can still be replaced. The
    // reload has to come first, because rebuild() only reads the list the view model already
    // holds.
    connect(menu_, &QMenu::aboutToShow, this, [this] {
        viewModel_.reloadSavedPresets();
        rebuild();
    });
    // Fills the menu once without a reload, so menu() has its items before the first opening.
    rebuild();
}

// Read anew on each call, so the menu titles, the save prompt and the proposed file name follow
// the preset that is current at that moment.
QString PresetMenu::presetName() const { return QString::fromStdString(viewModel_.currentPreset()->displayName()); }

// Replaces the whole content of the menu. findChildren() returns a list of its own, so deleting
// the submenus does not disturb the loop over them.
void PresetMenu::rebuild() {
    using Kind = PresetMenuItem::Kind;
    // clear() drops the submenu's entry but not the submenu itself.
    for (QMenu* submenu : menu_->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) delete submenu;
    menu_->clear();
    // The names are passed on in the order of listed_, which is what makes an item's preset index
    // valid: index 2 is the third name and listed_[2].
    listed_ = viewModel_.savedPresetsForCurrentVertical();
    QStringList names;
    for (const SavedPreset& preset : listed_) names << preset.name;

    for (const PresetMenuItem& item : presetMenuItems(presetName(), names)) {
        switch (item.kind) {
        case Kind::section: menu_->addSection(menuText(item.title)); break;
        case Kind::separator: menu_->addSeparator(); break;
        // Disabled, so the note reads as plain text and cannot be triggered.
        case Kind::note: menu_->addAction(menuText(item.title))->setEnabled(false); break;
        case Kind::applyPreset: {
            // The handler keeps its own copy of the preset, so a click acts on the one shown even
            // if listed_ has been replaced since.
            const SavedPreset preset = listed_[item.preset];
            connect(menu_->addAction(menuText(item.title)), &QAction::triggered, this,
                    [this, preset] { viewModel_.applySavedPreset(preset); });
            break;
        }
        case Kind::deleteMenu: {
            QMenu* submenu = menu_->addMenu(menuText(item.title)); // owned by the menu
            submenu->setObjectName(QStringLiteral("deletePresetMenu"));
            for (const PresetMenuItem& child : item.children) {
                // The children index the same listed_ as the items that apply a preset.
                const SavedPreset preset = listed_[child.preset];
                connect(submenu->addAction(menuText(child.title)), &QAction::triggered, this,
                        [this, preset] { viewModel_.deleteSavedPreset(preset); });
            }
            break;
        }
        case Kind::deletePreset: break; // only inside the submenu
        case Kind::saveCurrent:
            connect(menu_->addAction(menuText(item.title)), &QAction::triggered, this, &PresetMenu::openSavePrompt);
            break;
        case Kind::importPresets:
            connect(menu_->addAction(menuText(item.title)), &QAction::triggered, this, &PresetMenu::importPresets);
            break;
        case Kind::exportCurrent:
            connect(menu_->addAction(menuText(item.title)), &QAction::triggered, this, &PresetMenu::exportPreset);
            break;
        case Kind::resetToDefaults:
            connect(menu_->addAction(menuText(item.title)), &QAction::triggered, this,
                    [this] { viewModel_.resetCurrentPresetToDefaults(); });
            break;
        case Kind::showFolder:
            connect(menu_->addAction(menuText(item.title)), &QAction::triggered, this,
                    &PresetMenu::showPresetsFolder);
            break;
        }
    }
}

// Opens at most one prompt. savePrompt_ is a QPointer, so it turns null by itself when the closed
// dialog is deleted, and the next call can open a new one.
void PresetMenu::openSavePrompt() {
    if (savePrompt_) return;
    auto* prompt = new QDialog(window()); // deletes itself when closed
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    prompt->setObjectName(QStringLiteral("savePresetPrompt"));
    prompt->setWindowTitle(tr("Save Preset"));
    prompt->setWindowModality(Qt::WindowModal);

    auto* column = new QVBoxLayout(prompt); // owned by the prompt, as is all it holds
    auto* title = new QLabel(tr("Save Preset"), prompt);
    title->setObjectName(QStringLiteral("savePresetTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    auto* message = new QLabel(SavePresetPrompt::message(presetName()), prompt);
    message->setObjectName(QStringLiteral("savePresetMessage"));
    // The message is made from the preset's name; left to detect the format, the label could take
    // a name such as "<b>A</b>" for markup.
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    column->addWidget(message);
    auto* name = new QLineEdit(prompt);
    name->setObjectName(QStringLiteral("savePresetName"));
    name->setPlaceholderText(SavePresetPrompt::placeholder());
    column->addWidget(name);

    auto* buttons = new QDialogButtonBox(prompt);
    QPushButton* save = buttons->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("savePresetSave"));
    save->setDefault(true);
    // The field starts empty and textChanged comes only with the first edit, so the button has to
    // be switched off here.
    save->setEnabled(false);
    QPushButton* cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("savePresetCancel"));
    column->addWidget(buttons);

    connect(name, &QLineEdit::textChanged, save,
            [save](const QString& text) { save->setEnabled(SavePresetPrompt::canSave(text)); });
    // Return in the field presses the default button, which is off while the name is blank.
    connect(buttons, &QDialogButtonBox::accepted, this, [this, prompt, name] {
        if (!SavePresetPrompt::canSave(name->text())) return;
        // The name is read before accept(), which closes the dialog and so leads to the deletion
        // of the field.
        viewModel_.saveCurrentPreset(name->text());
        prompt->accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, prompt, &QDialog::reject);

    prompt->setMinimumWidth(340);
    savePrompt_ = prompt;
    // open() returns at once instead of waiting for an answer; the outcome arrives through the
    // connections made above.
    prompt->open();
    name->setFocus();
}

// No value means the panel was cancelled, and then nothing is imported.
void PresetMenu::importPresets() {
    const std::optional<QStringList> chosen =
        viewModel_.filePanels().chooseFiles({QStringLiteral("json")}, tr("Choose Tessary preset files (.json)"));
    if (chosen) viewModel_.importPresets(*chosen);
}

// The preset's current name only proposes a file name. The name handed to the view model is taken
// from the chosen path, so a file renamed in the panel gives the exported preset its name.
void PresetMenu::exportPreset() {
    const std::optional<QString> chosen = viewModel_.filePanels().chooseSaveFile(
        QStringLiteral("json"), proposedExportFileName(presetName()), QString());
    if (chosen) viewModel_.exportCurrentPreset(exportedPresetName(*chosen), *chosen);
}

void PresetMenu::showPresetsFolder() {
    const std::optional<QString>& folder = viewModel_.presetsFolder();
    // Without a known folder there is nothing to create or open.
    if (!folder) return;
    // A folder that cannot be made is opened all the same; the file manager says what is wrong.
    QDir().mkpath(*folder);
    viewModel_.fileViewer().openFile(*folder);
}

} // namespace tessary::ui
