// The three vertical panes as the desktop shows them: the real form models
// drawn by the form view, edited through their widgets.
#include "BatchUI/OptionForms/NamingPatternSection.h"
#include "BatchUI/OptionForms/Widgets/OptionsPane.h"
#include "BatchUITests/Fakes/FakeCastwellPaneFacts.h"
#include "BatchUITests/Fakes/RecordingFilePanels.h"
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::ui;
using tessary::ui::testing::FakeCastwellPaneFacts;
using tessary::ui::testing::RecordingFilePanels;

namespace {

// Finds a widget by object name at any depth below the root. The type has to fit as well: a widget
// with the right name but another class gives null, just as a missing one does. Tests that go on
// to use the pointer therefore assert it is not null first.
template <class T>
T* child(QWidget& root, const char* name) {
    return root.findChild<T*>(QString::fromLatin1(name));
}

// Asks whether the widget would be visible once its window is, so the answer follows the row's own
// hidden state and that of its parents inside the window. A null widget counts as not shown, so a
// false result covers both a hidden row and a row that was never made.
bool shown(QWidget* widget) { return widget && widget->isVisibleTo(widget->window()); }

} // namespace

TEST(EstavuePane, AToggleWritesThePresetAndAPresetFromOutsideShowsItsRows) {
    ValueBinding<EstavuePreset> preset;
    RecordingFilePanels panels;
    EstavueOptions pane(preset, panels);
    pane.resize(350, 900);
    pane.show();

    auto* merge = child<QCheckBox>(pane, "mergeBrackets");
    ASSERT_NE(merge, nullptr);
    // The note belongs to the ticked state, so it is checked both before and after the click.
    EXPECT_FALSE(shown(child<QLabel>(pane, "mergeBracketsNote")));
    merge->click();
    EXPECT_TRUE(preset.value().mergeBrackets);
    EXPECT_TRUE(shown(child<QLabel>(pane, "mergeBracketsNote")));

    // Copying the preset, changing the copy and setting it whole goes around the widgets, so the
    // pane can learn of the new portal only through the binding.
    EstavuePreset zillow = preset.value();
    zillow.setPortal(EstavuePreset::Portal::zillow);
    preset.set(zillow);
    auto* portal = child<QComboBox>(pane, "portal");
    ASSERT_NE(portal, nullptr);
    EXPECT_EQ(portal->currentText(), QStringLiteral("Zillow"));
    EXPECT_FALSE(shown(child<QComboBox>(pane, "maxWebDimension")));
}

TEST(EstavuePane, TheLogoRowChoosesThroughThePanelAndRemoves) {
    ValueBinding<EstavuePreset> preset;
    RecordingFilePanels panels;
    // Set before the click, because the choose button asks the panels for a path while the click
    // is being handled.
    panels.answer = QStringLiteral("/photos/logo.png");
    EstavueOptions pane(preset, panels);
    pane.show();

    auto* choose = child<QPushButton>(pane, "watermarkPath.choose");
    ASSERT_NE(choose, nullptr);
    choose->click();
    // This has to stop the test on failure, since front() on an empty list is undefined.
    ASSERT_EQ(panels.asked.size(), 1);
    EXPECT_EQ(panels.asked.front(), QStringList({QStringLiteral("png"), QStringLiteral("jpeg")}));
    EXPECT_EQ(preset.value().watermarkPath, std::filesystem::path("/photos/logo.png"));

    // Looked up as the base button class, so the row may use any kind of button for removing.
    auto* remove = child<QAbstractButton>(pane, "watermarkPath.remove");
    ASSERT_NE(remove, nullptr);
    remove->click();
    // Removing must leave the optional empty, which is different from holding an empty path.
    EXPECT_FALSE(preset.value().watermarkPath.has_value());
}

