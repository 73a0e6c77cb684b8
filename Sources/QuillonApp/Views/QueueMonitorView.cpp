#include "QuillonApp/Views/QueueMonitorView.h"

namespace tessary::ui {

QueueMonitorView::QueueMonitorView(BatchAppViewModel&, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("queueMonitor"));
}

} // namespace tessary::ui
