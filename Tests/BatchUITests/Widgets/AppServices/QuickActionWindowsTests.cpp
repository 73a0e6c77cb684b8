/*
 * Checks what a quick action does to the application's windows at the moment it runs. Both tests
 * build a center on a fake clock, install the window hooks before the run, and then run one path.
 * Whether a window is active at that moment decides the outcome: windows hidden and the launch
 * marked, or the window left alone.
 */
#include "BatchUI/AppServices/QuickActionCenter.h"
#include "BatchUI/AppServices/Widgets/QuickActionWindows.h"
#include "BatchUITests/Fakes/ClockFake.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using namespace tessary::ui;

TEST(QuickActionWindows, AQuickActionAtLaunchWithNoActiveWindowHidesTheWindows) {
    ClockFake clock;
    QuickActionCenter center(clock);
    installQuickActionWindowHooks(center);
    QWidget window, second;
    // Shown, not yet active: the platform's activation arrives with the next events.
    window.show();
    second.show();
    // No events may be processed between show and this check: an activation arriving here would
    // turn this into the case tested below.
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    center.run({"/p/a.jpg"}, "mls");
    EXPECT_TRUE(center.startedByQuickAction());
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(second.isVisible());
}

TEST(QuickActionWindows, AnActiveWindowStaysAndTheLaunchIsNotMarked) {
    ClockFake clock;
    QuickActionCenter center(clock);
    installQuickActionWindowHooks(center);
    QWidget window;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    center.run({"/p/a.jpg"}, "mls");
    EXPECT_FALSE(center.startedByQuickAction());
    EXPECT_TRUE(window.isVisible());
}
