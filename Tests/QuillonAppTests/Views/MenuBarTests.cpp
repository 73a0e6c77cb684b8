// The menu bar: its menus, items, shortcuts, enabling, the commands each
// item runs and the Vertical picker.
#include "BatchUITests/Fakes/AppIdentityFake.h"
#include "QuillonAppTests/Views/MainWindowHarness.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "BatchUI/Updates/UpdateChecker.h"
#include "QuillonApp/Views/MenuBar.h"
#include "TestSupport/CaseName.h"

#include <QAction>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>

using namespace tessary::ui;
using namespace tessary::ui::testing;
using Status = tessary::ProcessingStatus;

namespace {

// A menu's lines as shown: "text|shortcut", "text|first, second" for an item
// with two, "---" for a separator, a submenu's options indented under it with
// "[x]" when checked.
QStringList lines(const QMenu& menu, const QString& indent = {}) {
    // Builds each line in a fixed order: indent, text, check state, shortcuts. An action with the
    // shortcuts Esc and Ctrl+. becomes "Cancel Batch|Esc, Ctrl+.", and a checked option one level
    // down becomes "  Estavue Pro [x]".
    QStringList out;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            out << indent + QStringLiteral("---");
            continue;
        }
        QString line = indent + action->text();
        if (action->isCheckable()) line += action->isChecked() ? QStringLiteral(" [x]") : QStringLiteral(" [ ]");
        QStringList keys;
        // toString uses Qt's portable format by default, so the expected texts do not depend on
        // the platform or the language.
        for (const QKeySequence& shortcut : action->shortcuts()) keys << shortcut.toString();
        if (!keys.isEmpty()) line += QLatin1Char('|') + keys.join(QStringLiteral(", "));
        out << line;
        // The submenu's lines follow their parent at two more spaces of indent, through a
        // recursive call, so deeper menus would work as well.
        if (action->menu()) out << lines(*action->menu(), indent + QStringLiteral("  "));
    }
    return out;
}

class MenuBarTest : public ::testing::Test {
protected:
    // The three commands that the view model does not handle are recorded in calls as words, so a
    // test can check which ones ran and in what order.
    MenuBarTest() {
        bar = std::make_unique<MenuBar>(*harness.viewModel, updates,
                                        MenuBarCommands{
                                            .openSettings = [this] { calls << QStringLiteral("settings"); },
                                            .quit = [this] { calls << QStringLiteral("quit"); },
                                            .about = [this] { calls << QStringLiteral("about"); },
                                        });
    }

    BatchAppViewModel& model() { return *harness.viewModel; }
    // The name must be that of an existing menu, since the result is dereferenced at once.
    QMenu& menu(const char* name) { return *bar->findChild<QMenu*>(QLatin1String(name)); }
    bool enabled(MenuCommand command) { return bar->action(command)->isEnabled(); }
    // Lets the refresh that follows a change of the model run.
    static void settle() { ViewModelHarness::spin(std::chrono::milliseconds(5)); }
    // Opening a menu refreshes it at once.
    void opening(const char* name) {
        // popup returns without waiting for a choice, unlike exec, so the menu can be closed on
        // the next line. Showing it is what sets off the refresh.
        QMenu& opened = menu(name);
        opened.popup(QPoint(0, 0));
        opened.close();
    }

    // The order of the members matters. The update checker is built from the identity and from the
    // harness's clock and defaults, so those come first; the bar, built from the view model and
    // the checker, comes last and is destroyed first.
    MainWindowHarness harness;
    AppIdentityFake identity;
    // Never asked to check here; the address is never reached.
    UpdateChecker updates{tessary::ProductEdition::suite, identity, harness.clock, harness.defaults,
                          UpdateFeedSource{QStringLiteral("https://127.0.0.1:9/downloads/"), QString()}};
    QStringList calls;
    std::unique_ptr<MenuBar> bar;
};

// --- Menus, items and shortcuts --------------------------------------------------

TEST_F(MenuBarTest, HasFileBatchAndHelpInThisOrder) {
    QStringList titles;
    // Each menu appears in the bar as one action whose text is the menu's title.
    for (QAction* action : bar->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"File", "Batch", "Help"}));
}

// One menu and its complete expected content, written in the format that lines() produces. The
// menu field is an object name, not the title on screen.
struct MenuCase {
    const char* name;
    const char* menu;
    QStringList lines;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const MenuCase& c, std::ostream* out) { *out << c.name; }

