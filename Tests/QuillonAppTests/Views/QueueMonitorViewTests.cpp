/*
 * Puts a queue view on a view model of its own and checks both directions between them. Most tests
 * change the model's queue, flags, outputs or selection, let the pending events run, and then read
 * the widgets by object name. Others click, press keys or trigger menu entries and read the
 * outcome from the model or from the platform's recorded requests. Two tables cover the header's
 * states and the context menu's entries; the row tests ask the delegate directly for layouts and
 * pictures. A change to the model should be settled before the widgets are read.
 */
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "BatchUITests/Support/QtPrinters.h"
#include "QuillonApp/ViewModels/QueueListModel.h"
#include "QuillonApp/Views/QueueItemDelegate.h"
#include "QuillonApp/Views/QueueMonitorView.h"
#include "QuillonApp/Views/QueueThumbnailSource.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"

namespace tessary::ui {
namespace {

using testing::item;
using testing::ViewModelHarness;

// Handling one event can post another, so a single pass might leave the view half updated.
// processEvents() returns once nothing is pending, so this does not wait for timers that are not
// yet due.
void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The view on a view model of its own, shown offscreen at the workspace's narrowest.
struct Monitor {
    // The members' initialisers have run by now, so the model is there for the view to refer to.
    // The first settle() lets the showing and the layout finish before a test measures or clicks
    // anything.
    Monitor() {
        view = std::make_unique<QueueMonitorView>(*model, nullptr);
        view->resize(438, 480);
        view->show();
        settle();
    }
    ~Monitor() { view.reset(); }

    template <class Widget>
    Widget* find(const char* name) const {
        // A missing widget is recorded as a failure under its name, but the null still goes back
        // to the caller.
        auto* found = view->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QListView* list() const { return find<QListView>("queueList"); }
    QAction* menuAction(const char* name) const { return find<QAction>(name); }
    // Asks whether the widget would be visible inside the view, so the answer does not depend on
    // whether the view's own window is on screen.
    bool shown(const char* name) const { return find<QWidget>(name)->isVisibleTo(view.get()); }
    QString text(const char* name) const {
        // Labels are tried first, tool buttons second. The first lookup bypasses find() because a
        // miss is normal here and must not be recorded as a failure.
        if (auto* label = view->findChild<QLabel*>(QString::fromLatin1(name))) return label->text();
        return find<QToolButton>(name)->text();
    }
    const BatchItem& queued(std::size_t index) const { return model->queueItems()[index]; }
    void queue(std::vector<BatchItem> items) {
        model->setQueueItems(std::move(items));
        settle();
    }
    // Puts an item into the list's selection as a click would.
    void select(const std::set<UUID>& ids) {
        // The selection is set on the model, and the list takes it over through the view.
        model->setSelection(ids);
        settle();
    }

    // Declaration order matters: the model is launched from the platform and the view refers to
    // the model, so they are built in this order and torn down in reverse.
    ViewModelHarness platform;
    std::unique_ptr<BatchAppViewModel> model = platform.launch();
    std::unique_ptr<QueueMonitorView> view;
};

BatchItem withStatus(const char* name, ProcessingStatus status) { return item(name, status); }

// --- The header --------------------------------------------------------------------

struct HeaderCase {
    const char* name;
    std::vector<ProcessingStatus> statuses;
    // Set on the model apart from the statuses, so a row can combine any statuses with a run in
    // progress.
    bool processing;
    bool report;
    const char* summary;
    // One flag for two buttons: preview and actions menu appear and disappear together.
    bool previewAndMenu;
    const char* retry;   // "" when hidden
    const char* run;     // "" when hidden (Cancel shows)
    // Checked only when the Run button is shown, so its value has no effect in a row where Cancel
    // shows.
    bool runEnabled;
    const char* lastRun; // "" when hidden
};

class QueueHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(QueueHeader, ShowsTheCountsTheRunAndTheRightButtons) {
    const HeaderCase& c = GetParam();
    Monitor monitor;
    std::vector<BatchItem> items;
    // Names the items f0.jpg, f1.jpg and so on, one for each status in the row.
    for (std::size_t i = 0; i < c.statuses.size(); ++i)
        items.push_back(withStatus(("f" + std::to_string(i) + ".jpg").c_str(), c.statuses[i]));
    monitor.queue(std::move(items));
    if (c.report) {
        ExecutionReport report;
        // The figures differ from the queue on purpose: the row with a report has two items but
        // expects "12 done in 83.5s", so the line must come from the report, with 83.46 rounded to
        // one decimal.
        report.successCount = 12;
        report.durationSeconds = 83.46;
        monitor.model->setLatestReport(report);
    }
    if (c.processing) monitor.model->setProcessing(true);
    settle();

