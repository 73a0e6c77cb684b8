// The queue's list follows the view model's announcements of what changed in
// its queue: each kind of change becomes exactly its row insertions,
// removals and updates, Qt's model checker finds nothing wrong meanwhile,
// and the rows then show the view model's items.
#include <QAbstractItemModelTester>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <set>

#include "BatchUITests/Support/QtPrinters.h"
#include "QuillonApp/ViewModels/QueueListModel.h"
#include "QuillonAppTests/ViewModels/RunsHarness.h"

namespace tessary::ui {
namespace {

namespace fs = std::filesystem;
using testing::TallyRun;
using testing::ViewModelHarness;

// Every signal of the list that moves, adds, removes or updates rows, as
// text ("insert 2-4"); a run's updates, whose grouping depends on timing,
// row by row ("change 3").
class RowSignals {
public:
    // The lambdas capture this and the connections have no context object, so they last as long as
    // the model does. The recorder must therefore stay at one address and outlive the last row
    // change it is attached for.
    RowSignals(const QAbstractItemModel& model, bool rowByRow) {
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { seen.push_back("reset"); });
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, [this] { seen.push_back("layout"); });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, [this] { seen.push_back("move"); });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
            seen.push_back(fmt::format("insert {}-{}", first, last));
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
            seen.push_back(fmt::format("remove {}-{}", first, last));
        });
        // With rowByRow false the range is kept just as it was sent, so a case also checks how
        // updates are grouped. With it true only the touched rows count, because the same run may
        // report rows 1 and 2 together or apart.
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this, rowByRow](const QModelIndex& from, const QModelIndex& to) {
                             if (!rowByRow) {
                                 seen.push_back(fmt::format("change {}-{}", from.row(), to.row()));
                                 return;
                             }
                             // Both ends of the range are included. The set drops repeats, so
                             // updates of 1-2 and then 2-2 leave just rows 1 and 2, however often
                             // a run reports progress.
                             for (int row = from.row(); row <= to.row(); ++row) changedRows.insert(row);
                         });
    }
    // Rows collected one by one come after the other signals and in ascending order, whatever
    // order they were updated in. A case that compares row by row therefore says nothing about
    // when an update came relative to an insertion or removal.
    std::vector<std::string> all() const {
        std::vector<std::string> signals = seen;
        for (const int row : changedRows) signals.push_back(fmt::format("change {}", row));
        return signals;
    }

private:
    std::vector<std::string> seen;
    std::set<int> changedRows;
};

// Qt's model checker reports through warnings.
class CheckerFailures {
public:
    // The record is shared by the whole process, so it is emptied first; otherwise messages from
    // an earlier case would fail this one.
    CheckerFailures() {
        failures().clear();
        previous_ = qInstallMessageHandler(&CheckerFailures::record);
    }
    // Puts back the handler found at construction, so two of these must end in the reverse of the
    // order they began.
    ~CheckerFailures() { qInstallMessageHandler(previous_); }
    // A Qt message handler is a plain function with no room for an object pointer, which is why
    // the record is static rather than a member.
    static std::vector<std::string>& failures() {
        static std::vector<std::string> recorded;
        return recorded;
    }

private:
    // Keeps warnings and anything graver, from whatever source, not just the model checker.
    // Nothing is passed on to the previous handler, so a kept message shows up only through the
    // comparison at the end of the test.
    static void record(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtDebugMsg && type != QtInfoMsg) failures().push_back(message.toStdString());
    }
    QtMessageHandler previous_;
};

// The order of the members matters: the run is built on the platform, and model is a reference
// into the run. They are destroyed in reverse, so the platform outlasts both.
struct Scene {
    ViewModelHarness platform;
    TallyRun run{platform};
    BatchAppViewModel& model = *run.model;
    // The place is not checked and must be below the queue's size. The id is returned by value, so
    // it stays usable after its item has been removed.
    UUID idAt(std::size_t place) const { return model.queueItems()[place].id; }
};

struct QueueChangeCase {
    const char* name;
    // File names; a leading "+" queues the file Completed, "!" Failed, "~" Skipped.
    std::vector<std::string> queue;
    // Called once the list, the checker and the recorder are attached, so the signals it causes
    // are compared while those of the starting queue are not.
    std::function<void(Scene&)> change;
    std::vector<std::string> signals;
    // A run: its updates are compared row by row.
    bool runs = false;
};

// GoogleTest finds this by its name and argument type, and prints the case's name in failure
// messages instead of the bytes of the struct.
void PrintTo(const QueueChangeCase& c, std::ostream* out) { *out << c.name; }