// Adds the parameter to the fixture, so that each case gets a fresh bar, model and harness.
class MenuBarItems : public MenuBarTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(MenuBarItems, ListsItsItemsWithTheirShortcutsInOrder) {
    // The whole list is compared, so an added item, a moved separator or a changed shortcut fails
    // the test and needs a matching change in the table below.
    EXPECT_EQ(lines(menu(GetParam().menu)), GetParam().lines);
}

// The first vertical carries the check mark because nothing has been chosen yet and the selected
// index is still 0. Quick Setup and Starter Materials have no shortcut, so their lines end without
// a bar.
INSTANTIATE_TEST_SUITE_P(Menus, MenuBarItems,
                         ::testing::Values(MenuCase{"File",
                                                    "fileMenu",
                                                    {"Add Files…|Ctrl+O", "Add Folder…|Ctrl+Alt+O", "---",
                                                     "Settings…|Ctrl+,", "Quit|Ctrl+Q"}},
                                           MenuCase{"Batch",
                                                    "batchMenu",
                                                    {
                                                        "Run Batch|Ctrl+R",
                                                        "Cancel Batch|Esc, Ctrl+.",
                                                        "Preview First File…|Ctrl+Shift+P",
                                                        "Quick Setup…",
                                                        "Starter Materials…",
                                                        "Retry Failed|Ctrl+Shift+R",
                                                        "---",
                                                        "Quick Look Selection|Ctrl+Y",
                                                        "Remove Selection from Queue",
                                                        "Clear Finished|Ctrl+Shift+K",
                                                        "---",
                                                        "Show Output Folder|Ctrl+Shift+O",
                                                        "Export Report as CSV…",
                                                        "Export Report as JSON…",
                                                        "---",
                                                        "Vertical",
                                                        "  Estavue Pro [x]",
                                                        "  Gridforge Express [ ]",
                                                        "  Castwell [ ]",
                                                    }},
                                           MenuCase{"Help", "helpMenu", {"About Tessary", "Check for Updates…"}}),
                         tessary::testing::CaseName());

TEST_F(MenuBarTest, EveryShortcutIsUsedOnce) {
    QStringList shortcuts;
    // findChildren searches all levels, so actions inside submenus count too. When two enabled
    // actions share a shortcut in one window, Qt reports it as ambiguous and triggers neither.
    for (QAction* action : bar->findChildren<QAction*>())
        for (const QKeySequence& shortcut : action->shortcuts()) shortcuts << shortcut.toString();
    const qsizetype count = shortcuts.size();
    // Removing duplicates shortens the list if a shortcut occurs twice: with two entries "Ctrl+O"
    // the size drops by one and the comparison fails, printing the shortened list.
    shortcuts.removeDuplicates();
    EXPECT_EQ(shortcuts.size(), count) << shortcuts.join(QLatin1Char(' ')).toStdString();
}

TEST_F(MenuBarTest, CheckForUpdatesIsTheSupportCommandsItem) {
    QAction* check = bar->action(MenuCommand::checkForUpdates);
    EXPECT_EQ(check->objectName(), QStringLiteral("checkForUpdatesAction"));
    // contains compares pointers, so the action handed out for the command must be the very one in
    // the Help menu and not a second action with the same text.
    EXPECT_TRUE(menu("helpMenu").actions().contains(check));
}

// --- Enabling follows the model -------------------------------------------------------

TEST_F(MenuBarTest, AtLaunchTheQueueAndReportItemsAreOff) {
    // At this point the queue is empty, nothing is selected, nothing runs and there is no report,
    // so each of these commands lacks what it works on.
    for (MenuCommand command : {MenuCommand::runBatch, MenuCommand::cancelBatch, MenuCommand::previewFirstFile,
                                MenuCommand::retryFailed, MenuCommand::quickLookSelection,
                                MenuCommand::removeSelection, MenuCommand::exportReportCSV,
                                MenuCommand::exportReportJSON})
        EXPECT_FALSE(enabled(command)) << bar->action(command)->text().toStdString();
    // Clear Finished and Show Output Folder stay on even with an empty queue; they do not depend
    // on its content.
    for (MenuCommand command : {MenuCommand::addFiles, MenuCommand::settings, MenuCommand::quit,
                                MenuCommand::quickSetup, MenuCommand::starterMaterials, MenuCommand::clearFinished,
                                MenuCommand::showOutputFolder, MenuCommand::vertical, MenuCommand::about,
                                MenuCommand::checkForUpdates})
        EXPECT_TRUE(enabled(command)) << bar->action(command)->text().toStdString();
}

