#include "BatchUI/Platform/Widgets/SymbolIcons.h"
#include <QApplication>
#include <QStyle>

namespace tessary::ui {

QIcon symbolIcon(QStringView symbolName) {
    if (symbolName == u"xmark.circle.fill")
        return QIcon::fromTheme(QStringLiteral("edit-clear"), QApplication::style()->standardIcon(QStyle::SP_DialogCloseButton));
    return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
}

} // namespace tessary::ui
