#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Desktop Entry text the program writes: the file manager's quick actions of
// its launcher file and the Exec lines of launcher and autostart files, with
// the Desktop Entry quoting rules, so any program path survives.
namespace tessary::ui::DesktopActions {

struct QuickActionEntry {
    QString variant; // letters, digits and "-" only: it names the action too
    QString title;   // what the file manager shows
};

// One argument as an Exec line wants it: double-quoted when it holds a
// reserved character, with `"`, `` ` ``, `$` and `\` escaped inside, and
// every "%" doubled. Not yet escaped as a string value (see execValue).
QString quoteArgument(const QString& argument);

// The Exec value as it stands in the file: the quoted arguments, then the
// field codes (such as "%F") unquoted, joined by spaces, then escaped as a
// Desktop Entry string value. None when an argument cannot stand in a
// Desktop Entry file (an empty argument or one with a control character
// other than tab and newline).
std::optional<QString> execValue(const QStringList& arguments, const QStringList& fieldCodes = {});

// Reads an Exec value from a file back into its arguments, field codes left
// as written ("%F"), "%%" turned into "%". None when it is malformed (an
// unfinished quote, a stray escape).
std::optional<QStringList> parseExecValue(const QString& value);

// The id of a variant's action: "quick-action-<variant>".
QString actionId(const QString& variant);

// The lines a launcher file carries for its quick actions: "Actions=" with
// every action id, then one "[Desktop Action …]" group per entry whose Exec
// runs `programPath --quick-action <variant> -- %F`. Entries with a variant
// that cannot name an action are left out; none when nothing is left or the
// program path cannot be written.
std::optional<QString> actionsText(const QString& programPath, const QList<QuickActionEntry>& entries);

} // namespace tessary::ui::DesktopActions