TEST_F(MenuBarTest, ItemsTurnOnAndOffAsTheModelChanges) {
    // One pending and one failed item, so that both Run Batch and Retry Failed have something to
    // work on.
    std::vector<tessary::BatchItem> queue{item("a.jpg", Status::pending), item("b.jpg", Status::failed)};
    const tessary::UUID picked = queue[1].id;
    model().setQueueItems(queue);
    // The selection holds item ids and not rows, so the id is taken from the same items that were
    // put into the queue.
    model().setSelection({picked});
    // A change of the model only schedules the refresh; without running the event loop the items
    // would still show their earlier state.
    settle();
    EXPECT_TRUE(enabled(MenuCommand::runBatch));
    EXPECT_TRUE(enabled(MenuCommand::retryFailed));
    EXPECT_TRUE(enabled(MenuCommand::previewFirstFile));
    EXPECT_TRUE(enabled(MenuCommand::removeSelection));
    EXPECT_FALSE(enabled(MenuCommand::cancelBatch));

    // The queue and the selection stay as they are, so the differences below come from the running
    // state alone.
    model().setProcessing(true);
    settle();
    EXPECT_FALSE(enabled(MenuCommand::runBatch));
    EXPECT_FALSE(enabled(MenuCommand::retryFailed));
    EXPECT_TRUE(enabled(MenuCommand::cancelBatch));

    model().setProcessing(false);
    // An empty report is enough: the export items depend on whether a report exists, not on what
    // it holds.
    model().setLatestReport(tessary::ExecutionReport{});
    settle();
    EXPECT_TRUE(enabled(MenuCommand::exportReportCSV));
    EXPECT_TRUE(enabled(MenuCommand::exportReportJSON));
}

TEST_F(MenuBarTest, OpeningAMenuRefreshesItWithoutWaitingForTheEventLoop) {
    model().setQueueItems({item("a.jpg", Status::pending)});
    // settle() is left out on purpose between the change and the check. With it, the scheduled
    // refresh would turn the item on and the test would pass even if opening the menu did nothing.
    opening("batchMenu");
    EXPECT_TRUE(enabled(MenuCommand::runBatch));
}

// --- What each item runs -----------------------------------------------------------------

