// Quick runs (quick actions and camera cards), their notification and the
// quit of a quick-action launch, and the wiring that brings them in.
#include "BatchUITests/Fakes/HeldExpansionFake.h"
#include "BatchUITests/Standalone/StandaloneHarness.h"

#include <QSignalSpy>

#include <fmt/format.h>

#include "BatchPresets/Castwell/CastwellPreset.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchPresetsTests/PlannerFixtures.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/FrontEndRunCases.h"

namespace tessary::ui::testing {
namespace {

// A file of the vertical's type that its preset cannot read: the run fails it quickly.
std::string unreadable(Vertical vertical) {
    switch (vertical) {
    case Vertical::estavue: return "photo.jpg";
    case Vertical::gridforge: return "albedo.png";
    // Castwell leaves the switch for the return below it, so the function has a value on every
    // path; a new vertical without its own case would get the podcast file too.
    case Vertical::castwell: break;
    }
    return "episode.wav";
}

// The preset type differs per vertical, so the typed model is handed back through its base class.
// The model is built on the harness's services, so tests declare the harness first and the model
// after it; the model is then destroyed before them.
std::unique_ptr<StandaloneViewModel> makeFor(StandaloneHarness& h, Vertical vertical) {
    switch (vertical) {
    case Vertical::estavue: return h.make(EstavuePreset(), vertical);
    case Vertical::gridforge: return h.make(GridforgePreset(), vertical);
    case Vertical::castwell: break;
    }
    return h.make(CastwellPreset(), vertical);
}

// A run counts as active from the request on, its folder walk included, so this turns true only
// when no run is walking or processing. It does not run the event loop itself; the waits around it
// do.
bool quiet(const StandaloneViewModel& model) { return model.quickRunsActive() == 0; }

// The folders are walked on a worker: the run's log line follows.
bool logged(const StandaloneViewModel& model) { return waitFor([&] { return !model.logLines().isEmpty(); }); }

// Keeps the order of the result, so comparing with a list also pins the order in which the inputs
// were taken.
std::vector<fs::path> inputsOf(const QuickRunResult& result) {
    std::vector<fs::path> inputs;
    for (const QuickRunResult::Input& input : result.inputs) inputs.push_back(input.source);
    return inputs;
}

// --- Where the results go -----------------------------------------------------------------

struct DestinationCase {
    const char* name;
    Vertical vertical;
    std::string word;
};
// gtest finds this by argument-dependent lookup and prints the case name in its reports; without
// it a failure would show the struct's raw bytes.
void PrintTo(const DestinationCase& c, std::ostream* out) { *out << c.name; }

class StandaloneQuickRunDestination : public ::testing::TestWithParam<DestinationCase> {};

// The folder handed over already holds the results of an earlier quick run:
// they are not taken as inputs again.
TEST_P(StandaloneQuickRunDestination, OneFolderWritesIntoTheVerticalsFolderInsideItAndSkipsEarlierResults) {
    const DestinationCase& c = GetParam();
    StandaloneHarness h;
    auto model = makeFor(h, c.vertical);
    const fs::path input = h.root.write("job/" + unreadable(c.vertical), "not readable");
    // The earlier result has the same extension as the input, so its type alone would not keep it
    // out; if it were taken, the log line would no longer read 1 file.
    h.root.write("job/" + c.word + "/earlier-" + unreadable(c.vertical), "an earlier result");

    std::optional<QuickRunResult> done;
    model->quickRun({h.root / "job"}, "", std::nullopt, [&](const QuickRunResult& result) { done = result; });
    ASSERT_TRUE(logged(*model));
    EXPECT_EQ(model->logLines().last(),
              QStringLiteral("Quick action: 1 file -> %1").arg(qpath(h.root / "job" / c.word)));
    ASSERT_TRUE(waitFor([&] { return done.has_value(); }));
    EXPECT_EQ(done->destination, h.root / "job" / c.word);
    EXPECT_EQ(inputsOf(*done), std::vector<fs::path>{input});
    ASSERT_TRUE(waitFor([&] { return quiet(*model); }));
}

INSTANTIATE_TEST_SUITE_P(Verticals, StandaloneQuickRunDestination,
                         ::testing::Values(DestinationCase{"photo", Vertical::estavue, "Listing Ready"},
                                           DestinationCase{"texture", Vertical::gridforge, "Packed Textures"},
                                           DestinationCase{"podcast", Vertical::castwell, "Episode Ready"}),
                         tessary::testing::CaseName());

struct BaseCase {
    const char* name;
    std::vector<std::string> given; // under the test's root
    // Unset, the results go into the vertical's folder beside the first file given; set, this
    // folder itself receives them.
    std::optional<std::string> outputFolder;
    std::string destination;
    std::string logged;
};
void PrintTo(const BaseCase& c, std::ostream* out) { *out << c.name; }

class StandaloneQuickRunBase : public ::testing::TestWithParam<BaseCase> {};

TEST_P(StandaloneQuickRunBase, FilesGoBesideTheFirstAndAGivenFolderIsUsedAsItIs) {
    const BaseCase& c = GetParam();
    StandaloneHarness h;
    auto model = h.make(GridforgePreset(), Vertical::gridforge);
    std::vector<fs::path> given;
    for (const std::string& name : c.given) given.push_back(h.root.write(name, "not readable"));
    std::optional<fs::path> outputFolder;
    if (c.outputFolder) outputFolder = h.root / *c.outputFolder;

    model->quickRun(given, "", outputFolder);
    ASSERT_TRUE(logged(*model));
    EXPECT_EQ(model->logLines().last(), QString::fromStdString(c.logged).arg(qpath(h.root / c.destination)));
    ASSERT_TRUE(waitFor([&] { return quiet(*model); }));
    // The inputs cannot be read, yet the folder exists: the run creates its destination even when
    // no item succeeds.
    EXPECT_TRUE(fs::is_directory(h.root / c.destination));
}

// The second row lists b before a, so the destination b/Packed Textures follows the order given
// and not the alphabet. In the last row the given folder is the destination itself, with no Packed
// Textures added.
INSTANTIATE_TEST_SUITE_P(
    Inputs, StandaloneQuickRunBase,
    ::testing::Values(BaseCase{"one_file", {"a/x.png"}, std::nullopt, "a/Packed Textures", "Quick action: 1 file -> %1"},
                      BaseCase{"files_in_two_folders", {"b/y.png", "a/x.png"}, std::nullopt, "b/Packed Textures",
                               "Quick action: 2 files -> %1"},
                      BaseCase{"a_given_folder", {"a/x.png"}, "given", "given", "Quick action: 1 file -> %1"}),
    tessary::testing::CaseName());

// The folder's own results folder, made by the first run, is left out of the
// second: both runs take the same files.
TEST(StandaloneQuickRun, ASecondRunOverTheSameFolderTakesTheSameFiles) {
    StandaloneHarness h;
    auto model = h.make(GridforgePreset(), Vertical::gridforge);
    ASSERT_TRUE(model->setPreset(*PresetSettingsCodec::makePreset(Vertical::gridforge, {{"mode", "pot"}}, true)));
    for (const char* name : {"a.png", "b.png"})
        tessary::testing::frontends::writeTexture(h.root / "job" / name, 60, 40, name[0]);
    const std::vector<fs::path> inputs{h.root / "job/a.png", h.root / "job/b.png"};

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        // Made anew for each run, so the wait below cannot be satisfied by the first run's result.
        std::optional<QuickRunResult> done;
        model->quickRun({h.root / "job"}, "", std::nullopt, [&](const QuickRunResult& result) { done = result; });
        ASSERT_TRUE(waitFor([&] { return done.has_value(); }, 60s));
        EXPECT_EQ(inputsOf(*done), inputs);
        // Only the first run has to complete its files; for the second the test pins just which
        // inputs were taken.
        if (run == 1) {
            for (const QuickRunResult::Input& input : done->inputs)
                EXPECT_EQ(input.status, ProcessingStatus::completed) << input.source;
        }
        // Shows that there are results to leave out; without them the second pass would prove
        // nothing.
        EXPECT_FALSE(tessary::testing::frontends::filesUnder(h.root / "job/Packed Textures").empty());
    }
    ASSERT_TRUE(waitFor([&] { return quiet(*model); }));
}

// A quick run's end comes from the queue itself: while its items are made,
// no thread of the shell's waits for it.
TEST(StandaloneQuickRun, NoThreadWaitsForTheRunToEnd) {
    StandaloneHarness h;
    h.processors.count = 1; // one item after another: the run lasts
    auto model = h.make(GridforgePreset(), Vertical::gridforge);
    ASSERT_TRUE(model->setPreset(*PresetSettingsCodec::makePreset(Vertical::gridforge, {{"mode", "pot"}}, true)));
    // A first run makes the queue's threads (a worker hands the next item
    // to another as it ends) and the engines' own.
    for (const char* name : {"a.png", "b.png", "c.png"})
        tessary::testing::frontends::writeTexture(h.root / "first" / name, 300, 200, name[0]);
    bool firstDone = false;
    model->quickRun({h.root / "first"}, "", std::nullopt, [&](const QuickRunResult&) { firstDone = true; });
    ASSERT_TRUE(waitFor([&] { return firstDone; }, 60s));
    // The baseline is read after a run has made its threads and once two counts 100 ms apart
    // agree, so threads that are still ending do not inflate it.
    const std::size_t before = settledThreadCount();

    constexpr std::size_t count = 40;
    for (std::size_t i = 0; i < count; ++i)
        tessary::testing::frontends::writeTexture(h.root / "job" / fmt::format("t{:02}.png", i), 300, 200,
                                                  static_cast<int>(i));
    const fs::path results = h.root / "job/Packed Textures";
    // Until the results folder exists the iterator reports an error and the count is 0. Names that
    // begin with a dot are left out of the count.
    auto written = [&] {
        std::size_t files = 0;
        std::error_code error;
        for (fs::directory_iterator it(results, error), end; !error && it != end; it.increment(error))
            files += it->path().filename().native().starts_with('.') ? 0 : 1;
        return files;
    };
    std::optional<QuickRunResult> done;
    model->quickRun({h.root / "job"}, "", std::nullopt, [&](const QuickRunResult& result) { done = result; });

    // Once the run has written something, and before it has written all,
    // the threads are those there were before it.
    std::size_t during = 0;
    bool quietDuringRun = false;
    // Polls for one sample taken in the middle of the run. No files yet means try again; all 40
    // means the run got past unseen, so the wait stops with the flag still false and the
    // expectation below fails.
    waitFor(
        [&] {
            const std::size_t sofar = written();
            if (sofar == 0) return false;
            if (sofar == count) return true;
            during = threadCount();
            // The files are counted again after the threads: if there were 39 at first and the
            // last one landed meanwhile, the sample may stem from after the run and is rejected.
            quietDuringRun = during <= before && written() < count;
            return quietDuringRun;
        },
        60s);
    EXPECT_TRUE(quietDuringRun) << during << " threads during the run, " << before << " before it";
    ASSERT_TRUE(waitFor([&] { return done.has_value(); }, 120s));
    EXPECT_EQ(done->report.successCount, static_cast<std::int64_t>(count));

    // One texture gives one file, which is what lets the sampling above use the file count as the
    // run's progress.
    EXPECT_EQ(written(), count);
}

// --- Outcomes ---------------------------------------------------------------------------------

TEST(StandaloneQuickRun, OnePhotoDoneIsNotifiedShownAndCompletedWithItsStatus) {
    StandaloneHarness h;
    auto model = h.make(EstavuePreset(), Vertical::estavue);
    const fs::path photo = tessary::plannertest::writeImage(h.root / "shoot/hall.jpg", 64, 48, true);
    std::optional<QuickRunResult> done;
    model->quickRun({photo}, "", std::nullopt, [&](const QuickRunResult& result) { done = result; });
    ASSERT_TRUE(waitFor([&] { return done.has_value(); }, 60s));

    ASSERT_EQ(done->inputs.size(), 1u);
    EXPECT_EQ(done->inputs[0].status, ProcessingStatus::completed);
    ASSERT_EQ(h.notifier.posted.size(), 1u);
    EXPECT_EQ(h.notifier.posted[0].summary, QStringLiteral("Estavue Pro finished"));
    // The body names only the last part of the destination, while the file viewer below is asked
    // for the full path.
    EXPECT_EQ(h.notifier.posted[0].body, QStringLiteral("1 done. Saved in Listing Ready."));
    EXPECT_EQ(h.fileViewer.requests, std::vector<QStringList>{QStringList{qpath(h.root / "shoot/Listing Ready")}});
    EXPECT_TRUE(model->queueItems().empty()) << "the window's queue is not touched";
    EXPECT_FALSE(model->isProcessing());
}

// Three unreadable photos give 0 done, 3 failed. The run still posts its notification and calls
// its completion; only the file viewer is left alone.
TEST(StandaloneQuickRun, ARunThatFailedWholeIsNotShownButStillCompletes) {
    StandaloneHarness h;
    auto model = h.make(EstavuePreset(), Vertical::estavue);
    std::vector<fs::path> photos;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) photos.push_back(h.root.write(std::string("shoot/") + name, "?"));
    // A counter and not a flag, so a completion called twice is noticed.
    int completions = 0;
    model->quickRun(photos, "", std::nullopt, [&](const QuickRunResult&) { ++completions; });
    ASSERT_TRUE(waitFor([&] { return quiet(*model); }));

