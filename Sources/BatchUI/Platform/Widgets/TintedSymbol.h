#pragma once
#include <QColor>
#include <QPixmap>
#include <QStringView>

namespace tessary::ui {

// The bundled glyph of a symbol name in one colour, `size` device-independent
// pixels square, sharp at the screen's scale `devicePixelRatio`; light parts
// of the glyph stay light.
QPixmap tintedSymbol(QStringView symbolName, const QColor& color, int size, qreal devicePixelRatio);

} // namespace tessary::ui
