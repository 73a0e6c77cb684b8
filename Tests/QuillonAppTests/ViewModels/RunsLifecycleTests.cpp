// Starting, cancelling and finishing runs through the view model and the
// real queue manager.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <fmt/format.h>

#include "QuillonAppTests/ViewModels/RunsHarness.h"
#include "TestSupport/CaseName.h"

namespace tessary::ui::testing {
namespace {

namespace fs = std::filesystem;

// Compared in full with the last console line, so the wording here has to match the view model's
// text to the letter. The same goes for the cancelling line below, which is also looked up by
// exact match.
const QString nothingToRun = QStringLiteral("Nothing to run: every item is already processed. Use Retry or add files.");
const QString cancelling = QStringLiteral("Cancelling: items already running will finish, the rest stay in the queue.");

// The statuses come in queue order, so one comparison checks both the outcome of each item and its
// place in the queue.
std::vector<ProcessingStatus> statuses(const BatchAppViewModel& model) {
    std::vector<ProcessingStatus> all;
    for (const BatchItem& queued : model.queueItems()) all.push_back(queued.status);
    return all;
}

// Gives the position of the first line that contains the text, or -1 when none does. Callers test
// for presence with >= 0, for absence with -1, and compare two positions to check which line was
// logged first.
qsizetype lineIndex(const QStringList& lines, const QString& part) {
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].contains(part)) return i;
    return -1;
}

// --- Starting ------------------------------------------------------------------

TEST(RunsStart, AnEmptyQueueDoesNothingAndSaysNothing) {
    ViewModelHarness platform;
    TallyRun run(platform);
    // The whole log is kept and compared afterwards, so even one added line would fail the check.
    const QStringList before = run.model->consoleLogs();
    run.model->startProcessing();
    EXPECT_FALSE(run.model->isProcessing());
    EXPECT_EQ(run.model->consoleLogs(), before);
}

TEST(RunsStart, AQueueWithNothingRunnableSaysSoAndChangesNothing) {
    ViewModelHarness platform;
    TallyRun run(platform);
    // Completed, skipped and cancelled are the statuses a plain start does not pick up. The queue
    // is compared as a whole below, so resetting an item would show as well as running it.
    const std::vector<BatchItem> queue{item("a.jpg", ProcessingStatus::completed), item("b.jpg", ProcessingStatus::skipped),
                                       item("c.jpg", ProcessingStatus::cancelled)};
    run.model->setQueueItems(queue);
    run.model->startProcessing();
    EXPECT_FALSE(run.model->isProcessing());
    EXPECT_EQ(run.model->consoleLogs().last(), nothingToRun);
    EXPECT_EQ(run.model->queueItems(), queue);
    EXPECT_FALSE(run.model->lastRunOutputDirectory());
}

TEST(RunsStart, OnlyTheRunnableItemsAmongTheGivenIdsRun) {
    ViewModelHarness platform;
    TallyRun run(platform);
    const std::vector<BatchItem> queue{item("a.jpg"), item("b.jpg", ProcessingStatus::failed),
                                       item("c.jpg", ProcessingStatus::completed), item("d.jpg")};
    run.model->setQueueItems(queue);
    // Of the ids given, b (failed) and d (pending) can run, c is already completed, and the random
    // one matches nothing in the queue. a.jpg could run but is not named, so it must stay
    // untouched.
    run.model->startProcessing(std::set<UUID>{queue[1].id, queue[2].id, queue[3].id, UUID::random()});
    ASSERT_TRUE(run.settle());
    EXPECT_EQ(run.tally->timesRun(queue[0].id), 0);
    EXPECT_EQ(run.tally->timesRun(queue[1].id), 1);
    EXPECT_EQ(run.tally->timesRun(queue[2].id), 0);
    EXPECT_EQ(run.tally->timesRun(queue[3].id), 1);
    EXPECT_EQ(statuses(*run.model), (std::vector<ProcessingStatus>{ProcessingStatus::pending, ProcessingStatus::completed,
                                                                    ProcessingStatus::completed,
                                                                    ProcessingStatus::completed}));
    // Before the run a, b and d were runnable. With b and d completed just a.jpg is left, and as
    // it is pending rather than failed, both counts come to 1.
    EXPECT_EQ(run.model->runnableCount(), 1);
    EXPECT_EQ(run.model->pendingCount(), 1);
}

