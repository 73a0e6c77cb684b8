// The intake on its own, over a queue and a console, without the rest of the
// view model: a folder is walked off this thread and its files queued once,
// what the vertical cannot take is counted in the console, the vertical is
// switched through its owner only when nothing waits and no run goes on, and
// the watcher's files inside a run's folders never come in.
#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <fstream>
#include <thread>

#include "BatchCore/Engine/FileIngest.h"
#include "BatchUITests/Fakes/RecordingFilePanels.h"
#include "BatchUITests/Fakes/SystemLogFake.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "QuillonApp/ViewModels/ConsoleModel.h"
#include "QuillonApp/ViewModels/IntakeModel.h"
#include "QuillonApp/ViewModels/QueueModel.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/TemporaryDirectory.h"

namespace tessary::ui {
namespace {

namespace fs = std::filesystem;
using testing::ViewModelHarness;

// The parts the intake works on, and the owner's side played by the scene:
// its vertical, whether a run goes on, its output folders.
struct Scene {
    Scene() {
        QObject::connect(&intake, &IntakeModel::arrived, [this](std::int64_t added, IntakeModel::Origin origin) {
            arrivals.emplace_back(added, origin);
        });
    }
    fs::path touch(const std::string& name) {
        const fs::path file = root / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
        return file;
    }
    IntakeModel::Context context() {
        IntakeModel::Context made;
        made.vertical = [this] { return vertical; };
        made.preset = [this] { return vertical.defaultPreset(); };
        made.switchVertical = [this](Vertical chosen) {
            vertical = chosen;
            ++switches;
        };
        made.isProcessing = [this] { return processing; };
        made.outputFolders = [this] { return outputFolders; };
        return made;
    }
    bool settled() { return ViewModelHarness::waitFor([this] { return !intake.isBusy(); }); }
    std::vector<std::string> queuedNames() const {
        std::vector<std::string> names;
        for (const BatchItem& item : queue.items()) names.push_back(item.sourcePath.filename().string());
        return names;
    }

    tessary::testing::TemporaryDirectory root;
    SystemLogFake systemLog;
    ConsoleModel console{systemLog};
    QueueModel queue;
    testing::RecordingFilePanels panels;
    Vertical vertical = Vertical::estavue;
    bool processing = false;
    int switches = 0;
    std::vector<fs::path> outputFolders;
    IntakeModel intake{queue, console, panels, context()};
    std::vector<std::pair<std::int64_t, IntakeModel::Origin>> arrivals;
};

TEST(IntakeModel, AFolderIsWalkedOffThisThreadAndItsFilesQueuedOnce) {
    Scene scene;
    scene.touch("Drop/a.jpg");
    scene.touch("Drop/sub/b.png");
    scene.touch("Drop/talk.wav");
    scene.touch("Drop/notes.txt");
    std::atomic<bool> walkedHere = false;
    scene.intake.setExpansion([&, gui = std::this_thread::get_id()](const std::vector<fs::path>& locations,
                                                                    const std::set<std::string>& extensions) {
        if (std::this_thread::get_id() == gui) walkedHere = true;
        return FileIngest::expand(locations, extensions);
    });

    scene.intake.add({scene.root / "Drop"});
    EXPECT_TRUE(scene.queue.items().empty()) << "nothing is queued before the walk's answer";
    ASSERT_TRUE(scene.settled());
    EXPECT_FALSE(walkedHere);
    std::vector<std::string> names = scene.queuedNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "b.png"}));
    for (const BatchItem& item : scene.queue.items()) EXPECT_EQ(item.status, ProcessingStatus::pending);

    // The same folder again adds nothing, and only the audio counts as ignored.
    scene.intake.add({scene.root / "Drop", scene.root / "Drop/a.jpg"});
    ASSERT_TRUE(scene.settled());
    EXPECT_EQ(scene.queue.items().size(), 2u);
    EXPECT_EQ(scene.console.lines(),
              (QStringList{QStringLiteral("Ingested 2 files for preset [Estavue Pro]. Ignored 1 file it can't process."),
                           QStringLiteral("Ingested 0 files for preset [Estavue Pro]. Ignored 1 file it can't process.")}));
    EXPECT_EQ(scene.arrivals, (std::vector<std::pair<std::int64_t, IntakeModel::Origin>>{
                                  {2, IntakeModel::Origin::added}, {0, IntakeModel::Origin::added}}));
    EXPECT_EQ(scene.switches, 0);
}

