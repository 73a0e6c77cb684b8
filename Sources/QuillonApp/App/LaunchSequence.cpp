/*
 * Turns the desktop program's command line into a checked, ordered list of arguments, and starts
 * the jobs that follow the main window's appearance. Parsing walks the arguments once, looks
 * options up in a fixed table and moves the files behind a single "--". The launch steps rely on
 * that order: they look for options only before the "--". The steps and the timer come in as
 * functions, so this code touches no window itself.
 */
#include "QuillonApp/App/LaunchSequence.h"

namespace tessary::ui {

// Runs no step. DesktopApp's steps use its view model and update checker, which it creates only
// after this constructor has returned.
LaunchSequence::LaunchSequence(QStringList arguments, Steps steps, Schedule schedule)
    : arguments_(std::move(arguments)), steps_(std::move(steps)), schedule_(std::move(schedule)) {}

// Keeps no record of earlier showings, so every call repeats the checks and schedules the sheets
// again while their conditions hold. A step left empty is skipped.
void LaunchSequence::windowShown() {
    if (steps_.checkForUpdates) steps_.checkForUpdates();
    if (steps_.captureSnapshotIfRequested) steps_.captureSnapshotIfRequested();
    // Options only: a file named "--show-starter" after "--" opens nothing.
    const qsizetype separator = arguments_.indexOf(QStringLiteral("--"), 1);
    // Index 0 is the program. With "--" at index 3 this takes two entries, 1 and 2; without one,
    // -1 takes the rest.
    const QStringList options = arguments_.mid(1, separator < 0 ? -1 : separator - 1);
    if (options.contains(QStringLiteral("--show-starter")) && steps_.showStarterMaterials)
        schedule_(starterMaterialsDelay, steps_.showStarterMaterials);
    // The question is asked now, not when the delay ends. Both sheets can be scheduled by one
    // showing, quick setup 100 ms after the starter materials.
    if (steps_.quickSetupShouldShow && steps_.quickSetupShouldShow() && steps_.showQuickSetup)
        schedule_(quickSetupDelay, steps_.showQuickSetup);
}

} // namespace tessary::ui