// Each name is taken by copy because its mark is cut off: "+a.jpg" becomes a completed item named
// "a.jpg", while "a.jpg" has no mark, stays pending and keeps its full name.
std::vector<BatchItem> queueOf(const std::vector<std::string>& names) {
    std::vector<BatchItem> made;
    for (std::string name : names) {
        ProcessingStatus status = ProcessingStatus::pending;
        if (name[0] == '+') status = ProcessingStatus::completed;
        if (name[0] == '!') status = ProcessingStatus::failed;
        if (name[0] == '~') status = ProcessingStatus::skipped;
        if (status != ProcessingStatus::pending) name.erase(0, 1);
        made.push_back(testing::item(name, status));
    }
    return made;
}

// Drops a folder rather than single files and returns when the intake is over. A timeout fails the
// test through ASSERT_TRUE, but that returns from this helper alone: the caller carries on and its
// own comparisons run as well.
void dropFiles(Scene& scene, const std::vector<std::string>& names) {
    const fs::path folder = scene.platform.root / "Dropped";
    fs::create_directories(folder);
    // The temporary stream closes at the end of each pass, so every file is written out before the
    // folder is dropped.
    for (const std::string& name : names) std::ofstream(folder / name) << "x";
    scene.model.handleDroppedURLs({folder});
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return !scene.model.isIntakePending(); }));
}

class QueueChanges : public ::testing::TestWithParam<QueueChangeCase> {};

// The queue is filled before the list is made, so the list starts with its rows and sends no
// insertions for them. After the change, the signals are compared first and then each row against
// the view model, which catches a list that sends the right signals but holds stale contents.
TEST_P(QueueChanges, BecomeExactlyTheirRowSignalsAndTheRowsShowTheQueue) {
    const QueueChangeCase& c = GetParam();
    Scene scene;
    scene.model.setQueueItems(queueOf(c.queue));
    QueueListModel list(scene.model);
    // Installed before the tester, so that warnings from the tester's first look at the model are
    // kept too.
    CheckerFailures failures;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Warning);
    RowSignals signals(list, c.runs);

    c.change(scene);
    // A run goes on after the call that starts it returns, so the signals are complete only once
    // it has settled.
    if (c.runs) {
        ASSERT_TRUE(scene.run.settle());
    }
    QCoreApplication::processEvents();

    EXPECT_EQ(signals.all(), c.signals);
    EXPECT_EQ(CheckerFailures::failures(), std::vector<std::string>{});
    const std::vector<BatchItem>& queued = scene.model.queueItems();
    // Asserted rather than expected, because the loop below uses the list's row numbers as places
    // in the queue and would read past its end if the list were longer.
    ASSERT_EQ(list.rowCount(), static_cast<int>(queued.size()));
    for (int row = 0; row < list.rowCount(); ++row) {
        const BatchItem& item = queued[static_cast<std::size_t>(row)];
        const QueueListModel::Row shown = list.row(row);
        EXPECT_EQ(shown.item, item) << "row " << row;
        const auto outputs = scene.model.itemOutputs().find(item.id);
        // The view model may have no entry for an item; its row must then show an empty list of
        // outputs.
        EXPECT_EQ(shown.outputs, outputs == scene.model.itemOutputs().end() ? std::vector<fs::path>{} : outputs->second)
            << "row " << row;
        const auto duration = scene.model.itemDurations().find(item.id);
        // No entry must read as no duration, which differs from a duration of zero.
        EXPECT_EQ(shown.duration, duration == scene.model.itemDurations().end()
                                      ? std::nullopt
                                      : std::optional<double>(duration->second))
            << "row " << row;
        // Looking the id up must lead back to the same row, so the list's index of ids has to
        // follow removals and insertions as well.
        EXPECT_EQ(list.rowOf(item.id), row);
    }
}

