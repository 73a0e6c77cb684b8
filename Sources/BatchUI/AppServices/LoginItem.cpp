/*
 * Manages one autostart desktop file: works out its path, judges whether an existing one would
 * start a program at login, and writes or removes it. fileText() builds the whole entry or
 * nothing, and set(true) touches the disk only once that text exists. isEnabled() reads the file
 * afresh on each call, so the state lives on disk and not in the object. Failures in set() go to
 * the system log, so a caller learns the outcome by asking isEnabled() afterwards.
 */
#include "BatchUI/AppServices/LoginItem.h"

#include "BatchUI/AppServices/DesktopActions.h"
#include "BatchUI/Platform/AppPaths.h"
#include "BatchUI/Platform/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tessary::ui {

namespace {

// An autostart entry is a few lines; anything larger is not ours.
constexpr qint64 maxEntryBytes = 64 * 1024;

QString escapeName(QString name) {
    // Backslashes must be doubled first. Done later, this step would also double the ones the
    // other replacements add, and a newline would end up as an escaped backslash followed by "n".
    name.replace(u'\\', QLatin1String("\\\\"));
    name.replace(u'\n', QLatin1String("\\n"));
    name.replace(u'\t', QLatin1String("\\t"));
    name.replace(u'\r', QLatin1String("\\r"));
    return name;
}

// Whether the file reads as a desktop entry that starts a program at login:
// its first group is [Desktop Entry], with Type=Application, an Exec line
// that parses, and no Hidden=true.
bool startsAtLogin(const QByteArray& bytes) {
    bool inEntry = false, sawGroup = false, application = false, exec = false;
    for (const QByteArray& rawLine : bytes.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[')) {
            if (!sawGroup && line != QLatin1String("[Desktop Entry]")) return false;
            // True for the first group alone. Keys in later groups, such as desktop actions with
            // an Exec of their own, do not count.
            inEntry = !sawGroup;
            sawGroup = true;
            continue;
        }
        if (!sawGroup) return false;
        if (!inEntry) continue;
        const qsizetype equals = line.indexOf(u'=');
        // A line in the entry without "=", or with nothing before it, makes the whole file count
        // as off.
        if (equals <= 0) return false;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Type")) application = value == QLatin1String("Application");
        else if (key == QLatin1String("Hidden") && value == QLatin1String("true")) return false;
        else if (key == QLatin1String("Exec")) {
            const auto arguments = DesktopActions::parseExecValue(value);
            // A repeated Type or Exec overrides the earlier one, so the last decides; Hidden=true
            // ends the check at once.
            exec = arguments && !arguments->isEmpty();
        }
    }
    return application && exec;
}

} // namespace

std::optional<QString> LoginItem::autostartDirectory(const AppPaths& paths) {
    const auto config = paths.configDirectory(); // $XDG_CONFIG_HOME/tessary
    if (!config) return std::nullopt;
    // absolutePath() drops the last component, so a config directory of /home/u/.config/tessary
    // gives /home/u/.config/autostart.
    return QDir::cleanPath(QFileInfo(*config).absolutePath() + QStringLiteral("/autostart"));
}

LoginItem::LoginItem(QString autostartDirectory, QString programPath, QString displayName, SystemLog& log)
    : directory_(std::move(autostartDirectory)), programPath_(std::move(programPath)),
      displayName_(std::move(displayName)), log_(log) {}

QString LoginItem::filePath() const {
    // Named after the program file alone: /opt/t/tessary gives tessary.desktop, wherever the
    // program is installed.
    return QDir(directory_).filePath(QFileInfo(programPath_).fileName() + QStringLiteral(".desktop"));
}

bool LoginItem::isEnabled() const {
    QFile file(filePath());
    // A missing file has size 0 and passes the size test; it is open() that then fails and yields
    // false.
    if (file.size() > maxEntryBytes || !file.open(QIODevice::ReadOnly)) return false;
    return startsAtLogin(file.read(maxEntryBytes));
}

std::optional<QString> LoginItem::fileText() const {
    if (!QDir::isAbsolutePath(programPath_)) return std::nullopt;
    const auto exec = DesktopActions::execValue({programPath_});
    if (!exec) return std::nullopt;
    QString name = escapeName(displayName_.trimmed());
    if (name.isEmpty()) name = QFileInfo(programPath_).fileName();
    // Both values go into one arg() call, which fills the places in a single pass. With chained
    // calls, a display name containing "%2" would be replaced by the Exec value.
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\n").arg(name, *exec);
}

void LoginItem::set(bool enabled) {
    const auto fail = [this](const QString& reason) {
        log_.write(SystemLog::Level::error, QStringLiteral("Login item: ") + reason);
    };
    const QString path = filePath();
    if (!enabled) {
        QFile file(path);
        // Turning off what is already off is a success and logs nothing.
        if (file.exists() && !file.remove()) fail(file.errorString());
        return;
    }
    const auto text = fileText();
    if (!text) {
        fail(QCoreApplication::translate("LoginItem", "The program's path cannot be written in an autostart file."));
        return;
    }
    if (!QDir().mkpath(directory_)) {
        fail(QCoreApplication::translate("LoginItem", "Could not create the folder %1.").arg(directory_));
        return;
    }
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
    // in any of the three steps leaves an earlier entry as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text->toUtf8()) < 0 || !file.commit())
        fail(file.errorString());
}

} // namespace tessary::ui
