// The runs on their own, over a queue and a console, without the rest of the
// view model: a run on the real queue and session ends with its items'
// statuses and outputs taken in and a report; a cancel lets the running item
// finish and starts no other; a run into an output folder that cannot be
// made is refused before anything runs, with the folder's problem said.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <fstream>
#include <functional>

#include "BatchPresets/Codec/PresetSettingsCodec.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchUITests/Fakes/ClockFake.h"
#include "BatchUITests/Fakes/FileViewerFake.h"
#include "BatchUITests/Fakes/NotifierFake.h"
#include "BatchUITests/Fakes/SystemLogFake.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "QuillonApp/ViewModels/ConsoleModel.h"
#include "QuillonApp/ViewModels/QueueModel.h"
#include "QuillonApp/ViewModels/RunsModel.h"
#include "QuillonAppTests/ViewModels/EventLoopWaits.h"
#include "QuillonAppTests/ViewModels/TallyPreset.h"
#include "TestSupport/FrontEndRunCases.h"
#include "TestSupport/TemporaryDirectory.h"

namespace tessary::ui {
namespace {

namespace fs = std::filesystem;

using testing::spin;
using testing::Tally;
using testing::TallyPreset;

// Inside tessary::ui the plain name testing means tessary::ui::testing, which is why helpers from
// tessary::testing are written out in full further down. The limit is an upper bound: the wait
// ends as soon as the condition holds.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return testing::waitFor(done, limit);
}

// The parts the runs take, and the owner's side played by the scene: its
// preset (the texture vertical packing to powers of two), its configuration
// and preferences. What the runs announce is recorded.
struct Scene {
    // The body runs once all members are built, so runs can be connected here. Each
    // processingChanged adds the value at that moment, which lets a test compare the exact
    // sequence, such as true then false, and notice an extra change.
    Scene() {
        PresetSettingsCodec::apply({{"mode", "pot"}}, textures, /*strict=*/true);
        QObject::connect(&runs, &RunsModel::processingChanged, [this] { processing.push_back(runs.isProcessing()); });
        QObject::connect(&runs, &RunsModel::attentionRequested, [this] { ++attention; });
        QObject::connect(&runs, &RunsModel::soundRequested, [this](const QString& name) { sounds << name; });
    }

    // Called while runs is being built, before the constructor's body. The functions keep just the
    // pointer to the scene and read its members when they are called, so a test may change out
    // later and the next look at the configuration sees the new folder.
    RunsModel::Context context() {
        RunsModel::Context made;
        made.preset = [this] { return textures.clone(); };
        made.configuration = [this] {
            BatchConfiguration configuration = BatchConfiguration::defaultConfiguration();
            configuration.outputDirectory = out;
            configuration.namingPattern = textures.defaultNamingPattern();
            // One task at a time, so a held first item keeps the others from starting.
            configuration.maxConcurrentTasks = 1;
            return configuration;
        };
        // The default preferences apply throughout; the sounds and notifications expected below
        // depend on them.
        made.preferences = [] { return AppPreferences{}; };
        made.watcherActive = [] { return false; };
        made.removeWaitingItemsTheVerticalCannotTake = [this] { ++removals; };
        return made;
    }

    // Swaps the texture preset for the counting one. The source holds its own share of the gate,
    // so the count stays alive for as long as the source does.
    void useGate() {
        runs.setRunPresetSource([gate = gate] { return std::make_unique<TallyPreset>(gate); });
    }
    void queueFiles(const std::vector<fs::path>& files) {
        std::vector<BatchItem> items;
        for (const fs::path& file : files) items.emplace_back(file);
        queue.setItems(std::move(items));
    }
    // Empty files named as given, under in/.
    std::vector<fs::path> touch(const std::vector<std::string>& names) {
        std::vector<fs::path> files;
        for (const std::string& name : names) {
            files.push_back(root / "in" / name);
            // Makes the parent folders each time, so a name may include a subfolder. The stream is
            // a temporary and closes at the end of its statement, so the file is complete on disk
            // when the paths are returned.
            fs::create_directories(files.back().parent_path());
            std::ofstream(files.back()) << "x";
        }
        return files;
    }
    // After the runs go idle, the short spin takes in what is still on its way, and the second
    // look catches a run that began in the meantime.
    bool settled(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const bool idle = waitFor([this] { return !runs.isProcessing(); }, limit);
        spin(std::chrono::milliseconds(30));
        return idle && !runs.isProcessing();
    }
    ProcessingStatus status(std::size_t index) const { return queue.items().at(index).status; }

