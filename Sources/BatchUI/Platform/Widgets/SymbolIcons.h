#pragma once
#include <QIcon>
#include <QStringList>
#include <QStringView>

namespace tessary::ui {

// The icon for one of the system's symbol names ("xmark.circle.fill",
// "arrow.left.and.right", …): the desktop theme's icon where the theme has
// one, else an icon bundled with the program. Never a null icon: a name
// without a mapping gets a neutral bundled glyph.
QIcon symbolIcon(QStringView symbolName);

// The bundled glyph alone, whatever the theme: for places that draw the
// symbol in a colour of their own, where a theme's shape would not fit.
QIcon bundledSymbolIcon(QStringView symbolName);

// Every symbol name with a mapping, in a stable order.
QStringList knownSymbolNames();

} // namespace tessary::ui
