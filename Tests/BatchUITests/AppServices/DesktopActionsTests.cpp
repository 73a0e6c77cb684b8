/*
 * Checks how a command line becomes the Exec value of a desktop entry, and how a launcher's extra
 * actions are written around such values. One argument is quoted first, a whole list is then
 * joined and escaped a second time for the file, and parsing has to undo both layers. The later
 * tests build complete action groups from a program path and a list of variants. The last one
 * hands a finished launcher to desktop-file-validate and is skipped where that tool is not
 * installed.
 */
#include "BatchUI/AppServices/DesktopActions.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "TestSupport/CaseName.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tessary::ui;

// ---- One argument ----------------------------------------------------------

struct ExecQuoteCase {
    const char* name;
    QString argument;
    QString quoted;
};
// GoogleTest finds this overload by argument type and uses it in failure messages; without it the
// struct would be printed as raw bytes.
void PrintTo(const ExecQuoteCase& c, std::ostream* out) { *out << c.name; }

class DesktopExecQuoting : public ::testing::TestWithParam<ExecQuoteCase> {};

// The match is exact, so needless quotes fail as well: a plain path must come back bare.
TEST_P(DesktopExecQuoting, QuotesOnlyWhatNeedsIt) { EXPECT_EQ(DesktopActions::quoteArgument(GetParam().argument), GetParam().quoted); }

// A percent sign is doubled but does not itself call for quotes: /opt/100%/t becomes /opt/100%%/t,
// and only the space in the next case adds them. Inside quotes, the double quote, dollar, backtick
// and backslash each gain a backslash, while ; & | ' and ~ need the quotes alone. An empty
// argument becomes a bare pair of quotes, since otherwise it would vanish from the line.
INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopExecQuoting,
    ::testing::Values(ExecQuoteCase{"Plain", "/usr/bin/tessary-desktop", "/usr/bin/tessary-desktop"},
                      ExecQuoteCase{"Space", "/opt/My Apps/tessary", "\"/opt/My Apps/tessary\""},
                      ExecQuoteCase{"PercentAlone", "/opt/100%/t", "/opt/100%%/t"},
                      ExecQuoteCase{"PercentQuoted", "/opt/100% sure/t", "\"/opt/100%% sure/t\""},
                      ExecQuoteCase{"DoubleQuote", "/opt/a\"b", "\"/opt/a\\\"b\""},
                      ExecQuoteCase{"Dollar", "/opt/$HOME", "\"/opt/\\$HOME\""},
                      ExecQuoteCase{"Backtick", "/opt/`id`", "\"/opt/\\`id\\`\""},
                      ExecQuoteCase{"Backslash", "/opt/a\\b", "\"/opt/a\\\\b\""},
                      ExecQuoteCase{"ShellCharacters", "/opt/a;b&c|d", "\"/opt/a;b&c|d\""},
                      ExecQuoteCase{"SingleQuoteAndTilde", "/opt/it's~", "\"/opt/it's~\""},
                      ExecQuoteCase{"Empty", "", "\"\""}),
    tessary::testing::CaseName());

// ---- Exec values, written and read back ------------------------------------

struct ExecRoundTripCase {
    const char* name;
    QStringList arguments;
};
void PrintTo(const ExecRoundTripCase& c, std::ostream* out) { *out << c.name; }

class DesktopExecRoundTrip : public ::testing::TestWithParam<ExecRoundTripCase> {};

TEST_P(DesktopExecRoundTrip, ReadsBackTheSameArguments) {
    // The second list holds field codes, which go in after the arguments without their percent
    // sign being doubled. A percent inside an argument is doubled and read back as one, so "%F"
    // and "100%" both survive the trip.
    const auto value = DesktopActions::execValue(GetParam().arguments, {"%F"});
    // Stops here on failure, because the next line dereferences the value.
    ASSERT_TRUE(value);
    const auto back = DesktopActions::parseExecValue(*value);
    ASSERT_TRUE(back) << value->toStdString();
    EXPECT_EQ(*back, GetParam().arguments + QStringList{"%F"}) << value->toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopExecRoundTrip,
    ::testing::Values(ExecRoundTripCase{"Plain", {"/usr/bin/tessary-desktop", "--quick-action", "mls", "--"}},
                      ExecRoundTripCase{"SpacesAndPercent", {"/home/ana/My Apps 100%/tessary-desktop"}},
                      ExecRoundTripCase{"EveryReservedCharacter", {"/o/ \"'\\><~|&;$*?#()`/t"}},
                      ExecRoundTripCase{"TabAndNewline", {"/o/a\tb\nc/t"}},
                      ExecRoundTripCase{"NonASCII", {"/home/josé/Programme/tessary-desktop"}}),
    tessary::testing::CaseName());