// Files only another vertical takes switch to it through the owner, unless
// something waits in the queue or a run goes on.
struct SwitchCase {
    const char* name;
    std::optional<ProcessingStatus> queued; // an item already queued, with this status
    bool processing;
    Vertical::Value after;
    std::vector<std::string> queuedAfter;
};

class IntakeModelSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(IntakeModelSwitch, OnlyWhenNothingWaits) {
    const SwitchCase& c = GetParam();
    Scene scene;
    if (c.queued) {
        BatchItem waiting(scene.touch("Queued/w.jpg"));
        waiting.status = *c.queued;
        scene.queue.setItems({waiting});
    }
    scene.processing = c.processing;
    scene.intake.add({scene.touch("Drop/talk.mp3")});
    ASSERT_TRUE(scene.settled());
    EXPECT_EQ(scene.vertical, Vertical(c.after));
    EXPECT_EQ(scene.switches, c.after == Vertical::castwell ? 1 : 0);
    EXPECT_EQ(scene.queuedNames(), c.queuedAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Intake, IntakeModelSwitch,
    ::testing::Values(SwitchCase{"emptyQueue", std::nullopt, false, Vertical::castwell, {"talk.mp3"}},
                      SwitchCase{"everyItemFinished", ProcessingStatus::completed, false, Vertical::castwell,
                                 {"w.jpg", "talk.mp3"}},
                      SwitchCase{"anItemWaits", ProcessingStatus::pending, false, Vertical::estavue, {"w.jpg"}},
                      SwitchCase{"aRunGoesOn", ProcessingStatus::completed, true, Vertical::estavue, {"w.jpg"}}),
    tessary::testing::CaseName());

// A run writing into the watched folder never feeds its outputs back in:
// files in any of the owner's output folders are left out, and when all of
// them are, nothing arrives and nothing is said.
TEST(IntakeModel, TheWatchersFilesInsideARunsFoldersStayOut) {
    Scene scene;
    scene.outputFolders = {scene.root / "Watched/Out", scene.root / "Watched/Out/2026-01-01 Estavue Pro"};
    const fs::path output = scene.touch("Watched/Out/a.jpg");
    const fs::path dated = scene.touch("Watched/Out/2026-01-01 Estavue Pro/b.jpg");
    scene.intake.addWatched({output, dated});
    ASSERT_TRUE(scene.settled());
    EXPECT_TRUE(scene.arrivals.empty());
    EXPECT_TRUE(scene.console.lines().isEmpty());

    const fs::path fresh = scene.touch("Watched/c.jpg");
    scene.intake.addWatched({output, fresh});
    ASSERT_TRUE(scene.settled());
    EXPECT_EQ(scene.queuedNames(), (std::vector<std::string>{"c.jpg"}));
    EXPECT_EQ(scene.arrivals, (std::vector<std::pair<std::int64_t, IntakeModel::Origin>>{
                                  {1, IntakeModel::Origin::watched}}));
}

TEST(IntakeModel, FilesFromAnotherProgramAreSaidThenQueued) {
    Scene scene;
    scene.intake.addExternal({}, QStringLiteral("the dock"));
    scene.intake.addExternal({scene.touch("a.jpg"), scene.touch("b.jpg")}, QStringLiteral("the dock"));
    ASSERT_TRUE(scene.settled());
    EXPECT_EQ(scene.console.lines(), (QStringList{QStringLiteral("Received 2 items from the dock."),
                                                  QStringLiteral("Ingested 2 files for preset [Estavue Pro].")}));
    EXPECT_EQ(scene.arrivals, (std::vector<std::pair<std::int64_t, IntakeModel::Origin>>{
                                  {2, IntakeModel::Origin::external}}));
}

} // namespace
} // namespace tessary::ui
