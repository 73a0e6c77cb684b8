/*
 * Draws a file's name right-aligned on one line, shortened to the width at hand. setPath() stores
 * the path and its name; each paint then works out the text and looks the file up on disk to
 * choose the colour.
 */
#include "BatchUI/OptionForms/Widgets/FileNameLabel.h"
#include "BatchUI/Platform/Widgets/TextStyle.h"
#include <QFileInfo>
#include <QPainter>

namespace tessary::ui {

FileNameLabel::FileNameLabel(QWidget* parent) : QWidget(parent) {
    setFont(text_style::monospaced(11));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FileNameLabel::setPath(const QString& path) {
    if (path == path_) {
        update(); // the file may have come or gone since the last paint
        return;
    }
    path_ = path;
    name_ = QFileInfo(path).fileName();
    // The size hint depends on the name, so the layout must ask for it again.
    updateGeometry();
    update();
}

QString FileNameLabel::shownText() const {
    // Only the name is elided, never the folder, which is not shown.
    return fontMetrics().elidedText(name_, Qt::ElideMiddle, contentsRect().width());
}

QColor FileNameLabel::missingFileColor() { return QColor(0xd7, 0x1e, 0x1e); }

QColor FileNameLabel::textColor() const {
    return QFileInfo::exists(path_) ? palette().color(QPalette::WindowText) : missingFileColor();
}

QSize FileNameLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(name_) + 2, fontMetrics().height()};
}

QSize FileNameLabel::minimumSizeHint() const {
    // Room for a few characters around the ellipsis.
    return {fontMetrics().horizontalAdvance(QStringLiteral("ab…yz")), fontMetrics().height()};
}

void FileNameLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A disabled label skips textColor(), so it stays grey even if the file is missing.
    painter.setPen(isEnabled() ? textColor() : palette().color(QPalette::Disabled, QPalette::WindowText));
    painter.drawText(contentsRect(), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

} // namespace tessary::ui
