// Adding files: drops, the Add Files panel, files from other programs and the
// folder watcher, on small files made in the test.
#include <gtest/gtest.h>

#include <fstream>

#include "BatchUITests/Fakes/HeldExpansionFake.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"

namespace tessary::ui::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The parent folders come first because an ofstream does not create them. The temporary stream
// closes at the end of its statement, so the file is complete on disk when this returns. The
// single byte is no real image or sound: the tests sort these files by extension alone.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// "1 file", "2 files", "0 files".
QString files(int count) { return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? "file" : "files"); }

// Builds the console line a finished intake is expected to write. The second sentence appears only
// when something was ignored: ingested(3, "Estavue Pro", 2) gives "Ingested 3 files for preset
// [Estavue Pro]. Ignored 2 files it can't process.", while zero ignored ends after the first full
// stop.
QString ingested(int added, const char* preset, int ignored = 0) {
    QString line = QStringLiteral("Ingested %1 for preset [%2].").arg(files(added), QString::fromUtf8(preset));
    if (ignored > 0) line += QStringLiteral(" Ignored %1 it can't process.").arg(files(ignored));
    return line;
}

// Folders are walked on a worker: the files arrive through the event loop.
bool intakeDone(const BatchAppViewModel& model) {
    // Call it after the files were handed over, since a model with nothing under way is done at
    // once. The result is asserted by the tests, so a walk that never ends fails there and not in
    // the checks that follow.
    return ViewModelHarness::waitFor([&] { return !model.isIntakePending(); });
}

// Keeps the queue's order, which lets a test check the order of arrival as well as the files. A
// test that does not care about order sorts the result first.
std::vector<fs::path> sourcesOf(const BatchAppViewModel& model) {
    std::vector<fs::path> sources;
    for (const BatchItem& item : model.queueItems()) sources.push_back(item.sourcePath);
    return sources;
}

// --- Drops ---------------------------------------------------------------------

struct DropCase {
    const char* name;
    std::vector<std::string> files;       // made under the drop folder
    std::vector<std::string> queuedFirst; // files already queued, made as well
    ProcessingStatus queuedStatus;        // of those
    // The launch vertical, estavue, stands here for the cases that must not switch.
    Vertical::Value verticalAfter;
    // Counts only what the drop adds, without the items from queuedFirst.
    std::size_t addedCount;
    std::vector<QString> lines; // after the ready line
};

class Drops : public ::testing::TestWithParam<DropCase> {};