    EXPECT_EQ(completions, 1);
    ASSERT_EQ(h.notifier.posted.size(), 1u);
    EXPECT_EQ(h.notifier.posted[0].summary, QStringLiteral("Estavue Pro finished"));
    EXPECT_EQ(h.notifier.posted[0].body, QStringLiteral("0 done, 3 failed. Saved in Listing Ready."));
    EXPECT_TRUE(h.fileViewer.requests.empty());
}

// An unsupported type and an empty list are treated alike: each request posts its own notification
// under the plain product name and writes no log line. The completion is not called, so a caller
// must not wait for it; the active count is what tells that the request is over.
TEST(StandaloneQuickRun, NothingTheVerticalTakesRunsNothingAndSaysSo) {
    StandaloneHarness h;
    auto model = h.make(CastwellPreset(), Vertical::castwell);
    int completions = 0;
    for (const std::vector<fs::path>& given : {std::vector<fs::path>{h.root.write("notes.txt", "x")},
                                               std::vector<fs::path>{}})
        model->quickRun(given, "", std::nullopt, [&](const QuickRunResult&) { ++completions; });

    ASSERT_TRUE(waitFor([&] { return quiet(*model); }));
    ASSERT_EQ(h.notifier.posted.size(), 2u);
    for (const Notifier::Notification& posted : h.notifier.posted) {
        EXPECT_EQ(posted.summary, QStringLiteral("Castwell"));
        EXPECT_EQ(posted.body, QStringLiteral("None of the selected files are a type Castwell works with."));
    }
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(model->quickRunsActive(), 0);
    EXPECT_TRUE(model->logLines().isEmpty());
}

