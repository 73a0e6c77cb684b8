/*
 * Drives the queue list of a shown StandaloneWindow and compares its widgets with the view model
 * behind them. The fixture builds a fresh window for each test and finds the list and its rows by
 * object name; the tests then set items straight into the model, or ingest files and run them. A
 * test that looks inside a run parks it on a Hold: arm it before the start, wait on entered, look,
 * then count open down and wait for the run to end. Tables of cases cover the button states, the
 * row messages and the removals.
 */
#include "BatchUITests/Widgets/Standalone/ShellFixture.h"

#include <QListWidget>
#include <QProgressBar>

#include "BatchUI/Standalone/Widgets/StandaloneQueueList.h"
#include "BatchUI/Standalone/Widgets/StandaloneStyle.h"

namespace tessary::ui {
namespace {

using namespace testing;
using S = ProcessingStatus;

class ShellQueue : public ::testing::Test {
protected:
    void SetUp() override {
        window = shell.makeWindow();
        window->show();
        list = child<StandaloneQueueList>(*window, "queueList");
        rows = child<QListWidget>(*window, "queueRows");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the helpers below can
        // dereference both pointers without a check.
        ASSERT_NE(list, nullptr);
        ASSERT_NE(rows, nullptr);
    }

    // Looked up again on each call, so no helper keeps a row widget across a change of the queue.
    // The index must name an existing row, since inRow dereferences the result.
    QWidget* row(int index) const { return rows->itemWidget(rows->item(index)); }
    template <class T = QWidget>
    T* inRow(int index, const char* name) const {
        return child<T>(*row(index), name);
    }
    QPushButton* button(const char* name) const { return child<QPushButton>(*list, name); }
    QString count() const { return child<QLabel>(*list, "queueCount")->text(); }
    // Shortcuts reach only the active window.
    void activate() {
        // A fatal assertion leaves only this helper: after a timeout the calling test still goes
        // on, already marked as failed.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Holds the run at its first item until released.
    std::shared_ptr<Hold> holdRun() {
        // Shared between the test and the model's side, so neither can leave the other with a
        // dangling Hold. Call this before the run starts, or the run may be past its first item by
        // the time the hold is in place.
        auto hold = std::make_shared<Hold>();
        shell.model->typedValue().processed->hold = hold;
        return hold;
    }

    // Declared before the window, so the window is destroyed first, while the model it was built
    // on still exists.
    ShellFixture shell;
    std::unique_ptr<StandaloneWindow> window;
    // Both point into the window's widget tree, which owns them.
    StandaloneQueueList* list = nullptr;
    QListWidget* rows = nullptr;
};

// --- Header -------------------------------------------------------------------------------

TEST_F(ShellQueue, AnEmptyQueueSaysSoAndOffersNothingToPress) {
    EXPECT_EQ(count(), QStringLiteral("0 snaps"));
    EXPECT_TRUE(child(*list, "queueEmpty")->isVisible());
    EXPECT_EQ(child<QLabel>(*list, "queueEmpty")->text(), QStringLiteral("Nothing queued yet"));
    EXPECT_FALSE(button("clearFinished")->isEnabled());
    EXPECT_FALSE(button("previewFile")->isEnabled());
    EXPECT_FALSE(button("runBatch")->isEnabled());
    // One item is enough to hide the empty text and to switch the noun to the singular.
    shell.queue({S::pending});
    EXPECT_EQ(count(), QStringLiteral("1 snap"));
    EXPECT_FALSE(child(*list, "queueEmpty")->isVisible());
    // This replaces the queue rather than adding to it: one item before and two now still count as
    // 2, not 3.
    shell.queue({S::pending, S::failed});
    EXPECT_EQ(count(), QStringLiteral("2 snaps"));
}

struct EnablingCase {
    // Becomes the last part of the test's name, so it may hold only characters that GoogleTest
    // accepts there.
    const char* name;
    std::vector<ProcessingStatus> statuses;
    bool clearFinished, preview, run;
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ShellQueueHeader : public ShellQueue, public ::testing::WithParamInterface<EnablingCase> {};

TEST_P(ShellQueueHeader, EnablesEachButtonFromTheQueue) {
    shell.queue(GetParam().statuses);
    EXPECT_EQ(button("clearFinished")->isEnabled(), GetParam().clearFinished);
    EXPECT_EQ(button("previewFile")->isEnabled(), GetParam().preview);
    EXPECT_EQ(button("runBatch")->isEnabled(), GetParam().run);
}

// Clear Finished needs a completed or skipped item, Run a pending or failed one, and the preview
// any item at all. A cancelled item counts for neither of the first two: {cancelled, skipped} can
// be cleared because of the skipped one and has nothing to run, while {failed, cancelled} can run
// because of the failed one.
INSTANTIATE_TEST_SUITE_P(
    Table, ShellQueueHeader,
    ::testing::Values(EnablingCase{"FailedAndCancelled", {S::failed, S::cancelled}, false, true, true},
                      EnablingCase{"OneSkipped", {S::cancelled, S::skipped}, true, true, false},
                      EnablingCase{"OnlyCompleted", {S::completed, S::completed}, true, true, false},
                      EnablingCase{"CompletedAndOneFailed", {S::completed, S::failed}, true, true, true},
                      EnablingCase{"Pending", {S::pending}, false, true, true}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ShellQueue, TheRunButtonCarriesTheBrandingLabelAndCtrlRRunsOnlyWhenItIsEnabled) {
    EXPECT_EQ(button("runBatch")->text(), standalone_style::verbatimTitle(shell.branding.runLabel));
    activate();
    // A completed item leaves the run button disabled, so the shortcut has nothing to press.
    shell.queue({S::completed});
    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    // A shortcut presses the button visibly, a moment later.
    QTest::qWait(300);
    EXPECT_FALSE(shell.model->isProcessing());

    // Armed before the key press: a run of one small file could otherwise start and finish between
    // two polls of isProcessing, and the wait below would miss it.
    const auto hold = holdRun();
    shell.model->ingest({shell.file("a.txt")});
    ASSERT_TRUE(intakeDone(*shell.model));
    ASSERT_TRUE(button("runBatch")->isEnabled());
    ASSERT_TRUE(button("runBatch")->isVisible());
    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return shell.model->isProcessing(); }, 2s));
    hold->entered.wait();
    hold->open.count_down();
    EXPECT_TRUE(waitFor([&] { return !shell.model->isProcessing(); }));
}

TEST_F(ShellQueue, DuringARunTheHeaderShowsProgressAndCancelAndTheRunningRowItsOwnBar) {
    const auto hold = holdRun();
    shell.model->ingest({shell.file("a.txt"), shell.file("b.txt")});
    ASSERT_TRUE(intakeDone(*shell.model));
    shell.h.processors.count = 1;
    QTest::mouseClick(button("runBatch"), Qt::LeftButton);
    hold->entered.wait();
    // That the hold was entered does not prove that the model already shows the item as
    // processing, so wait for the status itself.
    ASSERT_TRUE(waitFor([&] {
        return std::ranges::any_of(shell.model->queueItems(), [](const BatchItem& i) { return i.status == S::processing; });
    }));
    // Lets pending updates and layout happen before visibility and widths are read.
    QApplication::processEvents();
    EXPECT_TRUE(child(*list, "overallProgress")->isVisible());
    EXPECT_EQ(child(*list, "overallProgress")->width(), 120);
    EXPECT_TRUE(button("cancelRun")->isVisible());
    // During a run these are hidden, not just disabled, and the progress bar and Cancel are shown
    // in the header.
    for (const char* idle : {"clearFinished", "previewFile", "runBatch"}) EXPECT_FALSE(button(idle)->isVisible()) << idle;
    // Each row is compared with its own status instead of a fixed index, so the check holds
    // whichever item the run took first.
    for (int i = 0; i < rows->count(); ++i) {
        const bool running = shell.model->queueItems()[static_cast<std::size_t>(i)].status == S::processing;
        EXPECT_EQ(inRow(i, "rowProgress")->isVisible(), running) << i;
        if (running) {
            EXPECT_EQ(inRow(i, "rowProgress")->width(), 60);
        }
    }
    hold->open.count_down();
    ASSERT_TRUE(waitFor([&] { return !shell.model->isProcessing(); }));
    QApplication::processEvents();
    EXPECT_FALSE(button("cancelRun")->isVisible());
    EXPECT_TRUE(button("runBatch")->isVisible());
    // Without a type argument inRow returns a plain QWidget, so the text is read through Qt's
    // property system.
    EXPECT_EQ(inRow(0, "rowStatus")->property("text").toString(), QStringLiteral("Completed"));
}

// --- Rows ---------------------------------------------------------------------------------

struct RowCase {
    const char* name;
    ProcessingStatus status;
    // Put on the item even where the row must hide it. It must hold a value wherever messageShown
    // is true, because the test dereferences it.
    std::optional<std::string> message;
    bool messageShown;
    // Looked at only when the message is shown.
    bool red;
};

class ShellQueueRow : public ShellQueue, public ::testing::WithParamInterface<RowCase> {};

TEST_P(ShellQueueRow, ShowsItsNameStatusAndOnlyTheMessagesThatApply) {
    BatchItem item(shell.file("IMG_0042.TXT"));
    item.status = GetParam().status;
    item.errorMessage = GetParam().message;
    // Setting the items directly skips intake and processing, which allows pairs such as a
    // completed item that still carries a message.
    shell.model->setQueueItems({item});
    QApplication::processEvents();
    // The stem keeps its case and the extension is shown in lower case: IMG_0042.TXT reads
    // IMG_0042.txt.
    EXPECT_EQ(inRow<QLabel>(0, "rowName")->text(), QStringLiteral("IMG_0042.txt"));
    EXPECT_EQ(inRow<QLabel>(0, "rowStatus")->text(), standalone_text::statusWord(GetParam().status));
    auto* message = inRow<QLabel>(0, "rowMessage");
    EXPECT_EQ(message->isVisible(), GetParam().messageShown);
    // Text, format and colour of a hidden message do not matter.
    if (!GetParam().messageShown) return;
    EXPECT_EQ(message->text(), QString::fromStdString(*GetParam().message));
    // With plain text the tags in "Could not <b>read</b> the file." appear as typed instead of
    // making a word bold.
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    const QColor red = standalone_style::toneColor(standalone_text::Tone::red, message->palette());
    // Works both ways: a failed item's message must have the red tone, a skipped one's must differ
    // from it. Which grey is used is not pinned down.
    EXPECT_EQ(message->palette().color(QPalette::WindowText) == red, GetParam().red);
}

// Failed and skipped items show their message. A pending item hides the one left from an earlier
// failure, and a completed item hides its note.
INSTANTIATE_TEST_SUITE_P(
    Table, ShellQueueRow,
    ::testing::Values(RowCase{"FailedInRed", S::failed, "Could not <b>read</b> the file.", true, true},
                      RowCase{"SkippedInGrey", S::skipped, "Nothing to do", true, false},
                      RowCase{"PendingHidesAnOldMessage", S::pending, "Failed last time", false, false},
                      RowCase{"CompletedNeverShowsOne", S::completed, "note", false, false}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ShellQueue, ALongMessageGetsItsTwoLinesAndTheRowRoomForThem) {
    BatchItem item(shell.file("garden.txt"));
    item.status = S::failed;
    item.errorMessage = "The file could not be read: it ends before its last image block, so the card may have been "
                        "removed while the camera was still writing it, or the copy stopped early.";
    shell.model->setQueueItems({item});
    QApplication::processEvents();
    auto* message = inRow<QLabel>(0, "rowMessage");
    auto* name = inRow<QLabel>(0, "rowName");
    // Derived from the label's own font, so the test does not depend on the machine's fonts: a
    // line spacing of 15 pixels asks for a label of exactly 30.
    const int twoLines = QFontMetrics(message->font()).lineSpacing() * 2;
    EXPECT_EQ(message->height(), twoLines);
    // A lower bound only, since the row may add margins and spacing around the name and the
    // message.
    EXPECT_GE(rows->visualItemRect(rows->item(0)).height(), name->sizeHint().height() + twoLines);
    // Nothing of the row is cut off at the bottom.
    EXPECT_LE(message->geometry().bottom(), row(0)->height());
}

// Both files go through the same run, yet only the first row offers the view. The click puts a
// request into the model, named after the file without its extension: material-wood.txt gives
// material-wood.
TEST_F(ShellQueue, AFinishedMaterialOffersViewIn3D) {
    shell.model->ingest({shell.file("material-wood.txt"), shell.file("plain.txt")});
    ASSERT_TRUE(intakeDone(*shell.model));
    shell.model->start();
    ASSERT_TRUE(waitFor([&] { return !shell.model->isProcessing(); }));
    QApplication::processEvents();
    auto* view = inRow<QPushButton>(0, "viewIn3D");
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(inRow(1, "viewIn3D")->isVisible());
    QTest::mouseClick(view, Qt::LeftButton);
    ASSERT_TRUE(shell.model->material3D().has_value());
    EXPECT_EQ(shell.model->material3D()->name, QStringLiteral("material-wood"));
}

// --- Selection and removal --------------------------------------------------------------------

TEST_F(ShellQueue, TheListAndTheModelShareOneSelection) {
    shell.queue({S::pending, S::pending, S::pending});
    const auto& items = shell.model->queueItems();
    rows->item(0)->setSelected(true);
    rows->item(2)->setSelected(true);
    EXPECT_EQ(shell.model->selection(), (std::set<UUID>{items[0].id, items[2].id}));
    // Now the other direction: the model's new selection replaces the one in the list, so item 0
    // loses its mark.
    shell.model->setSelection({items[1].id});
    EXPECT_FALSE(rows->item(0)->isSelected());
    EXPECT_TRUE(rows->item(1)->isSelected());
}

struct RemoveCase {
    const char* name;
    // Here and in removed, positions in the four-item queue that the test sets up, 0 to 3.
    std::vector<int> selected;
    int clicked;
    std::vector<int> removed;
};

class ShellQueueRemove : public ShellQueue, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(ShellQueueRemove, RemovesTheSelectionOnlyWhenTheRowIsPartOfIt) {
    shell.queue({S::pending, S::failed, S::completed, S::pending});
    // A copy, because the removal changes the model's list while these positions and ids must
    // still describe the queue as it was.
    const std::vector<BatchItem> before = shell.model->queueItems();
    std::set<UUID> selection;
    for (int i : GetParam().selected) selection.insert(before[static_cast<std::size_t>(i)].id);
    shell.model->setSelection(selection);
    // A right click on the row leaves the selection as it was.
    const QRect rect = rows->visualItemRect(rows->item(GetParam().clicked));
    // visualItemRect gives viewport coordinates, so the click goes to the viewport and not to the
    // list widget around it.
    QTest::mouseClick(rows->viewport(), Qt::RightButton, Qt::NoModifier, rect.center());
    EXPECT_EQ(shell.model->selection(), selection);

    // Built directly for the clicked row's id, so no popup has to open and its actions can be
    // triggered from here.
    std::unique_ptr<QMenu> menu = list->makeContextMenu(before[static_cast<std::size_t>(GetParam().clicked)].id);
    EXPECT_EQ(menuTitles(*menu), (QStringList{QStringLiteral("Show in File Manager"), QStringLiteral("Remove from Queue")}));
    child<QAction>(*menu, "removeItems")->trigger();
    std::set<UUID> gone;
    for (int i : GetParam().removed) gone.insert(before[static_cast<std::size_t>(i)].id);
    std::set<UUID> expectedLeft;
    for (const BatchItem& item : before)
        if (!gone.contains(item.id)) expectedLeft.insert(item.id);
    std::set<UUID> left;
    for (const BatchItem& item : shell.model->queueItems()) left.insert(item.id);
    // Compared as sets of ids: this checks which items are left, not their order.
    EXPECT_EQ(left, expectedLeft);
    QApplication::processEvents();
    EXPECT_EQ(rows->count(), static_cast<int>(expectedLeft.size()));
}

// With 0 and 1 selected, a click on row 3 removes only 3 and leaves 0, 1 and 2, while a click on
// row 1 takes the whole selection and leaves 2 and 3. With nothing selected the clicked row goes
// alone.
INSTANTIATE_TEST_SUITE_P(Table, ShellQueueRemove,
                         ::testing::Values(RemoveCase{"UnselectedRowAlone", {0, 1}, 3, {3}},
                                           RemoveCase{"SelectedRowTakesTheSelection", {0, 1}, 1, {0, 1}},
                                           RemoveCase{"NothingSelected", {}, 2, {2}}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ShellQueue, ShowInFileManagerRevealsTheRowsItem) {
    shell.queue({S::pending});
    std::unique_ptr<QMenu> menu = list->makeContextMenu(shell.model->queueItems()[0].id);
    child<QAction>(*menu, "revealItem")->trigger();
    ASSERT_EQ(shell.h.fileViewer.requests.size(), 1u);
    // Only the end is compared, because the folder in front of the name depends on the fixture.
    EXPECT_TRUE(shell.h.fileViewer.requests[0].join(QString()).endsWith(QStringLiteral("item0.txt")));
}

TEST_F(ShellQueue, DeleteRemovesTheSelectionButNothingWhileARunGoesOn) {
    shell.queue({S::pending, S::completed, S::completed});
    shell.model->setSelection({shell.model->queueItems()[1].id, shell.model->queueItems()[2].id});
    activate();
    rows->setFocus();
    QTest::keyClick(rows, Qt::Key_Delete);
    // Three items less the two selected ones leave one; the file ingested below makes it two.
    ASSERT_EQ(shell.model->queueItems().size(), 1u);

    const auto hold = holdRun();
    shell.model->ingest({shell.file("b.txt")});
    ASSERT_TRUE(intakeDone(*shell.model));
    shell.model->start();
    hold->entered.wait();
    // Selects something that Delete could take; with an empty selection the unchanged count would
    // prove nothing.
    shell.model->setSelection({shell.model->queueItems()[0].id});
    std::unique_ptr<QMenu> menu = list->makeContextMenu(shell.model->queueItems()[0].id);
    EXPECT_FALSE(child<QAction>(*menu, "removeItems")->isEnabled());
    QTest::keyClick(rows, Qt::Key_Delete);
    EXPECT_EQ(shell.model->queueItems().size(), 2u);
    // The run can end only once the hold is open, so this must come before the wait.
    hold->open.count_down();
    EXPECT_TRUE(waitFor([&] { return !shell.model->isProcessing(); }));
}

} // namespace
} // namespace tessary::ui