TEST(DesktopExecValue, EscapesBackslashesAgainAsAStringValue) {
    // The quoted form "\"/o/a\\b\"" holds one backslash escape; the file doubles it.
    EXPECT_EQ(DesktopActions::execValue({"/o/a\\b"}), QStringLiteral("\"/o/a\\\\\\\\b\""));
    // The newline is escaped once, as a backslash and an n, and that backslash is not doubled.
    // Left raw, it would end the Exec line in the middle of the path.
    EXPECT_EQ(DesktopActions::execValue({"/o/a\nb"}), QStringLiteral("\"/o/a\\nb\""));
}

TEST(DesktopExecValue, RefusesWhatCannotStandInTheFile) {
    // quoteArgument can write an empty argument, but here it stands in the program's place, and no
    // value is returned.
    EXPECT_FALSE(DesktopActions::execValue({""}));
    // Control characters are refused, apart from those with an escape of their own: the round trip
    // above accepts tab and newline.
    EXPECT_FALSE(DesktopActions::execValue({QStringLiteral("/o/a\x01")}));
    EXPECT_FALSE(DesktopActions::execValue({QStringLiteral("/o/a\x7f")}));
}

TEST(DesktopExecValue, MalformedValuesDoNotParse) {
    // In order: a quote that never closes, a backslash with nothing after it, an escape that does
    // not exist, and a backslash outside quotes. The last reads /o/a\\b in the file, which the
    // string layer reduces to /o/a\b, and an unquoted argument may not hold that.
    for (const char* bad : {"\"/o/unfinished", "/o/trailing\\", "\"/o/\\q\"", "/o/a\\\\b"})
        EXPECT_FALSE(DesktopActions::parseExecValue(QString::fromUtf8(bad))) << bad;
}

// ---- The launcher's quick actions ------------------------------------------

TEST(DesktopQuickActions, OneActionPerVariantRunningTheProgramWithItsFiles) {
    // The space in "bad variant" makes it unusable in an action name, so it must be missing from
    // both the Actions list and the groups. The other two keep their order.
    const auto text = DesktopActions::actionsText(
        "/opt/My Apps/tessary-desktop", {{"mls", "Make Listing Photos"}, {"bad variant", "Skipped"}, {"unity", "For Unity"}});
    ASSERT_TRUE(text);
    // The text opens with the Actions key and no group header, because it is appended to a
    // [Desktop Entry] group that is still open. Every name in that list needs a group of its own
    // below it.
    EXPECT_EQ(*text, QStringLiteral("Actions=quick-action-mls;quick-action-unity;\n"
                                    "\n[Desktop Action quick-action-mls]\nName=Make Listing Photos\n"
                                    "Exec=\"/opt/My Apps/tessary-desktop\" --quick-action mls -- %F\n"
                                    "\n[Desktop Action quick-action-unity]\nName=For Unity\n"
                                    "Exec=\"/opt/My Apps/tessary-desktop\" --quick-action unity -- %F\n"));
}

TEST(DesktopQuickActions, NothingWhenNoVariantCanNameAnAction) {
    // With no usable variant there is no text at all, rather than an Actions key with an empty
    // list.
    EXPECT_FALSE(DesktopActions::actionsText("/usr/bin/t", {{"a/b", "x"}, {"", "y"}}));
    EXPECT_FALSE(DesktopActions::actionsText("/usr/bin/t", {}));
}

TEST(DesktopQuickActions, ALauncherWithThemPassesTheValidator) {
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (validator.isEmpty()) GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
    QTemporaryDir dir;
    const auto actions = DesktopActions::actionsText("/home/ana/My Apps 100%/tessary-desktop",
                                                     {{"mls", "Listing Photos"}, {"unreal", "For Unreal"}});
    ASSERT_TRUE(actions);
    const QString path = dir.filePath("tessary-desktop.desktop");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The main Exec line is written by hand with %% for the path's single percent sign. The
    // actions follow directly, so their first line still belongs to [Desktop Entry].
    file.write(("[Desktop Entry]\nType=Application\nName=Tessary\n"
                "Exec=\"/home/ana/My Apps 100%%/tessary-desktop\" -- %F\n" + *actions)
                   .toUtf8());
    // Closing flushes the buffer; otherwise the validator could read an empty or partial file.
    file.close();
    QProcess process;
    process.start(validator, {path});
    // False if the tool failed to start or ran past ten seconds; the exit code means something
    // only after this.
    ASSERT_TRUE(process.waitForFinished(10'000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardOutput().toStdString()
                                     << process.readAllStandardError().toStdString();
}
