// The folder watcher on its own, without the rest of the view model: what
// turning it on and off does to its state and the console, and that the
// files it sees arrive on the model's thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BatchUITests/Fakes/SystemLogFake.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "QuillonApp/ViewModels/ConsoleModel.h"
#include "QuillonApp/ViewModels/FolderWatcherModel.h"
#include "TestSupport/TemporaryDirectory.h"

namespace tessary::ui {
namespace {

using namespace std::chrono_literals;

using testing::ViewModelHarness;

// The part over a fresh folder; `events` is its signals and the console's
// lines in the order sent.
struct Scene {
    Scene() {
        QObject::connect(&model, &FolderWatcherModel::activeChanged,
                         [this] { events.push_back(fmt::format("active {}", model.isActive())); });
        QObject::connect(&model, &FolderWatcherModel::folderChanged, [this] {
            events.push_back("folder " + (model.folder() ? model.folder()->string() : std::string("none")));
        });
        QObject::connect(&console, &ConsoleModel::lineAppended,
                         [this](const QString& line) { events.push_back(line.toStdString()); });
        QObject::connect(&model, &FolderWatcherModel::filesArrived,
                         [this](const std::vector<std::filesystem::path>& files) {
                             EXPECT_EQ(QThread::currentThread(), model.thread());
                             arrived.insert(arrived.end(), files.begin(), files.end());
                         });
    }

    tessary::testing::TemporaryDirectory root;
    SystemLogFake systemLog;
    ConsoleModel console{systemLog};
    FolderWatcherModel model{console, systemLog, 50ms};
    std::vector<std::string> events;
    std::vector<std::filesystem::path> arrived;
};

TEST(FolderWatcherModel, TogglingStartsOnTheFolderGivenAndStopsWhateverIsGiven) {
    Scene scene;
    scene.model.toggle();
    EXPECT_TRUE(scene.events.empty()) << "off with no folder: nothing to start";

    const auto folder = scene.root / "in";
    std::filesystem::create_directories(folder);
    scene.model.toggle(folder);
    EXPECT_TRUE(scene.model.isActive());
    EXPECT_EQ(scene.model.folder(), folder);
    EXPECT_NE(scene.model.watcher(), nullptr);
    EXPECT_EQ(scene.events, (std::vector<std::string>{"folder " + folder.string(), "active true",
                                                       "Folder Watcher started on: " + folder.string()}));

    scene.events.clear();
    scene.model.toggle(scene.root / "other");
    EXPECT_FALSE(scene.model.isActive());
    EXPECT_EQ(scene.model.watcher(), nullptr);
    EXPECT_EQ(scene.model.folder(), folder) << "the folder is kept for the next start";
    EXPECT_EQ(scene.events, (std::vector<std::string>{"active false", "Folder Watcher stopped."}));
}

TEST(FolderWatcherModel, ANewFileArrivesOnTheModelsThread) {
    Scene scene;
    const auto folder = scene.root / "in";
    std::filesystem::create_directories(folder);
    scene.model.toggle(folder);
    const auto file = scene.root.write("in/a.jpg", "jpeg bytes");
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return !scene.arrived.empty(); }));
    EXPECT_NE(std::find_if(scene.arrived.begin(), scene.arrived.end(),
                           [&](const std::filesystem::path& seen) {
                               return std::filesystem::equivalent(seen, file);
                           }),
              scene.arrived.end());

    // Stopped, it hands on nothing more.
    scene.model.toggle();
    scene.arrived.clear();
    scene.root.write("in/b.jpg", "jpeg bytes");
    QDeadlineTimer settle(300ms);
    while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(scene.arrived.empty());
}

// A folder that cannot be watched leaves the watcher on, seeing nothing, and
// the system log says why.
TEST(FolderWatcherModel, AFolderThatCannotBeWatchedIsOnAndSaidInTheSystemLog) {
    Scene scene;
    const auto missing = scene.root / "gone";
    scene.model.toggle(missing);
    EXPECT_TRUE(scene.model.isActive());
    EXPECT_EQ(scene.console.lines().back(), QString::fromStdString("Folder Watcher started on: " + missing.string()));
    EXPECT_TRUE(std::any_of(scene.systemLog.lines.begin(), scene.systemLog.lines.end(),
                            [](const SystemLogFake::Line& line) { return line.level == SystemLog::Level::error; }));
}

// The plain writes change the state alone: no watcher starts, nothing is logged.
TEST(FolderWatcherModel, PlainWritesStartNothing) {
    Scene scene;
    scene.model.restoreFolder(scene.root.path());
    EXPECT_TRUE(scene.events.empty()) << "a restore announces nothing";
    EXPECT_EQ(scene.model.folder(), scene.root.path());
    scene.model.setActive(true);
    scene.model.setFolder(std::nullopt);
    EXPECT_EQ(scene.model.watcher(), nullptr);
    EXPECT_EQ(scene.events, (std::vector<std::string>{"active true", "folder none"}));
}

} // namespace
} // namespace tessary::ui
