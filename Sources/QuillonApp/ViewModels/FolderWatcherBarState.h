#pragma once
#include <QString>

#include <filesystem>
#include <optional>

namespace tessary::ui {

class FilePanels;

// What the folder-watcher bar shows for the watcher's two published fields.
struct FolderWatcherBarState {
    // The dot is green with a halo while the watcher runs, grey otherwise.
    bool active = false;
    // The hint while no folder was ever chosen, else the folder's path.
    QString detail;
    bool detailIsPath = false;
    // "Stop Watcher" (destructive) while active, else "Watch Folder...".
    QString buttonText;
    QString buttonSymbolName;
    bool buttonDestructive = false;
};

inline constexpr const char* folderWatcherTitle = "Automated Folder Watcher";

FolderWatcherBarState folderWatcherBarState(bool active, const std::optional<std::filesystem::path>& folder);

// Asks for the folder to watch; none when cancelled or when no folder was
// chosen. The files-and-folders panel stands in for a folder panel: the
// first folder among its choices counts and files are passed over.
std::optional<std::filesystem::path> chooseFolderToWatch(FilePanels& panels);

} // namespace tessary::ui