namespace tessary::ui {
namespace {

struct KnownOption {
    QLatin1StringView name;
    // When true, parse takes the following argument as the value, whatever it looks like.
    bool takesValue;
};

// The program's own options, then the ones Qt takes for itself (as X11
// programs have always taken them: a session manager restores with -session).
constexpr KnownOption knownOptions[] = {
    {QLatin1StringView("--service"), false},
    {QLatin1StringView("--show-setup"), false},
    {QLatin1StringView("--show-starter"), false},
    {QLatin1StringView("--snapshot"), true},
    {QLatin1StringView("--snapshot-delay"), true},
    {QLatin1StringView("--snapshot-size"), true},
    {QLatin1StringView("-platform"), true},
    {QLatin1StringView("-platformpluginpath"), true},
    {QLatin1StringView("-platformtheme"), true},
    {QLatin1StringView("-plugin"), true},
    {QLatin1StringView("-qwindowgeometry"), true},
    {QLatin1StringView("-qwindowicon"), true},
    {QLatin1StringView("-qwindowtitle"), true},
    {QLatin1StringView("-session"), true},
    {QLatin1StringView("-display"), true},
    {QLatin1StringView("-geometry"), true},
    {QLatin1StringView("-title"), true},
    {QLatin1StringView("-name"), true},
    {QLatin1StringView("-style"), true},
    {QLatin1StringView("-stylesheet"), true},
    {QLatin1StringView("-reverse"), false},
    {QLatin1StringView("-widgetcount"), false},
    {QLatin1StringView("-nograb"), false},
    {QLatin1StringView("-dograb"), false},
    {QLatin1StringView("-sync"), false},
};

// Exact, case-sensitive match. The pointer leads into the constant table, so it stays valid; null
// means unknown.
const KnownOption* known(const QString& argument) {
    for (const KnownOption& option : knownOptions)
        if (argument == option.name) return &option;
    return nullptr;
}

// Qt also takes its valued options as "-style=fusion".
bool knownWithInlineValue(const QString& argument) {
    const qsizetype equals = argument.indexOf(QLatin1Char('='));
    // "--snapshot=a.png" is turned down here, then matches no table name as a whole, so parse
    // refuses it.
    if (equals <= 0 || argument.startsWith(QStringLiteral("--"))) return false;
    const KnownOption* option = known(argument.left(equals));
    // "-style=fusion" passes, "-reverse=1" does not, since -reverse takes no value.
    return option && option->takesValue;
}

} // namespace

// The first argument that settles the matter wins: "--help --bogus" gives help, "--bogus --help"
// is refused.
DesktopCommandLine DesktopCommandLine::parse(const QStringList& arguments) {
    DesktopCommandLine result;
    const auto refuse = [&result](QString problem) {
        result.action = Action::refuse;
        result.problem = std::move(problem);
        result.arguments.clear();
        return result;
    };
    if (!arguments.isEmpty()) result.arguments.append(arguments.front());
    QStringList files;
    // Declared outside the loop because the files after "--" are read on from where it stops.
    qsizetype i = 1;
    for (; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QStringLiteral("--")) break;
        if (argument == QStringLiteral("-h") || argument == QStringLiteral("--help")) {
            result.action = Action::help;
            return result;
        }
        if (argument == QStringLiteral("--version")) {
            result.action = Action::version;
            return result;
        }
        if (!argument.startsWith(QLatin1Char('-'))) {
            if (!argument.isEmpty()) files.append(argument);
            continue;
        }
        // Demonstration switches: read by the parts they set up.
        if (argument.startsWith(QStringLiteral("--demo-")) || knownWithInlineValue(argument)) {
            result.arguments.append(argument);
            continue;
        }
        const KnownOption* option = known(argument);
        if (!option)
            return refuse(QStringLiteral("unknown option '%1' (files that begin with '-' go after '--'; see --help)")
                              .arg(argument));
        result.arguments.append(argument);
        if (!option->takesValue) continue;
        // Steps onto the value, so the loop never judges it: in "--snapshot --help" the second
        // word is the file name. The reference still names the option for the message.
        if (++i == arguments.size()) return refuse(QStringLiteral("option '%1' needs a value").arg(argument));
        result.arguments.append(arguments[i]);
    }
    // Skips the "--" itself. When there was none, i is already past the end and nothing is added.
    for (++i; i < arguments.size(); ++i) files.append(arguments[i]);
    // "tessary-desktop a.jpg --service" becomes program, "--service", "--", "a.jpg".
    if (!files.isEmpty()) result.arguments << QStringLiteral("--") << files;
    return result;
}

// Kept by hand, apart from the option table: a change to one of the program's own options there
// needs the same change here.
QString DesktopCommandLine::help() {
    return QStringLiteral(
        "Usage: tessary-desktop [OPTION]... [FILE]...\n"
        "       tessary-desktop [OPTION]... -- FILE...\n"
        "\n"
        "Opens Tessary's window and queues the files and folders named. When Tessary\n"
        "is already running, the files go to its window instead.\n"
        "\n"
        "Options:\n"
        "  --service             the files come from the file manager's menu; only\n"
        "                        absolute paths are taken\n"
        "  --show-setup          open quick setup, even when it was answered before\n"
        "  --show-starter        open the starter materials\n"
        "  --snapshot FILE       write a picture of the window to FILE (PNG) and quit\n"
        "  --snapshot-delay SEC  wait SEC seconds before the picture (default 1)\n"
        "  --snapshot-size WxH   size the window before the picture\n"
        "  -h, --help            print this help and quit\n"
        "  --version             print the version and quit\n"
        "\n"
        "Qt's own options (-style, -platform, -display, -session...) are taken too.\n"
        "Files whose names begin with '-' go after '--'.\n"
        "Batches from a terminal or a script: the command-line tool 'tessary'.\n");
}

} // namespace tessary::ui
