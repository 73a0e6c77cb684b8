#include "QuillonApp/Views/DropZoneView.h"

namespace tessary::ui {

DropZoneView::DropZoneView(BatchAppViewModel&, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dropZone"));
}

} // namespace tessary::ui
