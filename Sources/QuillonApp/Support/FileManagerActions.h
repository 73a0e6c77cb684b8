#pragma once
#include "BatchUI/Platform/ReplyChannel.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace tessary::ui {

class SystemLog;
class UserDefaults;

// "Process with Tessary" in the common Linux file managers: a Nautilus
// script, a Dolphin service menu and a Nemo action, each running
// `<program> --service -- <the selected files>`. The files are written under
// the user's data folder ($XDG_DATA_HOME, ~/.local/share), each atomically.
class FileManagerActions {
public:
    // Where each file goes, below the data folder.
    static inline const QString nautilusScriptName = QStringLiteral("nautilus/scripts/Process with Tessary");
    static inline const QString dolphinMenuName = QStringLiteral("kio/servicemenus/tessary.desktop");
    static inline const QString nemoActionName = QStringLiteral("nemo/actions/tessary.nemo_action");

    // `dataHome`: the user's data folder; `program`: the absolute path of
    // tessary-desktop as the file managers should start it.
    FileManagerActions(QString dataHome, QString program);

    const QString& dataHome() const { return dataHome_; }
    const QString& program() const { return program_; }

    struct File {
        QString path;
        QByteArray contents;
        bool executable = false;
    };
    // The files as they should be, in the order Nautilus, Dolphin, Nemo. A
    // file whose format cannot carry the program's path is left out and its
    // reason added to `problems`.
    std::vector<File> files(QStringList* problems = nullptr) const;

    // Writes every file again. Returns what went wrong, one line a file.
    QStringList refresh() const;
    // Writes only the files that are missing or differ from what they should be.
    QStringList writeMissingOrStale() const;
    // Removes the files a Tessary wrote at these places, for whatever program
    // path; a file of the same name that is not one of them is left.
    QStringList remove() const;

    // True when `program` runs from a CMake build tree (a CMakeCache.txt in
    // one of its folders): a developer's build, not an installed program.
    static bool runsFromBuildTree(const QString& program);

    // Quoting of one argument for each format.
    // POSIX shell: in single quotes, a ' written as '\''.
    static QString shellQuoted(const QString& argument);
    // Desktop Entry Exec: in double quotes, with " ` $ \ escaped and % doubled.
    static QString desktopExecQuoted(const QString& argument);
    // A key file's string value: \ written as \\.
    static QString keyFileEscaped(const QString& value);

private:
    QStringList write(bool onlyStale) const;

    QString dataHome_;
    QString program_;
};

// Whether the file managers offer "Process with Tessary", as the user chose
// in the settings window. Until a choice is stored the entries are on for an
// installed program and off for one run from a build tree, so a developer's
// build never points the user's file managers at itself. Turning them on
// writes the entries (for this program), turning them off removes them; at
// start they are only brought up to date, and only while on. Files are
// written by `worker`, away from the calling thread, one job after another;
// their problems go to the system log and `finished`.
class FileManagerIntegration : public QObject {
    Q_OBJECT
public:
    static inline const QString enabledKey = QStringLiteral("fileManagerActions");
    // Runs a job off the calling thread; jobs run in the order given.
    using Worker = std::function<void(std::function<void()>)>;

    FileManagerIntegration(UserDefaults& defaults, SystemLog& log, FileManagerActions actions, bool installed,
                           Worker worker = sequentialWorker(), QObject* parent = nullptr);
    // For this process: the XDG data folder and this program's own path.
    static std::unique_ptr<FileManagerIntegration> forThisProgram(UserDefaults& defaults, SystemLog& log);
    // One thread for the whole process, never released: a job may outlive
    // whoever gave it.
    static Worker sequentialWorker();

    bool enabled() const;
    bool enabledByDefault() const { return installed_; }
    const FileManagerActions& actions() const { return actions_; }

    // Stores the choice; on writes what is missing or differs, off removes.
    void setEnabled(bool on);
    // While on: writes every entry again.
    void refresh();
    // While on: writes what is missing or differs, leaving the rest untouched.
    void applyAtStart();

Q_SIGNALS:
    void enabledChanged(bool on);
    // A write or removal ended; `problems` is empty when all went well.
    void finished(const QStringList& problems);

private:
    enum class Job { writeStale, writeAll, remove };
    void run(Job job);
    void report(const QStringList& problems);

    UserDefaults& defaults_;
    SystemLog& log_;
    FileManagerActions actions_;
    bool installed_;
    Worker worker_;
    ReplyChannelTo<FileManagerIntegration> replies_;
};

} // namespace tessary::ui
