#include "QuillonApp/Support/FileManagerActions.h"

#include "Foundation/Support/AtomicFile.h"

#include <QDir>
#include <QFile>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace tessary::ui {
namespace {

bool hasControlCharacter(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
    return false;
}

std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

} // namespace

FileManagerActions::FileManagerActions(QString dataHome, QString program)
    : dataHome_(std::move(dataHome)), program_(std::move(program)) {}

QString FileManagerActions::shellQuoted(const QString& argument) {
    QString quoted = argument;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString FileManagerActions::desktopExecQuoted(const QString& argument) {
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += QLatin1Char('\\');
        if (c == u'%') quoted += QLatin1Char('%');
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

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
        return made;
    }
    const QDir data(dataHome_);

    // Nautilus gives the selection in an environment variable, one path a line.
    made.push_back({data.filePath(QStringLiteral("nautilus/scripts/Process with Tessary")),
                    QStringLiteral("#!/bin/sh\n"
                                   "# Hands the files selected in Nautilus to Tessary. Written by Tessary;\n"
                                   "# \"Refresh\" in its settings writes it again.\n"
                                   "# One path a line: split on line breaks only, expanding no wildcards,\n"
                                   "# so spaces, quotes and '*' stay part of a name.\n"
                                   "set -f\n"
                                   "IFS='\n"
                                   "'\n"
                                   "set -- $NAUTILUS_SCRIPT_SELECTED_FILE_PATHS\n"
                                   "exec %1 --service -- \"$@\"\n")
                        .arg(shellQuoted(program_))
                        .toUtf8(),
                    true});

    // Plasma runs a service menu of the user's only when it is executable.
    made.push_back({data.filePath(QStringLiteral("kio/servicemenus/tessary.desktop")),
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
        problem(QStringLiteral("The Nemo action was not written: Nemo cannot start a program whose path holds '%'."));
    } else {
        made.push_back({data.filePath(QStringLiteral("nemo/actions/tessary.nemo_action")),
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

QStringList FileManagerActions::write(bool onlyStale) const {
    QStringList problems;
    for (const File& file : files(&problems)) {
        const std::filesystem::path target = fsPath(file.path);
        const auto mode = file.executable ? std::filesystem::perms(0755) : std::filesystem::perms(0644);
        if (onlyStale) {
            QFile existing(file.path);
            std::error_code ignored;
            const auto status = std::filesystem::symlink_status(target, ignored);
            if (std::filesystem::is_regular_file(status) &&
                (status.permissions() & std::filesystem::perms(0777)) == mode && existing.open(QIODevice::ReadOnly) &&
                existing.readAll() == file.contents)
                continue;
        }
        try {
            std::filesystem::create_directories(target.parent_path());
            AtomicOutputFile output(target);
            {
                std::ofstream stream(output.path(), std::ios::binary | std::ios::trunc);
                stream.write(file.contents.constData(), file.contents.size());
                stream.close();
                if (!stream)
                    throw std::filesystem::filesystem_error("cannot write", output.path(),
                                                            std::make_error_code(std::errc::io_error));
            }
            std::filesystem::permissions(output.path(), mode);
            output.commit();
        } catch (const std::filesystem::filesystem_error& error) {
            problems.append(
                QStringLiteral("Could not write %1: %2").arg(file.path, QString::fromLocal8Bit(error.what())));
        }
    }
    return problems;
}

} // namespace tessary::ui
