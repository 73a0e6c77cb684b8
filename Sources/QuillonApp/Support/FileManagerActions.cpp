/*
 * Writes, updates and removes the file-manager entries, and carries out the user's choice to have
 * them. files() makes the wanted contents in memory, write() compares them with the disk or
 * replaces what is there, and remove() deletes only files that it recognizes by their contents.
 * FileManagerIntegration turns a choice into a Job and gives it to the worker with a copy of the
 * actions. The problems come back through the reply channel to report(), which logs them and emits
 * finished. Jobs must run in the order given, or a removal could be undone by an earlier write.
 */
#include "QuillonApp/Support/FileManagerActions.h"

#include "BatchUI/Platform/SystemLog.h"
#include "BatchUI/Platform/UserDefaults.h"
#include "Foundation/Support/AtomicFile.h"
#include "Foundation/Support/UserDirectories.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace tessary::ui {
namespace {

// Catches codes 0 to 31 and 127, line breaks and tabs among them; a space (0x20) is allowed.
bool hasControlCharacter(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
    return false;
}

// Uses Qt's own file name encoding, so that std::filesystem and QFile mean the same file when
// write() and remove() use both on one path.
std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// What every entry a Tessary wrote holds, whichever version and program path
// wrote it; a file of the user's own at one of these names does not.
bool isTessaryEntry(const QByteArray& contents) {
    // Each of the three texts made by files() carries both marks. Changing the wording there so
    // that one is lost would make remove() leave that entry behind.
    return contents.contains("Tessary") && contents.contains(" --service -- ");
}

// Entries are a few hundred bytes; anything much larger is not one.
constexpr qint64 largestEntry = 64 * 1024;

} // namespace

FileManagerActions::FileManagerActions(QString dataHome, QString program)
    : dataHome_(std::move(dataHome)), program_(std::move(program)) {}

QString FileManagerActions::shellQuoted(const QString& argument) {
    QString quoted = argument;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Escapes character by character, so an added backslash is not escaped again. For example,
// /opt/a$b 5% becomes "/opt/a\$b 5%%".
QString FileManagerActions::desktopExecQuoted(const QString& argument) {
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += QLatin1Char('\\');
        if (c == u'%') quoted += QLatin1Char('%');
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Applied last, over the quoting of the command, since a reader undoes the key file's escaping
// first. A $ in the path is \$ after desktopExecQuoted and \\$ in the file.
QString FileManagerActions::keyFileEscaped(const QString& value) {
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return escaped;
}

std::vector<FileManagerActions::File> FileManagerActions::files(QStringList* problems) const {
    const auto problem = [&](const QString& text) {
        if (problems) problems->append(text);
    };
    std::vector<File> made;
    // A line break or other control character cannot be carried by a key file
    // line, and is never part of a program's path on purpose.
    if (!program_.startsWith(QLatin1Char('/')) || hasControlCharacter(program_)) {
        problem(QStringLiteral("The file-manager actions were not written: the program's path \"%1\" is not usable.")
                    .arg(program_));
        // Without a usable path no entry is made, so write() touches no file and returns this one
        // problem.
        return made;
    }
    // In the Nautilus script below, decode() rewrites each %XX as an octal escape for printf %b.
    // For %0A the byte is 10, giving the digits 0, 1 and 2, so \0012, a line break. There are
    // always three digits after \0, so a digit that follows in the name is not read as part of the
    // escape.
    const QDir data(dataHome_);

    // Nautilus gives the selection in environment variables. The one of paths
    // cannot tell a line break inside a name from the one between names, so
    // the script reads the URIs, where a line break in a name is %0A, and
    // decodes them itself: /bin/sh is all it may count on.
    made.push_back({data.filePath(nautilusScriptName),
                    QByteArrayLiteral(R"script(#!/bin/sh
# Hands the files selected in Nautilus to Tessary. Written by Tessary;
# turning "Process with Tessary" off in its settings removes it.
# The selection is read as URIs, one a line: a line break inside a name is
# %0A there, so every line is one whole file. Anything but a local file (a
# network place, the trash) is passed over.
set -f
newline='
'
# Sets `path` to the file a file:/// URI names; fails for anything else.
decode() {
    case $1 in file:///*) rest=${1#file://} ;; *) return 1 ;; esac
    escaped=
    while :; do
        literal=${rest%%\%*}
        # A URI never holds a raw backslash; printf %b would read one.
        case $literal in *\\*) return 1 ;; esac
        escaped=$escaped$literal
        [ "$literal" = "$rest" ] && break
        rest=${rest#"$literal"%}
        case $rest in [0-9A-Fa-f][0-9A-Fa-f]*) ;; *) return 1 ;; esac
        byte=$((0x${rest%"${rest#??}"}))
        rest=${rest#??}
        [ "$byte" -ne 0 ] || return 1
        escaped=$escaped\\0$((byte / 64))$((byte / 8 % 8))$((byte % 8))
    done
    # The x keeps a line break at the end of a name.
    path=$(printf '%bx' "$escaped") || return 1
    path=${path%x}
}
uris=$NAUTILUS_SCRIPT_SELECTED_URIS
set --
while [ -n "$uris" ]; do
    uri=${uris%%"$newline"*}
    case $uris in *"$newline"*) uris=${uris#*"$newline"} ;; *) uris= ;; esac
    if decode "$uri"; then set -- "$@" "$path"; fi
done
exec )script") + shellQuoted(program_).toUtf8() + QByteArrayLiteral(" --service -- \"$@\"\n"),
                    true});

    // Plasma runs a service menu of the user's only when it is executable.
    made.push_back({data.filePath(dolphinMenuName),
                    QStringLiteral("[Desktop Entry]\n"
                                   "Type=Service\n"
                                   "Name=Process with Tessary\n"
                                   "MimeType=application/octet-stream;inode/directory;\n"
                                   "Actions=processWithTessary;\n"
                                   "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
                                   "\n"
                                   "[Desktop Action processWithTessary]\n"
                                   "Name=Process with Tessary\n"
                                   "Icon=tessary-desktop\n"
                                   "Exec=%1 --service -- %F\n")
                        .arg(keyFileEscaped(desktopExecQuoted(program_)))
                        .toUtf8(),
                    true});

    // Nemo fills in %F wherever it appears, quotes or not.
    if (program_.contains(QLatin1Char('%'))) {
        // Only the Nemo entry is dropped; the other two, already in the list, are still written.
        problem(QStringLiteral("The Nemo action was not written: Nemo cannot start a program whose path holds '%'."));
    } else {
        // arg() replaces %1 and leaves %F for Nemo. The path is quoted for a shell and then
        // escaped for the key file: it's turns into 'it'\''s' and then 'it'\\''s'.
        made.push_back({data.filePath(nemoActionName),
                        QStringLiteral("[Nemo Action]\n"
                                       "Name=Process with Tessary\n"
                                       "Comment=Hand the selected files to Tessary\n"
                                       "Exec=%1 --service -- %F\n"
                                       "Icon-Name=tessary-desktop\n"
                                       "Selection=notnone\n"
                                       "Extensions=any;\n"
                                       "Quote=double\n")
                            .arg(keyFileEscaped(shellQuoted(program_)))
                            .toUtf8(),
                        false});
    }
    return made;
}

