/*
 * Tests the output name preview with a planner that the tests control, and at the end once with
 * the real one opened from the queue panel. A Preview owns a platform, a view model, a probe and
 * the view; a test prepares the model and the probe's answer, calls open(), waits with planned()
 * and then reads the widgets by object name. The planner works apart from the thread that runs the
 * view, so the probe's fields are shared under its lock, and a gate can hold an answer back to
 * examine the planning state.
 */
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>

#include "BatchUITests/Support/QtPrinters.h"
#include "QuillonApp/Views/OutputPreviewView.h"
#include "QuillonApp/Views/QueueMonitorView.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"

namespace tessary::ui {
namespace {

using S = ProcessingStatus;
using testing::item;
using testing::ViewModelHarness;
using Reports = OutputPreviewView::Reports;

// Builds a report with a random id and the fixed destination "/out", so that a case only spells
// out the source, files and warnings it is about.
SimulatedItemReport report(const char* source, std::vector<std::string> files, std::vector<std::string> warnings = {}) {
    return SimulatedItemReport{UUID::random(), source, std::move(files), "/out", std::move(warnings)};
}

// A planner under the test's control: it records what it was handed and
// answers with `answer`, once the gate opens when one is set.
struct PlannerProbe {
    // Guards the fields below, which the planner call writes while a test may be reading them.
    std::mutex lock;
    int calls = 0;
    std::vector<BatchItem> items;
    // Empty until the first call, so a test can tell a value that was handed over from one that
    // never came.
    std::optional<BatchConfiguration> configuration;
    std::optional<bool> checkExistingFiles;
    std::function<Reports()> answer = [] { return Reports{}; };
    // A shared future can be copied and waited on more than once, so each planner call can take
    // its own copy.
    std::optional<std::shared_future<void>> gate;

    static OutputPreviewView::Planner of(const std::shared_ptr<PlannerProbe>& probe) {
        // The lambda keeps its own shared pointer to the probe, so a late call still has valid
        // fields after the Preview is gone.
        return [probe](const BatchPreset&, const std::vector<BatchItem>& items, const BatchConfiguration& configuration,
                       bool checkExistingFiles) {
            std::function<Reports()> answer;
            std::optional<std::shared_future<void>> gate;
            {
                const std::lock_guard guard(probe->lock);
                ++probe->calls;
                probe->items = items;
                probe->configuration = configuration;
                probe->checkExistingFiles = checkExistingFiles;
                // The answer and the gate are copied out so that the lock is free before the wait.
                // If it were held, callCount() would block the test, which could then never open
                // the gate.
                answer = probe->answer;
                gate = probe->gate;
            }
            if (gate) gate->wait();
            // An exception thrown by the answer passes through to the view, which is how a failing
            // planner is simulated.
            return answer();
        };
    }
    int callCount() {
        const std::lock_guard guard(lock);
        return calls;
    }
};

// The view on a view model of its own, shown offscreen.
struct Preview {
    Preview() { model = platform.launch(); }
    // The view works on the model, so it is closed before any member is destroyed.
    ~Preview() { view.reset(); }

