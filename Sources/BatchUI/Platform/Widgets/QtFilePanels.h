#pragma once
#include "BatchUI/Platform/FilePanels.h"
#include <QPointer>
#include <QWidget>

namespace tessary::ui {

// The open and save panels as Qt's own file dialog (not the desktop's portal), so the
// same dialog runs everywhere and tests can drive it.
class QtFilePanels final : public FilePanels {
public:
    // The dialog sits over `window` when it is given.
    explicit QtFilePanels(QWidget* window = nullptr);
    // The window is often made after the services that use the panels.
    void setWindow(QWidget* window) { window_ = window; }

    std::optional<QString> chooseFile(const QStringList& fileTypes) override;
    // Qt's own dialog picks files only: folders come in by dropping them.
    std::optional<QStringList> chooseFilesAndFolders(const QString& message) override;
    std::optional<QStringList> chooseFiles(const QStringList& fileTypes, const QString& message) override;
    std::optional<QString> chooseSaveFile(const QString& fileType, const QString& proposedName,
                                          const QString& folder) override;
    std::optional<QString> chooseFolder(const QString& prompt, const QString& startFolder) override;

    // The name-filter patterns for the kinds, in order, each once:
    // {"png", "jpeg"} gives "*.png *.jpg *.jpeg". Unknown kinds add nothing.
    static QString namePatterns(const QStringList& fileTypes);

private:
    QPointer<QWidget> window_;
};

} // namespace tessary::ui
