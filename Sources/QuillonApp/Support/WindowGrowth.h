#pragma once
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>

namespace tessary::ui {

// The main window's columns, in logical pixels: the workspace always, the
// sidebar and the inspector each with its one-pixel divider when shown.
struct MainColumns {
    static constexpr int sidebarWidth = 250;
    static constexpr int workspaceMinimumWidth = 470;
    static constexpr int inspectorWidth = 350;
    static constexpr int dividerWidth = 1;
    static constexpr int minimumHeight = 680;

    // 470, 721, 821 or 1072.
    static constexpr int minimumWidth(bool showSidebar, bool showInspector) {
        return workspaceMinimumWidth + (showSidebar ? sidebarWidth + dividerWidth : 0) +
               (showInspector ? inspectorWidth + dividerWidth : 0);
    }
};

// Content smaller than its minimum by no more than this counts as large enough.
inline constexpr double windowGrowthTolerance = 0.5;

// Where a window goes so that its content reaches `minimum`, in screen
// coordinates with y pointing down. `frame` is the window's outer frame,
// `content` the size of its content now, `available` the screen's area free
// of panels and docks (none when the window is on no screen, which then
// keeps its frame). The window grows by what its content lacks, to the right
// and down where there is room; it is then shifted to lie inside the
// available area and is never larger than it (so a window already larger
// shrinks to it in that dimension). None when the content is large enough in
// both dimensions (within windowGrowthTolerance) or the minimum is 0 by 0.
std::optional<QRectF> grownWindowFrame(const QRectF& frame, const QSizeF& content, const QSizeF& minimum,
                                       const std::optional<QRectF>& available);

// The line the window writes to the system log each time it applies a
// minimum: "min 1072.000000x680.000000, content 1000.000000x700.000000".
QString windowMinimumLogLine(const QSizeF& minimum, const QSizeF& content);

} // namespace tessary::ui
