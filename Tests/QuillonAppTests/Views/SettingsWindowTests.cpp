// The settings window: its tabs, sections, labels and toggles, the output
// folder and worker count it edits, the watched folder it shows, the install
// command it copies, the tool it finds on the path, and the reset it asks
// about first.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>

#include <fstream>

#include "QuillonApp/Support/CommandLineInstall.h"
#include "QuillonApp/Views/SettingsWindow.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "TestSupport/CaseName.h"

namespace tessary::ui::testing {
namespace {

using tessary::testing::CaseName;
namespace fs = std::filesystem;

// The space in the name is there so that the install command has to quote the path.
const QString toolFolder = QStringLiteral("/opt/tessary tools/bin");

// Gives each test a settings window that is already open. The window gets a plain callback for the
// file-manager refresh here, so a click is seen as a higher count and no entries are written.
class SettingsWindowTest : public ::testing::Test {
protected:
    // The search path points to an empty folder, so a tool installed on the machine running the
    // tests is not found. Tests that need another location call open again.
    void SetUp() override {
        viewModel = harness.launch();
        fs::create_directories(harness.root / "emptyPath");
        open(toolFolder, QString::fromStdString((harness.root / "emptyPath").string()));
    }

    // Replaces the current window, so widget pointers fetched earlier must not be used afterwards.
    // It returns only when the first look for an installed tool has reported, or fails after the
    // wait.
    void open(const QString& folder, const QString& searchPath) {
        window.reset();
        window = std::make_unique<SettingsWindow>(*viewModel, harness.processors, [this] { ++refreshes; },
                                                  SettingsWindow::ToolLocation{folder, searchPath});
        // Made before show, so a report that comes while the window is being shown is counted too.
        QSignalSpy checked(window.get(), &SettingsWindow::installedToolChecked);
        window->show();
        ASSERT_TRUE(ViewModelHarness::waitFor([&] { return checked.count() > 0; }));
    }