struct CommandCase {
    // One menu command with an optional preparation and a check of its effect. Both functions
    // receive the harness, because the table is built before any fixture exists.
    const char* name;
    MenuCommand command;
    std::function<void(MainWindowHarness&)> before;
    std::function<void(MainWindowHarness&)> check;
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class MenuBarCommandsRun : public MenuBarTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(MenuBarCommandsRun, TheItemCallsItsOperation) {
    // The preparation may be null, for commands that are available right after launch; calling an
    // empty std::function would throw.
    if (GetParam().before) GetParam().before(harness);
    // Refreshing directly replaces the wait for the event loop. It must come before trigger(),
    // because a disabled action ignores the trigger and the check would then fail for a misleading
    // reason.
    bar->refresh();
    QAction* action = bar->action(GetParam().command);
    ASSERT_TRUE(action->isEnabled());
    action->trigger();
    GetParam().check(harness);
}

// Three queued items: a completed one, then a pending one that is selected, then a failed one.
void queueThree(MainWindowHarness& h) {
    // One queue serves several commands, since each must pick out a different part of it: clearing
    // finished items takes done.jpg, while removing or viewing the selection takes wait.jpg.
    std::vector<tessary::BatchItem> queue{item("done.jpg", Status::completed), item("wait.jpg", Status::pending),
                                          item("bad.jpg", Status::failed)};
    const tessary::UUID picked = queue[1].id;
    h.viewModel->setQueueItems(queue);
    h.viewModel->setSelection({picked});
}

// File names in queue order, so a comparison shows both which items are left and that their order
// was kept.
std::vector<std::string> queuedNames(MainWindowHarness& h) {
    std::vector<std::string> names;
    for (const auto& queued : h.viewModel->queueItems()) names.push_back(queued.sourcePath.filename().string());
    return names;
}

INSTANTIATE_TEST_SUITE_P(
    Items, MenuBarCommandsRun,
    ::testing::Values(
        CommandCase{"AddFiles", MenuCommand::addFiles, nullptr,
                    [](MainWindowHarness& h) { EXPECT_EQ(h.panels.filesAndFoldersMessages.size(), 1); }},
        CommandCase{"PreviewFirstFile", MenuCommand::previewFirstFile, queueThree,
                    [](MainWindowHarness& h) {
                        // An ASSERT macro returns from the enclosing function, which here is the
                        // lambda, so the empty optional is not read on the next line.
                        ASSERT_TRUE(h.viewModel->previewRequest().has_value());
                        // done.jpg stands first in the queue but is completed, so the preview
                        // passes over it and takes wait.jpg.
                        EXPECT_EQ(h.viewModel->previewRequest()->source.filename(), "wait.jpg");
                    }},
        CommandCase{"QuickSetup", MenuCommand::quickSetup, nullptr,
                    [](MainWindowHarness& h) { EXPECT_TRUE(h.viewModel->showQuickSetup()); }},
        CommandCase{"StarterMaterials", MenuCommand::starterMaterials, nullptr,
                    [](MainWindowHarness& h) { EXPECT_TRUE(h.viewModel->showStarterMaterials()); }},
        CommandCase{"QuickLookSelection", MenuCommand::quickLookSelection, queueThree,
                    [](MainWindowHarness& h) {
                        // The size is checked first because the next line reads element 0.
                        ASSERT_EQ(h.viewModel->quickLookURLs().size(), 1u);
                        EXPECT_EQ(h.viewModel->quickLookURLs()[0].filename(), "wait.jpg");
                    }},
        CommandCase{"RemoveSelection", MenuCommand::removeSelection, queueThree,
                    [](MainWindowHarness& h) {
                        // Only the selected item goes; the completed and the failed one stay, in
                        // their old order.
                        EXPECT_EQ(queuedNames(h), (std::vector<std::string>{"done.jpg", "bad.jpg"}));
                    }},
        CommandCase{"ClearFinished", MenuCommand::clearFinished, queueThree,
                    [](MainWindowHarness& h) {
                        // A failed item does not count as finished here: bad.jpg stays in the
                        // queue, where it can still be retried.
                        EXPECT_EQ(queuedNames(h), (std::vector<std::string>{"wait.jpg", "bad.jpg"}));
                    }},
        CommandCase{"ShowOutputFolder", MenuCommand::showOutputFolder, nullptr,
                    [](MainWindowHarness& h) {
                        ASSERT_EQ(h.fileViewer.requests.size(), 1u);
                        // The expected path is read from the configuration, so the case does not
                        // rely on a particular default folder.
                        EXPECT_EQ(h.fileViewer.requests[0],
                                  QStringList{QString::fromStdString(
                                      h.viewModel->configuration().outputDirectory.string())});
                    }},
        CommandCase{"ExportReportAsCSV", MenuCommand::exportReportCSV,
                    [](MainWindowHarness& h) { h.viewModel->setLatestReport(tessary::ExecutionReport{}); },
                    [](MainWindowHarness& h) {
                        ASSERT_EQ(h.panels.saveRequests.size(), 1);
                        // The two export cases share their preparation, and the requested file
                        // type is what tells them apart.
                        EXPECT_EQ(h.panels.saveRequests[0].fileType, QStringLiteral("csv"));
                    }},
        CommandCase{"ExportReportAsJSON", MenuCommand::exportReportJSON,
                    [](MainWindowHarness& h) { h.viewModel->setLatestReport(tessary::ExecutionReport{}); },
                    [](MainWindowHarness& h) {
                        ASSERT_EQ(h.panels.saveRequests.size(), 1);
                        EXPECT_EQ(h.panels.saveRequests[0].fileType, QStringLiteral("json"));
                    }},
        // Outside a run there is nothing to cancel: the item is off, and the model ignores it.
        CommandCase{"CancelBatchWhileRunning", MenuCommand::cancelBatch,
                    [](MainWindowHarness& h) { h.viewModel->setProcessing(true); },
                    [](MainWindowHarness& h) {
                        // Only the processing flag was set and no items are running, so the
                        // console line is the visible sign that the cancel request reached the
                        // model.
                        EXPECT_EQ(h.viewModel->consoleLogs().last(),
                                  QStringLiteral("Cancelling: items already running will finish, the rest stay "
                                                 "in the queue."));
                    }}),
    tessary::testing::CaseName());

TEST_F(MenuBarTest, SettingsQuitAndAboutGoToTheProgram) {
    bar->action(MenuCommand::settings)->trigger();
    bar->action(MenuCommand::quit)->trigger();
    bar->action(MenuCommand::about)->trigger();
    // The calls are compared as an ordered list, so a swapped or doubled callback would show.
    EXPECT_EQ(calls, (QStringList{"settings", "quit", "about"}));
}

TEST_F(MenuBarTest, AShortcutRunsItsItemInTheMainWindow) {
    auto window = harness.makeWindow();
    // The raw pointer is released before it is handed over. If the unique_ptr kept it, the bar
    // would be deleted twice, once by the window and once by the fixture.
    auto* installed = bar.release();
    window->setMenuBar(installed); // the window owns it now
    queueThree(harness);
    // Lets the refresh after queueThree run as well. A disabled action does not react to its
    // shortcut, so the key press below would have no effect.
    MainWindowHarness::settle(*window);
    // Shortcuts with Qt's default context fire only while their window is active, and activation
    // can take a moment, hence the wait.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    QTest::keyClick(window.get(), Qt::Key_K, Qt::ShiftModifier | Qt::ControlModifier);
    // done.jpg is gone, the same result as for the ClearFinished case, this time reached through
    // Ctrl+Shift+K.
    EXPECT_EQ(queuedNames(harness), (std::vector<std::string>{"wait.jpg", "bad.jpg"}));
}

TEST_F(MenuBarTest, EscapeCancelsTheRunInTheMainWindow) {
    auto window = harness.makeWindow();
    window->setMenuBar(bar.release()); // the window owns it now
    MainWindowHarness::settle(*window);
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The run is marked as started only once the window is active, and settle() then turns Cancel
    // Batch on; before that, Escape would find the item disabled.
    model().setProcessing(true);
    settle();

    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(model().consoleLogs().last(),
              QStringLiteral("Cancelling: items already running will finish, the rest stay in the queue."));
}

TEST_F(MenuBarTest, AddFolderAsksForAFolderForTheCurrentVerticalAndQueuesItsFiles) {
    QAction* addFolder = bar->findChild<QAction*>(QStringLiteral("addFolderAction"));
    ASSERT_NE(addFolder, nullptr);
    const std::filesystem::path shoot = harness.root.path() / "Shoot";
    // Two files, of which only the image suits Estavue Pro, so the test also shows that the
    // folder's content is filtered: notes.txt must not reach the queue.
    harness.root.write("Shoot/a.jpg", "x");
    harness.root.write("Shoot/notes.txt", "x");
    // The recording panels answer the folder panel with their files and folders one.
    harness.panels.filesAndFoldersAnswer = QStringList{QString::fromStdString(shoot.string())};

    addFolder->trigger();
    // The folder is read in the background, so the queue may only be checked when the intake is no
    // longer pending.
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return !model().isIntakePending(); }));
    // The vertical's name is part of the panel's message, so it has to follow the current preset.
    EXPECT_EQ(harness.panels.filesAndFoldersMessages, QStringList{QStringLiteral("Choose a folder for Estavue Pro")});
    EXPECT_EQ(queuedNames(harness), std::vector<std::string>{"a.jpg"});
}

