// The shell's window queue: intake, runs, cancelling, progress, the log and the queue commands.
#include "BatchUITests/Fakes/HeldExpansionFake.h"
#include "BatchUITests/Standalone/StandaloneHarness.h"

#include <QRegularExpression>
#include <QSignalSpy>

namespace tessary::ui::testing {
namespace {

using tessary::testing::TemporaryDirectory;

// Keeps the queue's own order, so a comparison with this result checks the order of the items as
// well as which ones are there.
std::vector<fs::path> sources(const StandaloneViewModel& model) {
    std::vector<fs::path> result;
    for (const BatchItem& item : model.queueItems()) result.push_back(item.sourcePath);
    return result;
}

// Builds an item in a given state without a run, for tests that place a queue directly with
// setQueueItems(). Each call takes a fresh random id, so two items made for one source still count
// as different items.
BatchItem itemWith(const fs::path& source, ProcessingStatus status, double progress = 0.0,
                   std::optional<std::string> error = std::nullopt) {
    return BatchItem(UUID::random(), source, std::nullopt, status, progress, std::move(error));
}

// The three suites below are aliases of this one fixture. Member order matters: processed is
// initialised from preset, so it must stay declared after it. A model made in a test body is a
// local, so it is destroyed before the harness it was made from.
struct RunsFixture : ::testing::Test {
    StandaloneHarness h;
    CountingPreset preset;
    // Shares the preset's own record rather than copying it, so a test can place a hold in it and
    // later read what the run did.
    std::shared_ptr<Processed> processed = preset.processed;