TEST(RunsStart, AFailedItemRunAgainStartsClean) {
    ViewModelHarness platform;
    TallyRun run(platform);
    // The fail_ prefix makes this item fail again, with "bad bytes" as its message. That is how
    // the end of the test tells a new error from the "old error" set here. The hold_ item beside
    // it keeps the run open for the second start.
    BatchItem failed = item("fail_a.jpg", ProcessingStatus::failed);
    failed.progress = 1.0;
    failed.errorMessage = "old error";
    run.model->setQueueItems({failed, item("hold_b.jpg")});
    // Outputs and durations are stored by item id, apart from the item itself, so a restart has to
    // clear them separately from the status, progress and error.
    run.model->setItemOutputs({{failed.id, {"/old/out.jpg"}}});
    run.model->setItemDurations({{failed.id, 3.5}});

    run.model->startProcessing();
    // At once, before the manager has said anything.
    const BatchItem& restarted = run.find(failed.id);
    EXPECT_TRUE(run.model->isProcessing());
    EXPECT_EQ(restarted.status, ProcessingStatus::pending);
    EXPECT_EQ(restarted.progress, 0.0);
    EXPECT_FALSE(restarted.errorMessage);
    EXPECT_FALSE(run.model->itemOutputs().contains(failed.id));
    EXPECT_FALSE(run.model->itemDurations().contains(failed.id));
    // The failed item counts as work to do again, so the badge shows both items and not just the
    // one that was pending.
    EXPECT_EQ(run.model->dockBadge(), 2);
    EXPECT_EQ(run.model->configuration().namingPattern, run.model->namingPattern().value());

    // A second start while the run goes on is ignored.
    run.model->startProcessing();
    // Waiting until the hold_ item is inside the preset proves the run is still going on after the
    // ignored second start. The single report below then shows that no second run was made or put
    // in line.
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return run.tally->held() == 1; }));
    run.tally->release();
    ASSERT_TRUE(run.settle());
    EXPECT_EQ(run.model->executionReports().size(), 1u);
    EXPECT_EQ(run.find(failed.id).errorMessage, "bad bytes");
    EXPECT_EQ(run.model->dockBadge(), std::nullopt);
}

TEST(RunsStart, DatedRunFoldersAreNamedToTheMinuteAndNeverShared) {
    ViewModelHarness platform;
    TallyRun run(platform);
    AppPreferences preferences = run.model->preferences();
    preferences.datedRunFolders = true;
    preferences.writeReportAfterRun = true;
    run.model->setPreferences(preferences);
    const fs::path out = platform.root / "out";
    // The stamp is worked out once, from the harness's clock, which this test never advances. The
    // three runs therefore fall in the same minute and ask for the same folder name, which is what
    // forces the numbered suffixes.
    const std::string stamp =
        platform.clock.now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HHmm")).toStdString();

    std::vector<fs::path> folders;
    for (int runs = 0; runs < 3; ++runs) {
        // Each round needs a new item: the one from the round before is completed, and a start
        // would find nothing to run.
        run.model->setQueueItems(items({"a.jpg"}));
        run.model->startProcessing();
        ASSERT_TRUE(run.settle());
        folders.push_back(run.model->lastRunOutputDirectory().value());
        EXPECT_EQ(run.model->configuration().outputDirectory, out) << "the configured folder stays";
    }
    EXPECT_EQ(folders, (std::vector<fs::path>{out / (stamp + " Tally"), out / (stamp + " Tally (2)"),
                                              out / (stamp + " Tally (3)")}));
    // The report's name carries the stamp and the preset's name but not the folder's number, so
    // the file is called the same in all three folders, also in those ending in (2) and (3).
    for (const fs::path& folder : folders)
        EXPECT_TRUE(fs::exists(folder / ("Batch Report " + stamp + " Tally.csv"))) << folder;
}

