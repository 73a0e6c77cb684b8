// The command that links the command-line tool into ~/.local/bin: its text,
// its quoting of hostile folder names (checked by a real shell that runs it
// in a scratch home), the folders it refuses, and the search for a tool
// already on the path.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "QuillonApp/Support/CommandLineInstall.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/TemporaryDirectory.h"

namespace tessary::ui {
namespace {

using tessary::testing::CaseName;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

// Checks the install command first as text, then by effect: a real /bin/sh reads it with HOME set
// to a scratch folder, and the tests inspect the link and everything else that appeared on disk.
// The tools are small executable files from makeTool, and runShell reports the exit code and error
// output of each run. The tests of the tool search build folders holding usable and unusable
// entries, join them into PATH strings and compare the path that comes back.
QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

// The execute bit has to be set explicitly, since a newly created file does not get one. The
// stream is a temporary that closes at the end of its statement, so the text is written before the
// permissions change. An existing file is overwritten.
void makeTool(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n";
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

TEST(CommandLineInstallCommand, LinksTheToolBesideTheProgramIntoTheUsersBin) {
    // Only the tool's path is quoted. The tildes stay outside the quotes because a shell does not
    // expand a quoted tilde and would use a folder literally named ~.
    EXPECT_EQ(CommandLineInstall::command(QStringLiteral("/opt/tessary/bin")),
              QStringLiteral("mkdir -p ~/.local/bin && ln -sf '/opt/tessary/bin/tessary' ~/.local/bin/tessary"));
    // The root folder already ends in a slash, so simply appending another slash and the name
    // would give //tessary.
    EXPECT_EQ(CommandLineInstall::command(QStringLiteral("/")),
              QStringLiteral("mkdir -p ~/.local/bin && ln -sf '/tessary' ~/.local/bin/tessary"));
}

struct QuotingCase {
    const char* name;
    const char* text;
    const char* quoted;
};

class ShellQuoting : public ::testing::TestWithParam<QuotingCase> {};

TEST_P(ShellQuoting, SingleQuotesWithEachQuoteClosedEscapedAndReopened) {
    // Nothing can be escaped inside single quotes, so each quote in the name closes the text, adds
    // \' and opens it again. For a''b the shell reads 'a', \', '', \' and 'b', which join to a''b;
    // the empty pair in the middle lies between the two escapes.
    EXPECT_EQ(CommandLineInstall::shellQuoted(QString::fromUtf8(GetParam().text)), QString::fromUtf8(GetParam().quoted));
}

INSTANTIATE_TEST_SUITE_P(
    CommandLineInstall, ShellQuoting,
    ::testing::Values(QuotingCase{"Plain", "/usr/bin", "'/usr/bin'"},
                      QuotingCase{"Empty", "", "''"},
                      QuotingCase{"Space", "/home/ana/My Apps", "'/home/ana/My Apps'"},
                      QuotingCase{"SingleQuote", "/home/ana/Ana's", "'/home/ana/Ana'\\''s'"},
                      QuotingCase{"TwoQuotesInARow", "a''b", "'a'\\'''\\''b'"},
                      QuotingCase{"DoubleQuoteAndDollar", "/x/\"$HOME\"", "'/x/\"$HOME\"'"},
                      QuotingCase{"Unicode", "/home/zoë/Приложения", "'/home/zoë/Приложения'"}),
    CaseName());

struct RefusedCase {
    const char* name;
    QString folder;
};

class RefusedFolders : public ::testing::TestWithParam<RefusedCase> {};

// Apart from control characters, the refused folders are those that are not absolute. A relative
// link target is resolved from the folder of the link, here ~/.local/bin, and not from the
// program's folder.
TEST_P(RefusedFolders, GiveNoCommand) { EXPECT_EQ(CommandLineInstall::command(GetParam().folder), std::nullopt); }

INSTANTIATE_TEST_SUITE_P(
    CommandLineInstall, RefusedFolders,
    ::testing::Values(RefusedCase{"LineFeed", QStringLiteral("/tmp/a\nrm -rf ~")},
                      RefusedCase{"CarriageReturn", QStringLiteral("/tmp/a\rb")},
                      RefusedCase{"Tab", QStringLiteral("/tmp/a\tb")},
                      RefusedCase{"Escape", QStringLiteral("/tmp/a\x1b[2Jb")},
                      RefusedCase{"Delete", QStringLiteral("/tmp/a\x7f")},
                      RefusedCase{"NextLine", QString::fromUtf8("/tmp/a\u0085b")},
                      RefusedCase{"Relative", QStringLiteral("bin")},
                      RefusedCase{"Empty", QString()}),
    CaseName());

// A shell fed the command on its standard input, as a paste into a terminal.
struct ShellRun {
    // Stays -1 when the shell does not start, runs out of time or crashes, so none of these can
    // pass for a successful exit of 0.
    int exitCode = -1;
    QString errors;
};

// Only HOME is replaced, which sends ~ to the scratch folder; the rest of the environment stays,
// including the PATH by which the shell finds mkdir and ln. A command that escaped its quoting
// would leave its files in workDir.
ShellRun runShell(const QStringList& arguments, const QString& input, const fs::path& home, const fs::path& workDir) {
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), q(home));
    shell.setProcessEnvironment(environment);
    shell.setWorkingDirectory(q(workDir));
    shell.start(QStringLiteral("/bin/sh"), arguments);
    if (!shell.waitForStarted()) return {};
    shell.write(input.toUtf8() + '\n');
    // The shell exits when it reaches the end of its input. Without this it would wait for more
    // until the limit of 10000 milliseconds ran out.
    shell.closeWriteChannel();
    if (!shell.waitForFinished(10000)) return {};
    // After a crash QProcess has no meaningful exit code, so the exit status is checked first.
    return {shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1,
            QString::fromUtf8(shell.readAllStandardError())};
}

// Lists folders as well as files, relative to the root, so the result can be compared with fixed
// names. The iterator does not follow links to folders by default.
std::set<std::string> entriesUnder(const fs::path& root) {
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        entries.insert(entry.path().lexically_relative(root).string());
    return entries;
}

struct HostileCase {
    const char* name;
    const char* folder;
};

class HostileFolderNames : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFolderNames, CommandParsesAndMakesExactlyTheLink) {
    TemporaryDirectory scratch;
    // The name is used as one path component, so a case may contain any shell character but no
    // slash. Its folder ends up in the middle of an absolute path, which is why a name such as -rf
    // cannot be taken for an option.
    const fs::path programFolder = scratch / "apps" / GetParam().folder / "bin";
    const fs::path tool = programFolder / "tessary";
    makeTool(tool);
    const fs::path home = scratch / "home";
    const fs::path workDir = scratch / "cwd";
    fs::create_directories(home);
    fs::create_directories(workDir);