    // Set the model, the answer and the gate before calling this: a view plans once, and later
    // changes to the queue or naming pattern do not start a new plan.
    void open() {
        view = std::make_unique<OutputPreviewView>(*model, nullptr, PlannerProbe::of(probe));
        view->show();
    }
    bool planned() {
        // True as soon as planning is over, whether it succeeded or failed, so a test that cares
        // must check the state too. False means that the wait ran out.
        return ViewModelHarness::waitFor([&] { return view->state() != OutputPreviewView::State::planning; });
    }
    template <class Widget>
    Widget* find(const char* name) const {
        auto* found = view->findChild<Widget*>(QString::fromLatin1(name));
        // EXPECT is used because ASSERT cannot return from a function that has a result.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString text(const char* name) const { return find<QLabel>(name)->text(); }
    // Visibility is judged relative to the view, so the answer tells whether the widget itself was
    // hidden, even if the view is not on screen.
    bool shown(const char* name) const { return find<QWidget>(name)->isVisibleTo(view.get()); }
    QAbstractItemModel* rows() const { return find<QListView>("outputPreviewList")->model(); }

    // The declaration order sets the lifetimes: the platform comes before the model launched from
    // it, and the view comes last.
    ViewModelHarness platform;
    std::unique_ptr<BatchAppViewModel> model;
    std::shared_ptr<PlannerProbe> probe = std::make_shared<PlannerProbe>();
    std::unique_ptr<OutputPreviewView> view;
};

// --- Planning ------------------------------------------------------------------------------

TEST(OutputPreviewPlanning, ShowsTheProgressAndNoCountUntilThePlannerAnswers) {
    Preview preview;
    preview.model->setQueueItems({item("a.jpg")});
    // As long as this promise is not fulfilled, the planner waits at the gate and the view has to
    // stay in its planning state.
    std::promise<void> release;
    preview.probe->gate = release.get_future().share();
    preview.probe->answer = [] { return Reports{report("/queue/a.jpg", {"a_01.jpg"})}; };
    preview.open();
    // Waits until the planner has really been entered; the spin that follows gives a view that
    // wrongly shows a result early the time to do so.
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return preview.probe->callCount() == 1; }));
    ViewModelHarness::spin(std::chrono::milliseconds(30));
    EXPECT_EQ(preview.view->state(), OutputPreviewView::State::planning);
    EXPECT_EQ(preview.text("outputPreviewTitle"), QStringLiteral("Output Preview"));
    EXPECT_FALSE(preview.shown("outputPreviewCount"));
    EXPECT_TRUE(preview.shown("outputPreviewPlanning"));
    EXPECT_EQ(preview.text("outputPreviewPlanningText"), QStringLiteral("Working out file names\u2026"));

    release.set_value();
    ASSERT_TRUE(preview.planned());
    EXPECT_EQ(preview.view->state(), OutputPreviewView::State::planned);
    EXPECT_FALSE(preview.shown("outputPreviewPlanning"));
    EXPECT_TRUE(preview.shown("outputPreviewCount"));
    // The wording stays the same for a single file.
    EXPECT_EQ(preview.text("outputPreviewCount"), QStringLiteral("1 files"));
}

TEST(OutputPreviewPlanning, HandsThePlannerThePendingAndFailedItemsOnly) {
    Preview preview;
    // One item of each of six statuses. Only the failed and the waiting one may reach the planner,
    // and they must keep their queue order.
    preview.model->setQueueItems({item("done.jpg", S::completed), item("failed.jpg", S::failed),
                                  item("running.jpg", S::processing), item("waiting.jpg", S::pending),
                                  item("skipped.jpg", S::skipped), item("stopped.jpg", S::cancelled)});
    preview.model->namingPattern().set("{name}_preview");
    preview.open();
    ASSERT_TRUE(preview.planned());
    // The fields are read under the lock, as the planner may run on another thread.
    const std::lock_guard guard(preview.probe->lock);
    ASSERT_EQ(preview.probe->items.size(), 2u);
    EXPECT_EQ(preview.probe->items[0].sourcePath.filename(), "failed.jpg");
    EXPECT_EQ(preview.probe->items[1].sourcePath.filename(), "waiting.jpg");
    EXPECT_EQ(preview.probe->configuration->namingPattern, "{name}_preview");
    // Compares an optional with a bool, so a value that was never handed over fails as well. Dated
    // run folders are not turned on here, so existing files are looked for.
    EXPECT_EQ(preview.probe->checkExistingFiles, true);
}

