// The tray menu's presenter: its three text lines, the enabling of Run and
// Cancel, the icon's symbol and the order of the whole menu, from plain
// inputs and from a live view model.
#include <gtest/gtest.h>

#include "QuillonApp/ViewModels/TrayMenuState.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "TestSupport/CaseName.h"

namespace tessary::ui::testing {
namespace {

using tessary::testing::CaseName;
using Entry = TrayMenuState::Entry;
using Line = TrayMenuState::Line;

// Checks the tray menu's texts and enabling, first through tables of plain inputs and then through
// a live view model. The parameterized suites fill a TrayMenuState::Inputs, pass it to
// TrayMenuState::from and compare parts of the state that comes back. The whole-menu test turns
// lines() into strings, so that order, kind, text and enabling are compared in one go. The fixture
// tests hand from() the view model itself and so also cover how its queue, progress and watcher
// reach the same lines. A state reflects the inputs at the time of the call, so the tests call
// from() again after each change.
struct StatusCase {
    const char* name;
    bool processing;
    // A fraction of the whole run, not a percentage: 0.427 is expected to show as 42%.
    double progress;
    // Without a value the running text ends after the percentage. An idle row may still carry one,
    // and the status line must then leave it out.
    std::optional<QString> eta;
    // Both counts appear only in the idle text, as plain digits without grouping: 12345 gives
    // "12345 waiting".
    std::int64_t runnable;
    std::int64_t completed;
    QString status;
    bool runEnabled;
    bool cancelEnabled;
};

class TrayStatusLine : public ::testing::TestWithParam<StatusCase> {};

// The inputs not set here keep their defaults, so a row varies only what the status line and the
// two buttons depend on. The expected symbol has no column of its own because it follows the
// processing flag alone.
TEST_P(TrayStatusLine, TextAndEnablingOfRunAndCancel) {
    const StatusCase& c = GetParam();
    TrayMenuState::Inputs inputs;
    inputs.presetDisplayName = QStringLiteral("Estavue Pro");
    inputs.isProcessing = c.processing;
    inputs.overallProgress = c.progress;
    inputs.etaText = c.eta;
    inputs.runnableCount = c.runnable;
    inputs.completedCount = c.completed;
    const TrayMenuState state = TrayMenuState::from(inputs);
    EXPECT_EQ(state.statusLine, c.status);
    EXPECT_EQ(state.runEnabled, c.runEnabled);
    EXPECT_EQ(state.cancelEnabled, c.cancelEnabled);
    EXPECT_EQ(state.symbolName, c.processing ? QStringLiteral("sparkles.rectangle.stack.fill")
                                             : QStringLiteral("sparkles.rectangle.stack"));
}

// One constant serves as both the estimate handed in and the end of the expected text, so the two
// cannot drift apart. The last character is a single ellipsis, not three dots.
const QString estimating = QStringLiteral("Estimating time\u2026");

// Run needs an idle state and at least one runnable item, so twelve done and none waiting leaves
// it off. Cancel follows the processing flag alone and stays on even at 100%. With 0.427 and an
// estimate of "about 1m 0s left" the line reads "Processing 42%", the middle dot, then the
// estimate.
INSTANTIATE_TEST_SUITE_P(
    TrayMenuState, TrayStatusLine,
    ::testing::Values(
        StatusCase{"IdleEmptyQueue", false, 0, std::nullopt, 0, 0, QStringLiteral("0 waiting \u00B7 0 done"), false, false},
        StatusCase{"IdleWithWaitingAndDone", false, 1, std::nullopt, 4, 2, QStringLiteral("4 waiting \u00B7 2 done"), true, false},
        StatusCase{"IdleAllDone", false, 1, std::nullopt, 0, 12, QStringLiteral("0 waiting \u00B7 12 done"), false, false},
        StatusCase{"IdleLargeCountsUngrouped", false, 0, std::nullopt, 12345, 1000, QStringLiteral("12345 waiting \u00B7 1000 done"), true, false},
        StatusCase{"IdleIgnoresALeftOverEstimate", false, 0.5, QStringLiteral("about 5s left"), 1, 0, QStringLiteral("1 waiting \u00B7 0 done"), true, false},
        StatusCase{"RunningTruncatesPercent", true, 0.427, QStringLiteral("about 1m 0s left"), 3, 0, QStringLiteral("Processing 42% \u00B7 about 1m 0s left"), false, true},
        StatusCase{"RunningWithoutEstimate", true, 0.079, std::nullopt, 3, 0, QStringLiteral("Processing 7%"), false, true},
        StatusCase{"RunningEstimating", true, 0.079, estimating, 3, 0, QStringLiteral("Processing 7% \u00B7 ") + estimating, false, true},
        StatusCase{"RunningAtStart", true, 0, std::nullopt, 3, 0, QStringLiteral("Processing 0%"), false, true},
        StatusCase{"RunningAlmostDone", true, 0.999, std::nullopt, 0, 0, QStringLiteral("Processing 99%"), false, true},
        StatusCase{"RunningAllEnded", true, 1, std::nullopt, 0, 0, QStringLiteral("Processing 100%"), false, true},
        // Counts taken while running do not enable Run.
        StatusCase{"RunningWithRunnableItems", true, 0.5, std::nullopt, 5, 1, QStringLiteral("Processing 50%"), false, true}),
    CaseName());

struct PercentCase {
    const char* name;
    double progress;
    // Stays within 0 to 100 whatever the input: -0.2 gives 0, 1.5 gives 100, and not-a-number
    // gives 0.
    int percent;
};

class TrayPercent : public ::testing::TestWithParam<PercentCase> {};

// Two thirds must give 66, not the 67 that rounding would show. The correction for products just
// under a whole number has to stay tiny, since 0.009 is 0.9 percent and must still give 0.
TEST_P(TrayPercent, WholePercentTruncatedTowardZero) {
    EXPECT_EQ(TrayMenuState::wholePercent(GetParam().progress), GetParam().percent);
}

// 0.29 × 100 and 0.58 × 100 land a hair below 29 and 58 in binary floating
// point; plain truncation would show 28 % and 57 %.
INSTANTIATE_TEST_SUITE_P(TrayMenuState, TrayPercent,
                         ::testing::Values(PercentCase{"Zero", 0, 0}, PercentCase{"BelowOnePercent", 0.009, 0},
                                           PercentCase{"FortyTwo", 0.427, 42}, PercentCase{"TwentyNine", 0.29, 29},
                                           PercentCase{"FiftyEight", 0.58, 58}, PercentCase{"OneThird", 1.0 / 3, 33},
                                           PercentCase{"TwoThirds", 2.0 / 3, 66}, PercentCase{"Whole", 1, 100},
                                           PercentCase{"Negative", -0.2, 0}, PercentCase{"Above", 1.5, 100},
                                           PercentCase{"NotANumber", std::nan(""), 0}),
                         CaseName());

struct WatchingCase {
    const char* name;
    bool active;
    // May be set while the watcher is off, and may be missing while it is on; neither of these
    // shows a line.
    std::optional<std::filesystem::path> folder;
    // No value means the menu has no such line at all, which is different from a line with empty
    // text.
    std::optional<QString> line;
};

class TrayWatchingLine : public ::testing::TestWithParam<WatchingCase> {};

TEST_P(TrayWatchingLine, ShownOnlyWhileWatchingAFolder) {
    TrayMenuState::Inputs inputs;
    inputs.isFolderWatcherActive = GetParam().active;
    inputs.watchedFolder = GetParam().folder;
    EXPECT_EQ(TrayMenuState::from(inputs).watchingLine, GetParam().line);
}

// The line shows only the last part of the path. In std::filesystem, filename() is empty both for
// "/srv/shoots/Inbox/" and for "/", so the trailing slash and root rows fail if that call is used
// without handling the empty result.
INSTANTIATE_TEST_SUITE_P(
    TrayMenuState, TrayWatchingLine,
    ::testing::Values(WatchingCase{"Watching", true, std::filesystem::path("/srv/shoots/Inbox"), QStringLiteral("Watching Inbox")},
                      WatchingCase{"TrailingSlash", true, std::filesystem::path("/srv/shoots/Inbox/"), QStringLiteral("Watching Inbox")},
                      WatchingCase{"SpacesKept", true, std::filesystem::path("/srv/New Shoots"), QStringLiteral("Watching New Shoots")},
                      WatchingCase{"Root", true, std::filesystem::path("/"), QStringLiteral("Watching /")},
                      WatchingCase{"StoppedButRemembered", false, std::filesystem::path("/srv/shoots/Inbox"), std::nullopt},
                      WatchingCase{"NoFolder", true, std::nullopt, std::nullopt}),
    CaseName());

TEST(TrayMenuStateLines, WholeMenuInOrderWithTheWatchingLineOnlyWhileItShows) {
    TrayMenuState::Inputs inputs;
    inputs.presetDisplayName = QStringLiteral("Castwell");
    inputs.runnableCount = 2;
    inputs.isFolderWatcherActive = true;
    inputs.watchedFolder = std::filesystem::path("/srv/Episodes");

    // Turns a line into text such as "button Cancel Batch (off)", so that a mismatch in kind,
    // label or enabling shows in one string comparison.
    auto describe = [](const QList<Line>& lines) {
        QStringList out;
        for (const Line& line : lines) {
            // A separator becomes plain dashes, and its text and enabled flag are left out of the
            // comparison.
            if (line.kind == Line::Kind::separator) {
                out << QStringLiteral("----");
                continue;
            }
            const QString kind = line.kind == Line::Kind::action ? QStringLiteral("button") : QStringLiteral("text");
            out << kind + QLatin1Char(' ') + line.text + (line.enabled ? QString() : QStringLiteral(" (off)"));
        }
        return out;
    };
    // The informative lines are expected to be disabled, hence "(off)" on each. Cancel is off
    // because nothing is processing, while Run is on because two items are runnable.
    const QStringList watching{
        QStringLiteral("text Tessary \u00B7 Castwell (off)"), QStringLiteral("text 2 waiting \u00B7 0 done (off)"),
        QStringLiteral("text Watching Episodes (off)"),       QStringLiteral("----"),
        QStringLiteral("button Open Tessary"),                QStringLiteral("button Run Batch"),
        QStringLiteral("button Cancel Batch (off)"),          QStringLiteral("button Show Output Folder"),
        QStringLiteral("----"),                               QStringLiteral("button Settings\u2026"),
        QStringLiteral("button Quit Tessary")};
    EXPECT_EQ(describe(TrayMenuState::from(inputs).lines()), watching);

    // The folder stays set, so only the watcher flag can take the line away. Index 2 is the
    // watching line; the separator after it must remain.
    inputs.isFolderWatcherActive = false;
    QStringList stopped = watching;
    stopped.removeAt(2);
    EXPECT_EQ(describe(TrayMenuState::from(inputs).lines()), stopped);

    // Compares the entries apart from the labels, so a button with the right text but the wrong
    // entry still fails. Lines that carry no entry are passed over.
    const QList<Line> lines = TrayMenuState::from(inputs).lines();
    QList<Entry> entries;
    for (const Line& line : lines)
        if (line.entry) entries << *line.entry;
    EXPECT_EQ(entries, (QList<Entry>{Entry::openWindow, Entry::runBatch, Entry::cancelBatch, Entry::showOutputFolder,
                                     Entry::settings, Entry::quit}));
}

// The view model's own state feeds the same texts.
class TrayMenuFromViewModel : public ::testing::Test {
protected:
    void SetUp() override { viewModel = harness.launch(); }
    // Declared before the view model and therefore destroyed after it, because launch() builds the
    // view model on the fakes held here.
    ViewModelHarness harness;
    std::unique_ptr<BatchAppViewModel> viewModel;
};

TEST_F(TrayMenuFromViewModel, CountsTheQueueAndNamesTheCurrentPreset) {
    // The four waiting are the three pending items and the failed one, which counts as runnable
    // again. The two completed ones are done, and the skipped one is in neither count.
    viewModel->setQueueItems({item("a.jpg"), item("b.jpg"), item("c.jpg"), item("d.jpg", ProcessingStatus::failed),
                              item("e.jpg", ProcessingStatus::completed), item("f.jpg", ProcessingStatus::completed),
                              item("g.jpg", ProcessingStatus::skipped)});
    TrayMenuState state = TrayMenuState::from(*viewModel);
    EXPECT_EQ(state.titleLine, QStringLiteral("Tessary \u00B7 Estavue Pro"));
    EXPECT_EQ(state.statusLine, QStringLiteral("4 waiting \u00B7 2 done"));
    EXPECT_TRUE(state.runEnabled);
    EXPECT_FALSE(state.cancelEnabled);
    EXPECT_EQ(state.watchingLine, std::nullopt);

    viewModel->setSelectedPresetIndex(2);
    EXPECT_EQ(TrayMenuState::from(*viewModel).titleLine, QStringLiteral("Tessary \u00B7 Castwell"));
}

// Sets the processing flag and the estimate directly, without starting a run. Progress is not
// touched, so the line starts at 0%.
TEST_F(TrayMenuFromViewModel, ReadsTheRunsProgressAndEstimate) {
    viewModel->setProcessing(true);
    viewModel->setEtaText(QStringLiteral("about 2m 5s left"));
    TrayMenuState state = TrayMenuState::from(*viewModel);
    EXPECT_EQ(state.statusLine, QStringLiteral("Processing 0% \u00B7 about 2m 5s left"));
    EXPECT_FALSE(state.runEnabled);
    EXPECT_TRUE(state.cancelEnabled);
    viewModel->setProcessing(false);
}

// The folder alone shows nothing, and switching the watcher off hides the line although the folder
// is still set.
TEST_F(TrayMenuFromViewModel, WatchingLineFollowsTheWatcherNotTheRememberedFolder) {
    viewModel->setWatchedFolderURL(std::filesystem::path("/srv/Inbox"));
    EXPECT_EQ(TrayMenuState::from(*viewModel).watchingLine, std::nullopt);
    viewModel->setFolderWatcherActive(true);
    EXPECT_EQ(TrayMenuState::from(*viewModel).watchingLine, QStringLiteral("Watching Inbox"));
    viewModel->setFolderWatcherActive(false);
    EXPECT_EQ(TrayMenuState::from(*viewModel).watchingLine, std::nullopt);
}

} // namespace
} // namespace tessary::ui::testing
