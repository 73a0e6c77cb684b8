/*
 * Works out the frame a window needs for its content to reach a minimum size, and formats the
 * matching log line.
 */
#include "QuillonApp/Support/WindowGrowth.h"
#include <algorithm>
#include <fmt/format.h>

namespace tessary::ui {

std::optional<QRectF> grownWindowFrame(const QRectF& frame, const QSizeF& content, const QSizeF& minimum,
                                       const std::optional<QRectF>& available) {
    if (minimum.width() == 0 && minimum.height() == 0) return std::nullopt;
    const bool tooNarrow = minimum.width() - windowGrowthTolerance > content.width();
    const bool tooShort = minimum.height() - windowGrowthTolerance > content.height();
    if (!tooNarrow && !tooShort) return std::nullopt;

    const QRectF area = available.value_or(frame);
    // Only the shortfall is added, so the borders keep their size. With a frame 1000 wide at x
    // 1000, content 1000 and minimum 1072, the width is 1072; in an area from 0 to 1920, x then
    // becomes min(848, 1000) = 848.
    const double width =
        std::min(frame.width() + std::max(minimum.width() - content.width(), 0.0), area.width());
    const double height =
        std::min(frame.height() + std::max(minimum.height() - content.height(), 0.0), area.height());
    // QRectF's right() and bottom() are the far edges (x + width, y + height).
    const double x = std::min(area.right() - width, std::max(frame.x(), area.left()));
    // The height is already capped to the area, so this shift cannot push the window above the
    // area's top.
    const double y = std::min(area.bottom() - height, std::max(frame.y(), area.top()));
    return QRectF(x, y, width, height);
}

QString windowMinimumLogLine(const QSizeF& minimum, const QSizeF& content) {
    return QString::fromStdString(fmt::format("min {:.6f}x{:.6f}, content {:.6f}x{:.6f}", minimum.width(),
                                              minimum.height(), content.width(), content.height()));
}

} // namespace tessary::ui
