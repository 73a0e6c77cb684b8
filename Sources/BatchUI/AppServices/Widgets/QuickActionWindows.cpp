/*
 * Supplies the two callbacks the centre's hide rule uses, one asking whether a window is active
 * and one hiding the visible windows.
 */
#include "BatchUI/AppServices/Widgets/QuickActionWindows.h"

#include "BatchUI/AppServices/QuickActionCenter.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace tessary::ui {

void installQuickActionWindowHooks(QuickActionCenter& center) {
    center.setWindowHooks([] { return QApplication::activeWindow() != nullptr; },
                          [] {
                              // Collected first: hiding a window may change the list.
                              QList<QPointer<QWidget>> shown;
                              // Takes in all the application's top-level widgets, so visible
                              // dialogs are hidden too.
                              for (QWidget* window : QApplication::topLevelWidgets()) {
                                  if (window->isVisible()) shown.append(window);
                              }
                              for (const auto& window : shown) {
                                  // Hiding one window may destroy another; its QPointer is then
                                  // null and is skipped.
                                  if (window) window->hide();
                              }
                          });
}

} // namespace tessary::ui
