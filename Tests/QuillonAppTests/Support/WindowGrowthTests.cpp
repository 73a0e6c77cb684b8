// The main window's minimum width per visible column, and where a window
// goes when its content is smaller than its minimum (screen y pointing down).
#include "QuillonApp/Support/WindowGrowth.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>
#include <ostream>

using namespace tessary::ui;

// These tests pin down the window sizing arithmetic with plain numbers, without opening a window.
// One table gives the main window's minimum width for each combination of visible columns. Another
// passes a frame, its content size, the minimum and the available screen area to grownWindowFrame
// and compares the frame that comes back, where no value means the window stays as it is. The last
// test fixes the text of the log line that reports both sizes.
inline void PrintTo(const QRectF& r, std::ostream* out) {
    *out << '(' << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ')';
}

namespace {

struct ColumnsCase {
    const char* name;
    bool sidebar;
    bool inspector;
    int width;
};

class MainColumnsMinimum : public ::testing::TestWithParam<ColumnsCase> {};

TEST_P(MainColumnsMinimum, AddsEachShownColumnWithItsDivider) {
    EXPECT_EQ(MainColumns::minimumWidth(GetParam().sidebar, GetParam().inspector), GetParam().width);
}

// The workspace needs 470, the sidebar adds 251 and the inspector 351, so both together give 470 +
// 251 + 351 = 1072. The growth cases below use that sum as their minimum width.
INSTANTIATE_TEST_SUITE_P(, MainColumnsMinimum,
                         ::testing::Values(ColumnsCase{"WorkspaceAlone", false, false, 470},
                                           ColumnsCase{"WithSidebar", true, false, 721},
                                           ColumnsCase{"WithInspector", false, true, 821},
                                           ColumnsCase{"WithBoth", true, true, 1072}),
                         tessary::testing::CaseName());

// The area runs from y = 25 to 25 + 1415 = 1440, so a frame placed above 25 has to be moved down.
const QRectF largeScreen(0, 25, 2560, 1415); // below a 25-pixel top panel

struct GrowthCase {
    const char* name;
    QRectF frame;
    QSizeF content;
    QSizeF minimum;
    // No value stands for a window that is on no screen.
    std::optional<QRectF> available;
    std::optional<QRectF> grown; // none: the window is left as it is
};

class WindowGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(WindowGrowth, MovesTheFrameAsTheContentNeeds) {
    const GrowthCase& c = GetParam();
    const std::optional<QRectF> grown = grownWindowFrame(c.frame, c.content, c.minimum, c.available);
    // Must be fatal: the comparison below dereferences both values, and a mismatch would leave one
    // of them empty.
    ASSERT_EQ(grown.has_value(), c.grown.has_value());
    if (grown) {
        EXPECT_EQ(*grown, *c.grown);
    }
}

// The frame grows by what the content lacks, and its surplus over the content is kept. At the
// right edge the content goes from 470 to 721, so the frame goes from 500 to 751, and x becomes
// 1920 - 751 = 1169. A shortfall of 0.4 is ignored, while 0.6 counts. When growth is needed, the
// frame is also limited to the available area: a height of 900 on an 800-high area becomes 800.
// Without a screen the frame comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    , WindowGrowth,
    ::testing::Values(
        // The frame is 60 taller than the content (title bar and toolbar).
        GrowthCase{"GrowsOnlyTheWidthTheContentLacks", {100, 100, 1000, 760}, {1000, 700}, {1072, 680}, largeScreen,
                   QRectF(100, 100, 1072, 760)},
        GrowthCase{"GrowsRightAndDown", {100, 100, 700, 600}, {700, 540}, {1072, 680}, largeScreen,
                   QRectF(100, 100, 1072, 740)},
        GrowthCase{"ContentLargeEnoughLeavesTheWindow", {100, 100, 1340, 920}, {1340, 860}, {1072, 680},
                   largeScreen, std::nullopt},
        GrowthCase{"FourTenthsShortIsWithinTolerance", {100, 100, 1071.6, 760}, {1071.6, 700}, {1072, 680},
                   largeScreen, std::nullopt},
        GrowthCase{"SixTenthsShortGrows", {100, 100, 1071.4, 760}, {1071.4, 700}, {1072, 680}, largeScreen,
                   QRectF(100, 100, 1072, 760)},
        GrowthCase{"HeightJustShortGrows", {100, 100, 1100, 739.4}, {1100, 679.4}, {1072, 680}, largeScreen,
                   QRectF(100, 100, 1100, 740)},
        GrowthCase{"ZeroMinimumSetsNothing", {100, 100, 300, 200}, {300, 140}, {0, 0}, largeScreen, std::nullopt},
        GrowthCase{"AtTheRightEdgeGrowsLeft", {1420, 100, 500, 740}, {470, 680}, {721, 680}, QRectF(0, 0, 1920, 1080),
                   QRectF(1169, 100, 751, 740)},
        GrowthCase{"AtTheBottomEdgeGrowsUp", {100, 500, 1100, 580}, {1100, 520}, {1072, 680}, QRectF(0, 0, 1920, 1080),
                   QRectF(100, 340, 1100, 740)},
        GrowthCase{"NeverWiderThanTheAvailableArea", {200, 100, 900, 740}, {900, 680}, {1072, 680},
                   QRectF(0, 0, 1024, 768), QRectF(0, 28, 1024, 740)},
        GrowthCase{"ALargerDimensionShrinksToTheAvailableArea", {0, 0, 1000, 900}, {1000, 840}, {1072, 680},
                   QRectF(0, 0, 1280, 800), QRectF(0, 0, 1072, 800)},
        GrowthCase{"AWindowPartlyOffTheAreaIsMovedIn", {-50, 10, 800, 700}, {800, 640}, {821, 680}, largeScreen,
                   QRectF(0, 25, 821, 740)},
        GrowthCase{"OnNoScreenKeepsItsFrame", {100, 100, 1000, 700}, {1000, 640}, {1072, 680}, std::nullopt,
                   QRectF(100, 100, 1000, 700)}),
    tessary::testing::CaseName());

TEST(WindowMinimumLogLine, GivesBothSizesWithSixDecimals) {
    EXPECT_EQ(windowMinimumLogLine({1072, 680}, {1000, 700}),
              QStringLiteral("min 1072.000000x680.000000, content 1000.000000x700.000000"));
    // Fractions and a zero height are written out in full as well, so the line keeps the same form
    // for any of these sizes.
    EXPECT_EQ(windowMinimumLogLine({470.5, 680}, {1071.25, 0}),
              QStringLiteral("min 470.500000x680.000000, content 1071.250000x0.000000"));
}

} // namespace