// --- Reports of the queue ------------------------------------------------------

TEST(RunsStatus, ALateReportNeverUndoesAFinishedItem) {
    ViewModelHarness platform;
    TallyRun run(platform);
    // The items are given to the manager directly, without startProcessing, so nothing sets them
    // back to pending first. The model still holds them as completed and failed when the reports
    // arrive.
    BatchItem done = item("a.jpg", ProcessingStatus::completed);
    BatchItem failed = item("b.jpg", ProcessingStatus::failed);
    run.model->setQueueItems({done, failed});
    // Reports straight from the manager: Processing, then Completed, for both.
    const ProcessingJob job(UUID::random(), "com.test.tally", "Tally", {done, failed}, run.model->configuration());
    auto report = run.model->queueManager().submitAndStart(job, TallyPreset(run.tally));
    // Notes the second item's status at each change of the queue. Looking at the end alone would
    // miss a failed item that turned to processing for a moment before it became completed.
    std::vector<ProcessingStatus> seen;
    QObject::connect(run.model.get(), &BatchAppViewModel::queueItemsChanged, run.model.get(),
                     [&] { seen.push_back(run.model->queueItems()[1].status); });
    ASSERT_TRUE(ViewModelHarness::waitFor(
        [&] { return run.model->queueItems()[1].status == ProcessingStatus::completed; }));
    EXPECT_EQ(run.model->queueItems()[0].status, ProcessingStatus::completed);
    for (ProcessingStatus status : seen) EXPECT_NE(status, ProcessingStatus::processing);
    // The future becomes ready when the manager is done with the job. Waiting for it keeps the
    // harness from being torn down while the job is still running.
    EXPECT_EQ(report.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// One row moves the clock on by elapsed while three items are held, and text is what the time left
// must then read.
struct TimeLeftCase {
    const char* name;
    std::chrono::milliseconds elapsed;
    const char* text;
};

class RunsTimeLeft : public ::testing::TestWithParam<TimeLeftCase> {};

TEST_P(RunsTimeLeft, ProgressBadgeAndTimeLeftFollowTheRun) {
    ViewModelHarness platform;
    TallyRun run(platform);
    // The harness allows four tasks at once, so all four items start together: a.jpg finishes, and
    // the three hold_ files stay at their starting progress until released.
    const std::vector<BatchItem> queue = items({"a.jpg", "hold_b.jpg", "hold_c.jpg", "hold_d.jpg"});
    run.model->setQueueItems(queue);
    run.model->startProcessing();
    EXPECT_EQ(run.model->dockBadge(), 4) << "every candidate at the start";
    EXPECT_EQ(run.model->etaText(), std::nullopt);
    // The time passes before the first report is taken.
    platform.clock.advance(GetParam().elapsed);
    // The two conditions look at different sides. held() counts items inside the preset, while the
    // status shows what the model has taken in, and neither implies the other. The spin that
    // follows lets the last start reports arrive, without which the sum below could be short by
    // 0.1 or more.
    ASSERT_TRUE(ViewModelHarness::waitFor([&] {
        return run.tally->held() == 3 && run.find(queue[0].id).status == ProcessingStatus::completed;
    }));
    ViewModelHarness::spin(std::chrono::milliseconds(20));
    // One item done and three started (0.1 each): 1.3 of 4.
    EXPECT_DOUBLE_EQ(run.model->overallProgress(), 1.3 / 4);
    EXPECT_EQ(run.model->etaText(), QString::fromUtf8(GetParam().text));
    // Held items still count as work left, so of the four candidates just the finished a.jpg has
    // come off the badge.
    EXPECT_EQ(run.model->dockBadge(), 3);

    run.tally->release();
    ASSERT_TRUE(run.settle());
    EXPECT_EQ(run.model->etaText(), std::nullopt);
    EXPECT_EQ(run.model->dockBadge(), std::nullopt);
    EXPECT_DOUBLE_EQ(run.model->overallProgress(), 1.0);
}

// At two seconds the formula would already give 2 x 0.675 / 0.325, about 4 seconds, yet the text
// stays at estimating. Too little time has passed to trust the rate, so the estimate starts
// somewhere after 2 and no later than 10 seconds.
INSTANTIATE_TEST_SUITE_P(
    Table, RunsTimeLeft,
    ::testing::Values(TimeLeftCase{"atOnce", std::chrono::milliseconds(0), "Estimating time\u2026"},
                      TimeLeftCase{"twoSecondsIsTooEarly", std::chrono::seconds(2), "Estimating time\u2026"},
                      // 10 x (1 - 0.325) / 0.325 = 20.8
                      TimeLeftCase{"tenSeconds", std::chrono::seconds(10), "about 21s left"}),
    tessary::testing::CaseName());

TEST(RunsStatus, ProgressCoversTheRunWhileItGoesOnAndTheQueueWhenIdle) {
    ViewModelHarness platform;
    TallyRun run(platform);
    // This item is left out of the run but has progress of its own. While the run goes on it must
    // not count: over the whole queue the progress would be (1 + 0.1 + 0.5) / 3, about 0.53, and
    // not 0.1.
    BatchItem half = item("c.jpg");
    half.progress = 0.5;
    run.model->setQueueItems({item("a.jpg", ProcessingStatus::completed), item("hold_b.jpg"), half});
    run.model->startProcessing(std::set<UUID>{run.model->queueItems()[1].id});
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return run.tally->held() == 1; }));
    ViewModelHarness::spin(std::chrono::milliseconds(20));
    EXPECT_DOUBLE_EQ(run.model->overallProgress(), 0.1) << "the run's one item, just started";
    run.tally->release();
    ASSERT_TRUE(run.settle());
    EXPECT_DOUBLE_EQ(run.model->overallProgress(), (1.0 + 1.0 + 0.5) / 3) << "finished items count as 1";
}