// --- The Vertical picker ------------------------------------------------------------------

TEST_F(MenuBarTest, ChoosingAVerticalSetsTheIndexAndMovesTheCheckMark) {
    // The options are numbered like the presets, from 0, so option 1 is Gridforge Express.
    bar->verticalOption(1)->trigger();
    EXPECT_EQ(model().selectedPresetIndex(), 1);
    EXPECT_EQ(lines(menu("verticalMenu")),
              (QStringList{"Estavue Pro [ ]", "Gridforge Express [x]", "Castwell [ ]"}));

    // Choosing the current one again keeps its check mark.
    bar->verticalOption(1)->trigger();
    // A lone checkable action would be unchecked by a second trigger. The options must act as an
    // exclusive choice, so the index stays 1 and the mark stays on.
    EXPECT_EQ(model().selectedPresetIndex(), 1);
    EXPECT_TRUE(bar->verticalOption(1)->isChecked());
}

TEST_F(MenuBarTest, TheCheckMarkFollowsAChoiceMadeElsewhere) {
    // The model is changed directly, not through the menu, so the mark can move only by the
    // refresh that settle() lets run.
    model().setSelectedPresetIndex(2);
    settle();
    EXPECT_EQ(lines(menu("verticalMenu")), (QStringList{"Estavue Pro [ ]", "Gridforge Express [ ]", "Castwell [x]"}));
}

} // namespace