TEST(OutputPreviewPlanning, PlansOnceWhateverChangesWhileOpen) {
    Preview preview;
    preview.model->setQueueItems({item("a.jpg")});
    preview.open();
    ASSERT_TRUE(preview.planned());
    // The queue, the pattern and the visibility all change in turn, and each would be a plausible
    // reason to plan again.
    preview.model->setQueueItems({item("a.jpg"), item("b.jpg")});
    preview.model->namingPattern().set("{name}_again");
    preview.view->hide();
    preview.view->show();
    ViewModelHarness::spin(std::chrono::milliseconds(30));
    EXPECT_EQ(preview.probe->callCount(), 1);
}

TEST(OutputPreviewPlanning, DropsAnAnswerThatComesAfterTheViewClosed) {
    Preview preview;
    preview.model->setQueueItems({item("a.jpg")});
    std::promise<void> release;
    preview.probe->gate = release.get_future().share();
    // A full report is prepared, so a late delivery to the closed view would have something to
    // show.
    preview.probe->answer = [] { return Reports{report("/queue/a.jpg", {"a_01.jpg"})}; };
    preview.open();
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return preview.probe->callCount() == 1; }));
    preview.view.reset(); // closing does not wait for the planner
    release.set_value();
    ViewModelHarness::spin(std::chrono::milliseconds(50));
    // Getting here without a crash is the check. The answer arrives after the view is deleted, and
    // the probe stays alive through the planner's shared pointer.
    SUCCEED();
}

// --- What a plan shows ------------------------------------------------------------------------

struct PlannedCase {
    const char* name;
    std::function<Reports()> answer;
    // Counts files, while the rows field counts sources. The TwoItems case has 2 + 1 = 3 files but
    // only 2 rows.
    const char* count;
    bool collision;
    bool empty;
    int rows;
};

class OutputPreviewPlanned : public ::testing::TestWithParam<PlannedCase> {};

