/*
 * Derives the folder-watcher bar's texts and symbols from the watcher's state, and asks the user
 * for a folder to watch.
 */
#include "QuillonApp/ViewModels/FolderWatcherBarState.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "BatchUI/Platform/FilePanels.h"

namespace tessary::ui {

FolderWatcherBarState folderWatcherBarState(bool active, const std::optional<std::filesystem::path>& folder) {
    FolderWatcherBarState state;
    state.active = active;
    // The detail depends on the folder alone, so a stopped watcher still shows the path it was
    // given.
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
    const std::optional<QString> chosen = panels.chooseFolder(QStringLiteral("Watch Folder"), QString());
    // isDir() is also false for a path that does not exist, and follows a link to a folder.
    if (!chosen || !QFileInfo(*chosen).isDir()) return std::nullopt;
    return std::filesystem::path(QFile::encodeName(*chosen).toStdString());
}

} // namespace tessary::ui