QStringList FileManagerActions::refresh() const { return write(false); }

QStringList FileManagerActions::writeMissingOrStale() const { return write(true); }

// Each file is handled on its own: a failure is caught inside the loop and noted, and the next
// file is still tried.
QStringList FileManagerActions::write(bool onlyStale) const {
    QStringList problems;
    for (const File& file : files(&problems)) {
        const std::filesystem::path target = fsPath(file.path);
        const auto mode = file.executable ? std::filesystem::perms(0755) : std::filesystem::perms(0644);
        if (onlyStale) {
            QFile existing(file.path);
            std::error_code ignored;
            const auto status = std::filesystem::symlink_status(target, ignored);
            // A file is skipped only if it is a plain file with exactly the wanted mode and
            // contents. A link, an unreadable file or a script set to 0700 instead of 0755 counts
            // as stale and is written again. The status is that of the link itself, because
            // following it would let a link to a matching file pass.
            if (std::filesystem::is_regular_file(status) &&
                (status.permissions() & std::filesystem::perms(0777)) == mode && existing.open(QIODevice::ReadOnly) &&
                existing.readAll() == file.contents)
                continue;
        }
        try {
            // Makes the file manager's folders even if that file manager is not installed; folders
            // that exist are no error.
            std::filesystem::create_directories(target.parent_path());
            AtomicOutputFile output(target);
            {
                std::ofstream stream(output.path(), std::ios::binary | std::ios::trunc);
                stream.write(file.contents.constData(), file.contents.size());
                // Closed before the check, because buffered data may fail to reach the disk only
                // at this point, on a full disk for example.
                stream.close();
                if (!stream)
                    throw std::filesystem::filesystem_error("cannot write", output.path(),
                                                            std::make_error_code(std::errc::io_error));
            }
            // Set before commit, so the entry does not appear at its final place with the wrong
            // mode. Setting it explicitly also makes the result independent of the umask.
            std::filesystem::permissions(output.path(), mode);
            output.commit();
        } catch (const std::filesystem::filesystem_error& error) {
            problems.append(
                QStringLiteral("Could not write %1: %2").arg(file.path, QString::fromLocal8Bit(error.what())));
        }
    }
    return problems;
}

// Works from the three fixed names and not from files(), so entries can still be removed when this
// program's path is unusable or differs from the one written in them.
QStringList FileManagerActions::remove() const {
    QStringList problems;
    const QDir data(dataHome_);
    for (const QString& name : {nautilusScriptName, dolphinMenuName, nemoActionName}) {
        const QString path = data.filePath(name);
        const std::filesystem::path target = fsPath(path);
        std::error_code error;
        // A link is never one of ours: written files are plain files.
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(target, error))) continue;
        QFile existing(path);
        // The size is tested before reading, so a large file of the user's is not loaded into
        // memory. A file that cannot be opened is left in place without a problem being reported.
        if (existing.size() > largestEntry || !existing.open(QIODevice::ReadOnly) ||
            !isTessaryEntry(existing.readAll()))
            continue;
        // A false result without an error means the file was already gone, which is what was
        // wanted.
        if (!std::filesystem::remove(target, error) && error)
            problems.append(
                QStringLiteral("Could not remove %1: %2").arg(path, QString::fromStdString(error.message())));
    }
    return problems;
}