    const std::optional<QString> command = CommandLineInstall::command(q(programFolder));
    ASSERT_TRUE(command);

    // With -n the shell parses the command without running it, so an unbalanced quote shows up as
    // a syntax error before anything touches the disk.
    const ShellRun check = runShell({QStringLiteral("-n")}, *command, home, workDir);
    EXPECT_EQ(check.exitCode, 0) << check.errors.toStdString();

    const ShellRun run = runShell({}, *command, home, workDir);
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(run.errors, QString());

    const fs::path link = home / ".local" / "bin" / "tessary";
    // symlink_status looks at the link itself; a plain status call would follow it and report the
    // tool.
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(fs::read_symlink(link), tool);
    // The exact set catches stray files as well as missing ones: two folders from mkdir -p and one
    // link, nothing else.
    EXPECT_EQ(entriesUnder(home), (std::set<std::string>{".local", ".local/bin", ".local/bin/tessary"}));
    EXPECT_TRUE(fs::is_empty(workDir)) << "nothing of the name ran in the shell's folder";
    EXPECT_EQ(entriesUnder(scratch / "apps").size(), 3u) << "the folder of the name, bin and the tool alone";
}

INSTANTIATE_TEST_SUITE_P(CommandLineInstall, HostileFolderNames,
                         ::testing::Values(HostileCase{"Spaces", "My Apps  Tessary"},
                                           HostileCase{"SingleQuote", "Ana's Tools"},
                                           HostileCase{"DoubleQuotes", "the \"best\" tools"},
                                           HostileCase{"CommandSubstitution", "$(touch pwned)"},
                                           HostileCase{"Backticks", "`touch pwned`"},
                                           HostileCase{"Everything", "a' \"b\" $(touch pwned) `touch pwned` ;&|<>*?~ c'"},
                                           HostileCase{"LeadingDash", "-rf"}),
                         CaseName());