TEST(GridforgePane, SwitchingTheOperationShowsItsSectionsAndKeepsTheFields) {
    ValueBinding<GridforgePreset> preset;
    RecordingFilePanels panels;
    GridforgeOptions pane(preset, panels);
    pane.show();

    auto* operation = child<QComboBox>(pane, "operationalMode");
    ASSERT_NE(operation, nullptr);
    // The index is found by the visible text, so reordering the menu does not break the test.
    // findText gives -1 when the text is absent, hence the check for 0 or more.
    const int sprites = operation->findText(QStringLiteral("2D Sprite Sheet Compilation"));
    ASSERT_GE(sprites, 0);
    const int paddingBefore = preset.value().spritePadding;
    // What a user's pick in the menu does.
    operation->setCurrentIndex(sprites);
    // QComboBox sends activated only for a user's choice, not for setCurrentIndex, so the test
    // sends it by hand.
    Q_EMIT operation->activated(sprites);
    EXPECT_EQ(preset.value().operationalMode, GridforgePreset::OperationalMode::spriteSheetAtlas);
    EXPECT_TRUE(shown(pane.findChild<QWidget*>(QStringLiteral("spritePadding"))));
    EXPECT_FALSE(shown(pane.findChild<QWidget*>(QStringLiteral("enforcePOT"))));
    // Changing the mode may only change which rows show; the padding must still hold the value
    // read before the switch.
    EXPECT_EQ(preset.value().spritePadding, paddingBefore);
}

TEST(CastwellPane, FactsAndTheNamingSectionShowInOneForm) {
    ValueBinding<CastwellPreset> preset;
    ValueBinding<std::string> pattern("{show}_{ep:02}");
    FakeCastwellPaneFacts facts;
    facts.transcription = false;
    RecordingFilePanels panels;
    // Declared before the pane, which is given its address. Locals are destroyed in reverse order,
    // so the section outlives the pane.
    NamingPatternSection naming(pattern, CastwellOptions::tokens());
    CastwellOptions pane(preset, panels, {&naming}, nullptr, facts);
    pane.show();

    auto* transcripts = child<QCheckBox>(pane, "generateTranscripts");
    ASSERT_NE(transcripts, nullptr);
    // With transcription set to false in the facts, the row stays in the form but is disabled, and
    // its tooltip carries the reason.
    EXPECT_FALSE(transcripts->isEnabled());
    EXPECT_EQ(transcripts->toolTip().contains(QStringLiteral("Needs the English speech model (pocketsphinx).")), true);

    auto* field = child<QLineEdit>(pane, "namingPattern");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("{show}_{ep:02}"));
    field->setFocus();
    // With the whole text selected, the typed keys replace the old pattern. Without this they
    // would be added to it and the exact comparison below would fail.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("{title}"));
    EXPECT_EQ(pattern.value(), "{title}");
    auto* tokens = child<QLabel>(pane, "namingTokens");
    ASSERT_NE(tokens, nullptr);
    EXPECT_EQ(tokens->text(), QStringLiteral("Available: {show}, {ep:02}, {title}, {date}"));
}

TEST(CastwellPane, TheLoudnessReadoutIsBoldAndTheStrengthReadoutIsNot) {
    ValueBinding<CastwellPreset> podcast;
    // The custom standard is set before the pane is built, so the level row is looked up in the
    // form's first state. The pane is never shown, as only the label's font and text are read.
    podcast.edit([](CastwellPreset& p) { p.setLoudnessStandard(CastwellPreset::LoudnessStandard::custom); });
    FakeCastwellPaneFacts facts;
    RecordingFilePanels panels;
    CastwellOptions castwell(podcast, panels, {}, nullptr, facts);
    auto* loudness = child<QLabel>(castwell, "targetLUFS.value");
    ASSERT_NE(loudness, nullptr);
    EXPECT_TRUE(loudness->font().bold());
    EXPECT_EQ(loudness->text(), QStringLiteral("-16.0 LUFS")); // custom keeps the level it had

    ValueBinding<GridforgePreset> texture;
    // The mode is chosen before the pane exists, so that the strength row is there to be found.
    texture.edit([](GridforgePreset& p) { p.operationalMode = GridforgePreset::OperationalMode::normalFromHeight; });
    GridforgeOptions gridforge(texture, panels);
    auto* strength = child<QLabel>(gridforge, "normalStrength.value");
    ASSERT_NE(strength, nullptr);
    EXPECT_FALSE(strength->font().bold());
}
