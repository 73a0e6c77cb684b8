#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace tessary::ui {

class SystemLog;

// The console's lines, newest last, each mirrored to the system log. At most
// `capacity` lines: past it, the `trim` oldest go. One part of the desktop's
// view model (BatchAppViewModel::console()), usable on its own. GUI thread only.
class ConsoleModel : public QObject {
    Q_OBJECT
public:
    static constexpr int capacity = 1000;
    static constexpr int trim = 200;
    // What a line reports. A failure is drawn as one whatever its words;
    // for the other lines their words decide (consoleTone).
    enum class LogKind { note, failure };

    // `systemLog` outlives the console.
    explicit ConsoleModel(SystemLog& systemLog, QObject* parent = nullptr);

    const QStringList& lines() const { return lines_; }
    // One per line, in step with lines(): when lineAppended is sent, the line's kind is the last.
    const QList<LogKind>& kinds() const { return kinds_; }

    // Appends one line as given and mirrors it to the system log (a failure as an error).
    void log(const QString& message, LogKind kind = LogKind::note);
    void clear();

Q_SIGNALS:
    // Finer steps of linesChanged, each sent as it happens (before it), so a
    // list of the lines can follow row by row: one line added at the end;
    // the `count` oldest lines gone (the trim, or a clear).
    void lineAppended(const QString& line);
    void linesRemoved(int count);
    void linesChanged();

private:
    SystemLog& systemLog_;
    QStringList lines_;
    QList<LogKind> kinds_;
};

} // namespace tessary::ui