struct DurationCase {
    const char* name;
    double seconds;
    const char* text;
};

class RunsTimeLeftText : public ::testing::TestWithParam<DurationCase> {};

TEST_P(RunsTimeLeftText, ReadsAsARoughDuration) {
    EXPECT_EQ(BatchAppViewModel::formatDuration(GetParam().seconds), QString::fromUtf8(GetParam().text));
}

// Rounding comes before the split into units: 59.5 becomes 60 and reads as 1m 0s, never as 60s.
// With hours the odd seconds are dropped, so 7322 = 2 x 3600 + 2 x 60 + 2 reads 2h 2m. Anything
// that rounds to 0 is raised to 1, so the text never promises no time at all.
INSTANTIATE_TEST_SUITE_P(
    Table, RunsTimeLeftText,
    ::testing::Values(DurationCase{"hoursAndMinutes", 7322, "about 2h 2m"}, DurationCase{"oneHour", 3600, "about 1h 0m"},
                      DurationCase{"minutesAndSeconds", 125, "about 2m 5s"},
                      DurationCase{"justUnderAMinuteRoundsUp", 59.5, "about 1m 0s"},
                      DurationCase{"seconds", 45, "about 45s"}, DurationCase{"halfRoundsAwayFromZero", 1.5, "about 2s"},
                      DurationCase{"underTwo", 0.4, "about 1s"}, DurationCase{"zero", 0, "about 1s"}),
    tessary::testing::CaseName());

// --- The end of a run -------------------------------------------------------------

struct EndCase {
    const char* name;
    // The names decide the outcome: skip_ files are skipped, fail_ files fail, and plain ones are
    // completed.
    std::vector<std::string> files;
    // Switches sound, notification and reveal together; no row sets them apart.
    bool preferencesOn;
    const char* sound; // empty: none
    const char* title; // empty: no notification
    // Compared only when title is not empty.
    const char* body;
    bool revealed;
};

class RunsEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(RunsEnd, SoundNotificationAttentionAndRevealFollowTheOutcome) {
    const EndCase& c = GetParam();
    ViewModelHarness platform;
    TallyRun run(platform);
    AppPreferences preferences = run.model->preferences();
    preferences.playSound = preferences.notifyOnCompletion = preferences.revealWhenDone = c.preferencesOn;
    run.model->setPreferences(preferences);
    // Both spies are attached before the start, so signals sent at any point of the run are
    // counted.
    QSignalSpy sounds(run.model.get(), &BatchAppViewModel::soundRequested);
    QSignalSpy attention(run.model.get(), &BatchAppViewModel::attentionRequested);
    run.model->setQueueItems(items(c.files));
    run.model->startProcessing();
    ASSERT_TRUE(run.settle());

    // Reads the first character, which is the terminating zero for an empty string. An empty text
    // in the table therefore takes the branch that expects silence.
    if (*c.sound) {
        ASSERT_EQ(sounds.size(), 1);
        EXPECT_EQ(sounds[0][0].toString(), QString::fromUtf8(c.sound));
    } else {
        EXPECT_EQ(sounds.size(), 0);
    }
    if (*c.title) {
        ASSERT_EQ(platform.notifier.posted.size(), 1u);
        EXPECT_EQ(platform.notifier.posted[0].summary, QString::fromUtf8(c.title));
        EXPECT_EQ(platform.notifier.posted[0].body, QString::fromUtf8(c.body));
    } else {
        EXPECT_TRUE(platform.notifier.posted.empty());
    }
    EXPECT_EQ(attention.size(), 1) << "asked whatever the preferences";
    // A reveal is a single request with a single path, the output folder, however many files the
    // run wrote there.
    if (c.revealed) {
        EXPECT_EQ(platform.fileViewer.requests,
                  std::vector<QStringList>{QStringList{QString::fromStdString((platform.root / "out").string())}});
    } else {
        EXPECT_TRUE(platform.fileViewer.requests.empty());
    }
}

// Counts of zero are left out of the body, except the processed count, which is always given. One
// failure is enough to change the sound and the title. The reveal depends on something having been
// processed: oneFailure still reveals because a.jpg succeeded, while onlySkips does not, though
// its preferences are on.
INSTANTIATE_TEST_SUITE_P(
    Table, RunsEnd,
    ::testing::Values(
        EndCase{"onlySkips", {"skip_a.jpg", "skip_b.jpg", "skip_c.jpg"}, true, "complete", "Batch finished",
                "0 processed with Tally, 3 skipped.", false},
        EndCase{"oneFailure", {"a.jpg", "fail_b.jpg"}, true, "dialog-error", "Batch finished with errors",
                "1 processed with Tally, 1 failed.", true},
        EndCase{"allCounts", {"a.jpg", "b.jpg", "fail_c.jpg", "skip_d.jpg"}, true, "dialog-error",
                "Batch finished with errors", "2 processed with Tally, 1 failed, 1 skipped.", true},
        EndCase{"success", {"a.jpg"}, true, "complete", "Batch finished", "1 processed with Tally.", true},
        EndCase{"preferencesOff", {"a.jpg"}, false, "", "", "", false}),
    tessary::testing::CaseName());