    // Records a failure for a missing name but goes on and returns null; tests that would be
    // confused by that assert on the pointer themselves.
    template <class Widget = QWidget>
    Widget* find(const QString& name) const {
        Widget* found = window->findChild<Widget*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // The tab that holds a widget comes up, so the widget can be seen and clicked.
    template <class Widget = QWidget>
    Widget* reveal(const QString& name) {
        Widget* found = find<Widget>(name);
        // Tries each page and brings up the one that contains the widget. A widget in the
        // Automation section, for example, is found under page 1. Without this step it would sit
        // on a hidden page, where isVisible is false.
        for (int tab = 0; tab < window->tabs().count(); ++tab)
            if (window->tabs().widget(tab)->isAncestorOf(found)) window->tabs().setCurrentIndex(tab);
        return found;
    }
    // Unlike find, this reports no failure when there is nothing, because the tests also wait for
    // the box to be gone.
    QMessageBox* confirmation() const { return window->findChild<QMessageBox*>(QStringLiteral("resetConfirmation")); }

    // The window is declared after the view model and the harness it was built with, so it is
    // destroyed before them.
    ViewModelHarness harness;
    std::unique_ptr<BatchAppViewModel> viewModel;
    std::unique_ptr<SettingsWindow> window;
    int refreshes = 0;
};

TEST_F(SettingsWindowTest, ThreeTabsInAFixedWindow) {
    EXPECT_EQ(window->size(), QSize(560, 430));
    // Equal limits are what keep the user from resizing the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";
    QTabWidget& tabs = window->tabs();
    ASSERT_EQ(tabs.count(), 3);
    EXPECT_EQ(tabs.tabText(0), QStringLiteral("General"));
    EXPECT_EQ(tabs.tabText(1), QStringLiteral("Automation"));
    EXPECT_EQ(tabs.tabText(2), QStringLiteral("Advanced"));
    for (int tab = 0; tab < 3; ++tab) EXPECT_FALSE(tabs.tabIcon(tab).isNull());
    // Edits take effect as they are made, so there is no button to accept them.
    EXPECT_EQ(window->findChildren<QPushButton*>(QStringLiteral("ok")).size(), 0);
}

// One section of the window: the object name finds it, the tab index says which page must hold it.
struct SectionCase {
    const char* name;
    const char* objectName;
    int tab;
    const char* title;
};

class SettingsSections : public SettingsWindowTest, public ::testing::WithParamInterface<SectionCase> {};

TEST_P(SettingsSections, TitledInTheirTab) {
    const SectionCase& c = GetParam();
    auto* box = find<QGroupBox>(QLatin1String(c.objectName));
    ASSERT_NE(box, nullptr);
    // The title holds a doubled ampersand, as Qt would read a single one as a shortcut mark.
    // "Launcher && File Manager" is turned back into what the user sees before it is compared.
    EXPECT_EQ(box->title().replace(QLatin1String("&&"), QLatin1String("&")), QString::fromUtf8(c.title));
    EXPECT_TRUE(window->tabs().widget(c.tab)->isAncestorOf(box));
}

INSTANTIATE_TEST_SUITE_P(
    SettingsWindow, SettingsSections,
    ::testing::Values(SectionCase{"Output", "outputSection", 0, "Output"},
                      SectionCase{"WhenABatchFinishes", "finishedSection", 0, "When a batch finishes"},
                      SectionCase{"LauncherAndFileManager", "fileManagerSection", 1, "Launcher & File Manager"},
                      SectionCase{"FolderWatcher", "folderWatcherSection", 1, "Folder Watcher"},
                      SectionCase{"CommandLineTool", "commandLineSection", 1, "Command-Line Tool"},
                      SectionCase{"Performance", "performanceSection", 2, "Performance"},
                      SectionCase{"Reset", "resetSection", 2, "Reset"}),
    CaseName());

TEST_F(SettingsWindowTest, SectionsInTheirOrderWithinEachTab) {
    // Lists the group boxes in the order they stand among the page's children, which is the order
    // they were added. It compares that order, not positions on the screen.
    auto order = [&](int tab) {
        QStringList names;
        for (QGroupBox* box : window->tabs().widget(tab)->findChildren<QGroupBox*>()) names << box->objectName();
        return names;
    };
    EXPECT_EQ(order(0), (QStringList{QStringLiteral("outputSection"), QStringLiteral("finishedSection")}));
    EXPECT_EQ(order(1), (QStringList{QStringLiteral("fileManagerSection"), QStringLiteral("folderWatcherSection"),
                                     QStringLiteral("commandLineSection")}));
    EXPECT_EQ(order(2), (QStringList{QStringLiteral("performanceSection"), QStringLiteral("resetSection")}));
}

// A text with the section that must contain it; the object name may belong to a label or a button.
struct LabelCase {
    const char* name;
    const char* objectName;
    const char* section;
    const char* text;
};

class SettingsLabels : public SettingsWindowTest, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(SettingsLabels, TextAndPlace) {
    const LabelCase& c = GetParam();
    QWidget* widget = find(QLatin1String(c.objectName));
    ASSERT_NE(widget, nullptr);
    // Left empty if the widget is neither a label nor a push button, and the comparison then
    // fails, as no case expects an empty text.
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        text = label->text();
        // Plain text keeps Qt from guessing whether a string is markup.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        text = button->text();
    }
    EXPECT_EQ(text, QString::fromUtf8(c.text));
    EXPECT_TRUE(find(QLatin1String(c.section))->isAncestorOf(widget));
}

INSTANTIATE_TEST_SUITE_P(
    SettingsWindow, SettingsLabels,
    ::testing::Values(
        LabelCase{"SaveTo", "outputFolderLabel", "outputSection", "Save processed files to"},
        LabelCase{"Change", "changeOutputFolder", "outputSection", "Change\u2026"},
        LabelCase{"FileManagerNote", "fileManagerNote", "fileManagerSection",
                  "In the file manager, select files or folders, right-click, then Scripts (or Actions) > Process "
                  "with Tessary. If it's missing, click Refresh and open the file manager again."},
        LabelCase{"Refresh", "refreshFileManagerServices", "fileManagerSection", "Refresh File Manager Menu"},
        LabelCase{"WatchedFolder", "watchedFolderLabel", "folderWatcherSection", "Watched folder"},
        LabelCase{"CopyInstallCommand", "copyInstallCommand", "commandLineSection", "Copy Install Command"},
        LabelCase{"InstallNote", "installNote", "commandLineSection",
                  "Paste it into a terminal once; it links the tool beside this program to ~/.local/bin."},
        LabelCase{"Workers", "workerLabel", "performanceSection", "Files processed at once"},
        LabelCase{"Cores", "coresNote", "performanceSection",
                  "This computer has 8 cores. Lower it for huge RAW files or long podcasts if memory runs short."},
        LabelCase{"Reset", "resetAllSettings", "resetSection", "Reset All Settings\u2026"},
        LabelCase{"ResetNote", "resetNote", "resetSection",
                  "Restores defaults for every vertical and preference. Your saved presets are kept."}),
    CaseName());

TEST_F(SettingsWindowTest, CommandLineNoteShowsItsTwoCommandsAsCode) {
    auto* usage = find<QLabel>(QStringLiteral("commandLineNote"));
    ASSERT_NE(usage, nullptr);
    EXPECT_EQ(usage->textFormat(), Qt::RichText);
    // Parsing the label's markup gives the text the user reads; the tags themselves are counted
    // separately below.
    QTextDocument document;
    document.setHtml(usage->text());
    EXPECT_EQ(document.toPlainText(),
              QStringLiteral("Run any vertical from a terminal, scripts or cron: tessary estavue ~/Shoots/Oak --set "
                             "address=\"12 Oak St\". Run tessary help for every option."));
    EXPECT_EQ(usage->text().count(QStringLiteral("<code>")), 2);
}

// Ties a checkbox to its preference through a pointer to member, so that one test body can read
// and write a different field in each case.
struct ToggleCase {
    const char* name;
    const char* objectName;
    const char* section;
    const char* text;
    bool AppPreferences::*member;
};

class SettingsToggles : public SettingsWindowTest, public ::testing::WithParamInterface<ToggleCase> {};

// Follows the binding in both directions: clicks on the box and on its text must reach the view
// model, and a change made in the view model must reach the box.
TEST_P(SettingsToggles, TextPlaceAndTwoWayBinding) {
    const ToggleCase& c = GetParam();
    auto* box = reveal<QCheckBox>(QLatin1String(c.objectName));
    // The text beside a box is a label of its own, named after it: "playSound" goes with
    // "playSoundText".
    auto* text = find<QLabel>(QLatin1String(c.objectName) + QStringLiteral("Text"));
    ASSERT_TRUE(box && text);
    EXPECT_EQ(text->text(), QString::fromUtf8(c.text));
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_TRUE(find(QLatin1String(c.section))->isAncestorOf(box));

    // The expected start is read from a default-constructed value, so a changed default needs no
    // change here.
    const bool initial = AppPreferences{}.*c.member;
    EXPECT_EQ(box->isChecked(), initial) << "the default";

    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(viewModel->preferences().*c.member, !initial);
    // Puts the clicked field back in a copy and compares the whole with the defaults. For
    // datedRunFolders the click makes it true, the copy sets it to false again, and any difference
    // left must come from another field.
    AppPreferences others = viewModel->preferences();
    others.*c.member = initial;
    EXPECT_EQ(others, AppPreferences{}) << "no other preference moved";

    // A click on the text flips the box as well.
    QTest::mouseClick(text, Qt::LeftButton);
    EXPECT_EQ(viewModel->preferences().*c.member, initial);
    EXPECT_EQ(box->isChecked(), initial);

    // Changes made elsewhere show here.
    AppPreferences changed = viewModel->preferences();
    changed.*c.member = !initial;
    viewModel->setPreferences(changed);
    EXPECT_EQ(box->isChecked(), !initial);
}

INSTANTIATE_TEST_SUITE_P(
    SettingsWindow, SettingsToggles,
    ::testing::Values(
        ToggleCase{"DatedRunFolders", "datedRunFolders", "outputSection", "Put each batch in its own dated folder",
                   &AppPreferences::datedRunFolders},
        ToggleCase{"RevealWhenDone", "revealWhenDone", "outputSection", "Show the output folder when a batch finishes",
                   &AppPreferences::revealWhenDone},
        ToggleCase{"WriteReport", "writeReportAfterRun", "outputSection", "Save a CSV report with every batch",
                   &AppPreferences::writeReportAfterRun},
        ToggleCase{"Notify", "notifyOnCompletion", "finishedSection", "Show a notification",
                   &AppPreferences::notifyOnCompletion},
        ToggleCase{"PlaySound", "playSound", "finishedSection", "Play a sound", &AppPreferences::playSound},
        ToggleCase{"AutoStart", "autoStartExternalDrops", "fileManagerSection",
                   "Start processing right away for files dropped on the launcher icon or sent from the file manager",
                   &AppPreferences::autoStartExternalDrops},
        ToggleCase{"RestoreWatcher", "restoreWatcherOnLaunch", "folderWatcherSection",
                   "Turn the watcher back on when Tessary opens", &AppPreferences::restoreWatcherOnLaunch}),
    CaseName());

TEST_F(SettingsWindowTest, DatedFolderToggleExplainsItselfWithAnExample) {
    auto* box = find<QCheckBox>(QStringLiteral("datedRunFolders"));
    ASSERT_NE(box, nullptr);
    // The tooltip is read as markup and reduced to its visible text before comparing.
    QTextDocument document;
    document.setHtml(box->toolTip());
    EXPECT_EQ(document.toPlainText(),
              QStringLiteral("e.g. \"2026-11-08 2215 Estavue Pro\", so earlier results are never overwritten"));
}

TEST_F(SettingsWindowTest, OutputFolderShownWholeAndChangedThroughTheFolderPanel) {
    auto* path = find<QLabel>(QStringLiteral("outputFolderPath"));
    const QString before = QString::fromStdString(viewModel->configuration().outputDirectory.string());
    // The label may show a shortened path, so the whole one is read from its property. The tooltip
    // shows it too, with characters such as & and < escaped for markup.
    EXPECT_EQ(path->property("fullText").toString(), before);
    EXPECT_TRUE(path->toolTip().contains(before.toHtmlEscaped()));

    // Cancelled: nothing changes.
    QTest::mouseClick(find<QPushButton>(QStringLiteral("changeOutputFolder")), Qt::LeftButton);
    // No answer has been set on the panel yet, which makes this request a cancelled one. The panel
    // must have been asked to start in the current folder.
    ASSERT_EQ(harness.panels.folderRequests.size(), 1);
    EXPECT_EQ(harness.panels.folderRequests[0].prompt, QStringLiteral("Use Folder"));
    EXPECT_EQ(harness.panels.folderRequests[0].startFolder, before);
    EXPECT_EQ(QString::fromStdString(viewModel->configuration().outputDirectory.string()), before);

    // The ampersand and angle brackets would be damaged if the path were handled as markup, and
    // the folder does not exist, so the last check can show that choosing it does not make it.
    const QString chosen = QStringLiteral("/srv/Results & <Finals>/not made yet");
    harness.panels.folderAnswer = chosen;
    QTest::mouseClick(find<QPushButton>(QStringLiteral("changeOutputFolder")), Qt::LeftButton);
    EXPECT_EQ(viewModel->configuration().outputDirectory, fs::path(chosen.toStdString()));
    EXPECT_EQ(path->property("fullText").toString(), chosen);
    EXPECT_FALSE(fs::exists(chosen.toStdString())) << "choosing creates nothing";
}

TEST_F(SettingsWindowTest, LongOutputPathIsShortenedInTheMiddleOnOneLine) {
    // The path is 146 characters long: 10 for the start, 60 x, 8 for the middle, 60 y and 8 for
    // the end. That is too long for the row, so the cut has to fall between the two ends checked
    // below.
    const std::string longPath = "/home/ana/" + std::string(60, 'x') + "/middle/" + std::string(60, 'y') + "/Exports";
    BatchConfiguration configuration = viewModel->configuration();
    configuration.outputDirectory = longPath;
    viewModel->setConfiguration(configuration);
    auto* path = find<QLabel>(QStringLiteral("outputFolderPath"));
    EXPECT_TRUE(path->text().startsWith(QStringLiteral("/home/ana/"))) << path->text().toStdString();
    EXPECT_TRUE(path->text().endsWith(QStringLiteral("/Exports"))) << path->text().toStdString();
    EXPECT_TRUE(path->text().contains(QChar(0x2026)));
    // A long path must not push the label past the edge of its section.
    EXPECT_LE(path->geometry().right(), find(QStringLiteral("outputSection"))->width());
}

TEST_F(SettingsWindowTest, WatchedFolderRowOnlyOnceAFolderWasWatched) {
    // Brings up the tab first. Otherwise the row would count as invisible merely because its page
    // is hidden, and the next check would prove nothing.
    reveal(QStringLiteral("watchedFolderRow"));
    auto* row = find(QStringLiteral("watchedFolderRow"));
    EXPECT_FALSE(row->isVisible());
    const fs::path inbox = harness.root / "Inbox";
    fs::create_directories(inbox);
    // Called with a folder, this starts the watcher; the later call without one stops it.
    viewModel->toggleFolderWatcher(inbox);
    ASSERT_TRUE(viewModel->isFolderWatcherActive());
    EXPECT_TRUE(row->isVisible());
    EXPECT_EQ(find<QLabel>(QStringLiteral("watchedFolderPath"))->property("fullText").toString(),
              QString::fromStdString(inbox.string()));
    // Stopping keeps the folder, so the row stays.
    viewModel->toggleFolderWatcher();
    EXPECT_TRUE(row->isVisible());
    EXPECT_EQ(find<QLabel>(QStringLiteral("watchedFolderPath"))->property("fullText").toString(),
              QString::fromStdString(inbox.string()));
}

TEST_F(SettingsWindowTest, RefreshCallsTheFileManagerActionsWriter) {
    QTest::mouseClick(reveal<QPushButton>(QStringLiteral("refreshFileManagerServices")), Qt::LeftButton);
    EXPECT_EQ(refreshes, 1);
}

TEST_F(SettingsWindowTest, InstallCommandShownAndCopiedThenTheButtonSaysCopied) {
    // The command may be absent, so it comes as an optional; this folder does get one. The literal
    // below fixes its exact form: the path with the space is in quotes, while the tilde stands
    // outside them, where the shell expands it.
    const QString expected = *CommandLineInstall::command(toolFolder);
    EXPECT_EQ(expected, QStringLiteral("mkdir -p ~/.local/bin && ln -sf '/opt/tessary tools/bin/tessary' "
                                       "~/.local/bin/tessary"));
    auto* command = find<QPlainTextEdit>(QStringLiteral("installCommand"));
    EXPECT_EQ(command->toPlainText(), expected);
    EXPECT_TRUE(command->isReadOnly());
    EXPECT_TRUE(command->textInteractionFlags() & Qt::TextSelectableByMouse);

    // Fills the clipboard with something different, so that text left by an earlier test cannot
    // pass for a copy made here.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    auto* copy = reveal<QPushButton>(QStringLiteral("copyInstallCommand"));
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(copy->text(), QStringLiteral("Copied")) << "it stays so";
}

TEST_F(SettingsWindowTest, FolderWithALineBreakGetsNoCommandToCopy) {
    // Pasted into a terminal, the line break would end the command and start another one. Such a
    // folder therefore gets no command at all, and neither part may appear in the field.
    open(QStringLiteral("/opt/evil\nrm -rf ~/bin"), QString());
    auto* command = find<QPlainTextEdit>(QStringLiteral("installCommand"));
    EXPECT_FALSE(command->toPlainText().contains(QStringLiteral("rm -rf")));
    EXPECT_FALSE(command->toPlainText().contains(QStringLiteral("ln -sf")));
    auto* copy = find<QPushButton>(QStringLiteral("copyInstallCommand"));
    EXPECT_FALSE(copy->isEnabled());
    // Known content shows whether the click below writes anything. Calling click on a disabled
    // button has no effect, so the text must survive.
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
}

TEST_F(SettingsWindowTest, ToolAlreadyOnThePathIsNamed) {
    const fs::path bin = harness.root / "home" / ".local" / "bin";
    const QString tool = QString::fromStdString((bin / "tessary").string());
    fs::create_directories(bin);
    std::ofstream(bin / "tessary") << "#!/bin/sh\n";
    // The file is also made executable for its owner, so it can stand for an installed program.
    fs::permissions(bin / "tessary", fs::perms::owner_all);
    // Two folders separated by a colon, the first of them empty, so the search has to go on to the
    // second to find the tool.
    open(toolFolder, QString::fromStdString((harness.root / "emptyPath").string() + ":" + bin.string()));
    auto* installed = reveal<QLabel>(QStringLiteral("installedTool"));
    EXPECT_TRUE(installed->isVisible());
    EXPECT_EQ(installed->text(), QStringLiteral("Already installed on your path: ") + tool);
    EXPECT_EQ(installed->textFormat(), Qt::PlainText);
}

TEST_F(SettingsWindowTest, ToolInstalledWhileTheWindowWasAwayShowsWhenItComesBack) {
    const fs::path bin = harness.root / "home" / ".local" / "bin";
    fs::create_directories(bin);
    // The folder is on the path but still empty, so this first check finds no tool.
    open(toolFolder, QString::fromStdString(bin.string()));
    auto* installed = reveal<QLabel>(QStringLiteral("installedTool"));
    EXPECT_FALSE(installed->isVisible()) << "nothing on the path";

    window->hide();
    std::ofstream(bin / "tessary") << "#!/bin/sh\n";
    fs::permissions(bin / "tessary", fs::perms::owner_all);
    // A new spy is needed, as the one in open ended with that call. It is made before show so that
    // it catches the check that showing the window starts again.
    QSignalSpy checked(window.get(), &SettingsWindow::installedToolChecked);
    window->show();
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return checked.count() > 0; }));
    EXPECT_TRUE(installed->isVisible());
}

