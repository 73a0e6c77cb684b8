#pragma once
#include <QString>
#include <QStringList>
#include <functional>

namespace tessary::ui {

class QuickActionCenter;

// What a launch of the program asks of it, read from its command line: a
// quick action ("--quick-action <variant> -- files…", as the file manager's
// actions start it) or files to open ("-- files…").
struct LaunchRequest {
    enum class Kind { none, quickAction, open };
    Kind kind = Kind::none;
    QString variant;   // quickAction: the word after the flag, "" when none
    QStringList files; // absolute local paths, in the order given
    bool operator==(const LaunchRequest&) const = default;
};

namespace QuickActionLaunch {

inline constexpr const char* flag = "--quick-action";
// The refusal of a quick action that names no file.
inline constexpr const char* noFilesMessage = "No files were selected.";

// Reads the whole argument list (program first). Only the options before
// "--" are flags; the value of "--quick-action" is the option after it,
// whatever it looks like. Files come after "--": absolute paths and file://
// URLs are kept as local paths, relative paths are taken from
// `workingDirectory`, other URLs (https:, …) are dropped.
LaunchRequest read(const QStringList& arguments, const QString& workingDirectory);

// Hands a request to the centre the way the file manager's call does: it is
// posted to the event loop and this returns at once. A quick action without
// files is refused: nothing is posted and the refusal text is returned;
// otherwise the result is empty.
QString deliver(const LaunchRequest& request, QuickActionCenter& center);

// Hands a request to an instance that is already running; true when that
// instance took it (this launch then has nothing left to do).
using Forward = std::function<bool(const LaunchRequest&)>;

enum class Route {
    nothing,   // no request in the arguments
    refused,   // a quick action without files; see `refusal`
    forwarded, // a running instance took it
    here,      // delivered to this process's centre
};

// A launch's request, end to end: refused when it has no files, else
// offered to `forward` (when given), else delivered here.
Route route(const LaunchRequest& request, const Forward& forward, QuickActionCenter& center,
            QString* refusal = nullptr);

} // namespace QuickActionLaunch
} // namespace tessary::ui