TEST(RunsEnd, AReportThatCannotBeWrittenIsLoggedAndTheRestGoesOn) {
    ViewModelHarness platform;
    TallyRun run(platform);
    AppPreferences preferences = run.model->preferences();
    preferences.writeReportAfterRun = true;
    run.model->setPreferences(preferences);
    // The folder is fine when the run starts (a run into a folder that cannot
    // be written is refused before anything runs); while the file runs, the
    // folder's place is taken by a file, so only the report has nowhere to go.
    std::filesystem::create_directories(platform.root / "out");
    run.model->setQueueItems(items({"hold_a.jpg", "b.jpg"}));
    run.model->startProcessing();
    // The held file shows that the run is past its check of the output folder. Swapping the folder
    // for a file any earlier could get the whole run refused instead of just the report.
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return run.tally->held() == 1; }));
    std::filesystem::remove_all(platform.root / "out");
    platform.root.write("out", "not a folder");
    run.tally->release();
    ASSERT_TRUE(run.settle());

    // The error line must be there and the success line must not, so a failed write is not also
    // announced as saved.
    EXPECT_GE(lineIndex(run.model->consoleLogs(), QStringLiteral("Error: could not write report: ")), 0);
    EXPECT_EQ(lineIndex(run.model->consoleLogs(), QStringLiteral("Report saved: ")), -1);
    for (const BatchItem& queued : run.model->queueItems())
        EXPECT_EQ(queued.status, ProcessingStatus::completed) << queued.originalFileName;
    // The notification is still posted, so the failed report did not cut short the steps at the
    // end of the run.
    EXPECT_EQ(platform.notifier.posted.size(), 1u);
}

TEST(RunsEnd, WaitingFilesTheVerticalNoLongerTakesAreRemovedWhenTheRunEnds) {
    ViewModelHarness platform;
    TallyRun run(platform);
    const std::vector<BatchItem> running = items({"hold_a.jpg"});
    run.model->setQueueItems(running);
    run.model->startProcessing();
    // The copy is taken after the start, so the item in the run keeps its id and state when the
    // longer queue is put back. The two late files join the queue but not the run.
    std::vector<BatchItem> queue = run.model->queueItems();
    for (const BatchItem& late : items({"late.jpg", "late.wav"})) queue.push_back(late);
    run.model->setQueueItems(queue);
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return run.tally->held() == 1; }));
    run.model->setSelectedPresetIndex(2); // Castwell takes audio only
    EXPECT_EQ(run.model->queueItems().size(), 3u) << "nothing is removed while the run goes on";
    run.tally->release();
    ASSERT_TRUE(run.settle());

    std::vector<std::string> left;
    for (const BatchItem& queued : run.model->queueItems()) left.push_back(queued.sourcePath.filename().string());
    // late.jpg was waiting and is not audio, so it goes. hold_a.jpg is no audio file either, but
    // it has been processed and is kept as a result. late.wav suits the new vertical and stays
    // pending.
    EXPECT_EQ(left, (std::vector<std::string>{"hold_a.jpg", "late.wav"}));
    EXPECT_GE(lineIndex(run.model->consoleLogs(), QStringLiteral("Removed 1 queued files that Castwell can't process.")),
              0);
}

TEST(RunsEnd, FilesThatArriveDuringAWatchedRunStartTheNextRun) {
    ViewModelHarness platform;
    TallyRun run(platform);
    // With the watcher on, the end of a run looks for pending items and starts another run if
    // there are any. Failed items alone do not count, or fail_b.jpg would be run again without
    // end.
    run.model->setFolderWatcherActive(true);
    run.model->setQueueItems(items({"a.jpg", "fail_b.jpg"}));
    run.model->startProcessing();
    ASSERT_TRUE(run.settle());
    EXPECT_EQ(run.model->executionReports().size(), 1u) << "no Pending item: no next run";

    run.model->startProcessing(); // only the failed one
    std::vector<BatchItem> queue = run.model->queueItems();
    const BatchItem late = item("c.jpg");
    // Added before the event loop runs again, so the model still regards the second run as going
    // on and the new file has to wait for the next one.
    queue.push_back(late);
    run.model->setQueueItems(queue);
    ASSERT_TRUE(run.settle());
    // The three reports are the first run, the retry of the failed item, and the run started for
    // c.jpg. That last one leaves just a failed item behind, so the chain stops there.
    ASSERT_EQ(run.model->executionReports().size(), 3u);
    EXPECT_EQ(run.find(late.id).status, ProcessingStatus::completed);
    // The next run takes the failed item again along with the new one.
    EXPECT_EQ(run.model->executionReports()[2].totalProcessed, 2);
}

// --- Cancelling ------------------------------------------------------------------