struct VariantCase {
    const char* name;
    Vertical vertical;
    std::string variant;
};
void PrintTo(const VariantCase& c, std::ostream* out) { *out << c.name; }

class StandaloneQuickRunVariant : public ::testing::TestWithParam<VariantCase> {};

TEST_P(StandaloneQuickRunVariant, LeavesTheWindowsPresetAsItWas) {
    const VariantCase& c = GetParam();
    StandaloneHarness h;
    auto model = makeFor(h, c.vertical);
    const PresetSettingsCodec::Settings before = PresetSettingsCodec::encode(model->preset());
    // Catches a change that is undone before the run ends, which comparing the encoded settings
    // before and after would miss.
    QSignalSpy changes(model.get(), &StandaloneViewModel::presetChanged);
    model->quickRun({h.root.write(unreadable(c.vertical), "?")}, c.variant);
    ASSERT_TRUE(waitFor([&] { return quiet(*model); }));
    EXPECT_EQ(PresetSettingsCodec::encode(model->preset()), before);
    EXPECT_EQ(changes.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Variants, StandaloneQuickRunVariant,
                         ::testing::Values(VariantCase{"mls", Vertical::estavue, "mls"},
                                           VariantCase{"unity", Vertical::gridforge, "unity"},
                                           VariantCase{"unreal", Vertical::gridforge, "unreal"}),
                         tessary::testing::CaseName());

// --- The quit of a quick-action launch -------------------------------------------------------

TEST(StandaloneQuickActionLaunch, QuitsOnce1500MsAfterTheLastOfOverlappingRuns) {
    StandaloneHarness h;
    auto model = h.make(GridforgePreset(), Vertical::gridforge);
    QSignalSpy termination(model.get(), &StandaloneViewModel::terminationRequested);
    // The fake clock has not moved since the harness was made, so the centre takes these runs as
    // the reason for the launch.
    h.quickActions.run({qpath(h.root.write("a/x.png", "?"))}, QString());
    h.quickActions.run({qpath(h.root.write("b/y.png", "?")), qpath(h.root.write("b/z.png", "?"))}, QString());
    ASSERT_TRUE(h.quickActions.startedByQuickAction());
    EXPECT_EQ(model->quickRunsActive(), 2);
    ASSERT_TRUE(waitFor([&] { return quiet(*model); }));

    // The first run to end found the other still going and scheduled nothing.
    ASSERT_EQ(h.timers.entries.size(), 1u);
    // The quit was scheduled while the fake timers stood at 0, so it is due at 1500 ms: advancing
    // to 1499 leaves it pending, and one more millisecond runs it inside the call.
    h.timers.advance(1499ms);
    EXPECT_EQ(termination.count(), 0);
    h.timers.advance(1ms);
    EXPECT_EQ(termination.count(), 1);
}

struct StayCase {
    const char* name;
    bool quickActionLaunch;
    bool windowHasItem;
    bool quits;
};
void PrintTo(const StayCase& c, std::ostream* out) { *out << c.name; }

class StandaloneQuickActionQuit : public ::testing::TestWithParam<StayCase> {};

// Two conditions must hold for the quit: the launch came from a quick action and the window's
// queue is empty. Each of the two rows that stay open breaks one of them.
TEST_P(StandaloneQuickActionQuit, OnlyALaunchForQuickActionsWithAnEmptyWindowQuits) {
    const StayCase& c = GetParam();
    StandaloneHarness h;
    auto model = h.make(GridforgePreset(), Vertical::gridforge);
    QSignalSpy termination(model.get(), &StandaloneViewModel::terminationRequested);
    if (c.windowHasItem) {
        model->ingest({h.root.write("window/w.png", "?")});
        // Intake finishes through the event loop; the item has to be in the queue before the quick
        // run ends, or the window would count as empty.
        ASSERT_TRUE(intakeDone(*model));
    }
    if (!c.quickActionLaunch) h.clock.advance(5s); // past the launch
    h.quickActions.run({qpath(h.root.write("a/x.png", "?"))}, QString());
    ASSERT_TRUE(waitFor([&] { return quiet(*model); }));
    // The timers keep their own time, apart from the clock moved above; 2 seconds is past the 1500
    // ms a quit would take.
    h.timers.advance(2s);
    EXPECT_EQ(termination.count(), c.quits ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Launches, StandaloneQuickActionQuit,
                         ::testing::Values(StayCase{"quick_action_launch", true, false, true},
                                           StayCase{"quick_action_launch_with_a_queued_item", true, true, false},
                                           StayCase{"launch_by_the_user", false, false, false}),
                         tessary::testing::CaseName());

// A run that finds nothing to do must reach the same end as one with items; otherwise a program
// started only for it would stay open.
TEST(StandaloneQuickActionLaunch, NothingToRunStillQuits) {
    StandaloneHarness h;
    auto model = h.make(CastwellPreset(), Vertical::castwell);
    QSignalSpy termination(model.get(), &StandaloneViewModel::terminationRequested);
    h.quickActions.run({qpath(h.root.write("notes.txt", "x"))}, QString());
    ASSERT_TRUE(waitFor([&] { return quiet(*model); }));
    h.timers.advance(1500ms);
    EXPECT_EQ(termination.count(), 1);
}

TEST(StandaloneQuickActionLaunch, TheFolderIsWalkedOffTheCallersThreadAndTheLaunchWaitsForIt) {
    StandaloneHarness h;
    auto model = h.make(GridforgePreset(), Vertical::gridforge);
    QSignalSpy termination(model.get(), &StandaloneViewModel::terminationRequested);
    h.root.write("textures/a.png", "not readable");
    HeldExpansionFake walk;
    // Has to be in place before the run is requested, since the request starts the walk.
    model->setFolderExpansion(walk.expansion());

    h.quickActions.run({qpath(h.root / "textures")}, QString());
    EXPECT_EQ(walk.finished(), 0) << "the walk ran on the calling thread";
    EXPECT_TRUE(model->logLines().isEmpty()) << "the run started before its folder was walked";
    EXPECT_EQ(model->quickRunsActive(), 1);
    // A quit scheduled too early would be due by now, since 2 seconds exceed the 1500 ms delay.
    h.timers.advance(2s);
    EXPECT_EQ(termination.count(), 0) << "the launch quit while its folder was walked";

    walk.release();
    ASSERT_TRUE(logged(*model));
    EXPECT_EQ(model->logLines().last(),
              QStringLiteral("Quick action: 1 file -> %1").arg(qpath(h.root / "textures/Packed Textures")));
    ASSERT_TRUE(waitFor([&] { return quiet(*model); }));
    // The delay starts at the end of the run: the timers stand at 2000 ms, so the quit is due at
    // 3500 ms and this step reaches exactly that.
    h.timers.advance(1500ms);
    EXPECT_EQ(termination.count(), 1);
}

// --- Requests from outside, wired at start-up ---------------------------------------------------

TEST(StandaloneWiring, QuickActionsAndOpenedFilesFromBeforeStartUpAreHandledDuringIt) {
    // The centre holds on to a run and an open request made before any model exists, and the model
    // takes both up when it is made. The run is counted at once and stays out of the window's
    // queue; the opened file is what lands there.
    StandaloneHarness h;
    h.quickActions.run({qpath(h.root.write("a/x.png", "?"))}, QStringLiteral("unity"));
    h.quickActions.open({qpath(h.root.write("b/y.png", "?"))});
    auto model = h.make(GridforgePreset(), Vertical::gridforge);
    EXPECT_EQ(model->quickRunsActive(), 1);
    ASSERT_TRUE(intakeDone(*model));
    ASSERT_EQ(model->queueItems().size(), 1u);
    EXPECT_EQ(model->queueItems()[0].sourcePath, h.root / "b/y.png");
    // Nothing is left waiting, so the same request is not there to be run a second time.
    EXPECT_TRUE(h.quickActions.waitingRuns().empty());
    ASSERT_TRUE(waitFor([&] { return quiet(*model); }));
}

TEST(StandaloneWiring, AReleasedModelIgnoresLaterRequests) {
    StandaloneHarness h;
    makeFor(h, Vertical::estavue).reset();
    h.quickActions.run({qpath(h.root.write("a/x.jpg", "?"))}, QString());
    h.quickActions.open({qpath(h.root.write("a/y.jpg", "?"))});
    // The callback stays set after its model is gone, so it has to tolerate being called; here
    // that must happen without a notification.
    ASSERT_TRUE(h.cameraCards.onCard());
    h.cameraCards.onCard()(QStringLiteral("CARD"), {qpath(h.root / "a/x.jpg")});
    EXPECT_TRUE(h.notifier.posted.empty());
}

struct CardCase {
    const char* name;
    Vertical vertical;
    bool handled;
};
void PrintTo(const CardCase& c, std::ostream* out) { *out << c.name; }

class StandaloneCameraCards : public ::testing::TestWithParam<CardCase> {};

TEST_P(StandaloneCameraCards, OnlyThePhotoShellTakesCards) {
    StandaloneHarness h;
    auto model = makeFor(h, GetParam().vertical);
    EXPECT_EQ(static_cast<bool>(h.cameraCards.onCard()), GetParam().handled);
}

INSTANTIATE_TEST_SUITE_P(Verticals, StandaloneCameraCards,
                         ::testing::Values(CardCase{"photo", Vertical::estavue, true},
                                           CardCase{"texture", Vertical::gridforge, false},
                                           CardCase{"podcast", Vertical::castwell, false}),
                         tessary::testing::CaseName());

TEST(StandaloneWiring, ACardIsProcessedIntoAFolderNamedForItAndTheTimeInsideTheOutputFolder) {
    StandaloneHarness h;
    // The wall time becomes part of the folder name without its seconds: 09:05:41 gives 0905.
    h.clock.wall = QDateTime(QDate(2025, 3, 3), QTime(9, 5, 41), Qt::LocalTime);
    // The card's folder is created inside this stored output folder and not beside the photos on
    // the card.
    h.defaults.values[QStringLiteral("outputDirectory")] = qpath(h.root / "out");
    auto model = h.make(EstavuePreset(), Vertical::estavue);
    QSignalSpy recorded(&h.cameraCards, &CameraCardWatcher::recordUpdated);
    h.cameraCards.onCard()(QStringLiteral("CARD1"), {qpath(h.root.write("card/DCIM/IMG_1.jpg", "?"))});
    ASSERT_TRUE(logged(*model));
    EXPECT_EQ(model->logLines().last(),
              QStringLiteral("Quick action: 1 file -> %1").arg(qpath(h.root / "out/CARD1 2025-03-03 0905")));
    ASSERT_TRUE(waitFor([&] { return quiet(*model); }));
    ASSERT_EQ(h.notifier.posted.size(), 1u);
    EXPECT_EQ(h.notifier.posted[0].body, QStringLiteral("0 done, 1 failed. Saved in CARD1 2025-03-03 0905."));
    // The outcome goes to the watcher's record.
    EXPECT_TRUE(waitFor([&] { return recorded.count() == 1; }));
}

TEST(StandaloneWiring, AnInstalledProgramChecksForUpdatesInTheBackgroundAtStartUp) {
    for (const bool installed : {false, true}) {
        StandaloneHarness h;
        // The harness sets this to false, so it is overridden here, before the model is made and
        // the start-up check is decided.
        h.identity.installed = installed;
        // Nothing listens there: the check fails, silently.
        auto model = h.make(EstavuePreset(), Vertical::estavue,
                            {.updateFeed = UpdateFeedSource{QStringLiteral("https://127.0.0.1:9/"), {}, 2000ms}});
        // The spies are connected after construction, so the check has to report later, through
        // the event loop that wait runs.
        QSignalSpy finished(&model->updates(), &UpdateChecker::checkFinished);
        QSignalSpy alerts(&model->updates(), &UpdateChecker::alertRequested);
        // wait returns whether the signal came, so it must equal installed: an installed program
        // gets up to 10 seconds for its check to end, and one that is not installed must report
        // nothing for 300 ms.
        EXPECT_EQ(finished.wait(installed ? 10000 : 300), installed) << installed;
        EXPECT_EQ(alerts.count(), 0);
    }
}

} // namespace
} // namespace tessary::ui::testing
