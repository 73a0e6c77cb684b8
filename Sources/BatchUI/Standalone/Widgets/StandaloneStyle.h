#pragma once
// The shell's colours and labels; its type sizes are the program's own
// (BatchUI/Platform/Widgets/TextStyle.h).
#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QWidget>

#include "BatchUI/Standalone/StandaloneQueueText.h"

namespace tessary::ui::standalone_style {

inline bool isDark(const QPalette& palette) { return palette.color(QPalette::Base).lightness() < 128; }

inline QColor accentColor(const QPalette& palette) { return palette.color(QPalette::Highlight); }
inline QColor secondaryColor(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }

inline QColor toneColor(standalone_text::Tone tone, const QPalette& palette) {
    const bool dark = isDark(palette);
    switch (tone) {
    case standalone_text::Tone::green: return dark ? QColor(0x4c, 0xd9, 0x64) : QColor(0x1e, 0x8e, 0x3e);
    case standalone_text::Tone::red: return dark ? QColor(0xff, 0x6b, 0x61) : QColor(0xd7, 0x1e, 0x1e);
    case standalone_text::Tone::secondary: break;
    }
    return secondaryColor(palette);
}

// Outside text (names, paths, messages, branding) is never read as markup.
inline QLabel* plainLabel(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent); // owned by parent
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

inline void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace tessary::ui::standalone_style

namespace tessary::ui::standalone_style {

// A branding text as a button's or menu item's title: its "&" is shown, not
// read as the mark of a keyboard mnemonic.
inline QString verbatimTitle(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

} // namespace tessary::ui::standalone_style
