// Failures drawn as failures: a line the view model logged as one, whatever
// its words, and a line whose words count failures even when they also say
// "complete".
#include <gtest/gtest.h>

#include "QuillonApp/ViewModels/LogConsoleModel.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "TestSupport/CaseName.h"

namespace tessary::ui::testing {
namespace {

using tessary::testing::CaseName;
using Kind = BatchAppViewModel::LogKind;

struct CountedCase {
    const char* name;
    const char* line;
    ConsoleTone tone;
};

class ConsoleCountedFailures : public ::testing::TestWithParam<CountedCase> {};

TEST_P(ConsoleCountedFailures, ALineCountingFailuresIsNeverASuccess) {
    EXPECT_EQ(consoleTone(QString::fromUtf8(GetParam().line)), GetParam().tone);
}

// The count decides, not the word: "1 failed" and "Failures: 2" turn a "complete" line into a
// failure, while "0 failed" and "Failures: 0" leave it a success. A "failed" with no number before
// it still counts, and the "fail" inside Nofailing.jpg doesn't.
INSTANTIATE_TEST_SUITE_P(
    LogConsole, ConsoleCountedFailures,
    ::testing::Values(
        CountedCase{"SucceededAndFailed", "Batch complete: 2 succeeded, 1 failed", ConsoleTone::failure},
        CountedCase{"NoneFailed", "Batch complete: 3 succeeded, 0 failed", ConsoleTone::success},
        CountedCase{"QueueSummaryWithFailures",
                    "Batch complete in 1.2s. Success: 1, Failures: 2, Skipped: 0. Throughput: 4.0 MB of input per second",
                    ConsoleTone::failure},
        CountedCase{"QueueSummaryWithoutFailures",
                    "Batch complete in 1.2s. Success: 3, Failures: 0, Skipped: 0. Throughput: 4.0 MB of input per second",
                    ConsoleTone::success},
        CountedCase{"UncountedFailure", "Finished; some files failed to copy", ConsoleTone::failure},
        CountedCase{"ThroughputWithFailures", "12 failed at 4.07 MB/s", ConsoleTone::failure},
        CountedCase{"FailInsideAWordIsNoFailure", "Batch complete for Nofailing.jpg", ConsoleTone::success},
        CountedCase{"StartLinesKeepTheirTone", "Starting batch of 3", ConsoleTone::start}),
    CaseName());

// The model hands out the tone as an int through ToneRole, so the expectations cast ConsoleTone to
// int as well.
int toneAt(const LogConsoleModel& model, int row) { return model.index(row).data(LogConsoleModel::ToneRole).toInt(); }

TEST(LogConsoleKinds, AFailureLineIsAFailureWhateverItsWords) {
    ViewModelHarness harness;
    const auto viewModel = harness.launch();
    viewModel->log(QStringLiteral("Batch complete in 1.0s"), Kind::failure); // before the model: copied
    // Built between the log calls on purpose: the first failure reaches it through the lines it
    // copies at the start, the second through the view model's later changes. Both ways must carry
    // the kind.
    const LogConsoleModel model(*viewModel);
    viewModel->log(QStringLiteral("Nothing to say"), Kind::failure); // after: followed
    // The same words as the first logged line but with no kind given, so here the words decide and
    // the line is a success.
    viewModel->log(QStringLiteral("Batch complete in 1.0s"));

    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(toneAt(model, 0), int(ConsoleTone::plain)); // the ready line
    EXPECT_EQ(toneAt(model, 1), int(ConsoleTone::failure));
    EXPECT_EQ(toneAt(model, 2), int(ConsoleTone::failure));
    EXPECT_EQ(toneAt(model, 3), int(ConsoleTone::success));
}

// Guards against kinds being kept by row number: after a trim each line has a new row, and its
// kind must move with it.
TEST(LogConsoleKinds, KindsStayWithTheirLinesWhenTheOldestAreTrimmed) {
    ViewModelHarness harness;
    const auto viewModel = harness.launch();
    const LogConsoleModel model(*viewModel);
    // Line 500 (row 499) is the one failure; the trim drops the oldest 200.
    for (int line = 2; line <= BatchAppViewModel::consoleCapacity; ++line)
        viewModel->log(QString::number(line), line == 500 ? Kind::failure : Kind::note);
    // The ready line and 2 to 1000 fill the console, so this line causes the trim: 1000 - 200 + 1
    // leaves 801 rows.
    viewModel->log(QStringLiteral("1001"));

    ASSERT_EQ(model.rowCount(), 801);
    for (int row = 0; row < model.rowCount(); ++row) {
        const bool failure = model.index(row).data().toString() == QStringLiteral("500");
        EXPECT_EQ(toneAt(model, row), int(failure ? ConsoleTone::failure : ConsoleTone::plain)) << row;
    }
}

} // namespace
} // namespace tessary::ui::testing
