// The presets menu in the inspector's header: its button, its items for the
// current vertical, the Save Preset prompt, the import and export panels and
// the presets folder.
#include "QuillonAppTests/Views/MainWindowHarness.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "BatchCore/Models/PresetStore.h"
#include "QuillonApp/Views/PresetMenu.h"
#include "TestSupport/CaseName.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <filesystem>

using namespace tessary::ui;
using namespace tessary::ui::testing;

namespace {

// A menu text as shown: "&&" is one "&", a lone "&" marks a mnemonic.
QString shown(QString text) {
    // Each doubled ampersand is parked on U+0001 before the single ones are stripped, because
    // stripping first would take both halves of an escaped pair. "R&&D" becomes "R\x01D" and then
    // "R&D", while the mnemonic in "&Save" simply disappears and leaves "Save".
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    return text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
}

// The menu's lines: "---" for a separator, "== title" for a section,
// "(title)" for an inert line, a submenu's items indented under it.
QStringList lines(const QMenu& menu, const QString& indent = {}) {
    // Lines are gathered in menu order with exact text, so a test can compare the whole list or
    // slice its head with mid().
    QStringList out;
    for (QAction* action : menu.actions()) {
        QString line;
        // A section made by QMenu is itself a separator that carries text, so separators have to
        // be sorted out before the enabled state is looked at. A separator without text gives
        // "---".
        if (action->isSeparator())
            line = action->text().isEmpty() ? QStringLiteral("---") : QStringLiteral("== ") + action->text();
        else if (!action->isEnabled())
            line = QStringLiteral("(") + shown(action->text()) + QStringLiteral(")");
        else
            line = shown(action->text());
        out << indent + line;
        // The submenu's own line has already been added, so its items follow it two spaces deeper:
        // "Delete Preset", then "  Weekend".
        if (action->menu()) out << lines(*action->menu(), indent + QStringLiteral("  "));
    }
    return out;
}

// Searches depth first and returns the first match, or null when nothing matches. The order
// matters for presets: "Weekend" stands both in the apply section and inside the Delete Preset
// submenu, and the apply entry is met first. A submenu's own entry is tested before the items
// inside it.
QAction* find(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (shown(action->text()) == text) return action;
        if (action->menu())
            if (QAction* inner = find(*action->menu(), text)) return inner;
    }
    return nullptr;
}

class PresetMenuTest : public ::testing::Test {
protected:
    // Members are still alive while this body runs, so a prompt that a test left open is closed
    // here, and the events which closing it queued are delivered before the menu, its window and
    // the harness go away.
    ~PresetMenuTest() override {
        if (QDialog* prompt = presets.savePrompt()) prompt->close();
        QApplication::processEvents();
    }

    BatchAppViewModel& model() { return *harness.viewModel; }
    // Opens the menu as a click on the button would, and closes it again.
    QStringList opened() {
        // popup() shows the menu and returns at once, where exec() would block until an item was
        // picked. The lines are read while the menu is still open.
        presets.menu().popup(QPoint(0, 0));
        const QStringList shownLines = lines(presets.menu());
        presets.menu().close();
        return shownLines;
    }
    // Opens the menu and chooses the item.
    void choose(const QString& text) {
        // The action is looked up while the menu is open but triggered only after it has closed,
        // so whatever the item opens does not compete with an active popup. The action therefore
        // has to outlive the closing of the menu.
        presets.menu().popup(QPoint(0, 0));
        QAction* action = find(presets.menu(), text);
        presets.menu().close();
        // A failed ASSERT leaves only this helper, not the calling test. The test goes on without
        // the item having been triggered.
        ASSERT_NE(action, nullptr) << text.toStdString();
        action->trigger();
    }
    // The given vertical stays selected afterwards, so a test that saves for several verticals has
    // to select the one it wants to look at before opening the menu.
    void saveAs(std::int64_t vertical, const char* name) {
        model().setSelectedPresetIndex(vertical);
        model().saveCurrentPreset(QString::fromUtf8(name));
    }
    // Needs at least one log line, since last() may not be called on an empty list. Tests call it
    // after an action that logs its result.
    QString newest() const { return harness.viewModel->consoleLogs().last(); }

    // The order of these members matters: the menu is built from the harness's view model and the
    // window, and being declared last it is destroyed before both.
    MainWindowHarness harness;
    QWidget window;
    PresetMenu presets{*harness.viewModel, &window};
};

