#pragma once
#include "BatchUI/Platform/FilePanels.h"
#include <QPointer>
#include <QWidget>

namespace tessary::ui {

// The open and save panels as Qt file dialogs. The panels that add files to a
// queue are the desktop's own where it has one (the platform theme's dialog,
// or the file chooser portal), as users know them, with Qt's dialog where it
// has none (offscreen, a bare X server); the others are Qt's own dialog.
class QtFilePanels final : public FilePanels {
public:
    // The dialog sits over `window` when it is given.
    explicit QtFilePanels(QWidget* window = nullptr);
    // The window is often made after the services that use the panels.
    void setWindow(QWidget* window) { window_ = window; }

    std::optional<QString> chooseFile(const QStringList& fileTypes) override;
    // Files only (no desktop dialog picks both): see chooseFoldersToAdd.
    std::optional<QStringList> chooseFilesAndFolders(const QString& message) override;
    std::optional<QStringList> chooseFilesToAdd(const QString& message, const FileTypeFilter& filter) override;
    // One folder: Qt's dialog and most desktops' choose one at a time.
    std::optional<QStringList> chooseFoldersToAdd(const QString& message) override;
    std::optional<QStringList> chooseFiles(const QStringList& fileTypes, const QString& message) override;
    std::optional<QString> chooseSaveFile(const QString& fileType, const QString& proposedName,
                                          const QString& folder) override;
    std::optional<QString> chooseFolder(const QString& prompt, const QString& startFolder) override;

    // The name-filter patterns for the kinds, in order, each once:
    // {"png", "jpeg"} gives "*.png *.jpg *.jpeg". Unknown kinds add nothing.
    static QString namePatterns(const QStringList& fileTypes);
    // The name filters of an Add Files panel: the filter's files first
    // ("Estavue Pro files (*.jpg *.JPG *.png *.PNG)", each extension in
    // both cases, as the desktop's dialogs match names case by case), then
    // "All files (*)". Without extensions, only the latter.
    static QStringList addFilesNameFilters(const FileTypeFilter& filter);

private:
    QPointer<QWidget> window_;
};

} // namespace tessary::ui
