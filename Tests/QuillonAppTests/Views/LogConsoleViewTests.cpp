// The log drawer: colours on screen, the last-run line, Clear, and the list
// following new lines to the bottom, also across the trim.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "QuillonApp/ViewModels/LogConsoleModel.h"
#include "BatchUI/Platform/Widgets/ElidingLabel.h"
#include "QuillonApp/Views/LogConsoleView.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"

namespace tessary::ui::testing {
namespace {

// The view is shown at the drawer's real height, so that forty lines overflow the list and
// scrolling can be observed.
class LogConsoleViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        viewModel = harness.launch();
        view = std::make_unique<LogConsoleView>(*viewModel);
        view->resize(438, LogConsoleView::drawerHeight);
        view->show();
    }
    // The view refers to the view model and is destroyed before it.
    void TearDown() override { view.reset(); }

    QListView* list() const { return view->findChild<QListView*>(QStringLiteral("logLines")); }
    QLabel* lastRun() const { return view->findChild<QLabel*>(QStringLiteral("lastRunLabel")); }
    // The last line lies inside the viewport, at its lower edge.
    bool showsNewestAtTheBottom() const {
        // The lower edge of the last row must lie within two row heights of the viewport's bottom,
        // which leaves room for padding. With a viewport of 90 and rows of 15, `last.bottom()` may
        // be 61 to 90. An empty list gives an invalid index and rectangle, and so false.
        const QAbstractItemModel* model = list()->model();
        const QRect last = list()->visualRect(model->index(model->rowCount() - 1, 0));
        const int bottom = list()->viewport()->height();
        return last.isValid() && last.top() >= 0 && last.bottom() <= bottom && last.bottom() > bottom - 2 * last.height();
    }

    ViewModelHarness harness;
    std::unique_ptr<BatchAppViewModel> viewModel;
    std::unique_ptr<LogConsoleView> view;
};

TEST_F(LogConsoleViewTest, HeaderShowsTitleAndClearUntilARunHasFinished) {
    // The literal pins the value of drawerHeight that the fixture used for resizing.
    EXPECT_EQ(view->height(), 120);
    EXPECT_EQ(view->findChild<ElidingLabel*>(QStringLiteral("logConsoleTitle"))->text(),
              QStringLiteral("Engine Telemetry & Logs"));
    EXPECT_EQ(view->findChild<QToolButton*>(QStringLiteral("clearLogsButton"))->text(), QStringLiteral("Clear"));
    EXPECT_FALSE(lastRun()->isVisible());

    ExecutionReport report;
    report.durationSeconds = 12.3;
    // This is 50 x 1024 x 1024 bytes, so 50 / 12.3 = 4.065, shown as 4.07. A megabyte of 1,000,000
    // bytes would give 4.26.
    report.bytesProcessed = 52'428'800;
    viewModel->setLatestReport(report);
    EXPECT_TRUE(lastRun()->isVisible());
    EXPECT_EQ(lastRun()->text(), QStringLiteral("Last Run: 12.3s (4.07 MB/s)"));
    EXPECT_LE(view->minimumSizeHint().width(), 438) << "fits the workspace at its narrowest";

    QTest::mouseClick(view->findChild<QToolButton*>(QStringLiteral("clearLogsButton")), Qt::LeftButton);
    EXPECT_TRUE(viewModel->consoleLogs().isEmpty());
    EXPECT_TRUE(lastRun()->isVisible()) << "Clear empties the lines, not the report";
}

TEST_F(LogConsoleViewTest, LinesAreShownVerbatimWithTheirTones) {
    viewModel->log(QStringLiteral("<b>Error</b>: &amp; not markup"));
    viewModel->log(QStringLiteral("Batch complete"));
    const QAbstractItemModel* model = list()->model();
    // Row 0 is a line already in the log after launch, so the two lines logged here are rows 1 and
    // 2.
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("<b>Error</b>: &amp; not markup"));
    // The tone is found even though the word sits inside tags, which count as ordinary characters.
    EXPECT_EQ(model->index(1, 0).data(LogConsoleModel::ToneRole).toInt(), int(ConsoleTone::failure));
    EXPECT_EQ(model->index(2, 0).data(LogConsoleModel::ToneRole).toInt(), int(ConsoleTone::success));
}

TEST_F(LogConsoleViewTest, NewLinesScrollToTheBottomAlsoAfterTheTrim) {
    // Forty lines do not fit in the drawer, so the scroll bar has to move off 0 for the newest to
    // show.
    for (int line = 0; line < 40; ++line) viewModel->log(QStringLiteral("line %1").arg(line));
    EXPECT_TRUE(showsNewestAtTheBottom());
    EXPECT_GT(list()->verticalScrollBar()->value(), 0);

    for (int line = 40; line < BatchAppViewModel::consoleCapacity; ++line) viewModel->log(QStringLiteral("line %1").arg(line));
    ASSERT_EQ(list()->model()->rowCount(), 801);
    EXPECT_TRUE(showsNewestAtTheBottom());
    EXPECT_EQ(list()->model()->index(800, 0).data().toString(), QStringLiteral("line 999"));
}

TEST_F(LogConsoleViewTest, AfterClearTheNextLineIsAtTheTop) {
    // The list is scrolled down first, so a scroll offset left over after clearing would show up
    // in the checks below.
    for (int line = 0; line < 40; ++line) viewModel->log(QStringLiteral("line %1").arg(line));
    viewModel->clearLogs();
    EXPECT_EQ(list()->model()->rowCount(), 0);
    viewModel->log(QStringLiteral("Starting again"));
    ASSERT_EQ(list()->model()->rowCount(), 1);
    EXPECT_EQ(list()->visualRect(list()->model()->index(0, 0)).top(), 0);
    EXPECT_EQ(list()->verticalScrollBar()->value(), 0);
}

TEST_F(LogConsoleViewTest, FirstDisplayStartsAtTheTopUntilALineArrives) {
    // The view is taken away while the lines are logged, so the new one finds a full log instead
    // of receiving insertions. Filling the list does not scroll it; the next line does.
    view.reset();
    for (int line = 0; line < 40; ++line) viewModel->log(QStringLiteral("line %1").arg(line));
    view = std::make_unique<LogConsoleView>(*viewModel);
    view->resize(438, LogConsoleView::drawerHeight);
    view->show();
    EXPECT_EQ(list()->verticalScrollBar()->value(), 0);
    viewModel->log(QStringLiteral("one more"));
    EXPECT_TRUE(showsNewestAtTheBottom());
}

TEST_F(LogConsoleViewTest, SelectedLinesAreCopiedAsPlainTextInListOrder) {
    viewModel->log(QStringLiteral("<i>Error</i> one"));
    viewModel->log(QStringLiteral("two"));
    QItemSelectionModel* selection = list()->selectionModel();
    // The rows are selected in reverse, 2 before 1, so the copied text can only be right if it
    // follows the row order and not the order of selection.
    selection->select(list()->model()->index(2, 0), QItemSelectionModel::Select);
    selection->select(list()->model()->index(1, 0), QItemSelectionModel::Select);
    list()->setFocus();
    QTest::keySequence(list(), QKeySequence::Copy);
    // Lines are joined by a single newline with none at the end, and tags are copied as typed.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("<i>Error</i> one\ntwo"));
}

} // namespace
} // namespace tessary::ui::testing
