// The main window's columns, their widths and minimum sizes, and the three
// view flags kept in the user defaults.
#include "QuillonAppTests/Views/MainWindowHarness.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "TestSupport/CaseName.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessary::ui;
using namespace tessary::ui::testing;

namespace {

// `minimumWidth` is the sum of what is shown: 470 for the workspace, 250 + 1 for the sidebar with
// its divider, and 350 + 1 for the inspector with its divider. Both columns give 470 + 251 + 351 =
// 1072, the sidebar alone 721, the inspector alone 821.
struct ColumnsCase {
    const char* name;
    bool sidebar;
    bool inspector;
    int minimumWidth;
};

class MainWindowColumns : public ::testing::TestWithParam<ColumnsCase> {};

TEST_P(MainWindowColumns, ShowTheirFixedWidthsAndSetTheMinimum) {
    const ColumnsCase& c = GetParam();
    MainWindowHarness harness;
    // The flags are stored before the window is made, since a new window takes its columns from
    // the defaults.
    harness.defaults.setValue("showSidebar", c.sidebar);
    harness.defaults.setValue("showInspector", c.inspector);
    const auto window = harness.makeWindow();
    MainWindowHarness::settle(*window);
    MainContentView& content = window->content();

    auto* sidebar = MainWindowHarness::find(content, "sidebar");
    auto* inspector = MainWindowHarness::find(content, "inspectorPanel");
    auto* workspace = MainWindowHarness::find(content, "workspace");
    // A hidden column still exists as a widget, so all three are found in each case and only their
    // visibility differs.
    ASSERT_TRUE(sidebar && inspector && workspace);
    EXPECT_EQ(sidebar->isVisible(), c.sidebar);
    EXPECT_EQ(MainWindowHarness::find(content, "sidebarDivider")->isVisible(), c.sidebar);
    EXPECT_EQ(inspector->isVisible(), c.inspector);
    EXPECT_EQ(MainWindowHarness::find(content, "inspectorDivider")->isVisible(), c.inspector);
    if (c.sidebar) {
        // Width is checked only for a shown column, as a hidden one is not laid out.
        EXPECT_EQ(sidebar->width(), 250);
    }
    if (c.inspector) {
        EXPECT_EQ(inspector->width(), 350);
    }
    // The workspace takes what the fixed columns leave, so 470 is a lower bound and not its exact
    // width.
    EXPECT_GE(workspace->width(), 470);

    // The height of 680 is the same for all four cases; columns change only the width. The
    // computed minimum and the one set on the widget must agree.
    EXPECT_EQ(content.minimumContentSize(), QSize(c.minimumWidth, 680));
    EXPECT_EQ(content.minimumSize(), QSize(c.minimumWidth, 680));
    // The window cannot be made smaller than the content needs.
    window->resize(300, 300);
    // Lets the resize and the layout that follows it take effect before the size is read.
    MainWindowHarness::spin(std::chrono::milliseconds(10));
    EXPECT_GE(content.width(), c.minimumWidth);
    EXPECT_GE(content.height(), 680);
}

INSTANTIATE_TEST_SUITE_P(, MainWindowColumns,
                         ::testing::Values(ColumnsCase{"Both", true, true, 1072},
                                           ColumnsCase{"SidebarOnly", true, false, 721},
                                           ColumnsCase{"InspectorOnly", false, true, 821},
                                           ColumnsCase{"WorkspaceOnly", false, false, 470}),
                         tessary::testing::CaseName());

// The object name and the title matter beyond display: a shown window titled like this is what
// MainWindow::existing() finds.
TEST(MainWindow, OpensAtItsDefaultSizeWithTheMainIdentifierAndTitle) {
    MainWindowHarness harness;
    const auto window = harness.makeWindow();
    EXPECT_EQ(window->objectName(), QStringLiteral("main"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tessary"));
    EXPECT_EQ(window->size(), QSize(1340, 860));
    EXPECT_EQ(window->centralWidget(), &window->content());
}

// Starts with both columns hidden in a window too narrow for either, so that each toggle has to
// enlarge it: to 721 with the sidebar, then to 1072 with the inspector.
TEST(MainWindow, ShowingAColumnRaisesTheMinimumAndGrowsTheContent) {
    MainWindowHarness harness;
    harness.defaults.setValue("showSidebar", false);
    harness.defaults.setValue("showInspector", false);
    const auto window = harness.makeWindow();
    // 500 is above the 470 that the workspace needs alone and below the 721 needed with the
    // sidebar.
    window->resize(500, 760);
    MainWindowHarness::settle(*window);
    EXPECT_LT(window->content().width(), 721);

    window->findChild<QAction*>("toggleSidebar")->trigger();
    // 30 ms is well short of the 0.2 s slide, so the new minimum has to apply without waiting for
    // the column to arrive.
    MainWindowHarness::spin(std::chrono::milliseconds(30));
    EXPECT_EQ(window->content().minimumSize(), QSize(721, 680));
    EXPECT_GE(window->content().width(), 721);

    window->findChild<QAction*>("toggleInspector")->trigger();
    MainWindowHarness::spin(std::chrono::milliseconds(30));
    EXPECT_EQ(window->content().minimumSize(), QSize(1072, 680));
    EXPECT_GE(window->content().width(), 1072);
}

// Hiding and showing are each checked twice: right after the trigger, while the column is moving,
// and again when the slide has ended. The width must stay 250 throughout, so the column moves and
// is not squeezed.
TEST(MainWindow, SideColumnsSlideInAndOutKeepingTheirWidth) {
    MainWindowHarness harness;
    const auto window = harness.makeWindow();
    MainWindowHarness::settle(*window);
    MainContentView& content = window->content();
    QWidget* sidebar = MainWindowHarness::find(content, "sidebar");
    auto* toggle = window->findChild<QAction*>("toggleSidebar");

    toggle->trigger();
    EXPECT_TRUE(sidebar->isVisible()); // still sliding out
    EXPECT_EQ(sidebar->width(), 250);
    // The widget is hidden only at the end of the slide, so its visibility tells when the slide is
    // over.
    EXPECT_TRUE(MainWindowHarness::waitFor([&] { return !sidebar->isVisible(); }));

    toggle->trigger();
    EXPECT_TRUE(sidebar->isVisible());
    // mapTo gives the position within the content, whatever widgets lie between, and a negative x
    // is left of its edge.
    EXPECT_LT(sidebar->mapTo(&content, QPoint(0, 0)).x(), 0); // starts off the leading edge
    EXPECT_TRUE(MainWindowHarness::waitFor([&] { return sidebar->mapTo(&content, QPoint(0, 0)).x() == 0; }));
    EXPECT_EQ(sidebar->width(), 250);
    // The sidebar's 250 pixels and the divider's one pixel come before the workspace.
    EXPECT_GE(MainWindowHarness::find(content, "workspace")->x(), 251);
}

// One of the three flags: how the user flips it and what shows it.
struct FlagCase {
    const char* name;
    const char* key;
    const char* control;  // a toolbar action, or the workspace's button
    const char* column;   // the widget it shows and hides
    const char* shownText;  // the control's help text (action) or label (button) while shown
    const char* hiddenText;
};

class MainWindowFlags : public ::testing::TestWithParam<FlagCase> {
protected:
    // Flips the flag and waits out the side columns' 0.2 s slide; false when
    // the column did not end up as `shown`.
    static bool flip(MainWindow& window, const FlagCase& c, bool shown) {
        // An action of that name is tried first and a button is the fallback, which lets one test
        // cover the toolbar toggles and the log button.
        if (auto* action = window.findChild<QAction*>(QLatin1String(c.control)))
            action->trigger();
        else
            QTest::mouseClick(window.findChild<QPushButton*>(QLatin1String(c.control)), Qt::LeftButton);
        QWidget* column = MainWindowHarness::find(window, c.column);
        return MainWindowHarness::waitFor([&] { return column->isVisible() == shown; });
    }
    // Uses the same lookup as flip(): an action carries its text in the tool tip, the button in
    // its label.
    static QString controlText(MainWindow& window, const FlagCase& c) {
        if (auto* action = window.findChild<QAction*>(QLatin1String(c.control))) return action->toolTip();
        return window.findChild<QPushButton*>(QLatin1String(c.control))->text();
    }
};

// Goes through both directions in two windows: the first hides the column and stores false, the
// second must open with it hidden, then shows it and stores true.
TEST_P(MainWindowFlags, FlipsItsColumnAndIsKeptAcrossARelaunch) {
    const FlagCase& c = GetParam();
    // The harness lives outside both blocks, so the defaults and the view model carry over while
    // the first window is destroyed before the second is made.
    MainWindowHarness harness;
    {
        const auto window = harness.makeWindow();
        MainWindowHarness::settle(*window);
        EXPECT_TRUE(MainWindowHarness::find(*window, c.column)->isVisible()); // true when never stored
        EXPECT_EQ(controlText(*window, c), QLatin1String(c.shownText));

        EXPECT_TRUE(flip(*window, c, false));
        EXPECT_EQ(controlText(*window, c), QLatin1String(c.hiddenText));
        // The stored value is read back through the key, which ties the visible change to the flag
        // that a relaunch will read.
        EXPECT_EQ(harness.defaults.boolValue(QLatin1String(c.key)), false);
    }
    {
        const auto relaunched = harness.makeWindow();
        MainWindowHarness::settle(*relaunched);
        EXPECT_FALSE(MainWindowHarness::find(*relaunched, c.column)->isVisible());
        EXPECT_EQ(controlText(*relaunched, c), QLatin1String(c.hiddenText));

        EXPECT_TRUE(flip(*relaunched, c, true));
        EXPECT_EQ(controlText(*relaunched, c), QLatin1String(c.shownText));
        EXPECT_EQ(harness.defaults.boolValue(QLatin1String(c.key)), true);
    }
}

// The first two rows name toolbar actions with help texts, the last one a button with its label.
INSTANTIATE_TEST_SUITE_P(
    , MainWindowFlags,
    ::testing::Values(
        FlagCase{"Sidebar", "showSidebar", "toggleSidebar", "sidebar", "Hide the sidebar", "Show the sidebar"},
        FlagCase{"Inspector", "showInspector", "toggleInspector", "inspectorPanel", "Hide the preset inspector",
                 "Show the preset inspector"},
        FlagCase{"LogsDrawer", "showLogsDrawer", "logButton", "logConsole", "Hide Logs", "Show Logs"}),
    tessary::testing::CaseName());

TEST(MainWindow, WithoutTheConsoleTheWorkspaceEndsWithTheQueue) {
    MainWindowHarness harness;
    // The console is switched off before the window is made, so it never takes part in the layout
    // and no slide has to be waited for.
    harness.defaults.setValue("showLogsDrawer", false);
    const auto window = harness.makeWindow();
    MainWindowHarness::settle(*window);
    QWidget* queue = MainWindowHarness::find(*window, "queueMonitor");
    QWidget* workspace = MainWindowHarness::find(*window, "workspace");
    ASSERT_TRUE(queue && workspace);
    EXPECT_FALSE(MainWindowHarness::find(*window, "logConsole")->isVisible());
    // The queue takes the column's height down to the bottom padding.
    EXPECT_EQ(queue->geometry().bottom(), workspace->height() - 16 - 1);
}

} // namespace
