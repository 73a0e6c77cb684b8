// The presets menu as data: its lines in order, the Save Preset prompt's
// rule and texts, and the names of exported presets.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "QuillonApp/ViewModels/PresetMenuItems.h"

namespace tessary::ui {
namespace {

using Kind = PresetMenuItem::Kind;

// One line per item, "kind:title", a submenu's lines indented under it.
std::vector<std::string> lines(const std::vector<PresetMenuItem>& items, const std::string& indent = {}) {
    // A kind without an entry here makes names.at throw and the test fail, so a new menu kind must
    // be added to this table first.
    static const std::map<Kind, const char*> names{
        {Kind::section, "section"},       {Kind::applyPreset, "apply"},   {Kind::note, "note"},
        {Kind::separator, "separator"},   {Kind::saveCurrent, "save"},    {Kind::importPresets, "import"},
        {Kind::exportCurrent, "export"},  {Kind::deleteMenu, "deleteMenu"}, {Kind::deletePreset, "delete"},
        {Kind::resetToDefaults, "reset"}, {Kind::showFolder, "folder"}};
    std::vector<std::string> out;
    for (const PresetMenuItem& item : items) {
        std::string line = indent + names.at(item.kind);
        // Items without a title, such as separators, get no colon and appear as the bare kind.
        if (!item.title.isEmpty()) line += ":" + item.title.toStdString();
        // Just these two kinds refer to a saved preset, so their lines end with its index, as in
        // "apply:Mobile#0". For other kinds the index is left out of the comparison.
        if (item.kind == Kind::applyPreset || item.kind == Kind::deletePreset)
            line += "#" + std::to_string(item.preset);
        out.push_back(line);
        // Children follow directly after their parent, two spaces deeper per level. The first
        // entry of the delete submenu thus reads "  delete:Mobile#0".
        const auto nested = lines(item.children, indent + "  ");
        out.insert(out.end(), nested.begin(), nested.end());
    }
    return out;
}

// With an empty list, one note naming the preset takes the place of the Apply section, and the
// deleteMenu line disappears instead of opening an empty submenu.
TEST(PresetMenuItems, WithoutSavedPresetsShowsTheNoteAndNoDeleteSubmenu) {
    EXPECT_EQ(lines(presetMenuItems(QStringLiteral("Estavue Pro"), {})),
              (std::vector<std::string>{
                  "note:No saved presets for Estavue Pro",
                  "separator",
                  "save:Save Current Settings as Preset…",
                  "import:Import Preset…",
                  "export:Export Current Settings…",
                  "separator",
                  "reset:Reset Estavue Pro to Defaults",
                  "folder:Show Presets Folder",
              }));
}

// The number after # is the position in the list passed in, and a preset has the same number under
// Apply and under Delete. Titles hold the plain name: the ampersand in "Console & PC" is not
// doubled, although Qt reads a single one in a menu action's text as a shortcut marker.
TEST(PresetMenuItems, SavedPresetsAreListedUnderApplyAndInTheDeleteSubmenuInTheirOrder) {
    EXPECT_EQ(lines(presetMenuItems(QStringLiteral("Gridforge Express"),
                                    {QStringLiteral("Mobile"), QStringLiteral("Console & PC")})),
              (std::vector<std::string>{
                  "section:Apply",
                  "apply:Mobile#0",
                  "apply:Console & PC#1",
                  "separator",
                  "save:Save Current Settings as Preset…",
                  "import:Import Preset…",
                  "export:Export Current Settings…",
                  "deleteMenu:Delete Preset",
                  "  delete:Mobile#0",
                  "  delete:Console & PC#1",
                  "separator",
                  "reset:Reset Gridforge Express to Defaults",
                  "folder:Show Presets Folder",
              }));
}

// --- The Save Preset prompt -----------------------------------------------------------

struct NameCase {
    const char* name;
    QString typed;
    bool canSave;
};

// GoogleTest finds this overload by the argument's type and prints the case name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class SavePromptName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SavePromptName, SaveNeedsMoreThanSpacesAndTabs) {
    EXPECT_EQ(SavePresetPrompt::canSave(GetParam().typed), GetParam().canSave);
}

// Blank input is refused whether it is a null QString, spaces or a mix with tabs. Spaces around
// real text do no harm, so "  Weekend  " can be saved; these cases do not settle whether they are
// trimmed later.
INSTANTIATE_TEST_SUITE_P(
    Names, SavePromptName,
    ::testing::Values(NameCase{"Empty", QString(), false}, NameCase{"Spaces", QStringLiteral("   "), false},
                      NameCase{"SpacesAndTabs", QStringLiteral(" \t \t"), false},
                      NameCase{"PlainName", QStringLiteral("Luxury listings"), true},
                      NameCase{"LeadingAndTrailingSpaces", QStringLiteral("  Weekend  "), true},
                      NameCase{"OneCharacter", QStringLiteral("x"), true}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(SavePresetPromptTexts, NameThePresetAndShowAnExample) {
    EXPECT_EQ(SavePresetPrompt::message(QStringLiteral("Castwell")),
              QStringLiteral("Saves the current Castwell options and naming pattern. A preset with the same name "
                             "is replaced."));
    EXPECT_EQ(SavePresetPrompt::placeholder(), QStringLiteral("Name, e.g. \"Luxury listings\""));
}

// --- Export names --------------------------------------------------------------------

TEST(ProposedExportFileName, IsThePresetNameWithSettingsJson) {
    // The proposal is the name, a space and "Settings.json"; spaces inside the preset name are
    // kept.
    EXPECT_EQ(proposedExportFileName(QStringLiteral("Estavue Pro")), QStringLiteral("Estavue Pro Settings.json"));
    EXPECT_EQ(proposedExportFileName(QStringLiteral("Gridforge Express")),
              QStringLiteral("Gridforge Express Settings.json"));
}

struct ExportCase {
    const char* name;
    // A full path, as the save panel would return it; the expected name has neither folder nor
    // extension.
    QString chosen;
    QString presetName;
};

void PrintTo(const ExportCase& c, std::ostream* out) { *out << c.name; }

class ExportedPresetName : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ExportedPresetName, IsTheChosenFileNameWithoutItsLastExtension) {
    EXPECT_EQ(exportedPresetName(GetParam().chosen), GetParam().presetName);
}

// The name is cut at its last dot only, so "v1.2 final.json" keeps the dot in v1.2. Dots in a
// folder do not count: "/tmp/my.presets/Weekend" gives "Weekend". A dot at the very start is no
// extension separator either, so ".json" stays whole instead of becoming an empty name.
INSTANTIATE_TEST_SUITE_P(
    Files, ExportedPresetName,
    ::testing::Values(ExportCase{"Json", QStringLiteral("/home/ann/Weekend Shoots.json"),
                                 QStringLiteral("Weekend Shoots")},
                      ExportCase{"Proposed", QStringLiteral("/tmp/Estavue Pro Settings.json"),
                                 QStringLiteral("Estavue Pro Settings")},
                      ExportCase{"TwoDots", QStringLiteral("/tmp/v1.2 final.json"), QStringLiteral("v1.2 final")},
                      ExportCase{"NoExtension", QStringLiteral("/tmp/Weekend"), QStringLiteral("Weekend")},
                      ExportCase{"DottedFolder", QStringLiteral("/tmp/my.presets/Weekend"),
                                 QStringLiteral("Weekend")},
                      ExportCase{"HiddenName", QStringLiteral("/tmp/.json"), QStringLiteral(".json")}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

} // namespace
} // namespace tessary::ui
