/*
 * Two chained one-shot timers drive a capture: the first finds a window and asks for its new size,
 * the second takes the pictures once the event loop has had time to handle the resize. The
 * searches walk Qt's top-level list and object tree, so no window has to register itself. Each
 * picture is a grab and a write of its own, so one that fails does not stop the others.
 */
#include "BatchUI/Snapshot/Widgets/WindowSnapshot.h"
#include "BatchUI/Material3D/Widgets/Material3DView.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPixmap>
#include <QPointer>
#include <QSaveFile>
#include <QScrollArea>
#include <QTimer>

#include <chrono>
#include <cmath>

namespace tessary::ui {
namespace {

std::chrono::milliseconds toMilliseconds(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000.0)));
}

bool isSheet(const QWidget& widget) {
    // A dialog counts only while it is window-modal; a modeless or application-modal one is
    // treated as an ordinary dialog.
    return qobject_cast<const QDialog*>(&widget) != nullptr && widget.isWindow() &&
           widget.windowModality() == Qt::WindowModal;
}

// The first visible sheet whose parent window is `window`.
QWidget* sheetOf(QWidget& window) {
    // findChildren is recursive and also returns sheets opened from other sheets. Comparing the
    // parent's window() keeps the direct ones, whichever widget inside `window` is the parent.
    for (QWidget* candidate : window.findChildren<QWidget*>()) {
        if (candidate->isVisible() && isSheet(*candidate) && candidate->parentWidget() != nullptr &&
            candidate->parentWidget()->window() == &window)
            return candidate;
    }
    return nullptr;
}

// Written whole or not at all (the spot keeps the previous picture if any).
void write(const QPixmap& picture, const QString& path) {
    if (picture.isNull()) return;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG")) return;
    // Only commit() puts the new file in place of the old one; after a failed save the early
    // return lets QSaveFile discard what was written.
    file.commit();
}

// Scroll areas are collected and not searched further; any other widget
// contributes those of its children, in order.
void collectScrollAreas(QWidget& widget, std::vector<QScrollArea*>& found) {
    for (QObject* child : widget.children()) {
        auto* childWidget = qobject_cast<QWidget*>(child);
        // A dialog can be a child in the object tree yet is a separate window, so its scroll areas
        // do not belong to this one.
        if (childWidget == nullptr || childWidget->isWindow()) continue;
        if (auto* area = qobject_cast<QScrollArea*>(childWidget)) {
            found.push_back(area);
            continue;
        }
        collectScrollAreas(*childWidget, found);
    }
}

} // namespace

void WindowSnapshot::captureIfRequested(const QStringList& arguments, Exit exit) {
    const auto request = WindowSnapshotRequest::parse(arguments, QDir::currentPath());
    if (!request) return;
    QTimer::singleShot(toMilliseconds(request->delaySeconds), qApp, [request = *request, exit = std::move(exit)] {
        QWidget* window = findWindow();
        if (window == nullptr) {
            exit(0);
            return;
        }
        if (request.size) window->resize(request.size->toSize());
        QTimer::singleShot(toMilliseconds(WindowSnapshotRequest::settleSeconds), qApp,
                           [request, exit, window = QPointer<QWidget>(window)] {
                               // The window may be deleted while the layout settles; the QPointer
                               // is then null, the pictures are skipped and exit still runs.
                               if (window) capture(*window, request);
                               exit(0);
                           });
    });
}

QWidget* WindowSnapshot::findWindow() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    // Sheets are passed over here because a sheet can host another: for a window with sheet A,
    // which has sheet B, the window is returned and not A.
    for (QWidget* window : windows)
        if (window->isVisible() && !isSheet(*window) && sheetOf(*window) != nullptr) return window;
    for (QWidget* window : windows)
        if (window->isVisible() && qobject_cast<QDialog*>(window) == nullptr) return window;
    return nullptr;
}

QWidget* WindowSnapshot::innermostSheet(QWidget& window) {
    QWidget* sheet = sheetOf(window);
    while (sheet != nullptr) {
        QWidget* inner = sheetOf(*sheet);
        if (inner == nullptr) break;
        sheet = inner;
    }
    return sheet;
}

QWidget* WindowSnapshot::tallestScrolledPane(QWidget& window) {
    std::vector<QScrollArea*> areas;
    collectScrollAreas(window, areas);
    QWidget* tallest = nullptr;
    for (QScrollArea* area : areas) {
        QWidget* pane = area->widget();
        // The strict comparison keeps the first of equally tall panes.
        if (pane != nullptr && (tallest == nullptr || pane->height() > tallest->height())) tallest = pane;
    }
    return tallest;
}

void WindowSnapshot::capture(QWidget& window, const WindowSnapshotRequest& request) {
    write(window.grab(), request.path);
    if (QWidget* sheet = innermostSheet(window)) {
        write(sheet->grab(), request.sheetPath());
        // findChild looks only at descendants, so a sheet that is itself the 3D view has to be
        // tested first.
        if (auto* view = qobject_cast<Material3DView*>(sheet) != nullptr ? qobject_cast<Material3DView*>(sheet)
                                                                         : sheet->findChild<Material3DView*>())
            write(view->grab(), request.materialPath());
    }
    // Grabbing the pane instead of its scroll area also draws the parts scrolled out of sight.
    if (QWidget* pane = tallestScrolledPane(window)) write(pane->grab(), request.optionsPath());
}

} // namespace tessary::ui
