/*
 * Sends drag events, clicks and model calls to a standalone window that is really shown, then
 * compares the model's state with what the widgets display. open() has to come first in a test,
 * because the drag helpers and the widget lookups work on the window it builds. Dropped files may
 * still be on their way into the queue when the drop event returns, so drop() also checks that the
 * intake is done. Layout runs through posted events, which is why sizes and scroll positions are
 * read after processEvents().
 */
#include "BatchUITests/Widgets/Standalone/ShellFixture.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QUrl>

#include "BatchUI/Platform/Widgets/ElidingLabel.h"
#include "BatchUI/Standalone/Widgets/StandaloneStyle.h"
#include "BatchUI/Standalone/Widgets/StandaloneWorkspaceView.h"

namespace tessary::ui {
namespace {

using namespace testing;

// The window is declared after the shell that makes it, so it is destroyed first, while the
// shell's model still exists. zone points into the window's widget tree and owns nothing.
class ShellWorkspace : public ::testing::Test {
protected:
    void open(Vertical vertical = Vertical::estavue) {
        shell = std::make_unique<ShellFixture>(vertical);
        window = shell->makeWindow();
        window->show();
        zone = child<StandaloneDropZone>(*window, "dropZone");
        // A fatal assertion compiles only in a function returning void, and it leaves open()
        // rather than the whole test.
        ASSERT_NE(zone, nullptr);
    }

    // A drag of `urls` over the drop zone, as the platform delivers it.
    bool dragEnter(const QList<QUrl>& urls, Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction) {
        // Drag events keep a bare pointer to their mime data, so the data is a member that
        // outlives them. setUrls replaces the list of an earlier drag.
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(20, 20), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &enter);
        // sendEvent runs the handler before it returns, so the zone's answer is already in the
        // event.
        return enter.isAccepted();
    }
    // Entered first, as every drop is.
    bool drop(const QList<QUrl>& urls, Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction) {
        // Qt hands a drop to the widget that accepted the drag enter. Without an accepted enter
        // the drop reaches no widget and the event stays ignored, so a refused drag makes this
        // function return false.
        dragEnter(urls, actions);
        QDropEvent event(QPointF(20, 20), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &event);
        QApplication::processEvents();
        // ASSERT can't be used in a function that returns a value, so an unfinished intake is
        // recorded as a failure and the drop's answer is still returned.
        EXPECT_TRUE(intakeDone(*shell->model));
        return event.isAccepted();
    }

