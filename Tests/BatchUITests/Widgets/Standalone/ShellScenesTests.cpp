/*
 * Builds the shell's window, menus and tray together and checks that they follow one view model
 * and the branding. Actions are found by object name and read or triggered directly, so no menu
 * has to open. Their effects show up in the model or in what the fixture records, such as file
 * viewer requests and quit requests. Each test creates its ShellFixture before the scenes made
 * from it, so the scenes are destroyed first.
 */
#include "BatchUITests/Widgets/Standalone/ShellFixture.h"

#include <QMenuBar>
#include <QMessageBox>
#include <QSystemTrayIcon>

#include "BatchUI/Standalone/Widgets/StandaloneStyle.h"

namespace tessary::ui {
namespace {

using namespace testing;
using S = ProcessingStatus;

// Portable text does not change with the platform or the language, so the expected strings can be
// literals. An action without a shortcut gives an empty string.
QString shortcutOf(const QMenu& menu, const char* name) {
    return child<QAction>(menu, name)->shortcut().toString(QKeySequence::PortableText);
}

// Must be called before the run starts. The returned Hold is used in two steps: wait on entered to
// know that the run has arrived, then count open down to let it go on.
std::shared_ptr<Hold> holdRun(ShellFixture& shell) {
    auto hold = std::make_shared<Hold>();
    shell.model->typedValue().processed->hold = hold;
    return hold;
}

// --- The menus --------------------------------------------------------------------------------

struct MenuCase {
    Vertical vertical;
    // The expected titles from top to bottom, with "-" for a separator. A doubled "&" is Qt's way
    // to write one visible ampersand.
    QStringList batch;
};

class ShellBatchMenu : public ::testing::TestWithParam<MenuCase> {};

TEST_P(ShellBatchMenu, ListsItsItemsInOrderWithTheirShortcuts) {
    ShellFixture shell(GetParam().vertical);
    auto scenes = shell.makeScenes();
    const StandaloneMenus& menus = scenes->menus();
    EXPECT_EQ(menuTitles(*menus.batchMenu()), GetParam().batch);
    // The run item has no key of its own. Ctrl+R works through the queue list's run button, and Qt
    // triggers neither of two enabled targets in one window that claim the same key.
    EXPECT_EQ(shortcutOf(*menus.batchMenu(), "run"), QString());
    EXPECT_EQ(shortcutOf(*menus.batchMenu(), "cancel"), QStringLiteral("Ctrl+."));
    EXPECT_EQ(shortcutOf(*menus.batchMenu(), "showOutputFolder"), QStringLiteral("Ctrl+Shift+O"));
    EXPECT_EQ(shortcutOf(*menus.batchMenu(), "previewFirstFile"), QStringLiteral("Ctrl+Shift+P"));
    // Linux has no application menu: Quit under File, about and updates under Help.
    EXPECT_EQ(menuTitles(*menus.fileMenu()), (QStringList{QStringLiteral("Add Files…"), QStringLiteral("-"),
                                                          QStringLiteral("Quit")}));
    EXPECT_EQ(shortcutOf(*menus.fileMenu(), "addFiles"), QStringLiteral("Ctrl+O"));
    EXPECT_EQ(shortcutOf(*menus.fileMenu(), "quit"), QStringLiteral("Ctrl+Q"));
    EXPECT_EQ(menuTitles(*menus.helpMenu()),
              (QStringList{QStringLiteral("About Listing && Co"), QStringLiteral("Check for Updates…")}));
    QStringList bar;
    for (const QAction* action : scenes->window().menuBar()->actions()) bar << action->text();
    // Here the single "&" is a real mnemonic that opens the menu with Alt and the letter, unlike
    // the doubled one in the branding's texts.
    EXPECT_EQ(bar, (QStringList{QStringLiteral("&File"), QStringLiteral("&Batch"), QStringLiteral("&Help")}));
}

// The Batch menu of a vertical without starter materials.
const QStringList batchItems{QStringLiteral("Make && Ship"), QStringLiteral("Cancel"), QStringLiteral("-"),
                             QStringLiteral("Clear Finished"), QStringLiteral("Show Output Folder"), QStringLiteral("-"),
                             QStringLiteral("Preview First File…"), QStringLiteral("Quick Setup…"),
                             QStringLiteral("Reset All Settings")};

QStringList withStarterMaterials() {
    QStringList items = batchItems;
    // Inserting at size minus one puts the entry before the last one: of the nine items, Reset All
    // Settings moves from position 8 to 9 and Starter Materials takes 8. The list is a copy, so
    // batchItems stays as it is for the other verticals.
    items.insert(items.size() - 1, QStringLiteral("Starter Materials…"));
    return items;
}

// Only gridforge has the additional Starter Materials entry.
INSTANTIATE_TEST_SUITE_P(Verticals, ShellBatchMenu,
                         ::testing::Values(MenuCase{Vertical::estavue, batchItems},
                                           MenuCase{Vertical::gridforge, withStarterMaterials()},
                                           MenuCase{Vertical::castwell, batchItems}),
                         [](const auto& testInfo) { return std::string(testInfo.param.vertical.rawValue()); });

// The queue list tests have a different struct of this name in the same outer namespace; the
// unnamed namespace keeps the two apart.
struct EnablingCase {
    const char* name;
    std::vector<ProcessingStatus> statuses;
    bool run, preview;
};

class ShellCommandEnabling : public ::testing::TestWithParam<EnablingCase> {};

TEST_P(ShellCommandEnabling, FollowsTheQueueWhileIdle) {
    ShellFixture shell;
    auto scenes = shell.makeScenes();
    shell.queue(GetParam().statuses);
    const QMenu& batch = *scenes->menus().batchMenu();
    EXPECT_EQ(child<QAction>(batch, "run")->isEnabled(), GetParam().run);
    // The tray has its own run action, which must agree with the one in the Batch menu.
    EXPECT_EQ(child<QAction>(*scenes->tray().menu(), "trayRun")->isEnabled(), GetParam().run);
    EXPECT_FALSE(child<QAction>(batch, "cancel")->isEnabled());
    EXPECT_EQ(child<QAction>(batch, "previewFirstFile")->isEnabled(), GetParam().preview);
    // These stay enabled even for an empty queue. That differs from the Clear Finished button in
    // the queue's header, which is disabled when there is nothing to clear.
    for (const char* always : {"clearFinished", "showOutputFolder", "quickSetup", "resetSettings"})
        EXPECT_TRUE(child<QAction>(batch, always)->isEnabled()) << always;
}

// Run needs a pending or failed item, the preview any item: {completed, skipped} can be previewed
// but not run.
INSTANTIATE_TEST_SUITE_P(Table, ShellCommandEnabling,
                         ::testing::Values(EnablingCase{"EmptyQueue", {}, false, false},
                                           EnablingCase{"NothingRunnable", {S::completed, S::skipped}, false, true},
                                           EnablingCase{"OneFailed", {S::completed, S::failed}, true, true},
                                           EnablingCase{"Pending", {S::pending}, true, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A plain test may share the name of the parameterized suite above, because GoogleTest registers
// that one with its prefix, as Table/ShellCommandEnabling.
TEST(ShellCommandEnabling, DuringARunOnlyCancelRunsAndTheTrayShowsThePercentage) {
    ShellFixture shell;
    auto scenes = shell.makeScenes();
    // Armed before start, so the actions are read while the run is certainly still going on.
    const auto hold = holdRun(shell);
    shell.model->ingest({shell.file("a.txt"), shell.file("b.txt")});
    ASSERT_TRUE(intakeDone(*shell.model));
    shell.model->start();
    hold->entered.wait();
    const QMenu& batch = *scenes->menus().batchMenu();
    EXPECT_FALSE(child<QAction>(batch, "run")->isEnabled());
    EXPECT_FALSE(child<QAction>(*scenes->tray().menu(), "trayRun")->isEnabled());
    EXPECT_TRUE(child<QAction>(batch, "cancel")->isEnabled());
    // The run is still held at its first item, so nothing is done yet.
    EXPECT_EQ(child<QAction>(*scenes->tray().menu(), "trayStatus")->text(), QStringLiteral("Listing && Co: 0%"));
    hold->open.count_down();
    ASSERT_TRUE(waitFor([&] { return !shell.model->isProcessing(); }));
    // After the run the line changes back from the percentage to the number of waiting items, and
    // both files are done.
    EXPECT_EQ(child<QAction>(*scenes->tray().menu(), "trayStatus")->text(), QStringLiteral("Listing && Co: 0 waiting"));
}

TEST(ShellCommands, EachItemCallsTheModel) {
    // Needs gridforge, the vertical whose Batch menu has the Starter Materials item triggered
    // below.
    ShellFixture shell(Vertical::gridforge);
    auto scenes = shell.makeScenes();
    const StandaloneMenus& menus = scenes->menus();
    child<QAction>(*menus.fileMenu(), "addFiles")->trigger();
    EXPECT_EQ(shell.h.panels.filesAndFoldersMessages.size(), 1);
    child<QAction>(*menus.batchMenu(), "quickSetup")->trigger();
    EXPECT_TRUE(shell.model->showQuickSetup());
    child<QAction>(*menus.batchMenu(), "starterMaterials")->trigger();
    EXPECT_TRUE(shell.model->showStarterMaterials());
    // Gives Show Output Folder a folder to show. Only the request to the file viewer is counted;
    // no file manager has to open.
    shell.model->setOutputDirectory(shell.h.root / "out");
    child<QAction>(*menus.batchMenu(), "showOutputFolder")->trigger();
    EXPECT_EQ(shell.h.fileViewer.requests.size(), 1u);
    child<QAction>(*menus.fileMenu(), "quit")->trigger();
    // The fixture counts the request instead of ending the process, so the test can go on to check
    // it.
    EXPECT_EQ(shell.quitRequests, 1);
}

TEST(ShellCommands, ResetAllSettingsResetsAtOnceWithoutAsking) {
    ShellFixture shell;
    auto scenes = shell.makeScenes();
    scenes->showWindow();
    // Any pattern other than the default will do; without this change the comparison after the
    // reset could pass with nothing reset.
    shell.model->setNamingPattern("{custom}");
    child<QAction>(*scenes->menus().batchMenu(), "resetSettings")->trigger();
    EXPECT_EQ(shell.model->namingPattern(), CountingPreset().defaultNamingPattern());
    // Two checks that no question was asked: no modal dialog is active, and the window has no
    // message box among its children, modal or not.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(scenes->window().findChildren<QMessageBox*>().isEmpty());
}

// --- The tray ---------------------------------------------------------------------------------

TEST(ShellTray, ItsMenuReportsTheQueueAndOpensOrQuits) {
    ShellFixture shell;
    auto scenes = shell.makeScenes();
    const QMenu& tray = *scenes->tray().menu();
    EXPECT_EQ(menuTitles(tray), (QStringList{QStringLiteral("Listing && Co: 0 waiting"), QStringLiteral("-"),
                                             QStringLiteral("Open Listing && Co"), QStringLiteral("Make && Ship"),
                                             QStringLiteral("Show Output Folder"), QStringLiteral("-"),
                                             QStringLiteral("Quit")}));
    // A line of text, not a command.
    EXPECT_FALSE(child<QAction>(tray, "trayStatus")->isEnabled());
    // Pending and failed items count as waiting and the completed one does not, so three items
    // give "2 waiting".
    shell.queue({S::pending, S::failed, S::completed});
    EXPECT_EQ(child<QAction>(tray, "trayStatus")->text(), QStringLiteral("Listing && Co: 2 waiting"));

    // Making the scenes does not show the window, so the visibility checked next comes from Open
    // alone.
    EXPECT_FALSE(scenes->window().isVisible());
    child<QAction>(tray, "trayOpen")->trigger();
    EXPECT_TRUE(scenes->window().isVisible());
    child<QAction>(tray, "trayQuit")->trigger();
    EXPECT_EQ(shell.quitRequests, 1);
}

TEST(ShellTray, WithoutATrayHostClosingTheWindowQuits) {
    // The case exists only without a tray, so a platform that has one stops the test here instead
    // of giving a misleading result.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has no tray";
    // True is Qt's default, so it is switched off first; otherwise the last check would pass even
    // if the scenes never touched it. The setting belongs to the whole application, not to this
    // test.
    QApplication::setQuitOnLastWindowClosed(false);
    ShellFixture shell;
    auto scenes = shell.makeScenes();
    EXPECT_FALSE(scenes->tray().isShown());
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
}

TEST(ShellScenes, TheModelsRequestsBringTheWindowForwardOrQuit) {
    ShellFixture shell;
    auto scenes = shell.makeScenes();
    // The test emits the model's signals itself and checks their effect at once, without
    // processing events in between.
    Q_EMIT shell.model->activationRequested();
    EXPECT_TRUE(scenes->window().isVisible());
    Q_EMIT shell.model->terminationRequested();
    EXPECT_EQ(shell.quitRequests, 1);
}

// --- Branding -----------------------------------------------------------------------------------

TEST(ShellBranding, EachOfTheEightTextsShowsVerbatimWhereItBelongs) {
    // Gridforge again, because one of the places that show the title is the starter materials
    // sheet.
    ShellFixture shell(Vertical::gridforge);
    auto scenes = shell.makeScenes();
    scenes->showWindow();
    // Most expectations compare with the branding object itself, so they hold for whatever texts
    // the fixture chooses.
    const StandaloneBranding& b = shell.branding;
    StandaloneWindow& window = scenes->window();
    const auto label = [&](const char* name) { return child<QLabel>(window, name); };

    // title: window, header, tray, starter-materials sheet.
    EXPECT_EQ(window.windowTitle(), b.title);
    EXPECT_EQ(label("brandTitle")->text(), b.title);
    EXPECT_EQ(scenes->tray().menu()->title(), b.title);
    // Raising the flag opens the sheet, and the fixture records the app name that the sheet was
    // given.
    shell.model->setShowStarterMaterials(true);
    EXPECT_EQ(shell.sheets.starterAppNames, std::vector<QString>{b.title});
    // subtitle, as plain text although it looks like markup.
    EXPECT_EQ(label("brandSubtitle")->text(), b.subtitle);
    EXPECT_EQ(label("brandSubtitle")->textFormat(), Qt::PlainText);
    // icon: drawn in the header.
    EXPECT_FALSE(label("brandIcon")->pixmap().isNull());
    // dropTitle and dropHint.
    EXPECT_EQ(label("dropTitle")->text(), b.dropTitle);
    EXPECT_EQ(label("dropHint")->text(), b.dropHint);
    // runLabel: the queue's button, the Batch menu and the tray ("&" shown, not a mnemonic).
    const QString run = standalone_style::verbatimTitle(b.runLabel);
    EXPECT_EQ(child<QPushButton>(window, "runBatch")->text(), run);
    EXPECT_EQ(child<QAction>(*scenes->menus().batchMenu(), "run")->text(), run);
    EXPECT_EQ(child<QAction>(*scenes->tray().menu(), "trayRun")->text(), run);
    // itemNoun: the count.
    EXPECT_EQ(label("queueCount")->text(), QStringLiteral("0 snaps"));
    // tokens: under the naming field.
    EXPECT_TRUE(label("namingTokens")->text().contains(b.tokens));
}

} // namespace
} // namespace tessary::ui
