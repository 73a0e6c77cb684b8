#include "BatchUI/Material3D/Widgets/Material3DView.h"

namespace tessary::ui {

Material3DView::Material3DView(MaterialScene::Maps maps, QWidget* parent) : QWidget(parent), maps_(std::move(maps)) {
    setObjectName(QStringLiteral("material3DView"));
}

Material3DView::~Material3DView() = default;

} // namespace tessary::ui