    static QUrl url(const fs::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

    std::unique_ptr<ShellFixture> shell;
    std::unique_ptr<StandaloneWindow> window;
    StandaloneDropZone* zone = nullptr;
    QMimeData data;
};

// --- Drop zone ----------------------------------------------------------------------------

TEST_F(ShellWorkspace, TheDropZoneShrinksOnceSomethingIsQueuedAndGrowsBackWhenEmptied) {
    open();
    EXPECT_EQ(zone->height(), 150);
    shell->model->ingest({shell->file("a.txt")});
    ASSERT_TRUE(intakeDone(*shell->model));
    QApplication::processEvents();
    EXPECT_EQ(zone->height(), 96);
    shell->model->remove({shell->model->queueItems()[0].id});
    QApplication::processEvents();
    EXPECT_EQ(zone->height(), 150);
}

TEST_F(ShellWorkspace, EachDroppedFileOrFolderReachesTheQueue) {
    open();
    const fs::path a = shell->file("a.txt"), b = shell->file("b.txt"), c = shell->file("c.txt");
    const fs::path folder = shell->h.root / "shoot";
    shell->h.root.write("shoot/d.txt", "d");
    shell->h.root.write("shoot/e.txt", "e");
    EXPECT_TRUE(drop({url(a), url(b), url(c), url(folder)}));
    // Four addresses were dropped but five paths are expected: the folder stands for the two files
    // in it and isn't queued itself. The set makes the comparison independent of the queue's
    // order.
    std::set<fs::path> queued;
    for (const BatchItem& item : shell->model->queueItems()) queued.insert(item.sourcePath);
    EXPECT_EQ(queued, (std::set<fs::path>{a, b, c, folder / "d.txt", folder / "e.txt"}));
}

TEST_F(ShellWorkspace, ADragOfLocalFilesLightsTheBorderAndLeavingRestoresIt) {
    open();
    const QColor faint = zone->borderColor();
    EXPECT_TRUE(dragEnter({url(shell->file("a.txt"))}));
    EXPECT_TRUE(shell->model->isDropTargeted());
    EXPECT_EQ(zone->borderColor(), standalone_style::accentColor(zone->palette()));
    QDragLeaveEvent leave;
    QApplication::sendEvent(zone, &leave);
    EXPECT_FALSE(shell->model->isDropTargeted());
    EXPECT_EQ(zone->borderColor(), faint);
    // Guards the checks above: if the resting colour were the accent colour, they would pass
    // without the border changing.
    EXPECT_NE(faint, standalone_style::accentColor(zone->palette()));
}

// One drag that must be turned down. The name becomes the end of the test's name, so GoogleTest
// needs it unique and without spaces or punctuation.
struct RefusedDrag {
    const char* name;
    QList<QUrl> urls;
    Qt::DropActions actions;
};

class ShellDropRefusal : public ShellWorkspace, public ::testing::WithParamInterface<RefusedDrag> {};

TEST_P(ShellDropRefusal, IsNotTakenAndQueuesNothing) {
    open();
    EXPECT_FALSE(dragEnter(GetParam().urls, GetParam().actions));
    EXPECT_FALSE(shell->model->isDropTargeted());
    // drop() sends the enter again before the drop itself, so the refusal has to hold a second
    // time.
    EXPECT_FALSE(drop(GetParam().urls, GetParam().actions));
    EXPECT_TRUE(shell->model->queueItems().empty());
}

// Each row has one reason to be refused. The first two offer a copy, so only their addresses can
// be at fault; the third has a local file, so only the missing copy action can be.
INSTANTIATE_TEST_SUITE_P(
    Table, ShellDropRefusal,
    ::testing::Values(RefusedDrag{"WebAddress", {QUrl(QStringLiteral("https://example.com/a.txt"))}, Qt::CopyAction},
                      RefusedDrag{"NoAddresses", {}, Qt::CopyAction},
                      // Taking it would let the file manager delete what it handed over.
                      RefusedDrag{"MoveOnly", {QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))}, Qt::MoveAction}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct StarterCase {
    Vertical vertical;
    bool shown;
};

class ShellDropZoneButtons : public ShellWorkspace, public ::testing::WithParamInterface<StarterCase> {};

TEST_P(ShellDropZoneButtons, StarterMaterialsIsOfferedForTexturesOnly) {
    open(GetParam().vertical);
    EXPECT_NE(child<QPushButton>(*zone, "browseFiles"), nullptr);
    auto* starter = child<QPushButton>(*zone, "starterMaterials");
    // Where the button isn't offered, the lookup must find none at all.
    EXPECT_EQ(starter != nullptr, GetParam().shown);
    if (!starter) return;
    EXPECT_FALSE(starter->toolTip().isEmpty());
    QTest::mouseClick(starter, Qt::LeftButton);
    EXPECT_TRUE(shell->model->showStarterMaterials());
}

INSTANTIATE_TEST_SUITE_P(Verticals, ShellDropZoneButtons,
                         ::testing::Values(StarterCase{Vertical::estavue, false}, StarterCase{Vertical::gridforge, true},
                                           StarterCase{Vertical::castwell, false}),
                         [](const auto& testInfo) { return std::string(testInfo.param.vertical.rawValue()); });

// --- Log ------------------------------------------------------------------------------------

TEST_F(ShellWorkspace, TheLogButtonShowsAndHidesTheLogAndTheQueueTakesTheRoom) {
    open();
    auto* button = child<QPushButton>(*window, "toggleLog");
    auto* log = child<QPlainTextEdit>(*window, "logPanel");
    QWidget* queue = child(*window, "queueList");
    EXPECT_EQ(button->text(), QStringLiteral("Show Log"));
    EXPECT_FALSE(log->isVisible());
    // Measured with the log hidden. Opening the log must take room from the queue, and closing it
    // must give back exactly this height.
    const int tall = queue->height();
    QTest::mouseClick(button, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(shell->model->showLog());
    EXPECT_EQ(button->text(), QStringLiteral("Hide Log"));
    EXPECT_TRUE(log->isVisible());
    EXPECT_EQ(log->height(), 120);
    EXPECT_LT(queue->height(), tall);
    QTest::mouseClick(button, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(log->isVisible());
    EXPECT_EQ(queue->height(), tall);
}

TEST_F(ShellWorkspace, EachNewLineScrollsToTheBottomAlsoAtTheLimit) {
    open();
    // Forty lines are more than the 120-pixel panel can show, so there is something to scroll once
    // it opens.
    for (int i = 0; i < 40; ++i) shell->model->log(QStringLiteral("before %1").arg(i));
    shell->model->setShowLog(true);
    QApplication::processEvents();
    auto* log = child<QPlainTextEdit>(*window, "logPanel");
    QScrollBar* bar = log->verticalScrollBar();
    // Shown, it starts at the top until the next line.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);
    shell->model->log(QStringLiteral("one more"));
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    for (int i = 0; i < StandaloneViewModel::logCapacity; ++i) shell->model->log(QStringLiteral("line %1").arg(i));
    // Moved away from the bottom, so that only following the next line can bring it back there.
    bar->setValue(0);
    // The oldest line goes as this one comes: the count stays, the panel still follows.
    shell->model->log(QStringLiteral("the newest <b>line</b>"));
    QApplication::processEvents();
    EXPECT_EQ(shell->model->logLines().size(), StandaloneViewModel::logCapacity);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(log->document()->blockCount(), StandaloneViewModel::logCapacity);
    // The tags must come out as typed: a log line is text, not markup.
    EXPECT_EQ(log->document()->lastBlock().text(), QStringLiteral("the newest <b>line</b>"));
    EXPECT_EQ(log->document()->firstBlock().text(), QStringLiteral("line 1"));
}

// --- Output folder ----------------------------------------------------------------------------

TEST_F(ShellWorkspace, ALongOutputPathIsCutInTheMiddleAndShownWholeInItsToolTip) {
    open();
    const std::string path = "/home/ana/Pictures/Listings/2026/December/Maple Lane 1042/Processed for the agency";
    shell->model->setOutputDirectory(path);
    // Narrow enough that the path above can't fit, which forces the label to shorten it.
    window->resize(860, 600);
    QApplication::processEvents();
    auto* label = child<ElidingLabel>(*window, "outputPath");
    ASSERT_NE(label, nullptr);
    // text() keeps the whole path; only shownText() is shortened, with the ellipsis character
    // U+2026 in place of the part left out.
    EXPECT_EQ(label->text(), QString::fromStdString(path));
    const QString shown = label->shownText();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/home"))) << "cut in the middle: " << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("agency"))) << "cut in the middle: " << shown.toStdString();
    EXPECT_TRUE(label->toolTip().contains(QString::fromStdString(path)));
}

TEST_F(ShellWorkspace, TheOutputButtonsCallTheModel) {
    open();
    shell->model->setOutputDirectory(shell->h.root / "out");
    QTest::mouseClick(child<QPushButton>(*window, "showOutput"), Qt::LeftButton);
    ASSERT_EQ(shell->h.fileViewer.requests.size(), 1u);
    // The test never creates "out" itself, so the program must have made the folder by the time
    // the file viewer was asked to show it.
    EXPECT_TRUE(fs::is_directory(shell->h.root / "out"));
}

} // namespace
} // namespace tessary::ui
