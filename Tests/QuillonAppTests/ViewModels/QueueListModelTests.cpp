/*
 * Drives a view model through additions, removals, runs, new results and clearing, and checks that
 * a QueueListModel built on it ends with the same rows and sends narrow row signals on the way. A
 * recorder turns those signals into text; where exact signals are compared, it is attached once
 * the starting queue is in place. The ids are read from both the list and the queue, so that order
 * counts as well as content. File intake and runs finish later, so the tests wait for them and let
 * pending events through before comparing.
 */
#include <QAbstractItemModelTester>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "BatchUITests/Support/QtPrinters.h"
#include "QuillonApp/ViewModels/QueueListModel.h"
#include "QuillonAppTests/ViewModels/RunsHarness.h"

namespace tessary::ui {
namespace {

using testing::item;
using testing::items;
using testing::TallyRun;
using testing::ViewModelHarness;

// Every structural signal the model sends, as text, e.g. "insert 0-2".
class ModelSignals {
public:
    // The connections capture this without a context object, so the recorder must not be moved or
    // copied and must still exist whenever the model sends. Signals are kept in the order they
    // come.
    explicit ModelSignals(const QAbstractItemModel& model) {
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { seen.push_back("reset"); });
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, [this] { seen.push_back("layout"); });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
            seen.push_back(fmt::format("insert {}-{}", first, last));
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
            seen.push_back(fmt::format("remove {}-{}", first, last));
        });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, [this] { seen.push_back("move"); });
        // The range is kept as sent, so two updates of row 1 give "change 1-1" twice and tests can
        // check grouping as well as rows.
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& from, const QModelIndex& to) {
                             seen.push_back(fmt::format("change {}-{}", from.row(), to.row()));
                         });
    }
    std::vector<std::string> seen;
};

// The ids the model lists, in order, against the view model's queue.
std::vector<UUID> listed(const QueueListModel& model) {
    // Goes through rowCount and idAt, so it sees what the list itself holds and not the view
    // model's queue.
    std::vector<UUID> ids;
    for (int row = 0; row < model.rowCount(); ++row) ids.push_back(model.idAt(row));
    return ids;
}
std::vector<UUID> queued(const BatchAppViewModel& viewModel) {
    std::vector<UUID> ids;
    for (const BatchItem& queuedItem : viewModel.queueItems()) ids.push_back(queuedItem.id);
    return ids;
}

// Delivers events already waiting in this thread, so that updates the list puts off until the
// event loop are in before a comparison. It does not wait for work still going on elsewhere.
void settleModel() { QCoreApplication::processEvents(); }

class QueueListModelTest : public ::testing::Test {
protected:
    // Declared before the view model that is launched from it, and so destroyed after it.
    ViewModelHarness platform;
    std::unique_ptr<BatchAppViewModel> viewModel = platform.launch();
};

TEST_F(QueueListModelTest, AddingFilesInsertsRowsAtTheEndInOneStep) {
    // Made while the queue is still empty, so the first two rows also have to arrive through
    // announcements. The recorder is attached after they have settled and sees only the dropped
    // files.
    QueueListModel model(*viewModel);
    viewModel->setQueueItems(items({"a.jpg", "b.jpg"}));
    settleModel();
    ModelSignals signals(model);
    const std::filesystem::path folder = platform.root / "Shoot";
    std::filesystem::create_directories(folder);
    for (const char* name : {"c.jpg", "d.jpg", "e.jpg"}) std::ofstream(folder / name) << "x";
    viewModel->handleDroppedURLs({folder});
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return !viewModel->isIntakePending(); }));
    settleModel();
    // Three files after two existing rows make one insertion of rows 2 to 4; three separate
    // insertions would fail here.
    EXPECT_EQ(signals.seen, std::vector<std::string>{"insert 2-4"});
    EXPECT_EQ(listed(model), queued(*viewModel));
    EXPECT_EQ(model.data(model.index(2), Qt::DisplayRole).toString(), QStringLiteral("c.jpg"));
}

