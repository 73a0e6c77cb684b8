#include "QuillonApp/Views/PresetMenu.h"

namespace tessary::ui {

PresetMenu::PresetMenu(BatchAppViewModel&, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("presetMenu"));
}

} // namespace tessary::ui
