// The tray icon's menu, built and read without a tray: its entries follow
// the presenter as the view model changes, and each entry does its job.
#include <gtest/gtest.h>

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>

#include "QuillonApp/Views/TrayIcon.h"
#include "QuillonAppTests/ViewModels/RunsHarness.h"
#include "TestSupport/CaseName.h"

namespace tessary::ui::testing {
namespace {

using tessary::testing::CaseName;
using Line = TrayMenuState::Line;
namespace fs = std::filesystem;

// The menu as a person sees it: "----" for a separator, "(off)" after a
// disabled entry, mnemonic escapes undone.
QStringList shown(const QMenu& menu) {
    QStringList out;
    for (const QAction* action : menu.actions()) {
        // An entry the menu keeps but hides, such as trayWatchingLine while no folder is watched,
        // yields no line, so the result can be held against the presenter's list.
        if (!action->isVisible()) continue;
        if (action->isSeparator()) {
            out << QStringLiteral("----");
            continue;
        }
        QString text = action->text();
        // QAction text writes a literal ampersand as "&&", so "Watching R&&D" comes out as
        // "Watching R&D". A lone "&" is left in place and would show up as a difference.
        text.replace(QLatin1String("&&"), QLatin1String("&"));
        out << text + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
    }
    return out;
}

// Renders the presenter's lines in the same notation as the overload above, so the two lists
// compare as plain strings. The "----" and " (off)" marks must stay identical in both. Nothing is
// unescaped here, because the presenter's text carries its ampersands undoubled.
QStringList shown(const QList<Line>& lines) {
    QStringList out;
    for (const Line& line : lines)
        out << (line.kind == Line::Kind::separator ? QStringLiteral("----")
                                                   : line.text + (line.enabled ? QString() : QStringLiteral(" (off)")));
    return out;
}

// Builds the tray icon over the model of a TallyRun and counts how often its callbacks fire. The
// tests reach entries by object name and read the menu directly, so the menu never has to open.
class TrayIconTest : public ::testing::Test {
protected:
    void SetUp() override {
        run = std::make_unique<TallyRun>(harness);
        // The callbacks are given by position: open, settings, quit. Swapping two of them would
        // still compile.
        tray = std::make_unique<TrayIcon>(
            *run->model, TrayIcon::Actions{[this] { ++opened; }, [this] { ++settings; }, [this] { ++quits; }});
    }
    void TearDown() override {
        // The release comes first because an item still held, for instance after a failed
        // assertion in the batch test, would stand in the way of settling the run.
        run->tally->release();
        EXPECT_TRUE(run->settle());
        // Without an argument the toggle stops an active watcher. The guard keeps it from being
        // called on an idle one, where a toggle would not mean stop.
        if (run->model->isFolderWatcherActive()) run->model->toggleFolderWatcher();
        tray.reset();
    }
    BatchAppViewModel& model() { return *run->model; }
    // Gives null for a name the menu does not have. The tests dereference the result at once, so
    // the object names used here and in the menu must stay the same.
    QAction* action(const char* name) { return tray->menu().findChild<QAction*>(QLatin1String(name)); }