TEST_F(SettingsWindowTest, WorkerSliderRunsToTwiceTheCoresAndEditsTheWorkerCount) {
    // The upper end follows from the harness's 8 cores: twice that is 16.
    auto* slider = reveal<QSlider>(QStringLiteral("workerSlider"));
    auto* count = find<QLabel>(QStringLiteral("workerCount"));
    EXPECT_EQ(slider->minimum(), 1);
    EXPECT_EQ(slider->maximum(), 16);
    EXPECT_EQ(slider->singleStep(), 1);
    EXPECT_EQ(slider->value(), 8) << "the first launch's worker count";
    EXPECT_EQ(count->text(), QStringLiteral("8"));
    EXPECT_EQ(count->width(), 28);

    // End and Home take the slider to its limits, so one key press each gives 16 and 1.
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(viewModel->configuration().maxConcurrentTasks, 16);
    EXPECT_EQ(count->text(), QStringLiteral("16"));
    QTest::keyClick(slider, Qt::Key_Home);
    EXPECT_EQ(viewModel->configuration().maxConcurrentTasks, 1);
    EXPECT_EQ(count->text(), QStringLiteral("1"));

    BatchConfiguration configuration = viewModel->configuration();
    // A value inside the range, set from outside, must move both the slider and the number beside
    // it.
    configuration.maxConcurrentTasks = 5;
    viewModel->setConfiguration(configuration);
    EXPECT_EQ(slider->value(), 5);
    EXPECT_EQ(count->text(), QStringLiteral("5"));
}