    EXPECT_EQ(monitor.text("queueSummary"), QString::fromUtf8(c.summary));
    EXPECT_EQ(monitor.shown("previewNamesButton"), c.previewAndMenu);
    EXPECT_EQ(monitor.shown("queueActionsButton"), c.previewAndMenu);
    // The expected texts are C strings, so they are wrapped in std::string. A bare comparison with
    // "" would compare addresses.
    EXPECT_EQ(monitor.shown("retryFailedButton"), std::string(c.retry) != "");
    if (std::string(c.retry) != "") {
        EXPECT_EQ(monitor.text("retryFailedButton"), QString::fromUtf8(c.retry));
    }
    EXPECT_EQ(monitor.shown("runBatchButton"), std::string(c.run) != "");
    // Run and Cancel share one place: exactly one of them shows, decided by whether the row gives
    // a text for Run.
    EXPECT_EQ(monitor.shown("cancelButton"), std::string(c.run) == "");
    if (std::string(c.run) != "") {
        EXPECT_EQ(monitor.text("runBatchButton"), QString::fromUtf8(c.run));
        EXPECT_EQ(monitor.find<QToolButton>("runBatchButton")->isEnabled(), c.runEnabled);
    }
    EXPECT_EQ(monitor.shown("queueProgressLine"), c.processing);
    EXPECT_EQ(monitor.shown("queueLastRun"), std::string(c.lastRun) != "");
    if (std::string(c.lastRun) != "") {
        EXPECT_EQ(monitor.text("queueLastRun"), QString::fromUtf8(c.lastRun));
    }
    // The empty state and the list replace each other, depending only on whether the queue has
    // items.
    EXPECT_EQ(monitor.shown("queueEmptyState"), c.statuses.empty());
    EXPECT_EQ(monitor.shown("queueList"), !c.statuses.empty());
}

using S = ProcessingStatus;
// The number on Run counts what a run would take up: one pending item gives "(1)", two failed ones
// give "(2)", while completed, skipped and cancelled items add nothing, and with none left the
// button is disabled. The summary names only done, failed and skipped items, so the running row
// with one processing and one pending item reads "4 items · 2 failed". Retry Failed is absent
// there although two have failed.
INSTANTIATE_TEST_SUITE_P(
    Table, QueueHeader,
    ::testing::Values(
        HeaderCase{"EmptyBeforeAnyRun", {}, false, false, "0 items", false, "", "Run Batch", false, ""},
        HeaderCase{"OnePending", {S::pending}, false, false, "1 item", true, "", "Run Batch (1)", true, ""},
        HeaderCase{"AllCompleted", {S::completed, S::completed}, false, true, "2 items · 2 done", true, "", "Run Batch",
                   false, "Last run: 12 done in 83.5s"},
        HeaderCase{"TwoFailed", {S::failed, S::failed, S::skipped, S::completed}, false, false,
                   "4 items · 1 done · 2 failed · 1 skipped", true, "Retry Failed (2)", "Run Batch (2)", true, ""},
        HeaderCase{"RunningHidesRetryAndLastRun", {S::failed, S::failed, S::processing, S::pending}, true, true,
                   "4 items · 2 failed", true, "", "", false, ""},
        HeaderCase{"CancelledAloneCannotRun", {S::cancelled}, false, false, "1 item", true, "", "Run Batch", false,
                   ""}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(QueueHeaderProgress, ShowsTheTruncatedPercentageAndTheTimeLeft) {
    Monitor monitor;
    // One finished item out of three gives the third that the figures below are derived from.
    monitor.queue({withStatus("a.jpg", S::completed), withStatus("b.jpg", S::pending), withStatus("c.jpg", S::pending)});
    monitor.model->setProcessing(true);
    monitor.model->setEtaText(QStringLiteral("about 2m 5s left"));
    // The random id matches no item, so the queue keeps all three.
    monitor.model->removeItems({UUID::random()}); // has the view model work out its progress: 1 of 3
    settle();
    EXPECT_EQ(monitor.text("queuePercent"), QStringLiteral("33%"));
    EXPECT_EQ(monitor.text("queueEta"), QStringLiteral("about 2m 5s left"));
    // The bar counts in thousandths, finer than the label: one third is 333 on the bar and 33% in
    // the text.
    EXPECT_EQ(monitor.find<QProgressBar>("queueProgress")->value(), 333);
    // Without an estimate the label is hidden altogether, not left blank.
    monitor.model->setEtaText(std::nullopt);
    settle();
    EXPECT_FALSE(monitor.shown("queueEta"));
}

TEST(QueueHeaderPreviewNames, OpensItsPopoverUntilItCloses) {
    Monitor monitor;
    monitor.queue({withStatus("a.jpg", S::pending)});
    // Counts how often the view asks for the popover's content.
    int made = 0;
    monitor.view->setNamePreviewContent([&] {
        ++made;
        return std::make_unique<QLabel>(QStringLiteral("a_01.jpg"));
    });
    auto* button = monitor.find<QToolButton>("previewNamesButton");
    EXPECT_EQ(button->toolTip(), QStringLiteral("See exactly which files the batch will write, before running it"));
    EXPECT_FALSE(monitor.view->showingNamePreview());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(monitor.view->showingNamePreview());
    auto* popover = monitor.view->findChild<QWidget*>(QStringLiteral("namePreviewPopover"));
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->isVisible());
    popover->hide(); // as a click outside it does
    settle();
    EXPECT_FALSE(monitor.view->showingNamePreview());
    // processEvents() does not carry out deletions requested with deleteLater() from this level,
    // so they are delivered by hand. A closed popover still waiting for deletion is then gone
    // before the next click.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::mouseClick(button, Qt::LeftButton);
    // The second opening asked for new content instead of reusing the old, so the preview cannot
    // be out of date.
    EXPECT_EQ(made, 2);
    EXPECT_TRUE(monitor.view->showingNamePreview());
}

// --- The queue actions menu ------------------------------------------------------------

TEST(QueueActionsMenu, ClearAllWaitsForTheRunAndExportsForAReport) {
    Monitor monitor;
    monitor.queue({withStatus("a.jpg", S::pending)});
    EXPECT_TRUE(monitor.menuAction("clearFinishedAction")->isEnabled());
    EXPECT_TRUE(monitor.menuAction("clearAllAction")->isEnabled());
    EXPECT_TRUE(monitor.menuAction("showOutputFolderAction")->isEnabled());
    // There is no report yet, and a queue with items does not make up for that.
    EXPECT_FALSE(monitor.menuAction("exportCSVAction")->isEnabled());
    EXPECT_FALSE(monitor.menuAction("exportJSONAction")->isEnabled());
    EXPECT_EQ(monitor.menuAction("exportCSVAction")->text(), QStringLiteral("Export Report as CSV…"));
    EXPECT_EQ(monitor.menuAction("exportJSONAction")->text(), QStringLiteral("Export Report as JSON…"));

    monitor.model->setProcessing(true);
    settle();
    // Clear All would take away items the run is working on, so it is off for as long as the run
    // lasts. Clear Finished stays available.
    EXPECT_FALSE(monitor.menuAction("clearAllAction")->isEnabled());
    EXPECT_TRUE(monitor.menuAction("clearFinishedAction")->isEnabled());

    monitor.model->setProcessing(false);
    // An empty report is enough: the exports depend on there being one, not on what it contains.
    // Clearing the queue afterwards shows that they do not depend on the queue either, and that
    // Clear All stays enabled with nothing left to clear.
    monitor.model->setLatestReport(ExecutionReport{});
    monitor.model->clearAllQueue();
    settle();
    EXPECT_TRUE(monitor.menuAction("exportCSVAction")->isEnabled());
    EXPECT_TRUE(monitor.menuAction("exportJSONAction")->isEnabled());
    EXPECT_TRUE(monitor.menuAction("clearAllAction")->isEnabled());
}

TEST(QueueActionsMenu, EntriesCallTheirOperations) {
    Monitor monitor;
    monitor.queue({withStatus("a.jpg", S::completed), withStatus("b.jpg", S::failed)});
    // Finished here means completed: a.jpg goes, while the failed b.jpg stays and can be retried.
    monitor.menuAction("clearFinishedAction")->trigger();
    settle();
    ASSERT_EQ(monitor.model->queueItems().size(), 1u);
    EXPECT_EQ(monitor.queued(0).status, S::failed);
    monitor.menuAction("showOutputFolderAction")->trigger();
    EXPECT_EQ(monitor.platform.fileViewer.requests.size(), 1u);
    // Comes last because it empties the queue the earlier entries work on.
    monitor.menuAction("clearAllAction")->trigger();
    settle();
    EXPECT_TRUE(monitor.model->queueItems().empty());
    EXPECT_TRUE(monitor.shown("queueEmptyState"));
}

// --- The context menu -------------------------------------------------------------------

std::vector<std::string> entries(const QMenu& menu) {
    // Entries are identified by object name, not by label, so rewording a menu text leaves the
    // expected lists valid. Disabled entries get " (off)" appended and separators are left out.
    std::vector<std::string> names;
    for (const QAction* action : menu.actions())
        if (!action->isSeparator())
            names.push_back(action->objectName().toStdString() + (action->isEnabled() ? "" : " (off)"));
    return names;
}

struct ContextCase {
    const char* name;
    std::vector<ProcessingStatus> statuses;
    // Matched to the statuses by index. The list may be shorter, and the items beyond its end then
    // have no outputs.
    std::vector<std::vector<const char*>> outputs; // per item
    // Indices into the statuses, turned into item ids once the items exist.
    std::vector<std::size_t> picked;
    bool processing;
    std::vector<std::string> expected;
};

class QueueContextMenu : public ::testing::TestWithParam<ContextCase> {};

TEST_P(QueueContextMenu, EntriesAndEnablingFollowThePickedItems) {
    const ContextCase& c = GetParam();
    Monitor monitor;
    std::vector<BatchItem> items;
    for (std::size_t i = 0; i < c.statuses.size(); ++i)
        items.push_back(withStatus(("f" + std::to_string(i) + ".jpg").c_str(), c.statuses[i]));
    // Outputs are keyed by item id, so the items have to be made first.
    std::map<UUID, std::vector<std::filesystem::path>> outputs;
    for (std::size_t i = 0; i < c.outputs.size(); ++i)
        for (const char* file : c.outputs[i]) outputs[items[i].id].push_back(file);
    // Passes a copy, because the ids in the local list are still needed below to build the picked
    // set.
    monitor.queue(items);
    monitor.model->setItemOutputs(outputs);
    if (c.processing) monitor.model->setProcessing(true);
    settle();
    std::set<UUID> picked;
    for (std::size_t index : c.picked) picked.insert(items[index].id);
    // The picked set is handed over directly, so neither a right click nor the list's selection
    // plays a part in this table.
    const std::unique_ptr<QMenu> menu = monitor.view->makeContextMenu(picked);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(*menu), c.expected);
}

// The three usual menus. Without outputs the two output entries are present but off; with outputs
// they are on; a comparable item also gets compareAction in second place.
const std::vector<std::string> withoutOutputs{"quickLookAction",     "openOutputAction (off)", "showOutputAction (off)",
                                              "showOriginalAction",  "runAgainAction",         "removeAction"};
const std::vector<std::string> withOutputs{"quickLookAction",    "openOutputAction", "showOutputAction",
                                           "showOriginalAction", "runAgainAction",   "removeAction"};
const std::vector<std::string> comparable{"quickLookAction",  "compareAction",      "openOutputAction",
                                          "showOutputAction", "showOriginalAction", "runAgainAction",
                                          "removeAction"};

// Compare needs exactly one picked item, completed and with an image among its outputs. The row
// with "/out/a.PNG" shows that the image may come after a sound file and that the case of its
// extension does not matter. Sound and JSON alone, two picked items, or a failed item with an
// image each leave Compare out.
INSTANTIATE_TEST_SUITE_P(
    Table, QueueContextMenu,
    ::testing::Values(
        ContextCase{"PendingHasNoOutputs", {S::pending}, {}, {0}, false, withoutOutputs},
        ContextCase{"CompletedWithAnImageCompares", {S::completed}, {{"/out/a.wav", "/out/a.PNG"}}, {0}, false, comparable},
        ContextCase{"CompletedWithSoundOnly", {S::completed}, {{"/out/a.wav", "/out/a.json"}}, {0}, false, withOutputs},
        ContextCase{"TwoComparableDoNotCompare", {S::completed, S::completed}, {{"/out/a.png"}, {"/out/b.png"}}, {0, 1},
                    false, withOutputs},
        ContextCase{"FailedWithImageOutputs", {S::failed}, {{"/out/a.png"}}, {0}, false, withOutputs},
        ContextCase{"RunningTurnsOffRunAgain", {S::pending}, {}, {0}, true,
                    {"quickLookAction", "openOutputAction (off)", "showOutputAction (off)", "showOriginalAction",
                     "runAgainAction (off)", "removeAction"}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(QueueContextMenuTarget, TheRowOrTheWholeSelectionOrNothing) {
    Monitor monitor;
    monitor.queue({withStatus("a.jpg", S::pending), withStatus("b.jpg", S::pending), withStatus("c.jpg", S::pending)});
    const UUID a = monitor.queued(0).id, b = monitor.queued(1).id, c = monitor.queued(2).id;
    // Rows 0 and 1 are selected. A point on row 1 then stands for both of them, a point on the
    // unselected row 2 for that row alone, and a point below the rows for nothing.
    monitor.select({a, b});
    QListView* list = monitor.list();
    // visualRect() gives viewport coordinates, which is what contextMenuItems() is asked with.
    const auto rowPoint = [&](int row) { return list->visualRect(list->model()->index(row, 0)).center(); };
    EXPECT_EQ(monitor.view->contextMenuItems(rowPoint(1)), (std::set<UUID>{a, b}));
    EXPECT_EQ(monitor.view->contextMenuItems(rowPoint(2)), std::set<UUID>{c});
    // Two pixels above the viewport's lower edge: this relies on three rows not filling the list
    // at the size Monitor gives it.
    EXPECT_EQ(monitor.view->contextMenuItems(QPoint(5, list->viewport()->height() - 2)), std::set<UUID>{});
    // An empty set gives no menu at all, not a menu with everything turned off.
    EXPECT_EQ(monitor.view->makeContextMenu({}), nullptr);
}

TEST(QueueContextMenuTarget, EntriesCallTheirOperationsWithTheSet) {
    Monitor monitor;
    monitor.queue({withStatus("a.jpg", S::failed), withStatus("b.jpg", S::pending)});
    const UUID a = monitor.queued(0).id;
    // The menu is a temporary owned by this expression. It lives until the statement ends, so the
    // action is still valid when it is triggered. Each entry gets a menu of its own for the same
    // set.
    monitor.view->makeContextMenu({a})->findChild<QAction*>(QStringLiteral("showOriginalAction"))->trigger();
    ASSERT_EQ(monitor.platform.fileViewer.requests.size(), 1u);
    EXPECT_EQ(monitor.platform.fileViewer.requests[0], QStringList{QStringLiteral("/queue/a.jpg")});
    monitor.view->makeContextMenu({a})->findChild<QAction*>(QStringLiteral("quickLookAction"))->trigger();
    EXPECT_EQ(monitor.model->quickLookURL(), std::filesystem::path("/queue/a.jpg"));
    monitor.view->makeContextMenu({a})->findChild<QAction*>(QStringLiteral("removeAction"))->trigger();
    settle();
    ASSERT_EQ(monitor.model->queueItems().size(), 1u);
    // The list's own model has to shrink along with the queue.
    EXPECT_EQ(monitor.list()->model()->rowCount(), 1);
}

// --- Keys and double-click -----------------------------------------------------------------

// Records the key presses that reach the panel itself (those the list passed on).
class PassedOnKeys : public QObject {
public:
    // Filters events of the panel, not of the list, so a key shows up here only after the list has
    // left it unhandled.
    explicit PassedOnKeys(QWidget& panel) { panel.installEventFilter(this); }
    std::vector<int> keys;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) keys.push_back(static_cast<QKeyEvent*>(event)->key());
        // Returning false lets the event go on, so recording it changes nothing for the panel.
        return false;
    }
};

TEST(QueueKeys, DeleteRemovesTheSelectionButNotWhatIsRunning) {
    Monitor monitor;
    monitor.queue({withStatus("a.jpg", S::failed), withStatus("b.jpg", S::processing), withStatus("c.jpg", S::pending)});
    const UUID a = monitor.queued(0).id, b = monitor.queued(1).id, c = monitor.queued(2).id;
    // The selection mixes a failed item with one being processed. Delete removes only the failed
    // one, leaves the unselected c.jpg alone, and shrinks the selection to the running item in the
    // model and in the list.
    monitor.select({a, b});
    monitor.list()->setFocus();
    QTest::keyClick(monitor.list(), Qt::Key_Delete);
    settle();
    ASSERT_EQ(monitor.model->queueItems().size(), 2u);
    EXPECT_EQ(monitor.queued(0).id, b);
    EXPECT_EQ(monitor.queued(1).id, c);
    EXPECT_EQ(monitor.model->selection(), std::set<UUID>{b});
    EXPECT_EQ(monitor.list()->selectionModel()->selectedRows().size(), 1);
}

TEST(QueueKeys, SpaceShowsTheSelectionOrGoesOnToTheWindow) {
    Monitor monitor;
    monitor.queue({withStatus("a.jpg", S::pending), withStatus("b.jpg", S::pending)});
    PassedOnKeys passed(*monitor.view);
    monitor.list()->setFocus();
    // Nothing is selected, so the key has to travel on to the panel. A Qt item view would normally
    // select the current row on Space, and the check for an empty selection guards against that.
    QTest::keyClick(monitor.list(), Qt::Key_Space);
    EXPECT_EQ(monitor.model->quickLookURL(), std::nullopt);
    EXPECT_EQ(passed.keys, std::vector<int>{Qt::Key_Space});
    EXPECT_TRUE(monitor.model->selection().empty());

    monitor.select({monitor.queued(1).id});
    QTest::keyClick(monitor.list(), Qt::Key_Space);
    EXPECT_EQ(monitor.model->quickLookURL(), std::filesystem::path("/queue/b.jpg"));
    // Still the one key from before: with a selection the list uses up the second Space itself.
    EXPECT_EQ(passed.keys, std::vector<int>{Qt::Key_Space});
}

TEST(QueueDoubleClick, ComparesACompletedImageElseLooks) {
    Monitor monitor;
    monitor.queue({withStatus("a.jpg", S::completed), withStatus("b.jpg", S::pending)});
    monitor.model->setItemOutputs({{monitor.queued(0).id, {"/out/a_web.jpg"}}});
    settle();
    QListView* list = monitor.list();
    const auto doubleClick = [&](int row) {
        const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
        // A real double-click begins with an ordinary click, so one is sent first.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        settle();
    };
    doubleClick(0);
    ASSERT_TRUE(monitor.model->comparePair().has_value());
    EXPECT_EQ(monitor.model->comparePair()->processed, std::filesystem::path("/out/a_web.jpg"));
    // Comparing must not open Quick Look as well. The second double-click lands on a pending item
    // without outputs and looks at its original file instead.
    EXPECT_EQ(monitor.model->quickLookURL(), std::nullopt);
    doubleClick(1);
    EXPECT_EQ(monitor.model->quickLookURL(), std::filesystem::path("/queue/b.jpg"));
}

TEST(QueueSelection, FollowsTheListBothWays) {
    Monitor monitor;
    monitor.queue({withStatus("a.jpg", S::pending), withStatus("b.jpg", S::pending)});
    QListView* list = monitor.list();
    // First direction: a click in the list has to reach the model's selection.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    EXPECT_EQ(monitor.model->selection(), std::set<UUID>{monitor.queued(1).id});
    // Second direction: a selection set on the model has to move the list's highlight from row 1
    // to row 0, not add to it.
    monitor.select({monitor.queued(0).id});
    ASSERT_EQ(list->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(list->selectionModel()->selectedRows()[0].row(), 0);
}

// --- Rows -----------------------------------------------------------------------------------

// Answers each request when told to, and records them.
class ThumbnailsByHand final : public QueueThumbnailSource {
public:
    // Keeps the callback instead of calling it, so the test decides when an answer arrives.
    // Requests and callbacks share an index: answers[0] belongs to asked[0]. Size and scale are
    // ignored.
    void requestThumbnail(const std::filesystem::path& file, QSize, qreal, Done done) override {
        asked.push_back(file);
        answers.push_back(std::move(done));
    }
    std::vector<std::filesystem::path> asked;
    std::vector<Done> answers;
};

TEST(QueueRows, ThumbnailArrivesLaterAndAFreshCompletionAsksAgain) {
    Monitor monitor;
    ThumbnailsByHand thumbnails;
    // Set before anything is queued, so that the first painting of the row already asks this
    // source.
    monitor.view->setThumbnailSource(&thumbnails);
    monitor.queue({withStatus("a.jpg", S::pending)});
    // Painting the row is what requests its picture.
    monitor.view->repaint();
    settle();
    ASSERT_EQ(thumbnails.asked, std::vector<std::filesystem::path>{"/queue/a.jpg"});
    auto* delegate = qobject_cast<QueueItemDelegate*>(monitor.list()->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    const UUID id = monitor.queued(0).id;
    EXPECT_TRUE(delegate->thumbnailOf(id).isNull());
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // The delegate had nothing to show until now; the answer fills in the picture for this id.
    thumbnails.answers[0](picture);
    EXPECT_FALSE(delegate->thumbnailOf(id).isNull());

    // Completed with an image output: the output's picture, asked afresh.
    std::vector<BatchItem> items = monitor.model->queueItems();
    // The edited copy keeps the item's id, so the delegate has to recognise a changed item, not a
    // new one. Of its two outputs the sound file is passed over and the image is asked for.
    items[0].status = S::completed;
    items[0].completedAt = std::chrono::system_clock::now();
    monitor.model->setQueueItems(items);
    monitor.model->setItemOutputs({{id, {"/out/a.wav", "/out/a.png"}}});
    settle();
    monitor.view->repaint();
    ASSERT_EQ(thumbnails.asked.size(), 2u);
    EXPECT_EQ(thumbnails.asked[1], std::filesystem::path("/out/a.png"));
    // The picture of the original is no longer offered while the output's picture is on its way.
    EXPECT_TRUE(delegate->thumbnailOf(id).isNull());
    // A late answer for the old picture is dropped.
    thumbnails.answers[0](picture);
    EXPECT_TRUE(delegate->thumbnailOf(id).isNull());
}

TEST(QueueRows, ProgressBarOnlyWhileProcessingAndTheNameKeepsItsEnd) {
    Monitor monitor;
    // 128 characters, far too wide for the 420 pixel row below, so the name has to be shortened.
    const std::string longName = std::string(120, 'x') + "-end.jpg";
    monitor.queue({withStatus(longName.c_str(), S::processing), withStatus("b.jpg", S::pending)});
    auto* delegate = qobject_cast<QueueItemDelegate*>(monitor.list()->itemDelegate());
    const auto& model = monitor.model->queueModel();
    const QRect rect(0, 0, 420, QueueItemDelegate::rowHeight);
    // The layout is computed without painting, so its rectangles and the shortened name can be
    // checked directly.
    const QueueItemDelegate::Layout running = delegate->layoutFor(rect, model.row(0));
    EXPECT_EQ(running.progress.width(), QueueItemDelegate::progressWidth);
    EXPECT_LT(running.progress.right(), running.badge.left());
    // The ellipsis goes inside the name, not at its end, so the extension and whatever tells
    // similar names apart stay readable.
    EXPECT_TRUE(running.shownName.endsWith(QStringLiteral("-end.jpg"))) << running.shownName.toStdString();
    EXPECT_TRUE(running.shownName.contains(QChar(0x2026)));
    // An item that is not being processed gets an empty rectangle, so no bar is drawn for it.
    EXPECT_TRUE(delegate->layoutFor(rect, model.row(1)).progress.isEmpty());
}

TEST(QueueBadgeColours, EachStatusHasItsOwnAndTheAccentIsTheHighlight) {
    QPalette palette;
    // A distinctive colour, so the accent can match it only by reading this palette.
    palette.setColor(QPalette::Highlight, QColor(0x12, 0x34, 0x56));
    std::set<QRgb> seen;
    for (ProcessingStatus status : kAllProcessingStatuses)
        seen.insert(queueToneColor(queue_text::statusTone(status), palette).rgb());
    // The set drops duplicates, so equal sizes mean that no two statuses share a colour.
    EXPECT_EQ(seen.size(), kAllProcessingStatuses.size());
    EXPECT_EQ(queueToneColor(queue_text::Tone::accent, palette), QColor(0x12, 0x34, 0x56));
    // The last argument is the opacity. QColor stores it as an integer, so 0.12 comes back only
    // approximately.
    EXPECT_NEAR(queueToneColor(queue_text::Tone::red, palette, 0.12).alphaF(), 0.12, 0.005);
}

} // namespace
} // namespace tessary::ui
