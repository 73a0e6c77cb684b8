// The settings window's choice of file-manager entries, its words for the
// launcher and the file manager, and its title.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>

#include "QuillonApp/Support/FileManagerActions.h"
#include "QuillonApp/Views/SettingsWindow.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "TestSupport/CaseName.h"

namespace tessary::ui::testing {
namespace {

namespace fs = std::filesystem;

// Paths are compared and passed on as QString in these tests.
QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

// Opens the settings window on a real file-manager integration that writes below the harness
// folder, so the tests can look for the files themselves.
class SettingsFileManager : public ::testing::Test {
protected:
    // May be called again within a test: the integration and the window are built anew, while the
    // view model and the stored defaults stay. The old window goes first because it was built on
    // the integration replaced below. Pointers to its widgets are dead after that.
    void open(bool installed, int cores = 8) {
        window.reset();
        harness.processors.count = cores;
        fileManager = std::make_unique<FileManagerIntegration>(
            harness.defaults, harness.systemLog,
            FileManagerActions(q(harness.root / "data"), QStringLiteral("/usr/bin/tessary-desktop")), installed,
            [](std::function<void()> job) { job(); });
        // Needed on every opening, as the integration is a new object. The job runner passed to it
        // runs each job on the spot instead of on another thread.
        connect();
        if (!viewModel) viewModel = harness.launch();
        // The tool is searched for in this folder, which stays empty, so one installed on the
        // machine cannot change the result.
        fs::create_directories(harness.root / "emptyPath");
        window = std::make_unique<SettingsWindow>(
            *viewModel, harness.processors, *fileManager,
            SettingsWindow::ToolLocation{QStringLiteral("/usr/bin"), q(harness.root / "emptyPath")});
        // The spy has to exist before the window is shown, or a check that finishes during show
        // would be missed and the wait below would fail.
        QSignalSpy checked(window.get(), &SettingsWindow::installedToolChecked);
        window->show();
        // The file-manager section is on this tab; on a hidden tab its widgets would not count as
        // visible or take clicks as a user's would.
        window->tabs().setCurrentIndex(1);
        ASSERT_TRUE(ViewModelHarness::waitFor([&] { return checked.count() > 0; }));
    }
    void connect() {
        QObject::connect(fileManager.get(), &FileManagerIntegration::finished, fileManager.get(),
                         [this] { ++jobs; });
    }
    // A missing widget fails the test but does not stop it, so the caller still gets the null.
    template <class Widget = QWidget>
    Widget* find(const QString& name) const {
        Widget* found = window->findChild<Widget*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // The count is a running total since the fixture was made, not the number of new jobs: after
    // settle(1), the next job is awaited with settle(2).
    void settle(int count) {
        ASSERT_TRUE(ViewModelHarness::waitFor([&] { return jobs >= count; }));
    }
    bool entriesWritten() const {
        return fs::exists(harness.root / "data" / FileManagerActions::nautilusScriptName.toStdString()) &&
               fs::exists(harness.root / "data" / FileManagerActions::dolphinMenuName.toStdString()) &&
               fs::exists(harness.root / "data" / FileManagerActions::nemoActionName.toStdString());
    }
    // Not the opposite of entriesWritten. With one of the three files left behind, that one is
    // false and this one true, so a removal is checked here and a writing there.
    bool anyEntry() const {
        return fs::exists(harness.root / "data" / FileManagerActions::nautilusScriptName.toStdString()) ||
               fs::exists(harness.root / "data" / FileManagerActions::dolphinMenuName.toStdString()) ||
               fs::exists(harness.root / "data" / FileManagerActions::nemoActionName.toStdString());
    }

    // Destroyed from the bottom up: the window goes before the integration and the view model it
    // uses, and the harness goes last.
    ViewModelHarness harness;
    std::unique_ptr<BatchAppViewModel> viewModel;
    std::unique_ptr<FileManagerIntegration> fileManager;
    std::unique_ptr<SettingsWindow> window;
    int jobs = 0;
};

TEST_F(SettingsFileManager, TheToggleShowsTheDefaultForWhereTheProgramRuns) {
    open(true);
    auto* box = find<QCheckBox>(QStringLiteral("fileManagerEntries"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(find<QGroupBox>(QStringLiteral("fileManagerSection"))->isAncestorOf(box));
    EXPECT_EQ(find<QLabel>(QStringLiteral("fileManagerEntriesText"))->text(),
              QStringLiteral("Add Process with Tessary to the file manager's menu"));
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("refreshFileManagerServices"))->isEnabled());

    open(false);
    // Looked up again, since the first window took its checkbox with it.
    box = find<QCheckBox>(QStringLiteral("fileManagerEntries"));
    EXPECT_FALSE(box->isChecked()) << "a build folder's program";
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("refreshFileManagerServices"))->isEnabled())
        << "nothing to refresh while off";
    // Leaves time for a stray write, so that the absence of files means something.
    ViewModelHarness::spin(std::chrono::milliseconds(20));
    EXPECT_FALSE(anyEntry()) << "opening the window writes nothing";
}

TEST_F(SettingsFileManager, TurningItOffRemovesTheEntriesAndOnWritesThem) {
    open(true);
    // Puts the entries in place first, so the click that follows has something to remove.
    fileManager->applyAtStart();
    settle(1);
    ASSERT_TRUE(entriesWritten());

    auto* box = find<QCheckBox>(QStringLiteral("fileManagerEntries"));
    QTest::mouseClick(box, Qt::LeftButton);
    settle(2);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(anyEntry());
    EXPECT_EQ(harness.defaults.boolValue(FileManagerIntegration::enabledKey), false);
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("refreshFileManagerServices"))->isEnabled());

    // A click on the text turns it on again.
    QTest::mouseClick(find<QLabel>(QStringLiteral("fileManagerEntriesText")), Qt::LeftButton);
    settle(3);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(entriesWritten());
    EXPECT_EQ(harness.defaults.boolValue(FileManagerIntegration::enabledKey), true);

    // Refresh writes them again; a choice made elsewhere shows here.
    QTest::mouseClick(find<QPushButton>(QStringLiteral("refreshFileManagerServices")), Qt::LeftButton);
    settle(4);
    // Set on the integration and not through the checkbox, which has to follow.
    fileManager->setEnabled(false);
    EXPECT_FALSE(box->isChecked());
}