TEST_F(SettingsWindowTest, ResetAsksFirstAndCancellingChangesNothing) {
    // Both fields differ from their defaults, so a reset that went ahead too early would be seen.
    AppPreferences preferences;
    preferences.playSound = false;
    preferences.datedRunFolders = true;
    viewModel->setPreferences(preferences);
    // The number of console lines is kept because a reset adds one; after cancelling it must be
    // the same.
    const int lines = viewModel->consoleLogs().size();

    QTest::mouseClick(reveal<QPushButton>(QStringLiteral("resetAllSettings")), Qt::LeftButton);
    QMessageBox* box = confirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), QStringLiteral("Reset all Tessary settings?"));
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    auto* confirm = box->findChild<QPushButton*>(QStringLiteral("confirmReset"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("Reset"));
    EXPECT_EQ(box->buttonRole(confirm), QMessageBox::DestructiveRole);
    EXPECT_EQ(viewModel->preferences(), preferences) << "nothing before the answer";

    QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("cancelReset")), Qt::LeftButton);
    // The box is found as a child of the window for as long as it exists, so null means it has
    // been deleted and not merely hidden.
    EXPECT_TRUE(ViewModelHarness::waitFor([&] { return confirmation() == nullptr; }));
    EXPECT_EQ(viewModel->preferences(), preferences);
    EXPECT_EQ(viewModel->consoleLogs().size(), lines);
}

