#pragma once
#include <QIcon>
#include <QStringView>

namespace tessary::ui {

// The icon for one of the system's symbol names ("xmark.circle.fill",
// "arrow.left.and.right", …): the desktop theme's icon where the theme has
// one, else an icon bundled with the program. Never a null icon.
QIcon symbolIcon(QStringView symbolName);

} // namespace tessary::ui