TEST_F(QueueListModelTest, RemovingItemsRemovesTheirRowsAlone) {
    viewModel->setQueueItems(items({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"}));
    QueueListModel model(*viewModel);
    ModelSignals signals(model);
    // Copied before the removal, because places in the queue shift afterwards while the ids still
    // name the same items.
    const std::vector<UUID> ids = queued(*viewModel);
    viewModel->removeItems({ids[1], ids[2], ids[4]});
    settleModel();
    // Rows 1 and 2 are neighbours and leave together. Row 4 goes first, so that the numbers of the
    // rows before it still hold when their turn comes.
    EXPECT_EQ(signals.seen, (std::vector<std::string>{"remove 4-4", "remove 1-2"}));
    EXPECT_EQ(listed(model), (std::vector<UUID>{ids[0], ids[3], ids[5]}));
}

TEST(QueueListModelStatus, StatusAndProgressChangesUpdateOnlyTheirRow) {
    ViewModelHarness platform;
    TallyRun run(platform);
    // Only the middle item is waiting, so a run has no reason to touch rows 0 and 2. The "hold_"
    // name keeps it in processing until the tally releases it.
    run.model->setQueueItems({item("a.jpg", ProcessingStatus::completed), item("hold_b.jpg"),
                              item("c.jpg", ProcessingStatus::completed)});
    QueueListModel model(*run.model);
    ModelSignals signals(model);
    run.model->startProcessing();
    // Waits on the list's own data while the item is held, which shows that a status reaches the
    // row during the run and not just at its end.
    ASSERT_TRUE(ViewModelHarness::waitFor([&] {
        return model.data(model.index(1), QueueListModel::StatusRole).toInt() ==
               static_cast<int>(ProcessingStatus::processing);
    }));
    run.tally->release();
    ASSERT_TRUE(run.settle());
    settleModel();
    // Without this the loop below would pass on an empty record. The number of updates is left
    // open, since it depends on timing.
    ASSERT_FALSE(signals.seen.empty());
    for (const std::string& seen : signals.seen) EXPECT_EQ(seen, "change 1-1");
    EXPECT_EQ(model.data(model.index(1), QueueListModel::StatusRole).toInt(),
              static_cast<int>(ProcessingStatus::completed));
    EXPECT_DOUBLE_EQ(model.data(model.index(1), QueueListModel::ProgressRole).toDouble(), 1.0);
}

TEST_F(QueueListModelTest, OutputsAndDurationsReachTheRow) {
    viewModel->setQueueItems({item("a.jpg"), item("b.jpg", ProcessingStatus::completed)});
    QueueListModel model(*viewModel);
    ModelSignals signals(model);
    const UUID second = viewModel->queueItems()[1].id;
    viewModel->setItemOutputs({{second, {"/out/b.wav", "/out/b.png"}}});
    viewModel->setItemDurations({{second, 2.44}});
    settleModel();
    // Each change updates the row it touched, and that row alone.
    EXPECT_EQ(signals.seen, (std::vector<std::string>{"change 1-1", "change 1-1"}));
    // The text combines both results: two output paths are counted as "2 files", and 2.44 seconds
    // is shown with one decimal as "2.4s".
    EXPECT_EQ(model.data(model.index(1), QueueListModel::MessageRole).toString(), QStringLiteral("→ 2 files · 2.4s"));
    EXPECT_EQ(model.data(model.index(1), Qt::ToolTipRole).toString(), QStringLiteral("b.wav\nb.png"));
    // The picture is the second of the two outputs, so this fails if the thumbnail is simply the
    // first path.
    EXPECT_EQ(model.data(model.index(1), QueueListModel::ThumbnailPathRole).toString(), QStringLiteral("/out/b.png"));
}

// The outcome is fixed here, not the way to it: the list must end in the new order without a
// reset, but may move rows or remove and insert them. A reset would make attached views drop their
// selection and current row.
TEST_F(QueueListModelTest, ANewOrderMovesRowsWithoutAReset) {
    viewModel->setQueueItems(items({"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    QueueListModel model(*viewModel);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    ModelSignals signals(model);
    std::vector<BatchItem> shuffled = viewModel->queueItems();
    std::swap(shuffled[0], shuffled[3]);
    shuffled.push_back(item("e.jpg"));
    viewModel->setQueueItems(shuffled);
    settleModel();
    EXPECT_EQ(listed(model), queued(*viewModel));
    EXPECT_EQ(std::count(signals.seen.begin(), signals.seen.end(), "reset"), 0);
}

TEST_F(QueueListModelTest, ClearingTheQueueRemovesEveryRow) {
    viewModel->setQueueItems(items({"a.jpg", "b.jpg", "c.jpg"}));
    QueueListModel model(*viewModel);
    ModelSignals signals(model);
    viewModel->clearAllQueue();
    settleModel();
    // Neighbouring rows leave as one range, so clearing sends a single removal and not one for
    // each item.
    EXPECT_EQ(signals.seen, std::vector<std::string>{"remove 0-2"});
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(QueueListModelTest, RowOfFindsItemsAndNothingElse) {
    viewModel->setQueueItems(items({"a.jpg", "b.jpg"}));
    QueueListModel model(*viewModel);
    EXPECT_EQ(model.rowOf(viewModel->queueItems()[1].id), 1);
    EXPECT_EQ(model.rowOf(UUID::random()), std::nullopt);
    // After this the former second item is at the front of the queue, so the same id that was
    // found at row 1 must now be found at row 0.
    viewModel->removeItems({viewModel->queueItems()[0].id});
    settleModel();
    EXPECT_EQ(model.rowOf(viewModel->queueItems()[0].id), 0);
}

TEST_F(QueueListModelTest, TheViewModelsOwnModelFollowsItsQueue) {
    // A reference to the list the view model itself provides, taken before the queue is filled, so
    // the rows must appear in an object the caller already holds.
    QueueListModel& model = viewModel->queueModel();
    EXPECT_EQ(model.rowCount(), 0);
    viewModel->setQueueItems(items({"a.jpg", "b.jpg"}));
    settleModel();
    EXPECT_EQ(listed(model), queued(*viewModel));
}

// Qt's model checker watches every signal of a whole run: items that
// complete, fail, are skipped and wait, then removal and a retry.
class ModelCheckerWarnings {
public:
    // Does not empty the shared record, so a test has to clear it before it starts checking.
    ModelCheckerWarnings() { previous_ = qInstallMessageHandler(&ModelCheckerWarnings::record); }
    ~ModelCheckerWarnings() { qInstallMessageHandler(previous_); }
    static std::vector<std::string>& failures() {
        static std::vector<std::string> recorded;
        return recorded;
    }

private:
    // Debug and info messages are dropped; everything else counts as a failure, whoever sent it.
    // The previous handler is not called meanwhile.
    static void record(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtDebugMsg && type != QtInfoMsg) failures().push_back(message.toStdString());
    }
    QtMessageHandler previous_;
};

TEST(QueueListModelRun, PassesQtsModelCheckerThroughAWholeRun) {
    ViewModelHarness platform;
    TallyRun run(platform);
    QueueListModel model(*run.model);
    ModelCheckerWarnings warnings;
    ModelCheckerWarnings::failures().clear();
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    ModelSignals signals(model);

    std::vector<std::string> names;
    // Multiples of five are named to fail and the other multiples of seven to be skipped. Five is
    // tested first, so 0 and 35 fail: of 40 files, 8 are marked to fail, 4 to be skipped and 28
    // are plain.
    for (int i = 0; i < 40; ++i) names.push_back(fmt::format("{}{:02}.jpg", i % 5 == 0 ? "fail_" : i % 7 == 0 ? "skip_" : "", i));
    run.model->setQueueItems(items(names));
    run.model->startProcessing();
    ASSERT_TRUE(run.settle());
    settleModel();
    EXPECT_EQ(listed(model), queued(*run.model));
    for (int row = 0; row < model.rowCount(); ++row) {
        const BatchItem& shown = model.row(row).item;
        EXPECT_EQ(shown.status, run.model->queueItems()[static_cast<std::size_t>(row)].status) << row;
    }

    // The failed items stay behind for the retry. They are scattered through the queue, so the
    // rows between them leave in several stretches under the checker's eye.
    run.model->clearCompleted();
    settleModel();
    EXPECT_EQ(listed(model), queued(*run.model));
    run.model->retryFailed();
    ASSERT_TRUE(run.settle());
    settleModel();
    run.model->clearAllQueue();
    settleModel();
    EXPECT_EQ(model.rowCount(), 0);

    EXPECT_EQ(ModelCheckerWarnings::failures(), std::vector<std::string>{});
    // Resets and layout changes would satisfy the model checker too, so their absence from the
    // whole sequence is checked separately.
    EXPECT_EQ(std::count(signals.seen.begin(), signals.seen.end(), "reset"), 0);
    EXPECT_EQ(std::count(signals.seen.begin(), signals.seen.end(), "layout"), 0);
}

} // namespace
} // namespace tessary::ui
