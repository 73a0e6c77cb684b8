// The folder-watcher bar: its three states, starting from the folder panel,
// stopping, cancelling, and a long path kept on one line.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "BatchUI/Platform/Widgets/ElidingLabel.h"
#include "QuillonApp/Views/FolderWatcherBar.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "TestSupport/CaseName.h"

namespace tessary::ui::testing {
namespace {

using tessary::testing::CaseName;
namespace fs = std::filesystem;

const QString hint = QStringLiteral("No folder attached. Choose a directory to auto-process incoming assets.");

// Each test gets a shown bar over a view model from the harness. The accessors below look children
// up by object name on each call, so they depend on those names and on `bar` being alive.
class FolderWatcherBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(inbox());
        viewModel = harness.launch();
        bar = std::make_unique<FolderWatcherBar>(*viewModel);
        // 438 is also the width limit checked by the long path test, so the bar starts at the
        // widest size it may ask for.
        bar->resize(438, bar->sizeHint().height());
        // The bar has to be on screen, because isVisible() is false for a child of a hidden window
        // and the hint and path checks would then say nothing about the state.
        bar->show();
    }
    void TearDown() override {
        // The bar refers to the view model, so it goes first. The watcher is then stopped while
        // the harness and its folder still exist. The guard matters because toggling an inactive
        // watcher would ask for a folder and could start it.
        bar.reset();
        if (viewModel->isFolderWatcherActive()) viewModel->toggleFolderWatcher();
    }

    fs::path inbox() const { return harness.root.path() / "Inbox"; }
    QPushButton* button() const { return bar->findChild<QPushButton*>(QStringLiteral("watcherButton")); }
    QLabel* hintLabel() const { return bar->findChild<QLabel*>(QStringLiteral("watcherHint")); }
    ElidingLabel* pathLabel() const { return bar->findChild<ElidingLabel*>(QStringLiteral("watcherPath")); }
    bool dotActive() const { return bar->findChild<QWidget*>(QStringLiteral("watcherDot"))->property("active").toBool(); }

    // Members are destroyed in reverse order, so the harness outlives the view model and the view
    // model outlives the bar.
    ViewModelHarness harness;
    std::unique_ptr<BatchAppViewModel> viewModel;
    std::unique_ptr<FolderWatcherBar> bar;
};

// One row of the state table: `active` and `folder` are put into the view model, the other fields
// are what the bar must show for them.
struct StateCase {
    const char* name;
    bool active;
    bool folder;
    bool showsHint;
    const char* button;
    bool destructive;
};

class FolderWatcherBarShows : public FolderWatcherBarTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(FolderWatcherBarShows, DotTextAndButtonOfEachState) {
    const StateCase& c = GetParam();
    // The folder is set before the flag, so the Watching case has a folder by the time the watcher
    // is switched on.
    if (c.folder) viewModel->setWatchedFolderURL(inbox());
    viewModel->setFolderWatcherActive(c.active);
    EXPECT_EQ(bar->findChild<QLabel*>(QStringLiteral("watcherTitle"))->text(),
              QStringLiteral("Automated Folder Watcher"));
    EXPECT_EQ(dotActive(), c.active);
    EXPECT_EQ(hintLabel()->isVisible(), c.showsHint);
    // Hint and path share one place: exactly one of them shows, and a stopped watcher that still
    // has a folder shows the path.
    EXPECT_EQ(pathLabel()->isVisible(), !c.showsHint);
    if (c.showsHint) {
        EXPECT_EQ(hintLabel()->text(), hint);
        // Plain text keeps the label from interpreting its content as markup.
        EXPECT_EQ(hintLabel()->textFormat(), Qt::PlainText);
    } else {
        EXPECT_EQ(pathLabel()->text(), QString::fromStdString(inbox().string()));
    }
    EXPECT_EQ(button()->text(), QString::fromUtf8(c.button));
    EXPECT_EQ(button()->property("destructive").toBool(), c.destructive);
}

INSTANTIATE_TEST_SUITE_P(FolderWatcherBar, FolderWatcherBarShows,
                         ::testing::Values(StateCase{"FirstLaunch", false, false, true, "Watch Folder...", false},
                                           StateCase{"Stopped", false, true, false, "Watch Folder...", false},
                                           StateCase{"Watching", true, true, false, "Stop Watcher", true}),
                         CaseName());

TEST_F(FolderWatcherBarTest, ChoosingAFolderStartsTheWatcherAndStopKeepsThePath) {
    // The answer is laid down before the click, since the panel is asked during the click and the
    // checks below run without any waiting.
    harness.panels.folderAnswer = QString::fromStdString(inbox().string());
    QTest::mouseClick(button(), Qt::LeftButton);
    EXPECT_TRUE(viewModel->isFolderWatcherActive());
    EXPECT_EQ(viewModel->watchedFolderURL(), inbox());
    EXPECT_TRUE(dotActive());
    EXPECT_EQ(button()->text(), QStringLiteral("Stop Watcher"));

    QTest::mouseClick(button(), Qt::LeftButton);
    EXPECT_FALSE(viewModel->isFolderWatcherActive());
    // The single request is the one made by the first click; a second one would mean that Stop had
    // opened the panel again.
    EXPECT_EQ(harness.panels.folderRequests.size(), 1) << "stopping asks for no folder";
    EXPECT_FALSE(dotActive());
    EXPECT_EQ(pathLabel()->text(), QString::fromStdString(inbox().string()));
    EXPECT_EQ(button()->text(), QStringLiteral("Watch Folder..."));
}

// No folderAnswer is set here, which stands for a cancelled panel. The count of one request proves
// that the panel was asked, so the unchanged state comes from the cancel and not from a dead
// button.
TEST_F(FolderWatcherBarTest, CancellingThePanelLeavesTheBarAsItWas) {
    QTest::mouseClick(button(), Qt::LeftButton);
    EXPECT_EQ(harness.panels.folderRequests.size(), 1);
    EXPECT_FALSE(viewModel->isFolderWatcherActive());
    EXPECT_EQ(viewModel->watchedFolderURL(), std::nullopt);
    EXPECT_TRUE(hintLabel()->isVisible());
    EXPECT_EQ(button()->text(), QStringLiteral("Watch Folder..."));
}

TEST_F(FolderWatcherBarTest, LongPathStaysOnOneLineElidedInTheMiddle) {
    // The path is 10 + 40 + 8 + 40 + 9 = 107 characters, too long for a 438 pixel bar, with a
    // recognisable start and end to check after the cut.
    const std::string longPath = "/home/ana/" + std::string(40, 'x') + "/middle/" + std::string(40, 'y') + "/December";
    viewModel->setWatchedFolderURL(fs::path(longPath));
    // text() keeps the whole path, as the state test checks; shownText() is what is left after
    // eliding.
    const QString shown = pathLabel()->shownText();
    EXPECT_NE(shown, QString::fromStdString(longPath));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/home/ana/"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("/December"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    // A wrapped label would be at least two font lines high, so equality with one line height
    // rules wrapping out.
    EXPECT_EQ(pathLabel()->height(), pathLabel()->fontMetrics().height());
    EXPECT_LE(bar->sizeHint().width(), 438) << "the path never widens the bar";
}

} // namespace
} // namespace tessary::ui::testing
