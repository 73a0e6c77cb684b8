#include "QuillonApp/ViewModels/FolderWatcherBarState.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "BatchUI/Platform/FilePanels.h"

namespace tessary::ui {

FolderWatcherBarState folderWatcherBarState(bool active, const std::optional<std::filesystem::path>& folder) {
    FolderWatcherBarState state;
    state.active = active;
    if (folder) {
        state.detail = QFile::decodeName(QByteArray::fromStdString(folder->string()));
        state.detailIsPath = true;
    } else {
        state.detail = QStringLiteral("No folder attached. Choose a directory to auto-process incoming assets.");
    }
    state.buttonText = active ? QStringLiteral("Stop Watcher") : QStringLiteral("Watch Folder...");
    state.buttonSymbolName = active ? QStringLiteral("stop.circle") : QStringLiteral("eye.circle");
    state.buttonDestructive = active;
    return state;
}

std::optional<std::filesystem::path> chooseFolderToWatch(FilePanels& panels) {
    const std::optional<QStringList> chosen = panels.chooseFilesAndFolders(QStringLiteral("Watch Folder"));
    if (!chosen) return std::nullopt;
    for (const QString& path : *chosen)
        if (QFileInfo(path).isDir()) return std::filesystem::path(QFile::encodeName(path).toStdString());
    return std::nullopt;
}

} // namespace tessary::ui
