// The file managers' "Process with Tessary" entries: what the Nautilus script
// hands over for hostile names, which files a removal takes, and when the
// user's choice writes or removes them.
#include "QuillonApp/Support/FileManagerActions.h"
#include "BatchUITests/Fakes/SystemLogFake.h"
#include "BatchUITests/Fakes/UserDefaultsFake.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/TemporaryDirectory.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

using namespace tessary::ui;
using tessary::testing::TemporaryDirectory;
using Harness = tessary::ui::testing::ViewModelHarness;

namespace {

namespace fs = std::filesystem;

QString q(const fs::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.string())); }

ino_t inode(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// --- The Nautilus script reads the selection as URIs -------------------------------------

struct SelectionCase {
    const char* name;
    QByteArray uris;       // $NAUTILUS_SCRIPT_SELECTED_URIS, one a line
    QByteArray paths;      // $NAUTILUS_SCRIPT_SELECTED_FILE_PATHS as Nautilus would set it
    QStringList expected;  // the files the program gets
};

const SelectionCase selectionCases[] = {
    // A line break inside a name: the paths variable cannot tell it from the
    // one between names and would hand over "..", a whole folder.
    {"LineBreakInAName", "file:///home/ana/pic.jpg%0A..\n", "/home/ana/pic.jpg\n..\n",
     {QStringLiteral("/home/ana/pic.jpg\n..")}},
    {"LineBreakAtTheEnd", "file:///home/ana/pic.jpg%0A\nfile:///home/ana/b.jpg\n", "/home/ana/pic.jpg\n\n/home/ana/b.jpg\n",
     {QStringLiteral("/home/ana/pic.jpg\n"), QStringLiteral("/home/ana/b.jpg")}},
    {"Escapes", "file:///home/ana/My%20Photos/a%25b%20%C3%A9t%C3%A9.jpg\n",
     "/home/ana/My Photos/a%b \xc3\xa9t\xc3\xa9.jpg\n", {QString::fromUtf8("/home/ana/My Photos/a%b été.jpg")}},
    {"ShellSyntaxStaysText", "file:///home/ana/%24(touch%20pwned)%60id%60'q'%22*.jpg\nfile:///home/ana/-rf\n",
     "/home/ana/$(touch pwned)`id`'q'\"*.jpg\n/home/ana/-rf\n",
     {QStringLiteral("/home/ana/$(touch pwned)`id`'q'\"*.jpg"), QStringLiteral("/home/ana/-rf")}},
    // Places that are not local files have no path to hand over.
    {"OnlyLocalFiles", "trash:///old.jpg\nsftp://host/x.jpg\nfile:///home/ana/a.jpg\nrecent:///b\n",
     "/home/ana/a.jpg\n", {QStringLiteral("/home/ana/a.jpg")}},
    // What Nautilus never writes is passed over rather than guessed at.
    {"BrokenEscapesAreSkipped", "file:///home/ana/nul%00.jpg\nfile:///home/ana/bad%zz.jpg\nfile:///home/ana/ok.jpg\n",
     "/home/ana/ok.jpg\n", {QStringLiteral("/home/ana/ok.jpg")}},
    {"NothingSelected", "", "", {}},
};

class NautilusSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(NautilusSelection, ReachesTheProgramAsWholeAbsolutePaths) {
    TemporaryDirectory root;
    const fs::path program = root.write("bin/tessary-desktop",
                                        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$RECORD\"\n");
    fs::permissions(program, fs::perms(0755));
    ASSERT_TRUE(FileManagerActions(q(root / "data"), q(program)).refresh().isEmpty());

    for (const char* shell : {"/bin/sh", "/bin/bash"}) {
        if (!fs::exists(shell)) continue;
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("RECORD", q(root / "record"));
        environment.insert("NAUTILUS_SCRIPT_SELECTED_URIS", QString::fromUtf8(GetParam().uris));
        environment.insert("NAUTILUS_SCRIPT_SELECTED_FILE_PATHS", QString::fromUtf8(GetParam().paths));
        process.setProcessEnvironment(environment);
        // Started from the user's home, as Nautilus does for a local folder.
        process.setWorkingDirectory(q(root.path()));
        process.start(shell, {q(root / "data" / FileManagerActions::nautilusScriptName.toStdString())});
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        QFile record(q(root / "record"));
        ASSERT_TRUE(record.open(QIODevice::ReadOnly)) << shell;
        QStringList got;
        for (const QByteArray& argument : record.readAll().split('\0')) got.append(QFile::decodeName(argument));
        got.removeLast(); // after the last NUL
        EXPECT_EQ(got, QStringList({"--service", "--"}) + GetParam().expected) << shell;
        fs::remove(root / "record");
    }
}

INSTANTIATE_TEST_SUITE_P(Selections, NautilusSelection, ::testing::ValuesIn(selectionCases),
                         tessary::testing::CaseName());

// --- Removal takes the entries and nothing else ---------------------------------------

TEST(FileManagerActions, RemovalTakesTessarysEntriesOfAnyProgramPathOnly) {
    TemporaryDirectory root;
    const fs::path data = root / "data";
    // Written by another copy of the program, elsewhere.
    ASSERT_TRUE(FileManagerActions(q(data), "/opt/old/tessary-desktop").refresh().isEmpty());
    const FileManagerActions actions(q(data), "/usr/bin/tessary-desktop");
    const auto script = data / FileManagerActions::nautilusScriptName.toStdString();
    const auto menu = data / FileManagerActions::dolphinMenuName.toStdString();
    const auto nemo = data / FileManagerActions::nemoActionName.toStdString();
    // The user's own service menu of that name, and a script that is a link.
    fs::remove(menu);
    root.write(fs::relative(menu, root.path()), "[Desktop Entry]\nType=Service\nName=Mine\n");
    fs::remove(script);
    const fs::path elsewhere = root.write("elsewhere", "#!/bin/sh\n# Tessary --service -- \n");
    fs::create_symlink(elsewhere, script);

    EXPECT_TRUE(actions.remove().isEmpty());
    EXPECT_FALSE(fs::exists(nemo));
    EXPECT_TRUE(fs::exists(menu)) << "not Tessary's";
    EXPECT_TRUE(fs::is_symlink(script)) << "a link is left";
    EXPECT_TRUE(fs::exists(elsewhere));

    // Nothing there: nothing to do.
    EXPECT_TRUE(FileManagerActions(q(root / "none"), "/usr/bin/tessary-desktop").remove().isEmpty());
}

TEST(FileManagerActions, ABuildTreeIsToldByItsCMakeCache) {
    TemporaryDirectory root;
    const fs::path built = root.write("src/build/bin/tessary-desktop", "");
    root.write("src/build/CMakeCache.txt", "");
    const fs::path installed = root.write("prefix/bin/tessary-desktop", "");
    EXPECT_TRUE(FileManagerActions::runsFromBuildTree(q(built)));
    EXPECT_FALSE(FileManagerActions::runsFromBuildTree(q(installed)));
    // A link to the build from an installed-looking place is still the build.
    fs::create_directories(root / "home/bin");
    fs::create_symlink(built, root / "home/bin/tessary-desktop");
    EXPECT_TRUE(FileManagerActions::runsFromBuildTree(q(root / "home/bin/tessary-desktop")));
}

// --- The user's choice ------------------------------------------------------------------

class FileManagerChoice : public ::testing::Test {
protected:
    std::unique_ptr<FileManagerIntegration> make(bool installed) {
        // Jobs run at once, so each call has done its files when it returns.
        auto made = std::make_unique<FileManagerIntegration>(
            defaults, log, FileManagerActions(q(root / "data"), "/usr/bin/tessary-desktop"), installed,
            [](std::function<void()> job) { job(); });
        QObject::connect(made.get(), &FileManagerIntegration::finished, made.get(),
                         [this](const QStringList& problems) { reports.append(problems.join('\n')); });
        return made;
    }
    // Runs the event loop until every job so far has reported.
    void settle(qsizetype jobs) {
        ASSERT_TRUE(Harness::waitFor([&] { return reports.size() >= jobs; }));
    }
    bool written() const {
        return fs::exists(root / "data" / FileManagerActions::nautilusScriptName.toStdString()) &&
               fs::exists(root / "data" / FileManagerActions::dolphinMenuName.toStdString()) &&
               fs::exists(root / "data" / FileManagerActions::nemoActionName.toStdString());
    }
    bool anyWritten() const { return fs::exists(root / "data"); }

    TemporaryDirectory root;
    UserDefaultsFake defaults;
    SystemLogFake log;
    QStringList reports;
};

TEST_F(FileManagerChoice, OnByDefaultForAnInstalledProgramOffForABuild) {
    auto build = make(false);
    EXPECT_FALSE(build->enabled());
    build->applyAtStart();
    build->refresh();
    Harness::spin(std::chrono::milliseconds(20));
    EXPECT_FALSE(anyWritten()) << "a build writes nothing of its own accord";
    EXPECT_TRUE(reports.isEmpty());

    auto installed = make(true);
    EXPECT_TRUE(installed->enabled());
    installed->applyAtStart();
    settle(1);
    EXPECT_TRUE(written());
    EXPECT_TRUE(defaults.changes.empty()) << "a default is not a choice";
}

TEST_F(FileManagerChoice, TurningOffRemovesTheEntriesAndHoldsForEveryCopy) {
    auto integration = make(true);
    integration->applyAtStart();
    settle(1);
    ASSERT_TRUE(written());

    QStringList changes;
    QObject::connect(integration.get(), &FileManagerIntegration::enabledChanged, integration.get(),
                     [&](bool on) { changes.append(on ? "on" : "off"); });
    integration->setEnabled(false);
    settle(2);
    EXPECT_EQ(changes, QStringList{"off"});
    EXPECT_EQ(defaults.boolValue(FileManagerIntegration::enabledKey), false);
    EXPECT_FALSE(fs::exists(root / "data" / FileManagerActions::nautilusScriptName.toStdString()));
    EXPECT_FALSE(fs::exists(root / "data" / FileManagerActions::dolphinMenuName.toStdString()));
    EXPECT_FALSE(fs::exists(root / "data" / FileManagerActions::nemoActionName.toStdString()));

    // Off: a start or a refresh writes nothing, here or in an installed copy.
    integration->applyAtStart();
    integration->refresh();
    make(true)->applyAtStart();
    Harness::spin(std::chrono::milliseconds(20));
    EXPECT_EQ(reports.size(), 2);
    EXPECT_FALSE(fs::exists(root / "data" / FileManagerActions::nautilusScriptName.toStdString()));

    // On again, in a build: the entries come back.
    auto build = make(false);
    EXPECT_FALSE(build->enabled());
    build->setEnabled(true);
    settle(3);
    EXPECT_TRUE(written());
    EXPECT_TRUE(make(true)->enabled());
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(FileManagerChoice, AStartLeavesEntriesThatAreUpToDateAlone) {
    auto integration = make(true);
    integration->applyAtStart();
    settle(1);
    const fs::path script = root / "data" / FileManagerActions::nautilusScriptName.toStdString();
    const fs::path nemo = root / "data" / FileManagerActions::nemoActionName.toStdString();
    const auto scriptInode = inode(script);
    const auto modified = fs::last_write_time(script);

    fs::remove(nemo);
    auto again = make(true);
    again->applyAtStart();
    settle(2);
    EXPECT_EQ(inode(script), scriptInode) << "not written again";
    EXPECT_EQ(fs::last_write_time(script), modified);
    EXPECT_TRUE(fs::exists(nemo)) << "what is missing comes back while on";

    // Refresh is the user asking: everything is written again.
    integration->refresh();
    settle(3);
    EXPECT_NE(inode(script), scriptInode);
}

TEST_F(FileManagerChoice, ProblemsReachTheSystemLog) {
    // The data folder is a file: nothing can be made below it.
    root.write("data", "");
    auto integration = make(true);
    integration->applyAtStart();
    settle(1);
    EXPECT_FALSE(reports[0].isEmpty());
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines[0].level, SystemLog::Level::error);
    EXPECT_TRUE(log.lines[0].text.contains("Could not write")) << log.lines[0].text.toStdString();
}

} // namespace