    std::unique_ptr<TypedStandaloneViewModel<CountingPreset>> make() { return h.make(preset); }
    // Writes the file on each call, with its name as content, and returns its path under in/. The
    // stem matters in the run tests, where names such as fail-now and skip-me end in different
    // outcomes.
    fs::path file(const std::string& name) { return h.root.write("in/" + name, name); }
    // True before a run as well as after it. Waiting on it is only meaningful once start() has
    // been called, which sets isProcessing() before it returns.
    static bool idle(const StandaloneViewModel& model) { return !model.isProcessing(); }
};

// --- Intake ---------------------------------------------------------------------------

using StandaloneIntake = RunsFixture;

TEST_F(StandaloneIntake, AFolderAddsOnlyTheVerticalsVisibleFilesInPathOrderAfterTheQueuedOnes) {
    auto model = make();
    model->ingest({file("z.txt")});
    ASSERT_TRUE(intakeDone(*model));
    // The names are written out of order and mix in an extension the vertical does not take, a
    // hidden file and a nested one, so sorting, filtering and recursion are each put to the test.
    for (const char* name : {"shoot/b.txt", "shoot/a.txt", "shoot/c.jpg", "shoot/.hidden.txt", "shoot/sub/d.txt"})
        h.root.write(name, "x");
    model->ingest({h.root / "shoot", h.root / "missing"});
    ASSERT_TRUE(intakeDone(*model));
    // z.txt stays first although it sorts last: only the newly found files are sorted, and they go
    // behind what is queued. The missing folder adds nothing and does not stop the other one.
    EXPECT_EQ(sources(*model), (std::vector<fs::path>{h.root / "in/z.txt", h.root / "shoot/a.txt",
                                                      h.root / "shoot/b.txt", h.root / "shoot/sub/d.txt"}));
    for (const BatchItem& item : model->queueItems()) {
        EXPECT_EQ(item.status, ProcessingStatus::pending);
        EXPECT_EQ(item.progress, 0.0);
    }
}

TEST_F(StandaloneIntake, TheCallReturnsBeforeTheFolderWalkEndsAndTheFilesArriveAfterwards) {
    auto model = make();
    for (const char* name : {"shoot/b.txt", "shoot/a.txt"}) h.root.write(name, "x");
    HeldExpansionFake walk;
    // The fake holds the walk until release(), which gives the test a fixed moment between the
    // call and its answer.
    model->setFolderExpansion(walk.expansion());
    QSignalSpy changes(model.get(), &StandaloneViewModel::queueItemsChanged);

    model->ingest({h.root / "shoot"});

    EXPECT_EQ(walk.finished(), 0) << "the walk ran on the calling thread";
    EXPECT_TRUE(model->queueItems().empty());
    EXPECT_TRUE(model->isIntakePending());
    walk.release();
    ASSERT_TRUE(intakeDone(*model));
    EXPECT_EQ(sources(*model), (std::vector<fs::path>{h.root / "shoot/a.txt", h.root / "shoot/b.txt"}));
    // The spy was attached before ingest(), so this is the exact number of notifications for the
    // whole intake, from the call to the arrival of the files.
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(StandaloneIntake, LaterLocationsArriveInTheOrderGivenEvenWhenAnEarlierWalkIsSlower) {
    auto model = make();
    h.root.write("slow/a.txt", "x");
    HeldExpansionFake slow;
    model->setFolderExpansion(slow.expansion());
    model->ingest({h.root / "slow"});
    // Swapped between the two calls, so the first location keeps the held walk while the second
    // gets one that answers at once. The later answer is therefore ready first and has to wait its
    // turn.
    model->setFolderExpansion([](const std::vector<fs::path>& locations, const std::set<std::string>& extensions) {
        return FileIngest::expand(locations, extensions);
    });
    model->ingest({file("b.txt")});

    // Runs the event loop instead of just sleeping, so b.txt would appear in the queue now if its
    // answer were applied ahead of the slow one.
    QTest::qWait(200);
    EXPECT_TRUE(model->queueItems().empty());
    slow.release();
    ASSERT_TRUE(intakeDone(*model));
    EXPECT_EQ(sources(*model), (std::vector<fs::path>{h.root / "slow/a.txt", h.root / "in/b.txt"}));
}

TEST_F(StandaloneIntake, AModelClosedDuringAWalkDropsTheLateAnswer) {
    h.root.write("shoot/a.txt", "x");
    HeldExpansionFake walk;
    // Declared outside the block because the slot below holds a reference to it, and the count is
    // read after the model is gone.
    int changes = 0;
    {
        auto model = make();
        model->setFolderExpansion(walk.expansion());
        QObject::connect(model.get(), &StandaloneViewModel::queueItemsChanged, [&] { ++changes; });
        model->ingest({h.root / "shoot"});
        EXPECT_EQ(walk.finished(), 0) << "the walk ran on the calling thread";
    }
    // The walk finishes only now, when its model has already been destroyed. Waiting for it and
    // then running the event loop gives a late answer every chance to be delivered before the
    // count is checked.
    walk.release();
    ASSERT_TRUE(walk.waitUntilFinished(1));
    QTest::qWait(200);
    EXPECT_EQ(changes, 0);
}

TEST_F(StandaloneIntake, DemonstrationFilesRunOnceTheyAreIn) {
    h.arguments.all << QStringLiteral("--demo-files") << qpath(file("a.txt")) << QStringLiteral("--demo-run");
    auto model = make();
    HeldExpansionFake walk;
    model->setFolderExpansion(walk.expansion());
    QSignalSpy processing(model.get(), &StandaloneViewModel::processingChanged);
    model->applyDemoArguments();
    // The run has to wait for the walk: started right away it would find an empty queue, and the
    // demonstration files would stay Pending.
    EXPECT_EQ(processing.count(), 0);
    walk.release();
    ASSERT_TRUE(intakeDone(*model));
    // At least one rather than exactly one, because the event loop that finishes the intake may
    // also carry the run to its end, which signals a second time. It also proves the run has
    // begun, so the wait for idle below cannot pass too early.
    EXPECT_GE(processing.count(), 1);
    ASSERT_TRUE(waitFor([&] { return idle(*model); }));
    EXPECT_EQ(processed->count(h.root / "in/a.txt"), 1);
}

TEST_F(StandaloneIntake, AFileAlreadyQueuedIsNotAddedAgainUntilClearedAway) {
    auto model = make();
    const fs::path a = file("a.txt");
    model->setQueueItems({itemWith(a, ProcessingStatus::completed)});
    // The same file in two spellings: one equals the queued path, the other matches only once the
    // ".." is resolved. Completed items still block a second entry.
    model->ingest({a, h.root / "in/../in/a.txt"});
    ASSERT_TRUE(intakeDone(*model));
    EXPECT_EQ(model->queueItems().size(), 1u);

    model->clearFinished();
    model->ingest({a});
    ASSERT_TRUE(intakeDone(*model));
    ASSERT_EQ(model->queueItems().size(), 1u);
    EXPECT_EQ(model->queueItems()[0].status, ProcessingStatus::pending);
}

// A folder walk leaves the output folder out, so a run never takes the
// results of an earlier one as inputs; what is asked for by name is taken.
TEST_F(StandaloneIntake, AWalkLeavesTheOutputFolderOutUnlessItIsWhatWasGiven) {
    const fs::path own = h.root.write("shoot/own.txt", "x");
    const fs::path earlier = h.root.write("shoot/out/earlier.txt", "an earlier result");
    // The cases share the files on disk, but each makes its own model, so no case finds a path
    // already queued by the one before it.
    const struct {
        const char* name;
        fs::path given;
        std::vector<fs::path> queued;
    } cases[] = {
        {"a folder holding the output folder", h.root / "shoot", {own}},
        {"the output folder itself", h.root / "shoot/out", {earlier}},
        {"a file in it by name", earlier, {earlier}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = make();
        // Set before the intake, since the walk needs to know which folder to leave out. In the
        // first case shoot/out lies inside the given folder and is passed over; in the second it
        // is itself the given folder and is walked.
        model->setOutputDirectory(h.root / "shoot/out");
        model->ingest({c.given});
        ASSERT_TRUE(intakeDone(*model));
        EXPECT_EQ(sources(*model), c.queued);
    }
}

TEST_F(StandaloneIntake, OpenedFilesAskForTheWindowAndAreQueued) {
    auto model = make();
    QSignalSpy activation(model.get(), &StandaloneViewModel::activationRequested);
    model->openFiles({file("a.txt")});
    ASSERT_TRUE(intakeDone(*model));
    EXPECT_EQ(activation.count(), 1);
    EXPECT_EQ(sources(*model), std::vector<fs::path>{h.root / "in/a.txt"});
}

TEST_F(StandaloneIntake, TheAddFilesPanelQueuesWhatIsChosenAndNothingWhenCancelled) {
    auto model = make();
    // No answer has been set on the panel yet, which stands for a cancelled one.
    model->browse();
    EXPECT_TRUE(model->queueItems().empty());
    h.panels.filesAndFoldersAnswer = QStringList{qpath(file("a.txt")), qpath(file("b.jpg"))};
    model->browse();
    ASSERT_TRUE(intakeDone(*model));
    // b.jpg was chosen by name and is still dropped, so the extension filter applies to single
    // files too, not only to folder walks.
    EXPECT_EQ(sources(*model), std::vector<fs::path>{h.root / "in/a.txt"});
}

TEST_F(StandaloneIntake, TheFolderPanelStartsAtTheOutputFolderAndItsChoiceIsSaved) {
    auto model = make();
    const fs::path before = model->outputDirectory();
    // With no folder answer set the panel counts as cancelled: the request is recorded, but the
    // output folder stays as it was.
    model->chooseOutputDirectory();
    EXPECT_EQ(model->outputDirectory(), before);
    ASSERT_EQ(h.panels.folderRequests.size(), 1);
    EXPECT_EQ(h.panels.folderRequests[0].prompt, QStringLiteral("Use Folder"));
    EXPECT_EQ(h.panels.folderRequests[0].startFolder, qpath(before));

    h.panels.folderAnswer = qpath(h.root / "chosen");
    model->chooseOutputDirectory();
    EXPECT_EQ(model->outputDirectory(), h.root / "chosen");
    // Saving runs on the harness's timers, so the test moves their time forward instead of
    // waiting.
    h.timers.advance(400ms);
    EXPECT_EQ(h.defaults.stringValue(QStringLiteral("outputDirectory")), qpath(h.root / "chosen"));
}

// --- Runs -------------------------------------------------------------------------------

using StandaloneRun = RunsFixture;

TEST_F(StandaloneRun, NothingRunnableStartsNothingAndLogsNothing) {
    auto model = make();
    // These three states are not runnable, unlike Pending and Failed ones, which the next test
    // counts.
    model->setQueueItems({itemWith(file("a.txt"), ProcessingStatus::completed),
                          itemWith(file("b.txt"), ProcessingStatus::skipped),
                          itemWith(file("c.txt"), ProcessingStatus::cancelled)});
    EXPECT_FALSE(model->canStart());
    model->start();
    EXPECT_FALSE(model->isProcessing());
    EXPECT_TRUE(model->logLines().isEmpty());
}

TEST_F(StandaloneRun, EachItemEndsWithItsOutcomeAndTheRunLogsItsTotals) {
    auto model = make();
    // Placed before the intake, because setQueueItems() replaces the whole queue while ingest()
    // appends. This keeps the failed item at index 0 for the checks after start().
    model->setQueueItems({itemWith(file("fail-once.txt"), ProcessingStatus::failed, 1.0, "old message")});
    model->ingest({file("good.txt"), file("skip-me.txt"), file("fail-now.txt")});
    ASSERT_TRUE(intakeDone(*model));
    // One Failed item and three Pending ones: a failed item is taken up again by the next run
    // without being queued anew.
    ASSERT_EQ(model->runnableCount(), 4);

    model->start();
    // The failed item starts over: Pending, no progress, no message.
    EXPECT_TRUE(model->isProcessing());
    // Still Pending for certain, since the run's events reach the model through the event loop,
    // which has not turned since start().
    EXPECT_EQ(model->queueItems()[0].status, ProcessingStatus::pending);
    EXPECT_FALSE(model->queueItems()[0].errorMessage);
    ASSERT_TRUE(waitFor([&] { return idle(*model); }));

    std::map<std::string, std::pair<ProcessingStatus, std::optional<std::string>>> outcome;
    // Keyed by the file name without its extension, so good.txt is found under "good".
    for (const BatchItem& item : model->queueItems()) outcome[item.originalFileName] = {item.status, item.errorMessage};
    EXPECT_EQ(outcome["good"], std::pair(ProcessingStatus::completed, std::optional<std::string>()));
    EXPECT_EQ(outcome["skip-me"], std::pair(ProcessingStatus::skipped, std::optional<std::string>("nothing to do for skip-me")));
    EXPECT_EQ(outcome["fail-now"], std::pair(ProcessingStatus::failed, std::optional<std::string>("could not read fail-now")));
    EXPECT_EQ(outcome["fail-once"], std::pair(ProcessingStatus::failed, std::optional<std::string>("could not read fail-once")));
    // Failed and skipped items count as finished in full, so a run with failures still reaches
    // 1.0.
    EXPECT_EQ(model->overallProgress(), 1.0);

    const UUID good = std::find_if(model->queueItems().begin(), model->queueItems().end(), [](const BatchItem& item) {
                          return item.originalFileName == "good";
                      })->id;
    EXPECT_EQ(model->itemOutputs().at(good), std::vector<fs::path>{model->outputDirectory() / "good.out"});
    // The four items add up as good finished, fail-now and fail-once failed, and skip-me skipped.
    // Only the elapsed time is left open, as it differs from run to run.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^Done in \d+\.\ds: 1 finished, 2 failed, 1 skipped\.$)"))
                    .match(model->logLines().last())
                    .hasMatch())
        << model->logLines().last().toStdString();
    EXPECT_TRUE(model->logLines().first().contains(QStringLiteral("Starting batch job")));
}

TEST_F(StandaloneRun, TheRunTakesItsSettingsAtTheStartAndAnEmptyPatternMeansThePresetsDefault) {
    h.processors.count = 3;
    auto model = make();
    model->setNamingPattern("");
    model->setOutputDirectory(h.root / "out");
    model->ingest({file("a.txt")});
    ASSERT_TRUE(intakeDone(*model));
    model->start();
    // Changed while the run is under way. The run must keep the folder it was started with, so
    // both the recorded configuration and the written file are checked against out, not elsewhere.
    model->setOutputDirectory(h.root / "elsewhere");
    ASSERT_TRUE(waitFor([&] { return idle(*model); }));

    ASSERT_EQ(processed->configurations.size(), 1u);
    const BatchConfiguration& used = processed->configurations[0];
    EXPECT_EQ(used.namingPattern, "{name}-counted");
    EXPECT_EQ(used.outputDirectory, h.root / "out");
    // The limit follows the processor count given to the harness above.
    EXPECT_EQ(used.maxConcurrentTasks, 3);
    EXPECT_TRUE(used.createSubfolders);
    EXPECT_FALSE(used.overwriteExisting);
    // The default is filled in for the run only; the model's own pattern stays empty.
    EXPECT_EQ(model->namingPattern(), "");
    EXPECT_TRUE(fs::exists(h.root / "out/a.out"));
}

// Cancel, then Run again at once: the cancelled run still holds an item
// that the window has not yet seen start. Every item runs once.
TEST_F(StandaloneRun, CancelThenRunRunsEveryItemOnce) {
    // One processor means one item at a time, so b and c cannot have started when the first item
    // is held.
    h.processors.count = 1;
    const auto hold = std::make_shared<Hold>();
    processed->hold = hold;
    auto model = make();
    model->ingest({file("a.txt"), file("b.txt"), file("c.txt")});
    ASSERT_TRUE(intakeDone(*model));
    model->start();
    // The first item is inside the preset; its events wait for the event loop.
    hold->entered.wait();
    // The wait above blocked this thread without turning the event loop, so the model still shows
    // a.txt as Pending although the preset already has it.
    model->cancel();
    EXPECT_TRUE(model->isCancelling());
    EXPECT_FALSE(model->canStart());
    // Has to be ignored while the cancelled run is winding down. Taken at face value, the queue
    // would hand a.txt to a second run and it would be processed twice.
    model->start();
    hold->open.count_down();
    ASSERT_TRUE(waitFor([&] { return idle(*model); }));
    EXPECT_FALSE(model->isCancelling());

    // The items the cancelled run never started wait, Pending, for the next run.
    EXPECT_EQ(model->runnableCount(), 2);
    // b and c go through without stopping, since the hold was opened above and stays open.
    model->start();
    ASSERT_TRUE(waitFor([&] { return idle(*model) && model->runnableCount() == 0; }));
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(processed->count(h.root / "in" / name), 1) << name;
    for (const BatchItem& item : model->queueItems()) EXPECT_EQ(item.status, ProcessingStatus::completed);
}

// The run's end comes from the queue itself: while an item runs, no thread
// of the shell's waits for the run.
TEST_F(StandaloneRun, NoThreadWaitsForTheRunToEnd) {
    h.processors.count = 1;
    auto model = make();
    // A first run makes the queue's own threads.
    model->ingest({file("first.txt")});
    ASSERT_TRUE(intakeDone(*model));
    model->start();
    ASSERT_TRUE(waitFor([&] { return idle(*model); }));
    // Taken after a complete run, so the queue's lasting threads are already in the baseline and
    // only extra ones would show up below.
    const std::size_t before = settledThreadCount();

    const auto hold = std::make_shared<Hold>();
    processed->hold = hold;
    model->ingest({file("held.txt")});
    ASSERT_TRUE(intakeDone(*model));
    model->start();
    hold->entered.wait();
    // The threads that walked and handed the run over end on their own.
    EXPECT_TRUE(waitFor([&] { return threadCount() <= before; }, 5s))
        << threadCount() << " threads during the run, " << before << " before it";
    // Confirms that the thread count was reached while the item was still held, not because the
    // run had ended.
    EXPECT_TRUE(model->isProcessing());
    hold->open.count_down();
    ASSERT_TRUE(waitFor([&] { return idle(*model); }));
    EXPECT_EQ(processed->count(h.root / "in/held.txt"), 1);
}

TEST_F(StandaloneRun, CancelWhileIdleOnlyLogsTheQueuesLine) {
    auto model = make();
    model->cancel();
    EXPECT_FALSE(model->isCancelling());
    // The line arrives through the event loop, so it is waited for. Only its end is compared,
    // which leaves the bracketed prefix open.
    ASSERT_TRUE(waitFor([&] { return !model->logLines().isEmpty(); }));
    EXPECT_TRUE(model->logLines().last().endsWith(QStringLiteral("] Cancellation requested.")));
}

TEST_F(StandaloneRun, ProgressCountsStartedItemsAndFinishedOnesInFull) {
    h.processors.count = 1;
    const auto hold = std::make_shared<Hold>();
    processed->hold = hold;
    auto model = make();
    // An empty queue gives 0 instead of dividing by zero items.
    EXPECT_EQ(model->overallProgress(), 0.0);
    model->setQueueItems({itemWith(file("done.txt"), ProcessingStatus::completed, 1.0)});
    model->ingest({file("a.txt"), file("b.txt")});
    ASSERT_TRUE(intakeDone(*model));
    model->start();
    hold->entered.wait();
    // Completed 1, the held item at its start (0.1); the Pending one is left out.
    ASSERT_TRUE(waitFor([&] { return model->queueItems()[1].status == ProcessingStatus::processing; }));
    // Two items count here, giving 0.55. Were the Pending b.txt included, the result would be 1.1
    // / 3, about 0.37.
    EXPECT_DOUBLE_EQ(model->overallProgress(), (1.0 + 0.1) / 2);
    hold->open.count_down();
    ASSERT_TRUE(waitFor([&] { return idle(*model); }));
    EXPECT_EQ(model->overallProgress(), 1.0);
}

TEST_F(StandaloneRun, EventsForAnItemNoLongerQueuedChangeNothing) {
    h.processors.count = 1;
    const auto hold = std::make_shared<Hold>();
    processed->hold = hold;
    auto model = make();
    model->ingest({file("a.txt")});
    ASSERT_TRUE(intakeDone(*model));
    model->start();
    hold->entered.wait();
    ASSERT_TRUE(waitFor([&] { return model->queueItems()[0].status == ProcessingStatus::processing; }));
    // Unlike remove(), setQueueItems() takes effect during a run, which leaves the run sending
    // events for an id the queue no longer has.
    model->setQueueItems({});
    // Both spies are attached after the queue is emptied, so the signals of that change are not
    // counted.
    QSignalSpy progress(model.get(), &StandaloneViewModel::overallProgressChanged);
    QSignalSpy queue(model.get(), &StandaloneViewModel::queueItemsChanged);
    hold->open.count_down();
    ASSERT_TRUE(waitFor([&] { return idle(*model); }));
    EXPECT_EQ(queue.count(), 0);
    EXPECT_EQ(progress.count(), 0);
}

TEST_F(StandaloneRun, RemovingWaitsForTheRunToEnd) {
    h.processors.count = 1;
    const auto hold = std::make_shared<Hold>();
    processed->hold = hold;
    auto model = make();
    model->ingest({file("a.txt"), file("b.txt")});
    ASSERT_TRUE(intakeDone(*model));
    const UUID a = model->queueItems()[0].id;
    model->setSelection({a});
    model->start();
    hold->entered.wait();
    // Does nothing during a run: both the item and its selection stay.
    model->remove({a});
    EXPECT_EQ(model->queueItems().size(), 2u);
    EXPECT_EQ(model->selection(), std::set<UUID>{a});

    hold->open.count_down();
    ASSERT_TRUE(waitFor([&] { return idle(*model); }));
    // The same call works once the run has ended. It also drops the id from the selection, while
    // the recorded outputs remain under that id.
    model->remove({a});
    EXPECT_EQ(sources(*model), std::vector<fs::path>{h.root / "in/b.txt"});
    EXPECT_TRUE(model->selection().empty());
    EXPECT_TRUE(model->itemOutputs().contains(a)) << "outputs stay";
}

TEST_F(StandaloneRun, RemovingTheSelectionItselfTakesEverySelectedItem) {
    auto model = make();
    model->ingest({file("a.txt"), file("b.txt"), file("c.txt")});
    ASSERT_TRUE(intakeDone(*model));
    model->setSelection({model->queueItems()[0].id, model->queueItems()[2].id});
    // The argument is the model's own selection, which remove() also prunes. Both a and c must go,
    // so pruning must not cut the removal short after the first item.
    model->remove(model->selection());
    EXPECT_EQ(sources(*model), std::vector<fs::path>{h.root / "in/b.txt"});
    EXPECT_TRUE(model->selection().empty());
}

// --- Queue commands and the log -----------------------------------------------------------

using StandaloneQueue = RunsFixture;

TEST_F(StandaloneQueue, ClearingFinishedTakesCompletedAndSkippedOnly) {
    auto model = make();
    model->setQueueItems({itemWith(file("1.txt"), ProcessingStatus::completed),
                          itemWith(file("2.txt"), ProcessingStatus::failed),
                          itemWith(file("3.txt"), ProcessingStatus::skipped),
                          itemWith(file("4.txt"), ProcessingStatus::cancelled),
                          itemWith(file("5.txt"), ProcessingStatus::pending),
                          itemWith(file("6.txt"), ProcessingStatus::processing)});
    // Failed and cancelled items stay although they have ended, and so do those waiting or being
    // processed.
    model->clearFinished();
    std::vector<std::string> left;
    for (const BatchItem& item : model->queueItems()) left.push_back(item.originalFileName);
    EXPECT_EQ(left, (std::vector<std::string>{"2", "4", "5", "6"}));
}

TEST_F(StandaloneQueue, RevealShowsTheOutputsThatStillExistElseTheSource) {
    auto model = make();
    model->ingest({file("a.txt")});
    ASSERT_TRUE(intakeDone(*model));
    model->start();
    ASSERT_TRUE(waitFor([&] { return idle(*model); }));
    const BatchItem item = model->queueItems()[0];
    const fs::path output = model->outputDirectory() / "a.out";

    model->reveal(item);
    // With its only output gone, the second reveal falls back to the source file, even though the
    // output is still on record for the item.
    fs::remove(output);
    model->reveal(item);
    ASSERT_EQ(h.fileViewer.requests.size(), 2u);
    EXPECT_EQ(h.fileViewer.requests[0], QStringList{qpath(output)});
    EXPECT_EQ(h.fileViewer.requests[1], QStringList{qpath(item.sourcePath)});
}

TEST_F(StandaloneQueue, RevealingTheOutputFolderMakesItFirst) {
    auto model = make();
    // Neither new nor out exists yet, so the missing parent has to be made as well.
    model->setOutputDirectory(h.root / "new/out");
    model->revealOutput();
    EXPECT_TRUE(fs::is_directory(h.root / "new/out"));
    EXPECT_EQ(h.fileViewer.requests, std::vector<QStringList>{QStringList{qpath(h.root / "new/out")}});
}

TEST_F(StandaloneQueue, TheLogKeepsTheNewest500Lines) {
    auto model = make();
    // One line more than the limit: adding 501 pushes out exactly the oldest, leaving 2 to 501.
    for (int i = 1; i <= 501; ++i) model->log(QString::number(i));
    ASSERT_EQ(model->logLines().size(), 500);
    EXPECT_EQ(model->logLines().first(), QStringLiteral("2"));
    EXPECT_EQ(model->logLines().last(), QStringLiteral("501"));
}

} // namespace
} // namespace tessary::ui::testing
