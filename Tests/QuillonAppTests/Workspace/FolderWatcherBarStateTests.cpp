// The folder-watcher bar's texts and states, and the folder it asks for.
#include <gtest/gtest.h>

#include <fstream>

#include "QuillonApp/ViewModels/FolderWatcherBarState.h"
#include "BatchUITests/Fakes/RecordingFilePanels.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/TemporaryDirectory.h"

namespace tessary::ui::testing {
namespace {

using tessary::testing::CaseName;
namespace fs = std::filesystem;

// The detail text while there is no folder to show. It is a sentence and not a path, so its case
// expects detailIsPath to be false.
const char* const hint = "No folder attached. Choose a directory to auto-process incoming assets.";

struct BarCase {
    const char* name;
    bool active;
    // Empty until a folder has been chosen. A stopped watcher still has its folder, so this is
    // separate from active.
    std::optional<fs::path> folder;
    const char* detail;
    // Follows the folder, not the watcher: true whenever the detail is the folder's path, also
    // while stopped.
    bool detailIsPath;
    const char* button;
    const char* symbol;
    // True only in the watching cases, where the button stops the watcher instead of starting it.
    bool destructive;
};

class FolderWatcherBarStates : public ::testing::TestWithParam<BarCase> {};

TEST_P(FolderWatcherBarStates, FollowTheTwoFields) {
    const BarCase& c = GetParam();
    const FolderWatcherBarState state = folderWatcherBarState(c.active, c.folder);
    EXPECT_EQ(state.active, c.active);
    EXPECT_EQ(state.detail, QString::fromUtf8(c.detail));
    EXPECT_EQ(state.detailIsPath, c.detailIsPath);
    EXPECT_EQ(state.buttonText, QString::fromUtf8(c.button));
    EXPECT_EQ(state.buttonSymbolName, QString::fromUtf8(c.symbol));
    EXPECT_EQ(state.buttonDestructive, c.destructive);
}

// Stopped and Watching share one folder and differ only in active, which shows that active changes
// the button's text, symbol and destructive flag but leaves the detail alone.
INSTANTIATE_TEST_SUITE_P(
    FolderWatcherBar, FolderWatcherBarStates,
    ::testing::Values(
        BarCase{"NeverChosen", false, std::nullopt, hint, false, "Watch Folder...", "eye.circle", false},
        BarCase{"Stopped", false, fs::path("/home/ana/Inbox"), "/home/ana/Inbox", true, "Watch Folder...",
                "eye.circle", false},
        BarCase{"Watching", true, fs::path("/home/ana/Inbox"), "/home/ana/Inbox", true, "Stop Watcher",
                "stop.circle", true},
        BarCase{"WatchingUnicodePath", true, fs::path("/home/ana/Caf\u00e9 Shots"), "/home/ana/Caf\u00e9 Shots", true,
                "Stop Watcher", "stop.circle", true}),
    CaseName());

// Gives each test a real directory on disk and a fake panel, so the choice can be checked against
// a folder, a plain file and a name that doesn't exist.
class FolderToWatch : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root.path() / "Inbox");
        // The unnamed stream is destroyed at the end of this statement, which closes the file, so
        // it is on disk before the test body runs.
        std::ofstream(root.path() / "photo.jpg") << "x";
    }
    QString pathOf(const char* name) const { return QString::fromStdString((root.path() / name).string()); }

    tessary::testing::TemporaryDirectory root;
    RecordingFilePanels panels;
};

TEST_F(FolderToWatch, CancelledPanelChoosesNothing) {
    // folderAnswer is left untouched, which is how the fake panel plays a cancelled dialog.
    EXPECT_EQ(chooseFolderToWatch(panels), std::nullopt);
    // An ASSERT, because the next line reads element 0 and would run past the end of an empty
    // list.
    ASSERT_EQ(panels.folderRequests.size(), 1);
    EXPECT_EQ(panels.folderRequests[0].prompt, QStringLiteral("Watch Folder"));
}

TEST_F(FolderToWatch, TheChosenFolderIsWatched) {
    panels.folderAnswer = pathOf("Inbox");
    EXPECT_EQ(chooseFolderToWatch(panels), root.path() / "Inbox");
}

// An answer from the panel isn't enough; it must also name an existing directory. photo.jpg exists
// but is a file, and "missing" is never created by SetUp, so both end like a cancelled panel.
TEST_F(FolderToWatch, AFileOrAMissingFolderChoosesNothing) {
    panels.folderAnswer = pathOf("photo.jpg");
    EXPECT_EQ(chooseFolderToWatch(panels), std::nullopt);
    panels.folderAnswer = pathOf("missing");
    EXPECT_EQ(chooseFolderToWatch(panels), std::nullopt);
}

} // namespace
} // namespace tessary::ui::testing
