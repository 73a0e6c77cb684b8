#include "QuillonApp/Views/LogConsoleView.h"

namespace tessary::ui {

LogConsoleView::LogConsoleView(BatchAppViewModel&, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("logConsole"));
}

} // namespace tessary::ui
