// The minimum a content widget gets, the log line and the window's growth on
// the offscreen platform (one screen, thin window frames, no window manager).
#include "QuillonApp/Views/WindowMinimumSize.h"
#include "BatchUITests/Fakes/SystemLogFake.h"
#include "BatchUITests/Support/QtPrinters.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tessary::ui;

namespace {

// Runs the event loop for about 30 ms so that pending show, layout and resize events take effect.
// processEvents returns early when nothing is waiting, and the short sleep keeps the loop from
// spinning at full speed.
void spin() {
    QDeadlineTimer deadline(30);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// A window whose whole inside is the content.
class WindowWithContent : public ::testing::Test {
protected:
    void SetUp() override {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // The largest size asked for below is 500x400, so the screen must hold that with some room
        // for a frame. A failure here skips the test body.
        ASSERT_GE(screen.width(), 600);
        ASSERT_GE(screen.height(), 450);
        // QRect::right() is the last column inside, so one is added to get the edge itself: a
        // screen from 0 that is 800 wide has right() 799 and an edge of 800.
        right = screen.right() + 1;
        auto* layout = new QVBoxLayout(&window); // owned by the window, as is the content
        // Without margins the content is as large as the window's inside, so a 300x300 window
        // gives a 300x300 content and the sizes below can be exact.
        layout->setContentsMargins(0, 0, 0, 0);
        content = new QWidget(&window);
        layout->addWidget(content);
        minimum = new WindowMinimumSize(*content, log); // a child of the content
    }

    QStringList logLines() const {
        QStringList lines;
        for (const auto& line : log.lines) lines << line.text;
        return lines;
    }

    // Declared before the window so that it is destroyed after it; the WindowMinimumSize that was
    // given this log goes with the window's children.
    SystemLogFake log;
    QWidget window;
    QWidget* content = nullptr;
    WindowMinimumSize* minimum = nullptr;
    int right = 0;
};

TEST_F(WindowWithContent, GrowsAWindowAtTheScreensEdgeInwards) {
    // The inside ends exactly at the screen's edge. Growing from 300 to 500 wide to the right
    // alone would put 200 pixels off the screen.
    window.setGeometry(right - 300, 100, 300, 300);
    window.show();
    spin();
    ASSERT_EQ(content->size(), QSize(300, 300));

    minimum->setMinimumSize({500, 400});
    EXPECT_EQ(content->minimumSize(), QSize(500, 400));
    // Checked before any events run: the line is logged within the call and gives the content's
    // size before the window grows.
    EXPECT_EQ(logLines(), QStringList{"window: min 500.000000x400.000000, content 300.000000x300.000000"});
    EXPECT_EQ(log.lines.at(0).level, SystemLog::Level::notice);
    spin();
    // Grown by what the content lacked, its frame shifted left to stay on the screen.
    const QRect frame = window.frameGeometry();
    const QRect inside = window.geometry();
    EXPECT_EQ(inside.size(), QSize(500, 400));
    // The last column of the frame is the last column of the screen. The frame is compared here,
    // not the inside, because its border must stay visible too.
    EXPECT_EQ(frame.right(), right - 1);
    EXPECT_EQ(inside.y(), 100);
}

TEST_F(WindowWithContent, ALargeEnoughContentKeepsItsWindow) {
    window.setGeometry(50, 60, 500, 420);
    window.show();
    spin();
    // Smaller than the 500x420 content in both directions, so the window is left alone, yet the
    // request is still logged.
    minimum->setMinimumSize({470, 400});
    spin();
    EXPECT_EQ(logLines(), QStringList{"window: min 470.000000x400.000000, content 500.000000x420.000000"});
    EXPECT_EQ(window.geometry(), QRect(50, 60, 500, 420));
}

TEST_F(WindowWithContent, ZeroByZeroSetsNothingAndLogsNothing) {
    window.setGeometry(50, 60, 200, 150);
    window.show();
    spin();
    minimum->setMinimumSize({0, 0});
    spin();
    EXPECT_TRUE(log.lines.empty());
    // 0x0 is also Qt's default minimum, so this confirms that the content was left untouched.
    EXPECT_EQ(content->minimumSize(), QSize(0, 0));
    EXPECT_EQ(window.geometry(), QRect(50, 60, 200, 150));
}

TEST_F(WindowWithContent, TheSameSizeAgainRunsNothingAndANewOneRunsOnce) {
    window.setGeometry(50, 60, 500, 420);
    window.show();
    spin();
    minimum->setMinimumSize({470, 400});
    // The log serves as the counter of runs: still one line after the repeated size, and two once
    // the width changes to 480.
    minimum->setMinimumSize({470, 400});
    EXPECT_EQ(log.lines.size(), 1u);
    minimum->setMinimumSize({480, 400});
    EXPECT_EQ(log.lines.size(), 2u);
}

TEST_F(WindowWithContent, NothingHappensUntilTheContentIsShownThenItApplies) {
    window.setGeometry(100, 100, 300, 300);
    // The request made before the window is shown must be remembered: it leaves no trace yet, then
    // takes effect once, with a single log line, when the content appears.
    minimum->setMinimumSize({400, 320});
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(content->minimumSize(), QSize(0, 0));

    window.show();
    spin();
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(content->minimumSize(), QSize(400, 320));
    EXPECT_GE(window.width(), 400);
    EXPECT_GE(window.height(), 320);
}

} // namespace