// The words of the launcher and the file manager, as Linux desktops name them.
struct WordsCase {
    const char* name;
    const char* objectName;
    const char* text;
};

// Deriving from the fixture and adding the parameter interface lets these cases use its open and
// find.
class SettingsWords : public SettingsFileManager, public ::testing::WithParamInterface<WordsCase> {};

TEST_P(SettingsWords, SayWhatALinuxDesktopHas) {
    open(true);
    QWidget* widget = find(QLatin1String(GetParam().objectName));
    ASSERT_NE(widget, nullptr);
    // Stays empty for a widget of another kind, which then fails the comparison because every case
    // expects some text.
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
    // Qt takes a single ampersand in a title as a shortcut mark, so a visible one is stored
    // doubled: "Launcher && File Manager" becomes "Launcher & File Manager" before comparing.
    if (auto* box = qobject_cast<QGroupBox*>(widget)) text = box->title().replace(QLatin1String("&&"), QLatin1String("&"));
    EXPECT_EQ(text, QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    SettingsWindow, SettingsWords,
    ::testing::Values(
        WordsCase{"Section", "fileManagerSection", "Launcher & File Manager"},
        WordsCase{"AutoStart", "autoStartExternalDropsText",
                  "Start processing right away for files dropped on the launcher icon or sent from the file manager"},
        WordsCase{"Refresh", "refreshFileManagerServices", "Refresh File Manager Menu"},
        WordsCase{"InstallNote", "installNote",
                  "Paste it into a terminal once; it links the tool beside this program to ~/.local/bin."}),
    tessary::testing::CaseName());

TEST_F(SettingsFileManager, NoTextNamesAnotherPlatform) {
    open(true);
    QStringList texts;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        // Rich text is reduced to what the reader sees, so tags and attributes are not searched
        // for the words.
        QTextDocument document;
        document.setHtml(label->text());
        texts << (label->textFormat() == Qt::RichText ? document.toPlainText() : label->text());
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) texts << button->text();
    for (QGroupBox* box : window->findChildren<QGroupBox*>()) texts << box->title();
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        QTextDocument document;
        document.setHtml(widget->toolTip());
        texts << document.toPlainText();
    }
    // Tab titles belong to the tab widget and are not found among the labels and buttons above.
    for (int tab = 0; tab < window->tabs().count(); ++tab) texts << window->tabs().tabText(tab);
    texts << window->windowTitle();
    // The search minds upper and lower case: "Terminal" is refused, while the install note's
    // "terminal" is allowed. That is why the list has both "Dock" and "dock".
    for (const QString& text : texts)
        for (const char* word : {"Dock", "dock", "Finder", "Quick Action", "Services", "this Mac", "this app",
                                 "System Settings", "Terminal", "/usr/local/bin"})
            EXPECT_FALSE(text.contains(QLatin1String(word))) << text.toStdString();
}

TEST_F(SettingsFileManager, TheTitleLeavesTheProgramsNameToTheDesktop) {
    // The display name is shared by the whole program, so it is set before the window is built and
    // cleared at the end for the tests that follow.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tessary"));
    open(true);
    // The desktop shows "<title> — Tessary" unless the title ends with the name.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Settings"));
    QGuiApplication::setApplicationDisplayName(QString());
}

TEST_F(SettingsFileManager, OneCoreIsOneCore) {
    // A count of one checks the singular "1 core"; the other openings here use 8.
    open(true, 1);
    EXPECT_EQ(find<QLabel>(QStringLiteral("coresNote"))->text(),
              QStringLiteral("This computer has 1 core. Lower it for huge RAW files or long podcasts if memory runs "
                             "short."));
}

} // namespace
} // namespace tessary::ui::testing
