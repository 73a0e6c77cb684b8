/*
 * Builds the shell line that links the tool into the user's own bin folder, and searches a PATH
 * for the tool. Nothing is run or written here: command() only returns text, and installedTool()
 * only asks for file information.
 */
#include "QuillonApp/Support/CommandLineInstall.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>

namespace tessary::ui::CommandLineInstall {

QString shellQuoted(const QString& text) {
    // For example, it's becomes 'it'\''s': close the quote, an escaped quote, open again.
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

std::optional<QString> command(const QString& toolDirectory) {
    if (!QDir::isAbsolutePath(toolDirectory)) return std::nullopt;
    // C0, DEL and C1 controls: none belongs in a name a person pastes.
    const bool control = std::any_of(toolDirectory.cbegin(), toolDirectory.cend(),
                                     [](QChar c) { return c.category() == QChar::Other_Control; });
    if (control) return std::nullopt;
    QString tool = toolDirectory;
    // Both /opt/t and /opt/t/ give /opt/t/tessary.
    if (!tool.endsWith(QLatin1Char('/'))) tool += QLatin1Char('/');
    tool += QLatin1String(toolName);
    return QStringLiteral("mkdir -p ~/.local/bin && ln -sf ") + shellQuoted(tool) +
           QStringLiteral(" ~/.local/bin/") + QLatin1String(toolName);
}

std::optional<QString> installedTool(const QString& searchPath) {
    const QStringList folders = searchPath.split(QLatin1Char(':'));
    for (const QString& folder : folders) {
        if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) continue;
        // Follows links: a link whose target is gone runs nothing.
        const QFileInfo tool{QDir(folder), QLatin1String(toolName)};
        // A folder or a file without execute permission of that name is passed over, and the
        // search goes on.
        if (tool.isFile() && tool.isExecutable()) return tool.filePath();
    }
    return std::nullopt;
}

} // namespace tessary::ui::CommandLineInstall
