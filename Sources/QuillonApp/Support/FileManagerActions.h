#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace tessary::ui {

// "Process with Tessary" in the common Linux file managers: a Nautilus
// script, a Dolphin service menu and a Nemo action, each running
// `<program> --service -- <the selected files>`. The files are written under
// the user's data folder ($XDG_DATA_HOME, ~/.local/share), each atomically.
class FileManagerActions {
public:
    // `dataHome`: the user's data folder; `program`: the absolute path of
    // tessary-desktop as the file managers should start it.
    FileManagerActions(QString dataHome, QString program);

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

} // namespace tessary::ui
