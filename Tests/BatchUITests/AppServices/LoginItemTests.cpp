/*
 * Checks the switch that starts the program at login, which is nothing more than a desktop entry
 * in the autostart folder. Turning it on writes the entry, turning it off deletes it, and the
 * state is read from the file's contents rather than remembered. Tests that touch the disk work in
 * a temporary folder of their own, with a fake log that collects failure messages. The written
 * Exec line is read back through DesktopActions::parseExecValue, so quoting is checked by its
 * meaning and not by its spelling.
 */
#include "BatchUI/AppServices/DesktopActions.h"
#include "BatchUI/AppServices/LoginItem.h"
#include "BatchUITests/Fakes/AppPathsFake.h"
#include "BatchUITests/Fakes/SystemLogFake.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "TestSupport/CaseName.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tessary::ui;

namespace {

// A file that cannot be opened gives the same empty text as an empty file, so callers have to
// check the content.
QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Returns void because ASSERT_TRUE needs that; a failure leaves this helper but does not stop the
// calling test.
void writeText(const QString& path, const QByteArray& text) {
    // Opening a file for writing does not create missing folders, so the parent is made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// The Exec line's arguments, as a launcher reads them.
QStringList execArguments(const QString& entry) {
    // MultilineOption lets ^ and $ match at each line; without it only an Exec line that was the
    // whole text would be found.
    const auto match = QRegularExpression("^Exec=(.*)$", QRegularExpression::MultilineOption).match(entry);
    if (!match.hasMatch()) return {};
    // A value that does not parse gives an empty list, the same as a missing line, and so can
    // never equal the expected program.
    return DesktopActions::parseExecValue(match.captured(1)).value_or(QStringList{});
}

} // namespace

TEST(LoginItemPlace, IsTheAutostartFolderBesideTheSettings) {
    AppPathsFake paths("/home/ana");
    EXPECT_EQ(LoginItem::autostartDirectory(paths), QStringLiteral("/home/ana/config/autostart"));
    // Without a config folder there is no autostart folder either, and no substitute is made up.
    paths.config.reset();
    EXPECT_FALSE(LoginItem::autostartDirectory(paths));
}

// ---- On and off --------------------------------------------------------------

struct LoginProgramCase {
    const char* name;
    QString program; // below the test's folder
};
void PrintTo(const LoginProgramCase& c, std::ostream* out) { *out << c.name; }

class LoginItemSwitch : public ::testing::TestWithParam<LoginProgramCase> {};

TEST_P(LoginItemSwitch, OnWritesAnEntryThatStartsTheProgramAndOffRemovesIt) {
    QTemporaryDir home;
    SystemLogFake log;
    // Only a path: nothing creates the program, so switching on must not depend on it being there.
    const QString program = home.filePath(GetParam().program);
    LoginItem item(home.filePath("config/autostart"), program, "Estavue Pro", log);
    EXPECT_FALSE(item.isEnabled());

    item.set(true);
    EXPECT_TRUE(item.isEnabled());
    // The file name does not follow the display name "Estavue Pro", which appears only in the Name
    // line.
    EXPECT_EQ(item.filePath(), home.filePath("config/autostart/tessary-desktop.desktop"));
    const QString entry = readText(item.filePath());
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n")) << entry.toStdString();
    EXPECT_TRUE(entry.contains("\nType=Application\n"));
    EXPECT_TRUE(entry.contains("\nName=Estavue Pro\n"));
    // The list has exactly one element: a path with spaces must not split, and no option or field
    // code may follow it.
    EXPECT_EQ(execArguments(entry), QStringList{program}) << entry.toStdString();

    item.set(true); // again: still one entry, still on
    EXPECT_TRUE(item.isEnabled());

    item.set(false);
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(QFile::exists(item.filePath()));
    item.set(false); // already off: nothing to report
    // Covers the whole sequence, so the repeated on and the repeated off must pass without a
    // message too.
    EXPECT_TRUE(log.lines.empty());
}

// Shared by the two suites, so each path that is read back correctly is also put before the
// validator. The third one combines quotes, a dollar, backticks and a backslash, which all have a
// meaning in an Exec value.
const auto programs = ::testing::Values(LoginProgramCase{"Plain", "bin/tessary-desktop"},
                                        LoginProgramCase{"SpacesAndPercent", "My Apps/100% sure/tessary-desktop"},
                                        LoginProgramCase{"QuotesAndDollar", "it's \"$HOME\"/`x`\\/tessary-desktop"},
                                        LoginProgramCase{"NonASCII", "Programme für José/tessary-desktop"});

INSTANTIATE_TEST_SUITE_P(Programs, LoginItemSwitch, programs, tessary::testing::CaseName());

class LoginItemValidator : public ::testing::TestWithParam<LoginProgramCase> {};

TEST_P(LoginItemValidator, TheAutostartFileIsAValidDesktopEntry) {
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (validator.isEmpty()) GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
    QTemporaryDir home;
    SystemLogFake log;
    LoginItem item(home.filePath("autostart"), home.filePath(GetParam().program), "Estavue Pro", log);
    item.set(true);
    QProcess process;
    process.start(validator, {item.filePath()});
    ASSERT_TRUE(process.waitForFinished(10'000));
    // Both streams are joined because the test also demands silence: a remark that left the exit
    // code at 0 would still fail it.
    const QByteArray said = process.readAllStandardOutput() + process.readAllStandardError();
    EXPECT_EQ(process.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.isEmpty()) << said.toStdString(); // not even a hint
}

INSTANTIATE_TEST_SUITE_P(Programs, LoginItemValidator, programs, tessary::testing::CaseName());

// ---- What counts as on ---------------------------------------------------------

struct LoginEntryCase {
    const char* name;
    const char* text;
    bool enabled;
};
void PrintTo(const LoginEntryCase& c, std::ostream* out) { *out << c.name; }

class LoginItemReading : public ::testing::TestWithParam<LoginEntryCase> {};

TEST_P(LoginItemReading, OnOnlyWhileTheEntryParsesAndIsNotHidden) {
    QTemporaryDir home;
    SystemLogFake log;
    LoginItem item(home.filePath("autostart"), "/usr/bin/tessary-desktop", "Tessary", log);
    // Written by hand instead of through set(), so that entries the class would not produce itself
    // can be tried.
    writeText(item.filePath(), GetParam().text);
    EXPECT_EQ(item.isEnabled(), GetParam().enabled);
}

// Hidden=true counts only inside [Desktop Entry]: under [Desktop Action x] it leaves the item on.
// Comments and the order of keys do not matter, but [Desktop Entry] must be the first group, so
// the entry after [Other] reads as off although it is complete. BrokenExec has a quote that never
// closes, which makes the value unparseable.
INSTANTIATE_TEST_SUITE_P(
    Entries, LoginItemReading,
    ::testing::Values(
        LoginEntryCase{"Ours", "[Desktop Entry]\nType=Application\nName=T\nExec=/usr/bin/tessary-desktop\n", true},
        LoginEntryCase{"WithCommentsAndOtherGroups",
                  "# made by hand\n[Desktop Entry]\nName=T\nExec=/usr/bin/t\nType=Application\n\n[Desktop Action x]\n"
                  "Hidden=true\n",
                  true},
        LoginEntryCase{"Hidden", "[Desktop Entry]\nType=Application\nName=T\nExec=/usr/bin/t\nHidden=true\n", false},
        LoginEntryCase{"NoExec", "[Desktop Entry]\nType=Application\nName=T\n", false},
        LoginEntryCase{"BrokenExec", "[Desktop Entry]\nType=Application\nName=T\nExec=\"/usr/bin/t\n", false},
        LoginEntryCase{"NotAnApplication", "[Desktop Entry]\nType=Link\nName=T\nURL=https://example.com\n", false},
        LoginEntryCase{"OtherGroupFirst", "[Other]\nA=b\n[Desktop Entry]\nType=Application\nName=T\nExec=/t\n", false},
        LoginEntryCase{"NotAnEntry", "just some text\n", false}, LoginEntryCase{"Empty", "", false}),
    tessary::testing::CaseName());

// ---- Failures ----------------------------------------------------------------------

TEST(LoginItemFailure, ACouldNotWriteIsLoggedAndLeavesItOff) {
    QTemporaryDir home;
    SystemLogFake log;
    // A plain file takes the folder's name, so the folder cannot be created. Unlike removed
    // permissions, this also fails for a privileged user.
    writeText(home.filePath("autostart"), "a file where the folder should be");
    LoginItem item(home.filePath("autostart"), "/usr/bin/tessary-desktop", "Tessary", log);
    item.set(true);
    EXPECT_FALSE(item.isEnabled());
    // Asserted before lines[0] is read, and it pins one message per failed attempt.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.lines[0].text.startsWith("Login item: ")) << log.lines[0].text.toStdString();
    // The message must go on after its prefix, so that it carries some detail of what went wrong.
    EXPECT_GT(log.lines[0].text.size(), QStringLiteral("Login item: ").size());
}

TEST(LoginItemFailure, AProgramPathThatCannotBeWrittenIsRefused) {
    QTemporaryDir home;
    SystemLogFake log;
    // The hex escape ends at the slash, so the path holds one control character, the same one
    // execValue refuses in its own tests.
    LoginItem item(home.filePath("autostart"), QStringLiteral("/opt/a\x01/t"), "Tessary", log);
    EXPECT_FALSE(item.fileText());
    item.set(true);
    EXPECT_FALSE(item.isEnabled());
    // The refusal must come before anything reaches the disk, not leave an empty or partial entry
    // behind.
    EXPECT_FALSE(QFile::exists(item.filePath()));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.lines[0].text.startsWith("Login item: "));
}
