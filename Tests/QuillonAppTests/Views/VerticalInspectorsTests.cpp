// Each vertical's inspector: its pane over the view model's preset and the
// "File Naming" section with the vertical's tokens.
#include "QuillonAppTests/Views/MainWindowHarness.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "QuillonApp/Views/VerticalInspectors/CastwellInspector.h"
#include "QuillonApp/Views/VerticalInspectors/EstavueInspector.h"
#include "QuillonApp/Views/VerticalInspectors/GridforgeInspector.h"
#include "TestSupport/CaseName.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessary::ui;
using namespace tessary::ui::testing;

namespace {

// Pairs a preset index with the object names and text its inspector must show. The index is signed
// so that a case can pass -1.
struct InspectorCase {
    const char* name;
    std::int64_t index;
    const char* inspector;     // objectName of the inspector shown
    const char* firstSection;  // a section of the vertical's own pane
    // The text expected after "Available: ", compared exactly, so the order and spacing of the
    // tokens count.
    const char* tokens;
};

class InspectorColumn : public ::testing::TestWithParam<InspectorCase> {};

TEST_P(InspectorColumn, ShowsTheVerticalsPaneAndItsNamingTokens) {
    const InspectorCase& c = GetParam();
    MainWindowHarness harness;
    // Selected before the window is built, so this covers the inspector a new window starts with.
    // Switching in an open window is covered by the last test.
    harness.viewModel->setSelectedPresetIndex(c.index);
    const auto window = harness.makeWindow();
    MainWindowHarness::settle(*window);

    QWidget* inspector = window->findChild<QWidget*>(QLatin1String(c.inspector));
    ASSERT_NE(inspector, nullptr);
    EXPECT_TRUE(inspector->isVisible());
    // Searched below the inspector, not the window, so a section of that name elsewhere does not
    // satisfy the check.
    EXPECT_NE(inspector->findChild<QGroupBox*>(QLatin1String(c.firstSection)), nullptr);
    auto* naming = inspector->findChild<QGroupBox*>("fileNaming");
    ASSERT_NE(naming, nullptr);
    EXPECT_EQ(naming->title(), QStringLiteral("File Naming"));
    auto* tokens = inspector->findChild<QLabel*>("namingTokens");
    ASSERT_NE(tokens, nullptr);
    EXPECT_EQ(tokens->text(), QStringLiteral("Available: ") + QLatin1String(c.tokens));
    auto* pattern = inspector->findChild<QLineEdit*>("namingPattern");
    ASSERT_NE(pattern, nullptr);
    // Compared with the model's current pattern instead of a literal, so a changed default pattern
    // does not break the test.
    EXPECT_EQ(pattern->text(), QString::fromStdString(harness.viewModel->namingPattern().value()));
    // One inspector at a time.
    int shown = 0;
    // findChild also finds hidden widgets, so a sum of 1 means that the other two inspectors do
    // not exist in the window, not merely that they are out of sight.
    for (const char* name : {"estavueInspector", "gridforgeInspector", "castwellInspector"})
        shown += window->findChild<QWidget*>(QLatin1String(name)) != nullptr;
    EXPECT_EQ(shown, 1);
}

// The empty prefix leaves the test names without a leading suite label. Index -1 expects the same
// widgets and tokens as index 0.
INSTANTIATE_TEST_SUITE_P(
    , InspectorColumn,
    ::testing::Values(
        InspectorCase{"Estavue", 0, "estavueInspector", "listing", "{address}, {index:02}, {size}, {name}, {date}"},
        InspectorCase{"Gridforge", 1, "gridforgeInspector", "operation", "{name}, {profile}, {pot}, {index:02}, {ext}"},
        InspectorCase{"Castwell", 2, "castwellInspector", "show", "{show}, {ep:02}, {title}, {date}"},
        InspectorCase{"OutOfRangeShowsEstavue", -1, "estavueInspector", "listing",
                      "{address}, {index:02}, {size}, {name}, {date}"}),
    tessary::testing::CaseName());

TEST(VerticalInspector, TypingAPatternWritesTheViewModelsPatternOfThatVertical) {
    MainWindowHarness harness;
    harness.viewModel->setSelectedPresetIndex(2);
    // Built on its own without a main window. The harness is declared first so that the model,
    // panels and facts handed over here outlive the inspector.
    CastwellInspector inspector(*harness.viewModel, harness.panels, harness.facts);
    inspector.show();
    auto* pattern = inspector.findChild<QLineEdit*>("namingPattern");
    ASSERT_NE(pattern, nullptr);
    // Typed keys go in at the cursor, so the old text is selected for the first key to replace it.
    // Otherwise the result would mix both patterns.
    pattern->selectAll();
    QTest::keyClicks(pattern, QStringLiteral("{show}-{ep:02}"));
    // No Return key or focus change comes before this check, so the edit has to reach the model as
    // it is typed.
    EXPECT_EQ(harness.viewModel->namingPattern().value(), "{show}-{ep:02}");

    // namingPattern() answers for the selected vertical. Reading it at 0 shows that the typed
    // pattern did not leak there, and going back to 2 shows that it was kept.
    harness.viewModel->setSelectedPresetIndex(0);
    EXPECT_NE(harness.viewModel->namingPattern().value(), "{show}-{ep:02}");
    harness.viewModel->setSelectedPresetIndex(2);
    EXPECT_EQ(harness.viewModel->namingPattern().value(), "{show}-{ep:02}");
}

TEST(VerticalInspector, AnOptionChangedLivesInTheViewModelAcrossASwitch) {
    MainWindowHarness harness;
    const auto window = harness.makeWindow();
    MainWindowHarness::settle(*window);
    // The starting value is read, not assumed, and the later checks use its opposite, so the test
    // works with either default.
    const bool before = harness.viewModel->estavuePreset().value().stripGPSMetadata;
    auto* strip = window->findChild<QWidget*>("estavueInspector")->findChild<QCheckBox*>("stripGPSMetadata");
    ASSERT_NE(strip, nullptr);
    strip->click();
    EXPECT_EQ(harness.viewModel->estavuePreset().value().stripGPSMetadata, !before);

    harness.viewModel->setSelectedPresetIndex(2);
    // Events have to run after the switch before the old inspector can be expected to be gone; the
    // next check wants it removed, not hidden.
    MainWindowHarness::spin(std::chrono::milliseconds(10));
    EXPECT_EQ(window->findChild<QWidget*>("estavueInspector"), nullptr);
    harness.viewModel->setSelectedPresetIndex(0);
    MainWindowHarness::spin(std::chrono::milliseconds(10));
    // Looked up again because the earlier pointer belonged to the inspector that the switch
    // removed. The new check box can know the changed value only from the view model.
    strip = window->findChild<QWidget*>("estavueInspector")->findChild<QCheckBox*>("stripGPSMetadata");
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->isChecked(), !before);
}

} // namespace