TEST_P(OutputPreviewPlanned, ShowsTheCountTheCollisionAndTheRowsOrTheEmptyText) {
    const PlannedCase& c = GetParam();
    Preview preview;
    // The queue stays empty, because what the view shows is taken from the planner's reports and
    // not from the queue.
    preview.probe->answer = c.answer;
    preview.open();
    ASSERT_TRUE(preview.planned());
    EXPECT_EQ(preview.view->state(), OutputPreviewView::State::planned);
    EXPECT_EQ(preview.text("outputPreviewCount"), QString::fromUtf8(c.count));
    // A warning alone does not raise the collision notice: TwoItems warns that a file will be
    // replaced and shows none, while the Collision case warns of two sources writing the same
    // name.
    EXPECT_EQ(preview.shown("outputPreviewCollision"), c.collision);
    if (c.collision) {
        EXPECT_EQ(preview.text("outputPreviewCollisionText"),
                  QStringLiteral("Some files would overwrite each other. Add {index} or {name} to the naming pattern."));
    }
    EXPECT_EQ(preview.shown("outputPreviewEmpty"), c.empty);
    // The list and the empty text exclude each other, so exactly one of them is shown once a plan
    // is there.
    EXPECT_EQ(preview.shown("outputPreviewList"), !c.empty);
    if (c.empty) {
        EXPECT_EQ(preview.text("outputPreviewEmpty"), QStringLiteral("Nothing is waiting to run."));
    }
    EXPECT_EQ(preview.rows()->rowCount(), c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputPreviewPlanned,
    ::testing::Values(
        PlannedCase{"NothingWaits", [] { return Reports{}; }, "0 files", false, true, 0},
        PlannedCase{"TwoItems",
                    [] {
                        return Reports{report("/in/a.jpg", {"a_web.jpg", "a_print.jpg"}),
                                       report("/in/b.jpg", {"b_web.jpg"}, {"b_web.jpg already exists and will be replaced"})};
                    },
                    "3 files", false, false, 2},
        PlannedCase{"Collision",
                    [] {
                        return Reports{report("/x/a.jpg", {"a.jpg"}, {"a.jpg is also written by a.jpg; add {index}"}),
                                       report("/y/a.jpg", {"a (2).jpg"}, {"a.jpg is also written by a.jpg; add {index}"})};
                    },
                    "2 files", true, false, 2}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(OutputPreviewRows, ShowEachSourceWithItsFilesAndWarningsAsThePlannerGaveThem) {
    Preview preview;
    preview.probe->answer = [] {
        // Two sources with the same file name, one with two outputs and a warning, the other with
        // neither, so mixed-up rows would be noticed.
        return Reports{report("/x/kitchen.jpg", {"Web/kitchen.jpg", "Print (only for large photos)"},
                              {"Web/kitchen.jpg is also written by kitchen.jpg; add {index}"}),
                       report("/y/kitchen.jpg", {"Web/kitchen (2).jpg"})};
    };
    preview.open();
    ASSERT_TRUE(preview.planned());
    QAbstractItemModel* rows = preview.rows();
    ASSERT_EQ(rows->rowCount(), 2);
    const QModelIndex first = rows->index(0, 0);
    // The display text is the file name without its folder, so both rows read the same and only
    // their projected lines differ.
    EXPECT_EQ(first.data().toString(), QStringLiteral("kitchen.jpg"));
    // Each projected line is the planner's text behind an arrow (U+2192). A remark such as "Print
    // (only for large photos)" is passed on unchanged.
    EXPECT_EQ(first.data(OutputPreviewView::ProjectedLinesRole).toStringList(),
              (QStringList{QStringLiteral("\u2192 Web/kitchen.jpg"), QStringLiteral("\u2192 Print (only for large photos)")}));
    EXPECT_EQ(first.data(OutputPreviewView::WarningsRole).toStringList(),
              QStringList{QStringLiteral("Web/kitchen.jpg is also written by kitchen.jpg; add {index}")});
    const QModelIndex second = rows->index(1, 0);
    EXPECT_EQ(second.data(OutputPreviewView::ProjectedLinesRole).toStringList(),
              QStringList{QStringLiteral("\u2192 Web/kitchen (2).jpg")});
    EXPECT_TRUE(second.data(OutputPreviewView::WarningsRole).toStringList().isEmpty());
    // A row with a warning stands taller than one without.
    auto* list = preview.find<QListView>("outputPreviewList");
    EXPECT_GT(list->visualRect(first).height(), list->visualRect(second).height());
}

TEST(OutputPreviewRows, APlannerThatFailsShowsItsCause) {
    Preview preview;
    // The return type has to be written out: the body only throws, so it would be deduced as void
    // and would not fit the answer's type.
    preview.probe->answer = []() -> Reports { throw std::runtime_error("the engines module is missing"); };
    preview.open();
    ASSERT_TRUE(preview.planned());
    EXPECT_EQ(preview.view->state(), OutputPreviewView::State::failed);
    EXPECT_TRUE(preview.text("outputPreviewFailure").contains(QStringLiteral("the engines module is missing")));
    EXPECT_FALSE(preview.shown("outputPreviewCount"));
}

// --- The destination line -----------------------------------------------------------------------

TEST(OutputPreviewDestination, FollowsTheViewModelWhileOpen) {
    Preview preview;
    BatchConfiguration configuration = preview.model->configuration();
    configuration.outputDirectory = "/srv/out";
    preview.model->setConfiguration(configuration);
    preview.open();
    // Read without waiting for the plan, since the destination comes from the view model and not
    // from the planner.
    EXPECT_EQ(preview.text("outputPreviewDestination"), QStringLiteral("Into /srv/out"));

    AppPreferences preferences = preview.model->preferences();
    preferences.datedRunFolders = true;
    preview.model->setPreferences(preferences);
    // The date appears as the literal text <date>, followed by the current preset's name, so the
    // label must show angle brackets as they are.
    EXPECT_EQ(preview.text("outputPreviewDestination"), QStringLiteral("Into /srv/out/<date> Estavue Pro"));
    // A change of preset must reach the line at once; no event loop runs between the call and the
    // check.
    preview.model->setSelectedPresetIndex(1);
    EXPECT_EQ(preview.text("outputPreviewDestination"), QStringLiteral("Into /srv/out/<date> Gridforge Express"));
}

TEST(OutputPreviewDestination, WithDatedRunFoldersExistingFilesAreNotLookedFor) {
    Preview preview;
    AppPreferences preferences = preview.model->preferences();
    preferences.datedRunFolders = true;
    preview.model->setPreferences(preferences);
    preview.open();
    ASSERT_TRUE(preview.planned());
    const std::lock_guard guard(preview.probe->lock);
    // The counterpart of the earlier test without dated folders, where the planner is handed true.
    EXPECT_EQ(preview.probe->checkExistingFiles, false);
}

TEST(OutputPreviewDestination, ALongPathIsCutInTheMiddleOverAtMostTwoLines) {
    Preview preview;
    BatchConfiguration configuration = preview.model->configuration();
    std::string folder = "/home/ana";
    // The 30 folders add 10 × 28 + 20 × 29 = 860 characters, far more than two lines can hold, so
    // the path has to be cut.
    for (int i = 0; i < 30; ++i) folder += "/a-rather-long-folder-name-" + std::to_string(i);
    configuration.outputDirectory = folder + "/The Final Folder";
    preview.model->setConfiguration(configuration);
    preview.open();
    auto* line = preview.find<QLabel>("outputPreviewDestination");
    const QStringList lines = line->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    // The cut must spare both ends: the start, with its "Into", on the first line and the last
    // folder on the second.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Into /home/ana/")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("/The Final Folder")));
    EXPECT_TRUE(line->text().contains(QChar(0x2026)));
    const int room = preview.view->width() - 28;
    // Each line is measured in the label's own font, so the check holds whatever font the test
    // machine uses.
    for (const QString& shown : lines) EXPECT_LE(line->fontMetrics().horizontalAdvance(shown), room) << shown.toStdString();
    EXPECT_TRUE(line->toolTip().endsWith(QStringLiteral("/The Final Folder")));
}

// --- From the queue panel -------------------------------------------------------------------------

TEST(OutputPreviewPopover, PreviewNamesOpensAFreshPreviewEachTime) {
    ViewModelHarness platform;
    auto model = platform.launch();
    model->setQueueItems({item("a.jpg")});
    auto monitor = std::make_unique<QueueMonitorView>(*model);
    monitor->resize(700, 480);
    monitor->show();
    QApplication::processEvents();
    auto* button = monitor->findChild<QToolButton*>(QStringLiteral("previewNamesButton"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    auto* popover = monitor->findChild<QWidget*>(QStringLiteral("namePreviewPopover"));
    ASSERT_NE(popover, nullptr);
    auto* first = popover->findChild<OutputPreviewView*>(QStringLiteral("outputPreview"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->size(), QSize(OutputPreviewView::fixedWidth, OutputPreviewView::fixedHeight));
    // The popover's geometry is in screen coordinates, so the button's lower edge is mapped to the
    // screen before the two are compared.
    EXPECT_GE(popover->geometry().top(), button->mapToGlobal(QPoint(0, button->height())).y());
    popover->hide(); // as a click outside it does
    QApplication::processEvents();
    // processEvents does not carry out deletions requested with deleteLater, so they are sent
    // explicitly. Otherwise the old preview could still be a child and be found instead of the new
    // one.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(monitor->showingNamePreview());

    QTest::mouseClick(button, Qt::LeftButton);
    auto* again = monitor->findChild<OutputPreviewView*>(QStringLiteral("outputPreview"));
    ASSERT_NE(again, nullptr);
    // The engines' own planner answers.
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return again->state() != OutputPreviewView::State::planning; }));
    EXPECT_EQ(again->state(), OutputPreviewView::State::planned);
    ASSERT_NE(again->reports(), std::nullopt);
    ASSERT_EQ(again->reports()->size(), 1u);
    EXPECT_EQ(again->reports()->front().sourcePath.filename(), "a.jpg");
    monitor.reset();
}

} // namespace
} // namespace tessary::ui
