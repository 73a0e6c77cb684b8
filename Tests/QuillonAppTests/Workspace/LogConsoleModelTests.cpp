// The console as a list: keyword colours, the last-run line, and rows that
// follow the view model's lines one step at a time (inserts and removals,
// never a reset).
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "QuillonApp/ViewModels/LogConsoleModel.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "TestSupport/CaseName.h"

namespace tessary::ui::testing {
namespace {

using tessary::testing::CaseName;

struct ToneCase {
    const char* name;
    const char* line;
    ConsoleTone tone;
};

class ConsoleLineTone : public ::testing::TestWithParam<ToneCase> {};

// Failure words are tried before success words, and those before start words, wherever they stand
// in the line: "Starting retry of Failed items" is a failure although "Starting" comes first.
TEST_P(ConsoleLineTone, FirstKeywordFoundDecides) {
    EXPECT_EQ(consoleTone(QString::fromUtf8(GetParam().line)), GetParam().tone);
}

// Case matters for these keywords: "error in lower case" and "Completed 3 items" both stay plain,
// while "Error" and "complete" are recognised.
INSTANTIATE_TEST_SUITE_P(
    LogConsole, ConsoleLineTone,
    ::testing::Values(
        ToneCase{"ErrorPrefix", "Error: The file could not be read.", ConsoleTone::failure},
        ToneCase{"FailedItem", "[12:00:01] Failed house.jpg", ConsoleTone::failure},
        ToneCase{"ErrorBeatsComplete", "Batch complete with Error on 2 files", ConsoleTone::failure},
        ToneCase{"FailedBeatsStarting", "Starting retry of Failed items", ConsoleTone::failure},
        ToneCase{"LowerCaseErrorIsPlain", "error in lower case", ConsoleTone::plain},
        ToneCase{"BatchComplete", "Batch complete", ConsoleTone::success},
        ToneCase{"CapitalCompletedIsPlain", "Completed 3 items", ConsoleTone::plain},
        ToneCase{"Finished", "Finished in 2.0s", ConsoleTone::success},
        ToneCase{"Throughput", "Throughput 4.07 MB/s", ConsoleTone::success},
        ToneCase{"CompleteBeatsDiscovered", "Discovered 4 files, scan complete", ConsoleTone::success},
        ToneCase{"Discovered", "Discovered 12 files", ConsoleTone::start},
        ToneCase{"Starting", "Starting batch of 3", ConsoleTone::start},
        ToneCase{"NoKeyword", "Tessary ready. 8 cores available.", ConsoleTone::plain},
        ToneCase{"Empty", "", ConsoleTone::plain}),
    CaseName());

struct LastRunCase {
    const char* name;
    double seconds;
    std::int64_t bytes;
    const char* text;
};

class LastRunLine : public ::testing::TestWithParam<LastRunCase> {};

// Only the duration and the byte count are set, the two fields this text is expected to depend on.
TEST_P(LastRunLine, DurationOneDecimalThroughputTwo) {
    ExecutionReport report;
    report.durationSeconds = GetParam().seconds;
    report.bytesProcessed = GetParam().bytes;
    EXPECT_EQ(lastRunText(report), QString::fromUtf8(GetParam().text));
}

// A megabyte is 1,048,576 bytes here: 52,428,800 bytes are 50 MB, and 50 / 12.3 s gives 4.07. A
// zero duration must show 0.00 and not the result of a division by zero. 1.25 is an exact half in
// binary and is expected to round to the even digit, 1.2.
INSTANTIATE_TEST_SUITE_P(
    LogConsole, LastRunLine,
    ::testing::Values(LastRunCase{"TwelveSeconds", 12.3, 52'428'800, "Last Run: 12.3s (4.07 MB/s)"},
                      LastRunCase{"ZeroDuration", 0.0, 52'428'800, "Last Run: 0.0s (0.00 MB/s)"},
                      LastRunCase{"NoBytes", 1.25, 0, "Last Run: 1.2s (0.00 MB/s)"},
                      LastRunCase{"LongRun", 3600.06, 1'048'576'000, "Last Run: 3600.1s (0.28 MB/s)"}),
    CaseName());

class LogConsoleRows : public ::testing::Test {
protected:
    void SetUp() override {
        viewModel = harness.launch();
        model = std::make_unique<LogConsoleModel>(*viewModel);
        // Watches the model's signals and indexes during every test and logs inconsistencies. In
        // Warning mode it doesn't stop the test, so the tests check the rows themselves.
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Warning);
    }

    // Reads the rows through the model's display data, as a view would, so they can be compared
    // with the view model's own lines.
    QStringList rows() const {
        QStringList lines;
        for (int row = 0; row < model->rowCount(); ++row) lines << model->index(row).data().toString();
        return lines;
    }

    // The order of these members matters: they are destroyed from the bottom up, so the tester
    // goes before the model it watches, the model before its view model, and the harness last.
    ViewModelHarness harness;
    std::unique_ptr<BatchAppViewModel> viewModel;
    std::unique_ptr<LogConsoleModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(LogConsoleRows, StartsWithTheLinesAlreadyLoggedAndTheirTones) {
    viewModel->log(QStringLiteral("Error: nothing"));
    // A second model, built after the line was logged. The fixture's own model was there before it
    // and would only show that new lines are followed.
    const LogConsoleModel later(*viewModel);
    ASSERT_EQ(later.rowCount(), 2);
    EXPECT_EQ(later.index(0).data().toString(), ready());
    EXPECT_EQ(later.index(1).data().toString(), QStringLiteral("Error: nothing"));
    EXPECT_EQ(later.index(0).data(LogConsoleModel::ToneRole).toInt(), int(ConsoleTone::plain));
    EXPECT_EQ(later.index(1).data(LogConsoleModel::ToneRole).toInt(), int(ConsoleTone::failure));
}

TEST_F(LogConsoleRows, EachLoggedLineInsertsOneRowAtTheEnd) {
    // Made after SetUp, so it counts only the rows of the lines logged below.
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
    viewModel->log(QStringLiteral("Starting batch"));
    viewModel->log(QStringLiteral("Batch complete"));
    ASSERT_EQ(inserted.size(), 2);
    // The arguments of rowsInserted are parent, first row and last row. The ready line holds row
    // 0, so the first new line goes in as row 1 to 1.
    EXPECT_EQ(inserted[0][1].toInt(), 1);
    EXPECT_EQ(inserted[0][2].toInt(), 1);
    EXPECT_EQ(inserted[1][1].toInt(), 2);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(rows(), viewModel->consoleLogs());
}

TEST_F(LogConsoleRows, TheThousandAndFirstLineRemovesTheOldestTwoHundredRows) {
    // Starts at 2 because the ready line is the first; the loop ends with the console exactly full
    // and nothing trimmed yet.
    for (int line = 2; line <= BatchAppViewModel::consoleCapacity; ++line) viewModel->log(QString::number(line));
    ASSERT_EQ(model->rowCount(), 1000);
    // The spies are made only now, so the 999 inserts of the filling loop aren't counted.
    QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);

    viewModel->log(QStringLiteral("1001"));

    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 0);
    EXPECT_EQ(removed[0][2].toInt(), 199);
    ASSERT_EQ(inserted.size(), 1);
    // Row 1000, not 800, shows the order of the steps: the new line is appended to the full list
    // first and the oldest 200 rows are removed afterwards.
    EXPECT_EQ(inserted[0][1].toInt(), 1000);
    EXPECT_EQ(reset.size(), 0);
    ASSERT_EQ(model->rowCount(), 801);
    EXPECT_EQ(model->index(0).data().toString(), QStringLiteral("201"));
    EXPECT_EQ(model->index(800).data().toString(), QStringLiteral("1001"));
    EXPECT_EQ(rows(), viewModel->consoleLogs());
}

TEST_F(LogConsoleRows, ClearRemovesEveryRowAndTheNextLineIsRowZero) {
    viewModel->log(QStringLiteral("Discovered 3 files"));
    QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);

    viewModel->clearLogs();
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 0);
    // Two rows go in a single removal, the ready line and the logged one, so the range is 0 to 1.
    EXPECT_EQ(removed[0][2].toInt(), 1);
    EXPECT_EQ(model->rowCount(), 0);

    viewModel->clearLogs(); // already empty: no removal to announce
    // Still the one removal from before. An empty list has no valid row range to announce.
    EXPECT_EQ(removed.size(), 1);

    viewModel->log(QStringLiteral("Starting again"));
    // Clearing doesn't bring the ready line back, so the next line is alone at row 0.
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->index(0).data().toString(), QStringLiteral("Starting again"));
    EXPECT_EQ(reset.size(), 0);
}

} // namespace
} // namespace tessary::ui::testing
