#pragma once
#include <QString>
#include <optional>

namespace tessary::ui {

class AppPaths;
class SystemLog;

// Opening the program at login: an XDG autostart file
// ($XDG_CONFIG_HOME/autostart/<program name>.desktop) whose Exec line starts
// the program by its absolute path. It is on while that file exists, reads
// as a desktop entry and is not Hidden.
class LoginItem {
public:
    // `$XDG_CONFIG_HOME/autostart` (beside the program's own settings
    // folder); none without a home folder.
    static std::optional<QString> autostartDirectory(const AppPaths& paths);

    // `programPath` is absolute; `displayName` is the entry's Name.
    LoginItem(QString autostartDirectory, QString programPath, QString displayName, SystemLog& log);

    QString filePath() const;
    const QString& displayName() const { return displayName_; }
    bool isEnabled() const;
    // On writes the autostart file (atomically), off removes it. A failure
    // writes one line, "Login item: " and the reason, to the system log and
    // changes nothing; it is never thrown or shown.
    void set(bool enabled);

    // The text set(true) writes; none when the program path cannot stand in
    // an Exec line.
    std::optional<QString> fileText() const;

private:
    QString directory_;
    QString programPath_;
    QString displayName_;
    SystemLog& log_;
};

} // namespace tessary::ui