// Links are resolved first, so a link elsewhere that points into a build tree counts as a build.
// The canonical path is empty when the file does not exist; the path as given is used then.
bool FileManagerActions::runsFromBuildTree(const QString& program) {
    const QFileInfo file(program);
    const QString resolved = file.canonicalFilePath();
    for (QDir folder = QFileInfo(resolved.isEmpty() ? program : resolved).dir();; ) {
        // Tested before climbing, so the program's own folder and the root are both looked at. For
        // /home/u/build/bin/tessary-desktop the search tries /home/u/build/bin, then
        // /home/u/build.
        if (QFileInfo::exists(folder.filePath(QStringLiteral("CMakeCache.txt")))) return true;
        if (folder.isRoot() || !folder.cdUp()) return false;
    }
}

// --- The user's choice ----------------------------------------------------------

FileManagerIntegration::FileManagerIntegration(UserDefaults& defaults, SystemLog& log, FileManagerActions actions,
                                               bool installed, Worker worker, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      log_(log),
      actions_(std::move(actions)),
      installed_(installed),
      worker_(std::move(worker)),
      replies_(this) {}

// Needs the application object to exist, since applicationFilePath() depends on it. Without a data
// folder the path is left empty, which run() reports instead of starting a job.
std::unique_ptr<FileManagerIntegration> FileManagerIntegration::forThisProgram(UserDefaults& defaults,
                                                                               SystemLog& log) {
    const auto data = dataHome();
    const QString dataFolder = data ? QFile::decodeName(QByteArray::fromStdString(data->string())) : QString();
    const QString program = QCoreApplication::applicationFilePath();
    return std::make_unique<FileManagerIntegration>(defaults, log, FileManagerActions(dataFolder, program),
                                                    !FileManagerActions::runsFromBuildTree(program));
}

FileManagerIntegration::Worker FileManagerIntegration::sequentialWorker() {
    return [](std::function<void()> job) {
        // Made once, on the first job. Giving up ownership with release() means no destructor runs
        // at exit, where a pool's destructor would wait for its jobs.
        static QThreadPool* const pool = [] {
            auto made = std::make_unique<QThreadPool>();
            // A single thread is what keeps the jobs in order: on followed quickly by off ends
            // with the entries removed.
            made->setMaxThreadCount(1);
            return made.release();
        }();
        pool->start(std::move(job));
    };
}

// A stored choice wins in either direction; the default counts only while none is stored. It is
// read anew at each call, so there is no copy to keep in step.
bool FileManagerIntegration::enabled() const { return defaults_.boolValue(enabledKey).value_or(installed_); }

void FileManagerIntegration::setEnabled(bool on) {
    // Read before the new value is stored; afterwards the comparison below would find no change.
    const bool was = enabled();
    // Stored even when it is the default: the choice then holds for a
    // program run from elsewhere too.
    defaults_.setValue(enabledKey, on);
    // Runs even if the choice is the same as before, so turning on again repairs missing or
    // altered entries. enabledChanged follows a real change only and does not tell that the files
    // are done; finished does.
    run(on ? Job::writeStale : Job::remove);
    if (was != on) Q_EMIT enabledChanged(on);
}

void FileManagerIntegration::refresh() {
    if (enabled()) run(Job::writeAll);
}

// While off this does nothing, not even remove entries left on the disk; removal comes from
// setEnabled(false).
void FileManagerIntegration::applyAtStart() {
    if (enabled()) run(Job::writeStale);
}

void FileManagerIntegration::run(Job job) {
    // An empty folder name would mean the current folder to QDir, and the entries would land
    // there. This report is made directly, so finished is emitted before run() returns.
    if (actions_.dataHome().isEmpty()) {
        report({QStringLiteral("The file-manager actions were not written: no folder for the user's data.")});
        return;
    }
    // The job holds nothing of this object, which may be gone when it ends.
    worker_([replies = replies_, job, actions = actions_] {
        QStringList problems;
        switch (job) {
        case Job::writeStale: problems = actions.writeMissingOrStale(); break;
        case Job::writeAll: problems = actions.refresh(); break;
        case Job::remove: problems = actions.remove(); break;
        }
        // The job itself does not touch the log or the signals; it passes its problems to the
        // channel, which calls report() on the integration.
        replies.post([problems](FileManagerIntegration& integration) { integration.report(problems); });
    });
}

// Logs first, then emits finished even for an empty list, so a listener learns of success as well.
void FileManagerIntegration::report(const QStringList& problems) {
    for (const QString& problem : problems) log_.write(SystemLog::Level::error, problem);
    Q_EMIT finished(problems);
}

} // namespace tessary::ui
