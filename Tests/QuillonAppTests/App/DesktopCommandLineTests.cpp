/*
 * Checks how a command line is turned into a decision before anything starts. Each table row goes
 * through DesktopCommandLine::parse, which yields an action, the rewritten arguments for a start
 * and a problem text for a refusal. The rewritten form puts options first, then one "--", then the
 * files, so a later reader can't take a file for an option. The help text is checked on its own at
 * the end.
 */
#include "BatchUITests/Support/QtPrinters.h"
#include "QuillonApp/App/LaunchSequence.h"
#include "TestSupport/CaseName.h"

#include <QStringList>

#include <gtest/gtest.h>


namespace tessary::ui {

namespace {

using Action = DesktopCommandLine::Action;

struct CommandLineCase {
    const char* name;
    QStringList given; // after the program
    Action action;
    // Compared only when the action is start; rows for help, version and refusal leave it empty.
    QStringList arguments; // after the program, for a start
};

class DesktopCommandLineReading : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(DesktopCommandLineReading, DecidesWhatTheLaunchDoes) {
    const CommandLineCase& given = GetParam();
    // parse takes the whole argument list, so the program name goes first here and is expected
    // first in the result.
    const DesktopCommandLine read = DesktopCommandLine::parse(QStringList{"tessary-desktop"} + given.given);
    EXPECT_EQ(read.action, given.action);
    if (given.action == Action::start) {
        EXPECT_EQ(read.arguments, QStringList{"tessary-desktop"} + given.arguments);
        EXPECT_TRUE(read.problem.isEmpty());
    }
    // A refusal must carry a reason, without even a trailing line break, as whoever prints it adds
    // the end of the line.
    if (given.action == Action::refuse) {
        EXPECT_FALSE(read.problem.isEmpty());
        EXPECT_FALSE(read.problem.contains(QLatin1Char('\n'))) << "one line";
    }
}

// Arguments are read left to right: "--show-setup --help" is help, but "--nope --help" is refused
// at "--nope". A "--" appears in the result only when files follow it, so "--" alone leaves just
// the program name. An empty argument is dropped before the separator and kept after it: "", "--",
// "" becomes "--", "".
INSTANTIATE_TEST_SUITE_P(
    CommandLines, DesktopCommandLineReading,
    ::testing::Values(
        CommandLineCase{"Nothing", {}, Action::start, {}},
        CommandLineCase{"LongHelp", {"--help"}, Action::help, {}},
        CommandLineCase{"ShortHelp", {"-h"}, Action::help, {}},
        CommandLineCase{"Version", {"--version"}, Action::version, {}},
        CommandLineCase{"HelpAfterOtherOptions", {"--show-setup", "--help"}, Action::help, {}},
        CommandLineCase{"UnknownLongOption", {"--frobnicate"}, Action::refuse, {}},
        CommandLineCase{"UnknownShortOption", {"-x", "a.jpg"}, Action::refuse, {}},
        CommandLineCase{"UnknownOptionBeforeHelpIsRefused", {"--nope", "--help"}, Action::refuse, {}},
        CommandLineCase{"ValueMissing", {"--snapshot"}, Action::refuse, {}},
        // Plain arguments are files, as after "--".
        CommandLineCase{"PlainFile", {"photo.jpg"}, Action::start, {"--", "photo.jpg"}},
        CommandLineCase{"PlainFilesAndSeparatedOnes",
                        {"a.jpg", "--", "b.jpg", "--help", "-rf"},
                        Action::start,
                        {"--", "a.jpg", "b.jpg", "--help", "-rf"}},
        CommandLineCase{"OptionsKeptBeforeTheFiles",
                        {"a.jpg", "--service", "/b.jpg"},
                        Action::start,
                        {"--service", "--", "a.jpg", "/b.jpg"}},
        // A value is never a file, whatever it looks like.
        CommandLineCase{"ValuesStayWithTheirOptions",
                        {"--snapshot", "shot.png", "--snapshot-size", "1072x738", "x.jpg", "--snapshot-delay", "-1"},
                        Action::start,
                        {"--snapshot", "shot.png", "--snapshot-size", "1072x738", "--snapshot-delay", "-1", "--",
                         "x.jpg"}},
        CommandLineCase{"DemonstrationSwitches", {"--demo-starter-3d", "--show-starter"}, Action::start,
                        {"--demo-starter-3d", "--show-starter"}},
        CommandLineCase{"QtsOwnOptions",
                        {"-style", "fusion", "-platform=offscreen", "-reverse", "-session", "abc", "a.png"},
                        Action::start,
                        {"-style", "fusion", "-platform=offscreen", "-reverse", "-session", "abc", "--", "a.png"}},
        CommandLineCase{"EmptyArgumentsAreNoFiles", {"", "--", ""}, Action::start, {"--", ""}},
        CommandLineCase{"SeparatorAlone", {"--"}, Action::start, {}}),
    tessary::testing::CaseName());

TEST(DesktopCommandLine, HelpNamesEveryOptionAndHowFilesAreGiven) {
    const QString help = DesktopCommandLine::help();
    // The space in "--snapshot " keeps "--snapshot-delay" from satisfying it, and the comma in
    // "-h," keeps "--help" from doing so.
    for (const char* option :
         {"--service", "--show-setup", "--show-starter", "--snapshot ", "--snapshot-delay", "--snapshot-size", "-h,",
          "--help", "--version", "FILE", "'--'"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
    EXPECT_TRUE(help.endsWith(QLatin1Char('\n')));
    // The final line break makes split return an empty last part, which passes the limit of 80 as
    // well.
    for (const QString& line : help.split(QLatin1Char('\n'))) EXPECT_LE(line.size(), 80) << line.toStdString();
}

} // namespace
} // namespace tessary::ui
