#pragma once
#include <QString>
#include <QStringList>
#include <optional>

namespace tessary::ui {

// The open and save panels. Models and views take one in their constructor,
// so tests answer the panel instead of a person.
class FilePanels {
public:
    virtual ~FilePanels() = default;
    // One existing file (never a folder) of the given kinds ("png", "jpeg",
    // "audio", "mpeg4Audio", "mp3", "wav", "aiff"), or none when cancelled.
    virtual std::optional<QString> chooseFile(const QStringList& fileTypes) = 0;
    // Any number of existing files and folders of any kind, or none when
    // cancelled; `message` says what they are for. A front end without this
    // panel cancels. (The desktop's own dialogs choose files or folders,
    // never both at once: the Qt form gives files; chooseFilesToAdd and
    // chooseFoldersToAdd are the two halves.)
    virtual std::optional<QStringList> chooseFilesAndFolders(const QString& message) {
        (void)message;
        return std::nullopt;
    }

    // What an Add Files panel offers first: the files a vertical takes,
    // named ("Estavue Pro files"), by extension (lower case, no dot).
    struct FileTypeFilter {
        QString name;
        QStringList extensions;
    };
    // Files to add to a queue, any number, the panel showing those of
    // `filter` first and every file as its other choice; none when
    // cancelled. Unless a front end has a panel of its own, the files and
    // folders panel answers.
    virtual std::optional<QStringList> chooseFilesToAdd(const QString& message, const FileTypeFilter& filter) {
        (void)filter;
        return chooseFilesAndFolders(message);
    }
    // Folders to add to a queue (never files); none when cancelled. Unless
    // a front end has a panel of its own, the files and folders panel answers.
    virtual std::optional<QStringList> chooseFoldersToAdd(const QString& message) {
        return chooseFilesAndFolders(message);
    }
    // Any number of existing files (never folders) of the given kinds, as
    // chooseFile's and "json"; none when cancelled. `message` says what they
    // are for. A front end without this panel cancels.
    virtual std::optional<QStringList> chooseFiles(const QStringList& fileTypes, const QString& message) {
        (void)fileTypes, (void)message;
        return std::nullopt;
    }
    // Where to write a new file of one kind ("json", "csv"): `proposedName`
    // in `folder` to start with; none when cancelled. A front end without
    // this panel cancels.
    virtual std::optional<QString> chooseSaveFile(const QString& fileType, const QString& proposedName,
                                                  const QString& folder) {
        (void)fileType, (void)proposedName, (void)folder;
        return std::nullopt;
    }
    // One existing folder (never a file), starting in `startFolder`; the
    // panel may make new folders and its confirm button reads `prompt`.
    // None when cancelled. A front end without this panel cancels.
    virtual std::optional<QString> chooseFolder(const QString& prompt, const QString& startFolder) {
        (void)prompt, (void)startFolder;
        return std::nullopt;
    }
};

} // namespace tessary::ui
