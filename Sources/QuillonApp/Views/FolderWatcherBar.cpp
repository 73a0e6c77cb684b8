#include "QuillonApp/Views/FolderWatcherBar.h"

namespace tessary::ui {

FolderWatcherBar::FolderWatcherBar(BatchAppViewModel&, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("folderWatcherBar"));
}

} // namespace tessary::ui