// Drops one folder holding the case's files on a queue prepared beforehand, then checks the
// vertical, the added items and the exact console lines. The order of those lines matters too: a
// switch is reported before the count, and the count names the preset of the new vertical.
TEST_P(Drops, ExpandFilterSwitchAndCount) {
    const DropCase& c = GetParam();
    ViewModelHarness platform;
    const fs::path drop = platform.root / "Drop";
    fs::create_directories(drop);
    for (const auto& name : c.files) touch(drop / name);
    const auto model = platform.launch();
    std::vector<BatchItem> queued;
    for (const auto& name : c.queuedFirst) {
        touch(platform.root / "Queued" / name);
        BatchItem made(platform.root / "Queued" / name);
        // The status decides whether a switch is allowed: pending items hold the vertical in
        // place, completed ones do not.
        made.status = c.queuedStatus;
        queued.push_back(made);
    }
    // Setting the queue directly bypasses the intake, so the prepared items keep their status and
    // start no walk.
    model->setQueueItems(queued);
    // Clearing after launch and after the queue is set leaves only the lines the drop itself
    // causes.
    model->clearLogs();

    model->handleDroppedURLs({drop});
    ASSERT_TRUE(intakeDone(*model));

    EXPECT_EQ(model->currentVertical(), Vertical(c.verticalAfter));
    // An assertion that stops the test, because the loop below relies on this size. New items are
    // expected behind the prepared ones, so with one queued and one added the loop looks at index
    // 1 only.
    ASSERT_EQ(model->queueItems().size(), queued.size() + c.addedCount);
    for (std::size_t index = queued.size(); index < model->queueItems().size(); ++index) {
        const BatchItem& added = model->queueItems()[index];
        EXPECT_EQ(added.status, ProcessingStatus::pending);
        EXPECT_EQ(added.progress, 0.0);
        EXPECT_FALSE(added.errorMessage);
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        // The added slash keeps a neighbour such as "Drop2" from passing as the drop folder.
        EXPECT_EQ(added.sourcePath.string().rfind(drop.string() + "/", 0), 0u) << added.sourcePath;
    }
    EXPECT_EQ(model->consoleLogs(), QStringList(c.lines.begin(), c.lines.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Intake, Drops,
    ::testing::Values(
        DropCase{"photosAndAudioCountTheAudioAsIgnored",
                 {"a.jpg", "b.png", "sub/c.JPG", "d.mp3", "e.wav"}, {}, ProcessingStatus::pending, Vertical::estavue, 3,
                 {ingested(3, "Estavue Pro", 2)}},
        DropCase{"audioOnAnEmptyQueueSwitchesToCastwell",
                 {"d.mp3", "e.wav"}, {}, ProcessingStatus::pending, Vertical::castwell, 2,
                 {switchedTo("Castwell"), QStringLiteral("Switched to Castwell for these files."),
                  ingested(2, "Castwell")}},
        DropCase{"audioSwitchesWhenEveryQueuedItemIsFinished",
                 {"d.mp3"}, {"done.jpg"}, ProcessingStatus::completed, Vertical::castwell, 1,
                 {switchedTo("Castwell"), QStringLiteral("Switched to Castwell for these files."),
                  ingested(1, "Castwell")}},
        DropCase{"audioWhilePhotosWaitSwitchesNothing",
                 {"d.mp3", "e.wav"}, {"waiting.jpg"}, ProcessingStatus::pending, Vertical::estavue, 0,
                 {ingested(0, "Estavue Pro", 2)}},
        DropCase{"texturesOnlyGridforgeTakesSwitchToIt",
                 {"t.exr"}, {}, ProcessingStatus::pending, Vertical::gridforge, 1,
                 {switchedTo("Gridforge Express"), QStringLiteral("Switched to Gridforge Express for these files."),
                  ingested(1, "Gridforge Express")}},
        DropCase{"twoOtherVerticalsMixedSwitchNothing",
                 {"t.exr", "d.mp3"}, {}, ProcessingStatus::pending, Vertical::estavue, 0,
                 {ingested(0, "Estavue Pro", 2)}},
        DropCase{"unknownAndHiddenFilesAreNotCounted",
                 {"notes.txt", ".hidden.jpg", "data.bin"}, {}, ProcessingStatus::pending, Vertical::estavue, 0,
                 {ingested(0, "Estavue Pro")}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The parameter is the status of the item already in the queue, as a finished or failed file must
// be recognised as a duplicate just like a waiting one.
class DuplicateDrop : public ::testing::TestWithParam<ProcessingStatus> {};

TEST_P(DuplicateDrop, AFileAlreadyQueuedIsLeftOutWithoutCountingIt) {
    ViewModelHarness platform;
    const fs::path photo = platform.root / "Drop" / "a.jpg";
    touch(photo);
    const auto model = platform.launch();
    model->handleDroppedURLs({photo});
    ASSERT_TRUE(intakeDone(*model));
    ASSERT_EQ(model->queueItems().size(), 1u);
    // Works on a copy, so the new status reaches the model only through setQueueItems.
    std::vector<BatchItem> items = model->queueItems();
    items[0].status = GetParam();
    model->setQueueItems(items);
    model->clearLogs();

    // The same file again, named the long way round.
    model->handleDroppedURLs({platform.root / "Drop" / "." / ".." / "Drop" / "a.jpg", platform.root / "Drop"});
    ASSERT_TRUE(intakeDone(*model));

    // The second drop names the file twice, once as Drop/./../Drop/a.jpg and once through its
    // folder. Both lead to the same a.jpg, so the queue keeps its single item under the path first
    // given, and the console reports zero files with no ignored part.
    EXPECT_EQ(sourcesOf(*model), std::vector<fs::path>{photo});
    EXPECT_EQ(model->consoleLogs(), QStringList{ingested(0, "Estavue Pro")});
}

INSTANTIATE_TEST_SUITE_P(Intake, DuplicateDrop,
                         ::testing::Values(ProcessingStatus::pending, ProcessingStatus::completed,
                                           ProcessingStatus::failed),
                         [](const auto& testInfo) { return std::string(rawValue(testInfo.param)); });

// The vertical chosen by one drop is the starting point of the next. The mp3 on an empty queue
// moves the model to castwell, and its item then stays pending.
TEST(Intake, ASwitchKeepsTheNewVerticalForLaterDrops) {
    ViewModelHarness platform;
    touch(platform.root / "one.mp3");
    touch(platform.root / "two.jpg");
    const auto model = platform.launch();
    model->handleDroppedURLs({platform.root / "one.mp3"});
    ASSERT_TRUE(intakeDone(*model));
    ASSERT_EQ(model->currentVertical(), Vertical::castwell);
    model->clearLogs();

    // The podcast item waits, so a photo cannot switch back.
    model->handleDroppedURLs({platform.root / "two.jpg"});
    ASSERT_TRUE(intakeDone(*model));
    EXPECT_EQ(model->currentVertical(), Vertical::castwell);
    EXPECT_EQ(model->queueItems().size(), 1u);
    // The photo counts as ignored here because it is measured against Castwell, although the
    // vertical at launch would have taken it.
    EXPECT_EQ(model->consoleLogs(), QStringList{ingested(0, "Castwell", 1)});
}

// --- Walking folders off the window's thread -------------------------------------

struct HeldWalkCase {
    const char* name;
    // One way of handing the folder to the model. The panel's case ignores the folder argument,
    // because its choice comes from the answer set on the recording panels.
    std::function<void(BatchAppViewModel&, const fs::path& folder)> add;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const HeldWalkCase& c, std::ostream* out) { *out << c.name; }

class HeldWalk : public ::testing::TestWithParam<HeldWalkCase> {};

// Each way of adding has to return while the walk is still held, leave the queue untouched and
// show the intake as pending. Only after the release may the files arrive, through the event loop
// that intakeDone runs.
TEST_P(HeldWalk, TheCallReturnsBeforeTheWalkEndsAndTheFilesArriveAfterwards) {
    ViewModelHarness platform;
    const fs::path folder = platform.root / "Big";
    touch(folder / "a.jpg");
    touch(folder / "sub" / "b.png");
    // Makes the panel answer with the same folder that the other cases pass directly, so that all
    // cases share one expected result.
    platform.panels.filesAndFoldersAnswer = QStringList{QString::fromStdString(folder.string())};
    const auto model = platform.launch();
    HeldExpansionFake walk;
    // Has to be in place before the files are added, since the walk uses the expansion set at that
    // moment.
    model->setFolderExpansion(walk.expansion());
    model->clearLogs();

    GetParam().add(*model, folder);

    // The fake finishes no walk before release(), so these three checks see the model in the
    // middle of its work without depending on timing.
    EXPECT_EQ(walk.finished(), 0) << "the walk ran on the calling thread";
    EXPECT_TRUE(model->queueItems().empty());
    EXPECT_TRUE(model->isIntakePending());
    walk.release();
    ASSERT_TRUE(intakeDone(*model));
    EXPECT_EQ(sourcesOf(*model), (std::vector<fs::path>{folder / "a.jpg", folder / "sub" / "b.png"}));
    // Only the last line is compared, because the case of another program first logs which source
    // the item came from.
    EXPECT_EQ(model->consoleLogs().last(), ingested(2, "Estavue Pro"));
}

INSTANTIATE_TEST_SUITE_P(
    Intake, HeldWalk,
    ::testing::Values(
        HeldWalkCase{"drop", [](BatchAppViewModel& model, const fs::path& folder) { model.handleDroppedURLs({folder}); }},
        HeldWalkCase{"otherProgram",
                     [](BatchAppViewModel& model, const fs::path& folder) {
                         model.ingestExternal({folder}, QStringLiteral("the file manager"));
                     }},
        HeldWalkCase{"addFilesPanel", [](BatchAppViewModel& model, const fs::path&) { model.presentOpenPanel(); }}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Two drops are made, the first with a held walk and the second with an ordinary one. The second
// answer is ready first, yet it has to wait its turn so that the queue follows the order of the
// drops.
TEST(Intake, LaterDropsArriveInTheOrderTheyWereMadeEvenWhenAnEarlierWalkIsSlower) {
    ViewModelHarness platform;
    touch(platform.root / "Slow" / "a.jpg");
    touch(platform.root / "b.jpg");
    const auto model = platform.launch();
    HeldExpansionFake slow;
    model->setFolderExpansion(slow.expansion());
    model->handleDroppedURLs({platform.root / "Slow"});
    // Replaces the expansion for later drops only. The walk already started keeps the held one,
    // which is what makes the first drop slower than the second.
    model->setFolderExpansion([](const std::vector<fs::path>& locations, const std::set<std::string>& extensions) {
        return FileIngest::expand(locations, extensions);
    });
    model->handleDroppedURLs({platform.root / "b.jpg"});

    // Gives the quick second walk time to finish and its answer time to reach the event loop.
    // Without this pause the empty queue below could simply mean that nothing had been delivered
    // yet.
    ViewModelHarness::spin(200ms);
    EXPECT_TRUE(model->queueItems().empty());
    slow.release();
    ASSERT_TRUE(intakeDone(*model));
    EXPECT_EQ(sourcesOf(*model), (std::vector<fs::path>{platform.root / "Slow" / "a.jpg", platform.root / "b.jpg"}));
}

// The model is destroyed at the end of the inner block while its walk is still held. The harness
// and the fake are declared outside that block, so both outlive it and can observe what the late
// answer does.
TEST(Intake, AViewModelClosedDuringAWalkDropsTheLateAnswer) {
    ViewModelHarness platform;
    touch(platform.root / "Big" / "a.jpg");
    HeldExpansionFake walk;
    {
        const auto model = platform.launch();
        model->setFolderExpansion(walk.expansion());
        model->handleDroppedURLs({platform.root / "Big"});
        EXPECT_EQ(walk.finished(), 0) << "the walk ran on the calling thread";
    }
    // Counted after the model is gone, so lines written while it closed do not spoil the
    // comparison.
    const std::size_t linesBefore = platform.systemLog.lines.size();
    walk.release();
    // The walk must really have ended before the loop is spun. Only then can its answer be on the
    // way, and an unchanged number of lines shows that it was dropped.
    ASSERT_TRUE(walk.waitUntilFinished(1));
    ViewModelHarness::spin(200ms);
    EXPECT_EQ(platform.systemLog.lines.size(), linesBefore);
}

// --- Files from other programs ---------------------------------------------------

struct OutsideCase {
    const char* name;
    QString source;
    std::vector<std::string> handedIn; // "Folder" is a folder of two photos
    // Counts the locations handed in, not the files found in them, so a folder of two photos is "1
    // item".
    QString received;
    // For Folder, c.png and missing.jpg this is 3: two photos from the folder and c.png. The
    // missing file is among the three items received, but is neither queued nor reported as
    // ignored.
    std::size_t queued;
};

class OutsideFiles : public ::testing::TestWithParam<OutsideCase> {};

TEST_P(OutsideFiles, BringUpTheWindowLogTheSourceAndQueue) {
    const OutsideCase& c = GetParam();
    ViewModelHarness platform;
    touch(platform.root / "Folder" / "a.jpg");
    touch(platform.root / "Folder" / "b.jpg");
    touch(platform.root / "c.png");
    const auto model = platform.launch();
    int windowCalls = 0;
    model->openMainWindow = [&] { ++windowCalls; };
    model->clearLogs();

    std::vector<fs::path> urls;
    for (const auto& name : c.handedIn) urls.push_back(platform.root / name);
    model->ingestExternal(urls, c.source);
    ASSERT_TRUE(intakeDone(*model));

    // Once for the whole hand-over, however many items it brings.
    EXPECT_EQ(windowCalls, 1);
    EXPECT_EQ(model->queueItems().size(), c.queued);
    EXPECT_EQ(model->consoleLogs(),
              (QStringList{c.received, ingested(static_cast<int>(c.queued), "Estavue Pro")}));
}

INSTANTIATE_TEST_SUITE_P(
    Intake, OutsideFiles,
    ::testing::Values(OutsideCase{"oneFileFromTheDock", QStringLiteral("the dock"), {"c.png"},
                                  QStringLiteral("Received 1 item from the dock."), 1},
                      OutsideCase{"aFolderCountsAsOneItem", QStringLiteral("the file manager"), {"Folder"},
                                  QStringLiteral("Received 1 item from the file manager."), 2},
                      OutsideCase{"severalFromTheFileManager", QStringLiteral("the file manager"),
                                  {"Folder", "c.png", "missing.jpg"},
                                  QStringLiteral("Received 3 items from the file manager."), 3}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// An empty list is dropped before anything visible happens: the window stays as it is and the
// console still holds only the line from launch.
TEST(Intake, AnEmptyHandOverDoesNothing) {
    ViewModelHarness platform;
    const auto model = platform.launch();
    int windowCalls = 0;
    model->openMainWindow = [&] { ++windowCalls; };
    model->ingestExternal({}, QStringLiteral("the dock"));
    EXPECT_EQ(windowCalls, 0);
    EXPECT_EQ(model->consoleLogs(), QStringList{ready()});
}

// openMainWindow is left unset here, so bringing up the window has to be optional for the
// hand-over.
TEST(Intake, WithoutAWindowActionOutsideFilesStillQueue) {
    ViewModelHarness platform;
    touch(platform.root / "c.png");
    const auto model = platform.launch();
    model->ingestExternal({platform.root / "c.png"}, QStringLiteral("the dock"));
    ASSERT_TRUE(intakeDone(*model));
    EXPECT_EQ(model->queueItems().size(), 1u);
}

// --- The Add Files panel -------------------------------------------------------------

TEST(Intake, TheAddFilesPanelAsksForTheCurrentPresetAndQueuesItsChoice) {
    ViewModelHarness platform;
    touch(platform.root / "Picked" / "a.jpg");
    touch(platform.root / "b.png");
    // One folder and one file, so the test covers both kinds of choice in a single answer.
    platform.panels.filesAndFoldersAnswer = QStringList{QString::fromStdString((platform.root / "Picked").string()),
                                                        QString::fromStdString((platform.root / "b.png").string())};
    const auto model = platform.launch();

    model->presentOpenPanel();
    ASSERT_TRUE(intakeDone(*model));

    // The recording panels have no Add Files panel of their own: chooseFilesToAdd
    // falls back to the files and folders panel, which records the message.
    EXPECT_EQ(platform.panels.filesAndFoldersMessages, QStringList{QStringLiteral("Choose files for Estavue Pro")});
    auto sources = sourcesOf(*model);
    // Sorted because the order of the panel's answer is not the point here. "Picked" comes before
    // "b.png" since an upper-case letter has the lower character code.
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ(sources, (std::vector<fs::path>{platform.root / "Picked" / "a.jpg", platform.root / "b.png"}));
}

// No answer is set on the recording panels, which stands for a cancelled panel. The recorded
// message shows that the panel was opened all the same.
TEST(Intake, CancellingTheAddFilesPanelDoesNothing) {
    ViewModelHarness platform;
    const auto model = platform.launch();
    model->presentOpenPanel();
    ASSERT_TRUE(intakeDone(*model));
    EXPECT_EQ(platform.panels.filesAndFoldersMessages.size(), 1);
    EXPECT_TRUE(model->queueItems().empty());
    EXPECT_EQ(model->consoleLogs(), QStringList{ready()});
}

// --- The folder watcher -----------------------------------------------------------------

QString startedOn(const fs::path& folder) {
    return QStringLiteral("Folder Watcher started on: ") + QString::fromStdString(folder.string());
}
const QString stopped = QStringLiteral("Folder Watcher stopped.");

// Compares whole paths as they are spelled, so the watcher has to report a file under the folder
// path it was started with.
bool queues(const BatchAppViewModel& model, const fs::path& file) {
    const auto sources = sourcesOf(model);
    return std::find(sources.begin(), sources.end(), file) != sources.end();
}

// With no folder given and none remembered there is nothing to watch, so the toggle leaves the
// state alone and logs nothing.
TEST(FolderWatcher, WithoutAFolderWhileOffNothingHappens) {
    ViewModelHarness platform;
    const auto model = platform.launch();
    model->toggleFolderWatcher();
    EXPECT_FALSE(model->isFolderWatcherActive());
    EXPECT_FALSE(model->folderWatcher());
    EXPECT_FALSE(model->watchedFolderURL());
    EXPECT_EQ(model->consoleLogs(), QStringList{ready()});
}

// Follows the watcher through one full round: a file from before the start stays out, a new one is
// queued, and the next toggle ends it.
TEST(FolderWatcher, StartsOnAFolderQueuesNewFilesAndStopsOnTheNextToggle) {
    ViewModelHarness platform;
    const fs::path inbox = platform.root / "Inbox";
    touch(inbox / "before.jpg");
    const auto model = platform.launch();

    model->toggleFolderWatcher(inbox);
    ASSERT_TRUE(model->isFolderWatcherActive());
    ASSERT_TRUE(model->folderWatcher());
    EXPECT_TRUE(model->folderWatcher()->isRunning());
    EXPECT_EQ(model->folderWatcher()->latency(), std::chrono::duration<double>(1.2));
    EXPECT_EQ(model->watchedFolderURL(), inbox);
    EXPECT_EQ(model->consoleLogs().last(), startedOn(inbox));

    touch(inbox / "new.jpg");
    // The limit of ten seconds lies well above the watcher's latency of 1.2 seconds, and the wait
    // ends as soon as the file is queued.
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return queues(*model, inbox / "new.jpg"); }, 10s));
    EXPECT_FALSE(queues(*model, inbox / "before.jpg")); // there before the start
    EXPECT_EQ(model->consoleLogs().last(), ingested(1, "Estavue Pro"));

    // A folder given while on is ignored: the toggle stops the watcher.
    model->toggleFolderWatcher(platform.root / "Elsewhere");
    EXPECT_FALSE(model->isFolderWatcherActive());
    EXPECT_FALSE(model->folderWatcher());
    // Stopping keeps the folder it was watching, and the one passed to the stopping toggle does
    // not replace it.
    EXPECT_EQ(model->watchedFolderURL(), inbox);
    EXPECT_EQ(model->consoleLogs().last(), stopped);

    touch(inbox / "late.jpg");
    // Longer than the latency of 1.2 seconds, so a watcher still at work would have had time to
    // queue late.jpg.
    ViewModelHarness::spin(2s);
    EXPECT_FALSE(queues(*model, inbox / "late.jpg"));
}

// The folder is never created. Being active follows the toggle and not the success of the watch,
// so a second toggle is what turns it off again.
TEST(FolderWatcher, AFolderThatCannotBeWatchedStillShowsTheWatcherOn) {
    ViewModelHarness platform;
    const auto model = platform.launch();
    const fs::path missing = platform.root / "Missing";
    model->toggleFolderWatcher(missing);
    EXPECT_TRUE(model->isFolderWatcherActive());
    EXPECT_EQ(model->consoleLogs().last(), startedOn(missing));
    model->toggleFolderWatcher();
    EXPECT_FALSE(model->isFolderWatcherActive());
}

struct OutputFolderCase {
    const char* name;
    bool lastRunFolder; // else the configured output folder
};

class WatcherAndOutputFolder : public ::testing::TestWithParam<OutputFolderCase> {};

// The output folder lies inside the watched one, so files written there are in the watcher's reach
// and must be left out by their location. The two cases name that folder in different ways, by the
// configuration or by the last run.
TEST_P(WatcherAndOutputFolder, FilesTheRunWritesIntoTheWatchedFolderAreNeverTaken) {
    ViewModelHarness platform;
    const fs::path inbox = platform.root / "Inbox";
    const fs::path output = inbox / "Output";
    fs::create_directories(output);
    const auto model = platform.launch();
    if (GetParam().lastRunFolder) {
        // The configured output folder is left as it was in this case, so only the folder of the
        // last run can keep the file out.
        model->setLastRunOutputDirectory(output / "2026-03-14 0926");
        fs::create_directories(output / "2026-03-14 0926");
    } else {
        BatchConfiguration configuration = model->configuration();
        configuration.outputDirectory = output;
        model->setConfiguration(configuration);
    }
    const fs::path written = GetParam().lastRunFolder ? output / "2026-03-14 0926" / "out.jpg" : output / "out.jpg";
    model->toggleFolderWatcher(inbox);

    touch(written);
    touch(inbox / "new.jpg");
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return queues(*model, inbox / "new.jpg"); }, 10s));
    // new.jpg may arrive in an earlier batch than the output file. Waiting beyond the latency of
    // 1.2 seconds gives a wrongly taken file the chance to show up before the queue is compared.
    ViewModelHarness::spin(1500ms);
    EXPECT_EQ(sourcesOf(*model), std::vector<fs::path>{inbox / "new.jpg"});
    model->toggleFolderWatcher();
}

INSTANTIATE_TEST_SUITE_P(FolderWatcher, WatcherAndOutputFolder,
                         ::testing::Values(OutputFolderCase{"configuredOutputFolder", false},
                                           OutputFolderCase{"lastRunFolder", true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(FolderWatcher, StartUpTurnsAStoredWatcherBackOnAndItQueuesArrivingFiles) {
    ViewModelHarness platform;
    const fs::path inbox = platform.root / "Inbox";
    fs::create_directories(inbox);
    PersistedState state;
    state.watchedFolderPath = QString::fromStdString(inbox.string());
    state.watcherWasActive = true;
    state.preferences.restoreWatcherOnLaunch = true;
    // Stored before launch, because the model restores the watcher from this state while it
    // starts. The folder, the flag that it was running and the preference to restore it are all
    // set.
    platform.store(state);

    const auto model = platform.launch();
    EXPECT_TRUE(model->isFolderWatcherActive());
    EXPECT_EQ(model->consoleLogs(), (QStringList{ready(), startedOn(inbox)}));

    touch(inbox / "arrived.png");
    EXPECT_TRUE(ViewModelHarness::waitFor([&] { return queues(*model, inbox / "arrived.png"); }, 10s));

    // And the save records it as running, for the next launch.
    model->persist();
    EXPECT_TRUE(platform.stored()->watcherWasActive);
    model->toggleFolderWatcher();
}

// The stop is logged before the reset, which fixes the order of the two steps. Unlike an ordinary
// toggle, the reset also forgets the watched folder.
TEST(FolderWatcher, ResetOfAllSettingsStopsARunningWatcherFirst) {
    ViewModelHarness platform;
    const fs::path inbox = platform.root / "Inbox";
    fs::create_directories(inbox);
    const auto model = platform.launch();
    model->toggleFolderWatcher(inbox);
    model->clearLogs();

    model->resetAllSettings();

    EXPECT_FALSE(model->isFolderWatcherActive());
    EXPECT_FALSE(model->folderWatcher());
    EXPECT_FALSE(model->watchedFolderURL());
    EXPECT_EQ(model->consoleLogs(), (QStringList{stopped, QStringLiteral("All settings were reset to defaults.")}));
}


TEST(Intake, OutsideFilesStartARunWhenThePreferenceSaysSo) {
    ViewModelHarness platform;
    touch(platform.root / "c.png");
    const auto model = platform.launch();
    AppPreferences preferences = model->preferences();
    preferences.autoStartExternalDrops = true;
    model->setPreferences(preferences);
    // The run may end within the same turn of the event loop: what counts is that it began.
    std::vector<bool> processing;
    // Connected before the files are handed over, so the first change cannot be missed. Each
    // signal records the state at that moment, and the list still shows a run that is already over
    // when the test looks.
    QObject::connect(model.get(), &BatchAppViewModel::processingChanged,
                     [&] { processing.push_back(model->isProcessing()); });
    model->ingestExternal({platform.root / "c.png"}, QStringLiteral("the dock"));
    ASSERT_TRUE(intakeDone(*model));
    // Stops the test when no run began, since front() on an empty vector is undefined.
    ASSERT_FALSE(processing.empty());
    EXPECT_TRUE(processing.front());
}

} // namespace
} // namespace tessary::ui::testing