    // Declaration order matters: run is built from harness and tray from the run's model, and
    // destruction goes the opposite way.
    ViewModelHarness harness;
    std::unique_ptr<TallyRun> run;
    std::unique_ptr<TrayIcon> tray;
    int opened = 0;
    int settings = 0;
    int quits = 0;
};

// One state of the view model: arrange brings it about, given the model and the harness's root
// folder for cases that need a real directory.
struct MenuCase {
    const char* name;
    std::function<void(BatchAppViewModel&, const fs::path&)> arrange;
};

// Adds the parameter through WithParamInterface because TrayIconTest already derives from Test;
// TestWithParam would bring in a second Test base.
class TrayMenuShows : public TrayIconTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(TrayMenuShows, WhatThePresenterSays) {
    // The tray was built in SetUp, before this change, so the menu has to update itself. The test
    // runs no event loop between the change and the comparison.
    GetParam().arrange(model(), harness.root.path());
    // The expected side is computed afresh from the same model. This checks that menu and
    // presenter agree, while the literal wording is checked in the tests below.
    EXPECT_EQ(shown(tray->menu()), shown(TrayMenuState::from(model()).lines()));
    EXPECT_EQ(tray->symbolName(), TrayMenuState::from(model()).symbolName);
    // The Running case sets the flag with no batch behind it to clear it later, so it is put back
    // before TearDown settles the run.
    model().setProcessing(false);
}

INSTANTIATE_TEST_SUITE_P(
    TrayIcon, TrayMenuShows,
    ::testing::Values(
        MenuCase{"EmptyQueue", [](BatchAppViewModel&, const fs::path&) {}},
        MenuCase{"WaitingAndDone",
                 [](BatchAppViewModel& m, const fs::path&) {
                     m.setQueueItems({item("a.jpg"), item("b.jpg", ProcessingStatus::failed),
                                      item("c.jpg", ProcessingStatus::completed)});
                 }},
        MenuCase{"Running",
                 [](BatchAppViewModel& m, const fs::path&) {
                     m.setProcessing(true);
                     m.setEtaText(QStringLiteral("about 45s left"));
                 }},
        MenuCase{"Watching",
                 [](BatchAppViewModel& m, const fs::path& root) {
                     // The ampersand in the folder name exercises the escaping: the menu must hold
                     // "Tom && Jerry" for its shown form to equal the presenter's "Tom & Jerry".
                     std::filesystem::create_directories(root / "Tom & Jerry");
                     m.toggleFolderWatcher(root / "Tom & Jerry");
                 }},
        MenuCase{"OtherVertical", [](BatchAppViewModel& m, const fs::path&) { m.setSelectedPresetIndex(1); }}),
    CaseName());

TEST_F(TrayIconTest, FollowsTheViewModelAsItChanges) {
    // The first two entries are information lines, which is why both are expected with "(off)".
    // The counts start at zero on an empty queue.
    EXPECT_EQ(shown(tray->menu()).mid(0, 2),
              (QStringList{QStringLiteral("Tessary \u00B7 Estavue Pro (off)"), QStringLiteral("0 waiting \u00B7 0 done (off)")}));
    EXPECT_FALSE(action("trayRun")->isEnabled());
    model().setQueueItems({item("a.jpg"), item("b.jpg")});
    // Read straight from the action, so there is no "(off)" suffix here; that mark is added by
    // shown() and is not part of the text.
    EXPECT_EQ(action("trayStatusLine")->text(), QStringLiteral("2 waiting \u00B7 0 done"));
    EXPECT_TRUE(action("trayRun")->isEnabled());

    const fs::path inbox = harness.root / "R&D";
    fs::create_directories(inbox);
    model().toggleFolderWatcher(inbox);
    EXPECT_TRUE(action("trayWatchingLine")->isVisible());
    EXPECT_EQ(action("trayWatchingLine")->text(), QStringLiteral("Watching R&&D")) << "the '&' shown as written";
    model().toggleFolderWatcher();
    EXPECT_FALSE(action("trayWatchingLine")->isVisible()) << "gone once stopped, though the folder is remembered";
}

TEST_F(TrayIconTest, RunAndCancelDriveABatchAndTheSymbolFollowsIt) {
    EXPECT_EQ(tray->symbolName(), QStringLiteral("sparkles.rectangle.stack"));
    EXPECT_FALSE(tray->icon().icon().isNull());
    // The wait further down expects one held item, and one name here begins with "hold_". The
    // other four supply the waiting items that cancelling must leave behind.
    model().setQueueItems(items({"hold_a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}));
    BatchConfiguration configuration = model().configuration();
    // With one task at a time, the held first item keeps the other four from starting. With more,
    // they could finish before the cancel and leave nothing to run at the end.
    configuration.maxConcurrentTasks = 1;
    model().setConfiguration(configuration);

    action("trayRun")->trigger();
    EXPECT_TRUE(model().isProcessing());
    EXPECT_EQ(tray->symbolName(), QStringLiteral("sparkles.rectangle.stack.fill"));
    EXPECT_FALSE(action("trayRun")->isEnabled());
    EXPECT_TRUE(action("trayCancel")->isEnabled());
    EXPECT_TRUE(action("trayStatusLine")->text().startsWith(QStringLiteral("Processing ")));

    // Cancelling makes sense here only once an item is really in progress, so the test waits for
    // the hold instead of trusting the processing flag.
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return run->tally->held() == 1; }));
    action("trayCancel")->trigger();
    EXPECT_TRUE(model().consoleLogs().contains(
        QStringLiteral("Cancelling: items already running will finish, the rest stay in the queue.")));
    // The running item is allowed to finish after the cancel, so it must be released before the
    // run can settle and the symbol return to its idle form.
    run->tally->release();
    ASSERT_TRUE(run->settle());
    EXPECT_EQ(tray->symbolName(), QStringLiteral("sparkles.rectangle.stack"));
    EXPECT_FALSE(action("trayCancel")->isEnabled());
    EXPECT_TRUE(action("trayRun")->isEnabled()) << "the items that never started still wait";
}

TEST_F(TrayIconTest, OtherEntriesReachTheProgramAndTheOutputFolder) {
    // Each counter must end at exactly one, which catches both swapped callbacks and an entry
    // connected twice.
    action("trayOpen")->trigger();
    action("traySettings")->trigger();
    action("trayQuit")->trigger();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(quits, 1);
    // PortableText gives "Ctrl+Q" on every platform, whereas the native form differs, for example
    // on macOS.
    EXPECT_EQ(action("trayQuit")->shortcut().toString(QKeySequence::PortableText), QStringLiteral("Ctrl+Q"));

    action("trayShowOutputFolder")->trigger();
    // Asserted rather than expected, because the next check indexes the first request.
    ASSERT_EQ(harness.fileViewer.requests.size(), 1u);
    const fs::path folder = model().configuration().outputDirectory;
    EXPECT_EQ(harness.fileViewer.requests[0], QStringList{QString::fromStdString(folder.string())});
    EXPECT_TRUE(fs::is_directory(folder)) << "made when missing";
}

// show() must report whether a tray exists, so the test holds on a desktop with a tray too; there
// the visibility check is skipped.
TEST_F(TrayIconTest, NoTrayHostMeansNothingIsShown) {
    // The offscreen platform has no tray, like stock GNOME or a bare X server.
    EXPECT_EQ(tray->show(), TrayIcon::isAvailable());
    if (!TrayIcon::isAvailable()) {
        EXPECT_FALSE(tray->icon().isVisible());
    }
}

} // namespace
} // namespace tessary::ui::testing