TEST_F(SettingsWindowTest, ConfirmingResetRestoresTheDefaultsAndTheWindowFollows) {
    AppPreferences preferences;
    preferences.playSound = false;
    preferences.datedRunFolders = true;
    viewModel->setPreferences(preferences);
    BatchConfiguration configuration = viewModel->configuration();
    // Neither value is the default, so the checks at the end can tell a reset from no change.
    configuration.maxConcurrentTasks = 3;
    configuration.outputDirectory = "/srv/elsewhere";
    viewModel->setConfiguration(configuration);

    QTest::mouseClick(reveal<QPushButton>(QStringLiteral("resetAllSettings")), Qt::LeftButton);
    ASSERT_NE(confirmation(), nullptr);
    QTest::mouseClick(confirmation()->findChild<QPushButton*>(QStringLiteral("confirmReset")), Qt::LeftButton);

    // Checked straight after the click without waiting: the reset is done by the time the click
    // returns.
    EXPECT_EQ(viewModel->preferences(), AppPreferences{});
    EXPECT_EQ(viewModel->configuration().maxConcurrentTasks, 8);
    EXPECT_EQ(viewModel->consoleLogs().last(), QStringLiteral("All settings were reset to defaults."));
    EXPECT_TRUE(find<QCheckBox>(QStringLiteral("playSound"))->isChecked());
    EXPECT_FALSE(find<QCheckBox>(QStringLiteral("datedRunFolders"))->isChecked());
    EXPECT_EQ(find<QSlider>(QStringLiteral("workerSlider"))->value(), 8);
    // Compared with the folder the view model now has, which shows that the label followed the
    // reset.
    EXPECT_EQ(find<QLabel>(QStringLiteral("outputFolderPath"))->property("fullText").toString(),
              QString::fromStdString(viewModel->configuration().outputDirectory.string()));
}

} // namespace
} // namespace tessary::ui::testing