TEST(CommandLineInstallCommand, RunTwiceReplacesTheLink) {
    TemporaryDirectory scratch;
    const fs::path first = scratch / "old" / "tessary";
    const fs::path second = scratch / "new" / "tessary";
    makeTool(first);
    makeTool(second);
    fs::create_directories(scratch / "home");
    // The second pass finds the link of the first already in place. Without -f, ln would refuse to
    // replace it and the exit code would not be 0.
    for (const fs::path& tool : {first, second}) {
        const ShellRun run = runShell({}, *CommandLineInstall::command(q(tool.parent_path())), scratch / "home", scratch.path());
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    }
    EXPECT_EQ(fs::read_symlink(scratch / "home" / ".local" / "bin" / "tessary"), second);
}

// The first executable tessary a shell with this PATH would run.
class InstalledToolSearch : public ::testing::Test {
protected:
    // Two folders hold a usable tool and one holds a link to a usable tool. The others each fail
    // in one way: no entry, no execute permission, a folder in place of the file, or a link whose
    // target is never created.
    void SetUp() override {
        makeTool(scratch / "first" / "tessary");
        makeTool(scratch / "second" / "tessary");
        fs::create_directories(scratch / "empty");
        fs::create_directories(scratch / "plain");
        std::ofstream(scratch / "plain" / "tessary") << "not executable\n";
        fs::permissions(scratch / "plain" / "tessary", fs::perms::owner_read | fs::perms::owner_write);
        fs::create_directories(scratch / "folder" / "tessary");
        fs::create_directories(scratch / "dangling");
        fs::create_symlink(scratch / "gone" / "tessary", scratch / "dangling" / "tessary");
        fs::create_directories(scratch / "linked");
        fs::create_symlink(scratch / "second" / "tessary", scratch / "linked" / "tessary");
    }
    QString dir(const char* name) const { return q(scratch / name); }
    // GoogleTest builds a new fixture for each test, so every test gets its own folder tree.
    TemporaryDirectory scratch;
};

TEST_F(InstalledToolSearch, FindsTheFirstExecutableInPathOrder) {
    const QString empty = dir("empty");
    EXPECT_EQ(CommandLineInstall::installedTool(empty + ':' + dir("first") + ':' + dir("second")),
              q(scratch / "first" / "tessary"));
    // With the same two folders swapped the answer changes, so the position in the PATH decides
    // and nothing else.
    EXPECT_EQ(CommandLineInstall::installedTool(dir("second") + ':' + dir("first")), q(scratch / "second" / "tessary"));
    // A link is reported as the link the shell runs.
    EXPECT_EQ(CommandLineInstall::installedTool(dir("linked")), q(scratch / "linked" / "tessary"));
}

TEST_F(InstalledToolSearch, SkipsWhatAShellWouldNotRun) {
    EXPECT_EQ(CommandLineInstall::installedTool(QString()), std::nullopt);
    EXPECT_EQ(CommandLineInstall::installedTool(dir("empty")), std::nullopt);
    EXPECT_EQ(CommandLineInstall::installedTool(dir("plain")), std::nullopt) << "not executable";
    EXPECT_EQ(CommandLineInstall::installedTool(dir("folder")), std::nullopt) << "a folder of that name";
    EXPECT_EQ(CommandLineInstall::installedTool(dir("dangling")), std::nullopt) << "a link to nothing";
    // The three unusable entries come first, so a search that gave up at the first file of the
    // right name would miss the tool in the last folder.
    EXPECT_EQ(CommandLineInstall::installedTool(dir("plain") + ':' + dir("folder") + ':' + dir("dangling") + ':' +
                                                dir("second")),
              q(scratch / "second" / "tessary"));
}

TEST_F(InstalledToolSearch, IgnoresEmptyAndRelativeEntries) {
    // Relative entries name whatever folder the shell is in: no install.
    const QString relative = q(fs::relative(scratch / "first", fs::current_path()));
    // The string splits into two empty entries, the relative folder and a final empty one; shells
    // take an empty entry as the current folder. The relative path does lead to an executable
    // tool, so the result is empty because of the form of the entry, not because nothing is there.
    EXPECT_EQ(CommandLineInstall::installedTool(QStringLiteral("::") + relative + ':'), std::nullopt);
}

} // namespace
} // namespace tessary::ui
