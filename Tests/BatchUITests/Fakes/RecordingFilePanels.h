#pragma once
#include "BatchUI/Platform/FilePanels.h"
#include <QList>

namespace tessary::ui::testing {

// Answers each panel with a set value, or cancels; remembers what each was asked.
class RecordingFilePanels : public FilePanels {
public:
    std::optional<QString> answer;
    QList<QStringList> asked;
    std::optional<QString> chooseFile(const QStringList& fileTypes) override {
        asked << fileTypes;
        return answer;
    }

    // The open panel for files and folders: its message and its answer.
    std::optional<QStringList> filesAndFoldersAnswer;
    QStringList filesAndFoldersMessages;
    std::optional<QStringList> chooseFilesAndFolders(const QString& message) override {
        filesAndFoldersMessages << message;
        return filesAndFoldersAnswer;
    }

    // The open panel for several files: what it was asked with, and its answer.
    struct FilesRequest {
        QStringList fileTypes;
        QString message;
    };
    std::optional<QStringList> filesAnswer;
    QList<FilesRequest> filesRequests;
    std::optional<QStringList> chooseFiles(const QStringList& fileTypes, const QString& message) override {
        filesRequests << FilesRequest{fileTypes, message};
        return filesAnswer;
    }

    // The save panel: what it was asked with, and its answer.
    struct SaveRequest {
        QString fileType;
        QString proposedName;
        QString folder;
    };
    std::optional<QString> saveAnswer;
    QList<SaveRequest> saveRequests;
    std::optional<QString> chooseSaveFile(const QString& fileType, const QString& proposedName,
                                          const QString& folder) override {
        saveRequests << SaveRequest{fileType, proposedName, folder};
        return saveAnswer;
    }

    // The folder panel: what it was asked with, and its answer.
    struct FolderRequest {
        QString prompt;
        QString startFolder;
    };
    std::optional<QString> folderAnswer;
    QList<FolderRequest> folderRequests;
    std::optional<QString> chooseFolder(const QString& prompt, const QString& startFolder) override {
        folderRequests << FolderRequest{prompt, startFolder};
        return folderAnswer;
    }
};

} // namespace tessary::ui::testing