// --- The button ---------------------------------------------------------------------

TEST_F(PresetMenuTest, IsAPresetsButtonWithItsSymbolAndHelp) {
    EXPECT_EQ(presets.objectName(), QStringLiteral("presetMenu"));
    QToolButton& button = presets.button();
    EXPECT_EQ(button.text(), QStringLiteral("Presets"));
    EXPECT_FALSE(button.icon().isNull());
    EXPECT_EQ(button.toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(button.toolTip(), QStringLiteral("Save, load and share your settings for this vertical"));
    // InstantPopup makes a plain click open the menu, with no separate action on the button
    // itself.
    EXPECT_EQ(button.popupMode(), QToolButton::InstantPopup);
    EXPECT_EQ(button.menu(), &presets.menu());
    EXPECT_TRUE(button.isEnabled());
}

// --- Items ------------------------------------------------------------------------

TEST_F(PresetMenuTest, WithoutSavedPresetsItSaysSoAndOffersNoDeleteSubmenu) {
    saveAs(1, "Mobile"); // another vertical's
    model().setSelectedPresetIndex(0);
    // The comparison is exact: the first line is inert, hence the parentheses, and each ellipsis
    // is the single character U+2026, not three dots. With nothing saved for this vertical there
    // is neither an apply section nor a Delete Preset line.
    EXPECT_EQ(opened(), (QStringList{
                            "(No saved presets for Estavue Pro)",
                            "---",
                            "Save Current Settings as Preset…",
                            "Import Preset…",
                            "Export Current Settings…",
                            "---",
                            "Reset Estavue Pro to Defaults",
                            "Show Presets Folder",
                        }));
}

TEST_F(PresetMenuTest, ListsOnlyTheCurrentVerticalsPresetsToApplyAndDelete) {
    saveAs(0, "Weekend");
    saveAs(0, "Luxury listings");
    saveAs(1, "Mobile");
    model().setSelectedPresetIndex(0);
    // "Weekend" was saved before "Luxury listings" but is listed after it, in the apply section
    // and in the submenu alike, so the order shown is not the order of saving. "Mobile" belongs to
    // vertical 1 and appears in neither place.
    EXPECT_EQ(opened(), (QStringList{
                            "== Apply",
                            "Luxury listings",
                            "Weekend",
                            "---",
                            "Save Current Settings as Preset…",
                            "Import Preset…",
                            "Export Current Settings…",
                            "Delete Preset",
                            "  Luxury listings",
                            "  Weekend",
                            "---",
                            "Reset Estavue Pro to Defaults",
                            "Show Presets Folder",
                        }));

    // The same menu object is opened again after the switch, so its items and the name in the
    // reset entry have to follow the selected vertical.
    model().setSelectedPresetIndex(1);
    const QStringList gridforge = opened();
    EXPECT_EQ(gridforge.mid(0, 2), (QStringList{"== Apply", "Mobile"}));
    EXPECT_TRUE(gridforge.contains(QStringLiteral("Reset Gridforge Express to Defaults")));
}

TEST_F(PresetMenuTest, APresetNameIsShownAsTyped) {
    // The ampersand makes this a test of escaping: shown() drops a lone "&", so the name survives
    // only if the menu's text holds "R&&D". Unescaped it would read "RD <b>shots</b>" here.
    saveAs(0, "R&D <b>shots</b>");
    const QStringList shownLines = opened();
    EXPECT_EQ(shownLines.mid(0, 2), (QStringList{"== Apply", "R&D <b>shots</b>"}));
    EXPECT_TRUE(shownLines.contains(QStringLiteral("  R&D <b>shots</b>")));
}

TEST_F(PresetMenuTest, OpeningReadsTheFolderAgain) {
    EXPECT_EQ(opened().first(), QStringLiteral("(No saved presets for Estavue Pro)"));
    // Another copy of the program saves a preset into the same folder.
    auto other = harness.launch();
    // The save goes through the second model, not the one the menu was built on, so the new entry
    // can turn up only if opening the menu looks at the presets afresh.
    other->saveCurrentPreset(QStringLiteral("From elsewhere"));
    EXPECT_EQ(opened().mid(0, 2), (QStringList{"== Apply", "From elsewhere"}));
}

TEST_F(PresetMenuTest, ApplyDeleteAndResetCallTheModel) {
    saveAs(0, "Weekend");
    // Picks the entry in the apply section, because find() meets it before the one of the same
    // name in the Delete Preset submenu.
    choose(QStringLiteral("Weekend"));
    EXPECT_EQ(newest(), QStringLiteral("Applied preset \"Weekend\"."));

    choose(QStringLiteral("Reset Estavue Pro to Defaults"));
    EXPECT_EQ(newest(), QStringLiteral("Reset Estavue Pro options to defaults."));

    // The submenu is fetched by its object name and its action triggered directly, since
    // choose("Weekend") would apply the preset again instead of deleting it.
    presets.menu().popup(QPoint(0, 0));
    auto* submenu = presets.menu().findChild<QMenu*>(QStringLiteral("deletePresetMenu"));
    presets.menu().close();
    ASSERT_NE(submenu, nullptr);
    // Opened three times, the menu holds one Delete Preset submenu, not one per opening.
    EXPECT_EQ(presets.menu().findChildren<QMenu*>(QStringLiteral("deletePresetMenu")).size(), 1);
    ASSERT_EQ(submenu->actions().size(), 1);
    submenu->actions().first()->trigger();
    EXPECT_EQ(newest(), QStringLiteral("Moved preset \"Weekend\" to the Trash."));
    // The harness records what was sent to the trash: one request, for the preset's .json file.
    ASSERT_EQ(harness.trash.requests.size(), 1);
    EXPECT_TRUE(harness.trash.requests.first().endsWith(QStringLiteral(".json")));
}

// --- The Save Preset prompt ----------------------------------------------------------

class SavePresetPromptTest : public PresetMenuTest {
protected:
    // If the menu item is missing, choose() records the failure and returns, and no prompt is
    // opened. The result may then be null, which is why each test asserts it before using the
    // prompt.
    QDialog* openPrompt() {
        choose(QStringLiteral("Save Current Settings as Preset…"));
        return presets.savePrompt();
    }
    // Looks through all descendants of the prompt and matches type and object name together, so
    // the right name on another kind of widget gives null.
    template <class Widget>
    Widget* part(QDialog& prompt, const char* name) {
        return prompt.findChild<Widget*>(QLatin1String(name));
    }
};

TEST_F(SavePresetPromptTest, IsAWindowModalPromptWithTheCurrentPresetsMessage) {
    // Vertical 2 is selected before the prompt is opened, and the message below has to name it.
    model().setSelectedPresetIndex(2);
    QDialog* prompt = openPrompt();
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_EQ(prompt->windowModality(), Qt::WindowModal);
    EXPECT_EQ(prompt->windowTitle(), QStringLiteral("Save Preset"));
    EXPECT_EQ(part<QLabel>(*prompt, "savePresetMessage")->text(),
              QStringLiteral("Saves the current Castwell options and naming pattern. A preset with the same name is "
                             "replaced."));
    // QLabel guesses the format by default and would render text that looks like HTML as rich
    // text. Plain text keeps the message literal.
    EXPECT_EQ(part<QLabel>(*prompt, "savePresetMessage")->textFormat(), Qt::PlainText);
    auto* name = part<QLineEdit>(*prompt, "savePresetName");
    EXPECT_EQ(name->placeholderText(), QStringLiteral("Name, e.g. \"Luxury listings\""));
    EXPECT_TRUE(name->text().isEmpty());
    EXPECT_EQ(part<QPushButton>(*prompt, "savePresetSave")->text(), QStringLiteral("Save"));
    EXPECT_EQ(part<QPushButton>(*prompt, "savePresetCancel")->text(), QStringLiteral("Cancel"));
}

struct TypedCase {
    const char* name;
    QString typed;
    bool saveEnabled;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TypedCase. Failures then show the case's name instead of its raw bytes.
void PrintTo(const TypedCase& c, std::ostream* out) { *out << c.name; }

class SavePromptTyping : public SavePresetPromptTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(SavePromptTyping, SaveIsOfferedOnlyForANameBeyondBlanks) {
    QDialog* prompt = openPrompt();
    ASSERT_NE(prompt, nullptr);
    // The text arrives key by key, as from a keyboard. The "Nothing" row types no key at all and
    // so checks the state in which the prompt opens.
    QTest::keyClicks(part<QLineEdit>(*prompt, "savePresetName"), GetParam().typed);
    EXPECT_EQ(part<QPushButton>(*prompt, "savePresetSave")->isEnabled(), GetParam().saveEnabled);
}

// Blanks alone, whether spaces or tabs, leave Save disabled. Blanks around a name do not count
// against it.
INSTANTIATE_TEST_SUITE_P(Names, SavePromptTyping,
                         ::testing::Values(TypedCase{"Nothing", QString(), false},
                                           TypedCase{"Spaces", QStringLiteral("    "), false},
                                           TypedCase{"SpacesAndTabs", QStringLiteral(" \t "), false},
                                           TypedCase{"Name", QStringLiteral("Weekend"), true},
                                           TypedCase{"NameAmidSpaces", QStringLiteral("  Weekend  "), true}),
                         tessary::testing::CaseName());

TEST_F(SavePresetPromptTest, SaveStoresTheTrimmedNameAndCloses) {
    QDialog* prompt = openPrompt();
    ASSERT_NE(prompt, nullptr);
    QTest::keyClicks(part<QLineEdit>(*prompt, "savePresetName"), QStringLiteral("  Weekend  "));
    QTest::mouseClick(part<QPushButton>(*prompt, "savePresetSave"), Qt::LeftButton);
    // Closing may leave work in the event queue, so it is run before the prompt is expected to be
    // gone.
    QApplication::processEvents();
    // The log and the stored preset both carry "Weekend", without the two spaces typed on either
    // side.
    EXPECT_EQ(newest(), QStringLiteral("Saved preset \"Weekend\"."));
    EXPECT_EQ(presets.savePrompt(), nullptr);
    ASSERT_EQ(model().savedPresets().size(), 1u);
    EXPECT_EQ(model().savedPresets()[0].name, QStringLiteral("Weekend"));
}

TEST_F(SavePresetPromptTest, ReturnOnABlankNameSavesNothing) {
    QDialog* prompt = openPrompt();
    ASSERT_NE(prompt, nullptr);
    auto* name = part<QLineEdit>(*prompt, "savePresetName");
    QTest::keyClicks(name, QStringLiteral("   "));
    // In a dialog, Return can act without any button being clicked, so the disabled Save button
    // alone would not prove that nothing is stored. The prompt also has to stay open, so that the
    // name can still be completed.
    QTest::keyClick(name, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(model().savedPresets().empty());
    EXPECT_NE(presets.savePrompt(), nullptr);
}

TEST_F(SavePresetPromptTest, CancelSavesNothingAndTheNextPromptStartsEmpty) {
    QDialog* prompt = openPrompt();
    ASSERT_NE(prompt, nullptr);
    QTest::keyClicks(part<QLineEdit>(*prompt, "savePresetName"), QStringLiteral("Weekend"));
    QTest::mouseClick(part<QPushButton>(*prompt, "savePresetCancel"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(presets.savePrompt(), nullptr);
    EXPECT_TRUE(model().savedPresets().empty());

    // The text typed into the cancelled prompt must not come back, and Save starts out disabled
    // again because the name is empty.
    QDialog* again = openPrompt();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(part<QLineEdit>(*again, "savePresetName")->text().isEmpty());
    EXPECT_FALSE(part<QPushButton>(*again, "savePresetSave")->isEnabled());
}

// --- Import and export ---------------------------------------------------------------

TEST_F(PresetMenuTest, ImportPassesEveryChosenJsonFileInOneCall) {
    namespace fs = std::filesystem;
    const fs::path incoming = harness.root / "Incoming";
    fs::create_directories(incoming);
    QStringList chosen;
    // These names are deliberately not in alphabetical order: the log line below must list them as
    // they were chosen.
    for (const char* name : {"Weekend", "Luxury", "Dusk"}) {
        const fs::path file = incoming / (std::string(name) + ".json");
        tessary::PresetStore().exportBundle(
            tessary::ExportablePresetBundle("1.0", "com.quillon.estavuepro", name, "Estavue Pro", "{address}", {},
                                            tessary::Date{}),
            file);
        chosen << QString::fromStdString(file.string());
    }
    // Scripts the panel's answer, so it has to be set before the menu item is triggered.
    harness.panels.filesAnswer = chosen;

    choose(QStringLiteral("Import Preset…"));

    // One panel request and one log line naming all three presets show that the files went through
    // together and not one by one.
    ASSERT_EQ(harness.panels.filesRequests.size(), 1);
    EXPECT_EQ(harness.panels.filesRequests[0].fileTypes, QStringList{"json"});
    EXPECT_EQ(harness.panels.filesRequests[0].message, QStringLiteral("Choose Tessary preset files (.json)"));
    EXPECT_EQ(newest(), QStringLiteral("Imported presets: Weekend, Luxury, Dusk"));
}

TEST_F(PresetMenuTest, ACancelledImportDoesNothing) {
    // A copy of the log, compared after the action. No answer is given to the panel in this test,
    // which counts as a cancel: the panel was asked once, yet nothing is logged.
    const auto before = model().consoleLogs();
    choose(QStringLiteral("Import Preset…"));
    EXPECT_EQ(harness.panels.filesRequests.size(), 1);
    EXPECT_EQ(model().consoleLogs(), before);
}

// One vertical with the file name the panel should propose for it, the file the user picks
// instead, and the preset name that should end up inside that file.
struct ExportCase {
    const char* name;
    std::int64_t vertical;
    QString proposed;
    std::string chosenFile;
    std::string exportedName;
};

void PrintTo(const ExportCase& c, std::ostream* out) { *out << c.name; }

class PresetExport : public PresetMenuTest, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(PresetExport, ProposesThePresetsFileAndNamesTheExportAfterTheChosenFile) {
    model().setSelectedPresetIndex(GetParam().vertical);
    const std::filesystem::path chosen = harness.root / GetParam().chosenFile;
    // The answer is the full path, which the export uses as it stands and repeats in its log line.
    harness.panels.saveAnswer = QString::fromStdString(chosen.string());

    choose(QStringLiteral("Export Current Settings…"));

    ASSERT_EQ(harness.panels.saveRequests.size(), 1);
    EXPECT_EQ(harness.panels.saveRequests[0].fileType, QStringLiteral("json"));
    EXPECT_EQ(harness.panels.saveRequests[0].proposedName, GetParam().proposed);
    EXPECT_EQ(newest(), QStringLiteral("Exported preset to ") + QString::fromStdString(chosen.string()));
    // Reads the written file back: the name inside comes from the chosen file, not from the
    // proposal.
    EXPECT_EQ(tessary::PresetStore().importPreset(chosen).presetName(), GetParam().exportedName);
}

// Only the last suffix is cut off: "Season 2.1 final.json" gives "Season 2.1 final", where cutting
// at the first dot would leave "Season 2". The "ProposedName" row is the user who accepts the
// proposal unchanged.
INSTANTIATE_TEST_SUITE_P(
    Files, PresetExport,
    ::testing::Values(ExportCase{"WeekendShoots", 0, "Estavue Pro Settings.json", "Weekend Shoots.json",
                                 "Weekend Shoots"},
                      ExportCase{"ProposedName", 1, "Gridforge Express Settings.json",
                                 "Gridforge Express Settings.json", "Gridforge Express Settings"},
                      ExportCase{"DotsInTheName", 2, "Castwell Settings.json", "Season 2.1 final.json",
                                 "Season 2.1 final"}),
    tessary::testing::CaseName());

TEST_F(PresetMenuTest, ACancelledExportWritesNothing) {
    // As with the import, leaving the panel unanswered stands for a cancel, and the log must stay
    // as it was.
    const auto before = model().consoleLogs();
    choose(QStringLiteral("Export Current Settings…"));
    EXPECT_EQ(harness.panels.saveRequests.size(), 1);
    EXPECT_EQ(model().consoleLogs(), before);
}

// --- The presets folder --------------------------------------------------------------

TEST_F(PresetMenuTest, ShowPresetsFolderMakesTheFolderThenOpensIt) {
    // If the folder existed already, the check after the click would not show that the menu item
    // made it.
    ASSERT_FALSE(std::filesystem::exists(harness.presetsFolder()));
    choose(QStringLiteral("Show Presets Folder"));
    EXPECT_TRUE(std::filesystem::is_directory(harness.presetsFolder()));
    ASSERT_EQ(harness.fileViewer.opened.size(), 1u);
    EXPECT_EQ(harness.fileViewer.opened[0], QString::fromStdString(harness.presetsFolder().string()));

    // Once it is there, it is simply opened again.
    choose(QStringLiteral("Show Presets Folder"));
    EXPECT_EQ(harness.fileViewer.opened.size(), 2u);
}

} // namespace