    tessary::testing::TemporaryDirectory root;
    fs::path out = root / "out";
    GridforgePreset textures;
    std::shared_ptr<Tally> gate = std::make_shared<Tally>();
    SystemLogFake systemLog;
    ConsoleModel console{systemLog};
    QueueModel queue;
    ClockFake clock;
    NotifierFake notifier;
    FileViewerFake fileViewer;
    int removals = 0;
    // Members are built in the order they are declared. This one takes references to the queue,
    // the console and the three fakes, and must stay below them.
    RunsModel runs{queue, console, {clock, notifier, fileViewer}, context()};
    std::vector<bool> processing;
    int attention = 0;
    QStringList sounds;
};

// --- A run to its end ------------------------------------------------------------

TEST(RunsModel, ARunEndsWithEveryItemsStatusAndOutputsTakenInAndAReport) {
    Scene scene;
    // Sides that are not powers of two, so the packing has something to change: 60 goes up to 64
    // and 40 goes down to 32, which gives the 64x32 in the output names.
    tessary::testing::frontends::writeTexture(scene.root / "in/brick.png", 60, 40, 1);
    tessary::testing::frontends::writeTexture(scene.root / "in/moss.png", 60, 40, 2);
    scene.queueFiles({scene.root / "in/brick.png", scene.root / "in/moss.png"});

    scene.runs.start();
    EXPECT_TRUE(scene.runs.isProcessing());
    ASSERT_TRUE(scene.settled());

    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(scene.status(i), ProcessingStatus::completed) << scene.queue.items()[i].errorMessage.value_or("");
    // An item without an entry gives an empty list, so missing outputs show up as a failed
    // comparison and the end iterator is never read.
    const auto outputsOf = [&](std::size_t index) {
        const auto found = scene.queue.outputs().find(scene.queue.items()[index].id);
        return found == scene.queue.outputs().end() ? std::vector<fs::path>{} : found->second;
    };
    EXPECT_EQ(outputsOf(0), std::vector<fs::path>{scene.out / "brick_POT_64x32.png"});
    EXPECT_EQ(outputsOf(1), std::vector<fs::path>{scene.out / "moss_POT_64x32.png"});
    // Looks at the folder itself as well as at the recorded outputs, so a stray extra file would
    // be noticed.
    EXPECT_EQ(tessary::testing::frontends::addedFiles(scene.out, {}),
              (std::set<std::string>{"brick_POT_64x32.png", "moss_POT_64x32.png"}));
    EXPECT_EQ(scene.queue.durations().size(), 2u);

    ASSERT_TRUE(scene.runs.latestReport());
    EXPECT_EQ(scene.runs.latestReport()->successCount, 2);
    EXPECT_EQ(scene.runs.latestReport()->failureCount, 0);
    EXPECT_EQ(scene.runs.executionReports().size(), 1u);
    EXPECT_EQ(scene.runs.lastRunOutputDirectory(), std::optional<fs::path>(scene.out));

    // Idle again, with everything the run showed put away.
    EXPECT_EQ(scene.processing, (std::vector<bool>{true, false}));
    EXPECT_DOUBLE_EQ(scene.runs.overallProgress(), 1.0);
    EXPECT_EQ(scene.runs.etaText(), std::nullopt);
    EXPECT_EQ(scene.runs.dockBadge(), std::nullopt);
    EXPECT_EQ(scene.runs.stoppingText(), std::nullopt);
    EXPECT_EQ(scene.runs.outputFolderProblem(), std::nullopt);

    // The end is told once, each way the preferences ask for.
    EXPECT_EQ(scene.attention, 1);
    EXPECT_EQ(scene.sounds, QStringList{QStringLiteral("complete")});
    ASSERT_EQ(scene.notifier.posted.size(), 1u);
    EXPECT_EQ(scene.notifier.posted[0].summary, QStringLiteral("Batch finished"));
    EXPECT_EQ(scene.notifier.posted[0].body, QStringLiteral("2 processed with Gridforge Express."));
    // The owner is asked once, at the end of the run, to drop waiting items that its vertical
    // cannot take.
    EXPECT_EQ(scene.removals, 1);
}

// --- Cancelling --------------------------------------------------------------------

TEST(RunsModel, ACancelLetsTheRunningItemFinishAndStartsNoOther) {
    Scene scene;
    scene.useGate();
    scene.queueFiles(scene.touch({"hold_a.jpg", "b.jpg", "c.jpg"}));

    scene.runs.start();
    ASSERT_TRUE(waitFor([&] { return scene.gate->held() == 1; }));
    // The gate knows of the item as soon as it is held, but the queue shows it as processing only
    // when the report has been taken in. The stopping text below counts one file in progress, so
    // the cancel waits for both.
    ASSERT_TRUE(waitFor([&] { return scene.status(0) == ProcessingStatus::processing; }));
    // The running item is still work to do, so the badge counts it along with the two that wait.
    EXPECT_EQ(scene.runs.dockBadge(), std::optional<std::int64_t>(3));

    scene.runs.cancel();
    EXPECT_EQ(scene.runs.stoppingText(), QStringLiteral("Stopping after 1 file in progress\u2026"));
    EXPECT_TRUE(scene.runs.isProcessing()) << "the running item has not finished";
    scene.gate->release();
    ASSERT_TRUE(scene.settled());

    EXPECT_EQ(scene.status(0), ProcessingStatus::completed);
    EXPECT_EQ(scene.status(1), ProcessingStatus::pending);
    EXPECT_EQ(scene.status(2), ProcessingStatus::pending);
    // The gate counts what reached the preset, so this would also catch an item that ran and was
    // then put back to pending.
    EXPECT_EQ(scene.gate->total(), 1) << "no other item ran";
    ASSERT_TRUE(scene.runs.latestReport());
    EXPECT_EQ(scene.runs.latestReport()->successCount, 1);
    EXPECT_EQ(scene.runs.executionReports().size(), 1u);
    EXPECT_EQ(scene.runs.stoppingText(), std::nullopt);
    EXPECT_EQ(scene.runs.dockBadge(), std::nullopt);
    EXPECT_EQ(scene.processing, (std::vector<bool>{true, false}));
    EXPECT_TRUE(scene.console.lines().contains(
        QStringLiteral("Cancelling: items already running will finish, the rest stay in the queue.")));
    EXPECT_EQ(scene.attention, 1);
}

// --- The output folder ------------------------------------------------------------

TEST(RunsModel, ARunIntoAFolderThatIsAFileIsRefusedBeforeAnythingRuns) {
    Scene scene;
    scene.useGate();
    // A plain file already sits at the output path, so no folder of that name can be made.
    std::ofstream(scene.out) << "not a folder";
    scene.queueFiles(scene.touch({"a.jpg", "b.jpg"}));

    scene.runs.start();
    ASSERT_TRUE(scene.settled());

    ASSERT_TRUE(scene.runs.outputFolderProblem());
    EXPECT_TRUE(scene.runs.outputFolderProblem()->contains(QString::fromStdString(scene.out.string())))
        << scene.runs.outputFolderProblem()->toStdString();
    EXPECT_EQ(scene.gate->total(), 0);
    EXPECT_EQ(scene.status(0), ProcessingStatus::pending);
    EXPECT_EQ(scene.status(1), ProcessingStatus::pending);
    EXPECT_TRUE(scene.runs.executionReports().empty());
    EXPECT_EQ(scene.runs.latestReport(), std::nullopt);
    // Even a refused run is processing for a while: the refusal comes after the start, and the
    // runs must then return to idle.
    EXPECT_EQ(scene.processing, (std::vector<bool>{true, false}));
    EXPECT_EQ(scene.console.lines().back(),
              QStringLiteral("Error: the batch did not start. ") + *scene.runs.outputFolderProblem());
    // A refusal has the error sound but no notification, and it leaves no report, as no run took
    // place.
    EXPECT_EQ(scene.sounds, QStringList{QStringLiteral("dialog-error")});
    EXPECT_TRUE(scene.notifier.posted.empty());
    // The file in the way is left as it was found, neither deleted nor replaced by a folder.
    EXPECT_TRUE(fs::is_regular_file(scene.out));
}

TEST(RunsModel, TheFolderIsLookedAtOffThisThreadAndItsProblemGoesWhenItIsMended) {
    Scene scene;
    std::ofstream(scene.out) << "not a folder";
    scene.runs.checkOutputFolderLater();
    // No event loop has run since the call, so an answer that was already here would mean the
    // folder had been looked at on this thread.
    EXPECT_EQ(scene.runs.outputFolderProblem(), std::nullopt) << "the answer comes later";
    ASSERT_TRUE(waitFor([&] { return scene.runs.outputFolderProblem().has_value(); }));
    EXPECT_EQ(scene.console.lines().back(), QStringLiteral("Error: ") + *scene.runs.outputFolderProblem());

    // The same folder is not looked at again; another one is.
    fs::remove(scene.out);
    // The path is free now, yet the earlier problem stays because the path itself has not changed.
    // The spin gives a second look, if one were wrongly begun, time to clear it.
    scene.runs.checkOutputFolderLater();
    spin(std::chrono::milliseconds(50));
    EXPECT_TRUE(scene.runs.outputFolderProblem().has_value());
    // The configuration is built from this member at each call, so changing it is enough to give
    // the runs a new folder to look at.
    scene.out = scene.root / "elsewhere";
    scene.runs.checkOutputFolderLater();
    ASSERT_TRUE(waitFor([&] { return !scene.runs.outputFolderProblem().has_value(); }));
}

} // namespace
} // namespace tessary::ui
