#pragma once
#include "ImageEngine/Render/MaterialScene.h"
#include <QString>
#include <QUuid>

namespace tessary::ui {

// One material to show in the 3D sheet. A presenter shows one sheet per
// request: every request gets an id of its own, even for the same maps.
struct Material3DRequest {
    Material3DRequest(QString name, MaterialScene::Maps maps)
        : id(QUuid::createUuid()), name(std::move(name)), maps(std::move(maps)) {}

    QUuid id;
    QString name; // shown in the sheet's subtitle
    MaterialScene::Maps maps;
};

} // namespace tessary::ui