TEST(RunsCancel, RunningItemsFinishTheRestStayPendingAndNothingRunsTwice) {
    ViewModelHarness platform;
    TallyRun run(platform);
    run.model->setFolderWatcherActive(true); // a cancelled run never chains
    // Four held files fill the four task slots, so e, f and g cannot have started when the cancel
    // is made.
    const std::vector<BatchItem> queue =
        items({"hold_1.jpg", "hold_2.jpg", "hold_3.jpg", "hold_4.jpg", "e.jpg", "f.jpg", "g.jpg"});
    run.model->setQueueItems(queue);
    run.model->startProcessing();
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return run.tally->held() == 4; }));

    run.model->cancelProcessing();
    EXPECT_EQ(run.model->consoleLogs().last(), cancelling);
    EXPECT_TRUE(run.model->isProcessing()) << "until the run has ended";
    run.tally->release();
    ASSERT_TRUE(run.settle());

    EXPECT_EQ(statuses(*run.model),
              (std::vector<ProcessingStatus>{ProcessingStatus::completed, ProcessingStatus::completed,
                                             ProcessingStatus::completed, ProcessingStatus::completed,
                                             ProcessingStatus::pending, ProcessingStatus::pending,
                                             ProcessingStatus::pending}));
    // A cancelled run still gives its report. A second one would mean that the watcher had started
    // a new run for the three pending items.
    EXPECT_EQ(run.model->executionReports().size(), 1u);
    const QStringList& lines = run.model->consoleLogs();
    const qsizetype ours = lines.indexOf(cancelling);
    const qsizetype managers = lineIndex(lines, QStringLiteral("Cancellation requested."));
    ASSERT_GE(managers, 0);
    // The view model logs its own line at once, and the manager's answer has to come after it.
    EXPECT_LT(ours, managers);
    EXPECT_GE(lineIndex(lines, QStringLiteral("Batch cancelled by user.")), 0);

    // Run after cancel: the rest, once each; the cancel is forgotten.
    run.model->startProcessing();
    ASSERT_TRUE(run.settle());
    for (const BatchItem& queued : queue) {
        // Exactly one for all seven: the held four are not run again by the second start, and the
        // three left over are neither lost nor repeated.
        EXPECT_EQ(run.tally->timesRun(queued.id), 1) << queued.originalFileName;
        EXPECT_EQ(run.find(queued.id).status, ProcessingStatus::completed);
    }
}

TEST(RunsCancel, ACancelRightAfterTheStartHolds) {
    // The run reaches the manager on a thread of its own; a cancel made
    // before it got there must still stop the run.
    for (int attempt = 0; attempt < 20; ++attempt) {
        ViewModelHarness platform;
        TallyRun run(platform);
        BatchConfiguration configuration = run.model->configuration();
        // With a single slot at most one item can be running when the cancel arrives. Of the six,
        // then, no more than one may be completed and at least five must still be pending.
        configuration.maxConcurrentTasks = 1;
        run.model->setConfiguration(configuration);
        // Held until the cancel is made, however late this thread gets to it:
        // at most the one item started before the cancel may finish.
        run.model->setQueueItems(
            items({"hold_a.jpg", "hold_b.jpg", "hold_c.jpg", "hold_d.jpg", "hold_e.jpg", "hold_f.jpg"}));
        run.model->startProcessing();
        run.model->cancelProcessing();
        run.tally->release();
        ASSERT_TRUE(run.settle());
        EXPECT_LE(run.model->completedCount(), 1) << "attempt " << attempt;
        EXPECT_GE(run.model->pendingCount(), 5) << "attempt " << attempt;
        // The checks above do not end the test by themselves; this stops at the first attempt that
        // fails instead of repeating the failure.
        if (HasFailure()) return;
    }
}

TEST(RunsCancel, WhenIdleNothingHappens) {
    ViewModelHarness platform;
    TallyRun run(platform);
    const QStringList before = run.model->consoleLogs();
    run.model->cancelProcessing();
    EXPECT_EQ(run.model->consoleLogs(), before);
}

} // namespace
} // namespace tessary::ui::testing
