#pragma once
#include "ImageEngine/Render/MaterialScene.h"
#include <QWidget>

namespace tessary::ui {

// A material on a slowly turning ball that the user orbits by dragging and
// zooms with the wheel.
class Material3DView : public QWidget {
    Q_OBJECT
public:
    explicit Material3DView(MaterialScene::Maps maps, QWidget* parent = nullptr);
    ~Material3DView() override;

private:
    MaterialScene::Maps maps_;
};

} // namespace tessary::ui
