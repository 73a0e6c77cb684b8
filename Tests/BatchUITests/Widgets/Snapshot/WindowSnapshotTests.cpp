/*
 * Checks which widgets a window snapshot picks and which picture files it writes, using real Qt
 * widgets. A small window with two scrolling panes serves as the subject, and sheets and a 3D view
 * are added where a test needs them. Requests are parsed from command line arguments as a program
 * would receive them, and the pictures are read back to compare their sizes with the widgets.
 * Pending events are processed before a direct capture, so that the layout has settled. The last
 * tests go through the timed entry point, which reports the end of the program through a callback.
 */
#include "BatchUI/Material3D/Widgets/Material3DView.h"
#include "BatchUI/Snapshot/Widgets/WindowSnapshot.h"
#include "TestSupport/TemporaryDirectory.h"

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace tessary::ui {
namespace {

namespace fs = std::filesystem;

// A window with two panes that scroll, equally tall, and room for sheets.
struct Window {
    // Only the window is owned here. The scroll areas take over the panes and the layout gives the
    // areas to the window, so the two raw pointers are valid as long as the window is and must not
    // be deleted.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QLabel* firstPane = new QLabel(QStringLiteral("first"));
    QLabel* secondPane = new QLabel(QStringLiteral("second"));

    Window() {
        auto* layout = new QVBoxLayout(window.get());
        for (QLabel* pane : {firstPane, secondPane}) {
            // At 900 high in a window of 300 both panes have to scroll, and their equal height
            // sets up the tie that the first test decides.
            pane->setFixedSize(200, 900);
            auto* area = new QScrollArea;
            area->setWidget(pane);
            layout->addWidget(area);
        }
        window->resize(400, 300);
        window->show();
    }

    QDialog* openSheet(QWidget& parent) {
        auto* sheet = new QDialog(&parent); // owned by its parent
        sheet->setWindowModality(Qt::WindowModal);
        sheet->resize(240, 160);
        // show() returns at once, where exec() would block the test until the sheet was closed.
        sheet->show();
        return sheet;
    }
};

TEST(WindowSnapshot, PicksTheInnermostSheetAndTheFirstOfEquallyTallPanes) {
    Window w;
    QDialog* outer = w.openSheet(*w.window);
    // Opened on the outer sheet and not on the window, which makes a chain of two sheets to
    // follow.
    QDialog* inner = w.openSheet(*outer);
    QApplication::processEvents();
    EXPECT_EQ(WindowSnapshot::findWindow(), w.window.get());
    EXPECT_EQ(WindowSnapshot::innermostSheet(*w.window), inner);
    EXPECT_EQ(WindowSnapshot::tallestScrolledPane(*w.window), w.firstPane);
    // One pixel more, 901 against 900, is enough to break the tie in favour of the second pane.
    w.secondPane->setFixedSize(200, 901);
    EXPECT_EQ(WindowSnapshot::tallestScrolledPane(*w.window), w.secondPane);
}

TEST(WindowSnapshot, WritesTheWindowTheSheetItsMaterialViewAndTheWholePane) {
    testing::TemporaryDirectory folder;
    Window w;
    QDialog* sheet = w.openSheet(*w.window);
    auto* view = new Material3DView({}, sheet);
    // The sheet has no layout, so the view keeps this size. It differs from the sheet's 240 by
    // 160, so the two pictures cannot be mistaken for each other.
    view->resize(120, 100);
    QApplication::processEvents();
    const auto request = WindowSnapshotRequest::parse(
        {QStringLiteral("p"), QStringLiteral("--snapshot"), QString::fromStdString((folder / "shot.png").string())},
        QStringLiteral("/"));
    ASSERT_TRUE(request);
    WindowSnapshot::capture(*w.window, *request);
    EXPECT_EQ(QImage(request->path).size(), w.window->size());
    EXPECT_EQ(QImage(request->sheetPath()).size(), sheet->size());
    EXPECT_EQ(QImage(request->materialPath()).size(), QSize(120, 100));
    // The pane whole, not only the part in sight.
    EXPECT_EQ(QImage(request->optionsPath()).size(), QSize(200, 900));
}

TEST(WindowSnapshot, WithoutASheetWritesNoSheetOrMaterialPicture) {
    testing::TemporaryDirectory folder;
    Window w;
    new Material3DView({}, w.window.get()); // in the window, not in a sheet
    QApplication::processEvents();
    const auto request = WindowSnapshotRequest::parse(
        {QStringLiteral("p"), QStringLiteral("--snapshot"), QString::fromStdString((folder / "shot").string())},
        QStringLiteral("/"));
    WindowSnapshot::capture(*w.window, *request);
    // The main picture is written to the path exactly as given, even without an extension. The
    // others add their ending to it, so "shot" leads to "shot-options.png".
    EXPECT_TRUE(fs::exists(folder / "shot"));
    EXPECT_FALSE(fs::exists(folder / "shot-sheet.png"));
    EXPECT_FALSE(fs::exists(folder / "shot-3d.png"));
    EXPECT_TRUE(fs::exists(folder / "shot-options.png"));
}

TEST(WindowSnapshot, EndsTheProgramAfterTheDelayAndTheSettling) {
    testing::TemporaryDirectory folder;
    Window w;
    // Stays empty until the callback runs, which tells "not ended yet" from an exit status of 0.
    std::optional<int> status;
    const QString path = QString::fromStdString((folder / "shot.png").string());
    WindowSnapshot::captureIfRequested({QStringLiteral("p"), QStringLiteral("--snapshot"), path,
                                        QStringLiteral("--snapshot-delay"), QStringLiteral("0.1"),
                                        QStringLiteral("--snapshot-size"), QStringLiteral("320x240")},
                                       [&](int code) { status = code; });
    // The requested 0.1 s is raised to 0.5 s, so the end is due after about 0.5 + 1.5 = 2 s. One
    // second is well before that, and the 3 s allowed next reach to about 4 s.
    QTest::qWait(1000);
    EXPECT_FALSE(status) << "the capture waits the delay (at least 0.5 s) and 1.5 s more";
    EXPECT_TRUE(QTest::qWaitFor([&] { return status.has_value(); }, 3000));
    EXPECT_EQ(status, 0);
    // The size comes from the arguments and replaces the window's own 400 by 300.
    EXPECT_EQ(QImage(path).size(), QSize(320, 240));
}

TEST(WindowSnapshot, WithoutTheFlagDoesNothing) {
    bool ended = false;
    // The flag is present here, but no path follows it, so there is nowhere to write a picture.
    WindowSnapshot::captureIfRequested({QStringLiteral("p"), QStringLiteral("--snapshot")}, [&](int) { ended = true; });
    QTest::qWait(700);
    EXPECT_FALSE(ended);
}

} // namespace
} // namespace tessary::ui