INSTANTIATE_TEST_SUITE_P(
    QueueListModel, QueueChanges,
    ::testing::Values(
        QueueChangeCase{"addFiles", {"a.jpg", "b.jpg"},
                        [](Scene& s) { dropFiles(s, {"c.jpg", "d.jpg", "e.jpg"}); }, {"insert 2-4"}},
        QueueChangeCase{"addFilesToAnEmptyQueue", {}, [](Scene& s) { dropFiles(s, {"c.jpg"}); }, {"insert 0-0"}},
        // From the last stretch back, each while the rows after it are
        // still where they were.
        QueueChangeCase{"removeSome", {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg", "g.jpg"},
                        [](Scene& s) { s.model.removeItems({s.idAt(0), s.idAt(2), s.idAt(3), s.idAt(5)}); },
                        {"remove 5-5", "remove 2-3", "remove 0-0"}},
        QueueChangeCase{"clearCompleted", {"+a.jpg", "b.jpg", "~c.jpg", "+d.jpg", "!e.jpg", "+f.jpg"},
                        [](Scene& s) { s.model.clearCompleted(); }, {"remove 5-5", "remove 2-3", "remove 0-0"}},
        // A vertical that cannot take the waiting photos drops them; the
        // finished one stays.
        QueueChangeCase{"switchVertical", {"+a.jpg", "b.jpg", "c.wav", "d.jpg"},
                        [](Scene& s) { s.model.setSelectedPresetIndex(2); }, {"remove 3-3", "remove 1-1"}},
        // The queue cannot be reordered: a new queue replaces the old one whole.
        QueueChangeCase{"replaceInAnotherOrder", {"a.jpg", "b.jpg", "c.jpg", "d.jpg"},
                        [](Scene& s) {
                            // Four of the five items keep their ids and two of them even their
                            // places, yet the expected signals are one removal of 0-3 and one
                            // insertion of 0-4, with no moves.
                            std::vector<BatchItem> shuffled = s.model.queueItems();
                            std::swap(shuffled[0], shuffled[3]);
                            shuffled.push_back(testing::item("e.jpg"));
                            s.model.setQueueItems(shuffled);
                        },
                        {"remove 0-3", "insert 0-4"}},
        QueueChangeCase{"outputsAndDuration", {"+a.jpg", "+b.jpg", "+c.jpg"},
                        [](Scene& s) {
                            // Outputs for the second item alone give "change 1-1"; the two
                            // durations that follow touch neighbouring rows and arrive together as
                            // "change 1-2".
                            s.model.setItemOutputs({{s.idAt(1), {"/out/b.wav", "/out/b.png"}}});
                            s.model.setItemDurations({{s.idAt(1), 2.44}, {s.idAt(2), 1.0}});
                            s.model.setItemDurations({{s.idAt(1), 2.44}, {s.idAt(2), 1.0}}); // the same: nothing
                        },
                        {"change 1-1", "change 1-2"}},
        // Only the items the run takes change: the finished ones keep their rows.
        QueueChangeCase{"runChangesStatuses", {"+a.jpg", "b.jpg", "fail_c.jpg", "+d.jpg", "skip_e.jpg", "f.jpg"},
                        [](Scene& s) { s.model.startProcessing(); },
                        {"change 1", "change 2", "change 4", "change 5"}, true},
        QueueChangeCase{"retryFailed", {"+a.jpg", "!b.jpg", "+c.jpg", "!d.jpg"},
                        [](Scene& s) { s.model.retryFailed(); }, {"change 1", "change 3"}, true},
        QueueChangeCase{"clearAll", {"+a.jpg", "b.jpg", "!c.jpg"}, [](Scene& s) { s.model.clearAllQueue(); },
                        {"remove 0-2"}},
        QueueChangeCase{"clearAnEmptyQueue", {}, [](Scene& s) { s.model.clearAllQueue(); }, {}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The view model names the items of each stretch and where they stand: as
// they stand before they leave, and where they were added.
TEST(QueueAnnouncements, NameTheItemsAndTheirPlaces) {
    Scene scene;
    scene.model.setQueueItems(queueOf({"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    // A copy, since the ids of the removed items are still needed once the queue no longer holds
    // them.
    const std::vector<BatchItem> before = scene.model.queueItems();
    // Each announcement, with the queue's size when it came.
    std::vector<std::pair<QueueStretches, std::size_t>> leaving;
    std::vector<std::pair<QueueStretches, std::size_t>> gone;
    std::vector<std::pair<QueueStretch, std::size_t>> added;
    // The lambdas run while the signal is being sent, so the size they read tells whether the
    // queue had already changed: four before the removal, two after it.
    QObject::connect(&scene.model, &BatchAppViewModel::queueRowsAboutToBeRemoved,
                     [&](const QueueStretches& rows) { leaving.emplace_back(rows, scene.model.queueItems().size()); });
    QObject::connect(&scene.model, &BatchAppViewModel::queueRowsRemoved,
                     [&](const QueueStretches& rows) { gone.emplace_back(rows, scene.model.queueItems().size()); });
    QObject::connect(&scene.model, &BatchAppViewModel::queueRowsInserted,
                     [&](const QueueStretch& rows) { added.emplace_back(rows, scene.model.queueItems().size()); });

    scene.model.removeItems({before[1].id, before[3].id});
    // The places are those from before the removal in both announcements: "d.jpg" is at 3,
    // although it would stand at 2 once "b.jpg" had gone. The stretches come in ascending order,
    // and a list that removes rows one stretch at a time has to work from the last one back.
    const QueueStretches expected{{1, {before[1].id}}, {3, {before[3].id}}};
    ASSERT_EQ(leaving.size(), 1u);
    EXPECT_EQ(leaving[0].first, expected);
    EXPECT_EQ(leaving[0].second, 4u) << "announced after the items had gone";
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].first, expected);
    EXPECT_EQ(gone[0].second, 2u) << "announced before the items had gone";

    dropFiles(scene, {"e.jpg", "f.jpg"});
    ASSERT_EQ(added.size(), 1u);
    // Two items are left, so the new ones take places 2 and 3. The size of four shows that they
    // are already in the queue when the insertion is announced.
    EXPECT_EQ(added[0].first, (QueueStretch{2, {scene.idAt(2), scene.idAt(3)}}));
    EXPECT_EQ(added[0].second, 4u);
}

} // namespace
} // namespace tessary::ui
