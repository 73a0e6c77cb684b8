#pragma once
// The type sizes of the desktop program and the shell, in one unit: points.
// Qt lays text out at 96 logical dots per inch on Linux (a larger screen
// scales the logical pixel instead), so a point is 4/3 of a logical pixel
// and a size first measured in pixels is kept as 3/4 of it: 12 px is 9 pt,
// 11 px is 8.25 pt.
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>

#include <optional>
#include <utility>

namespace tessary::ui::text_style {

// `base` at `points`, in `weight` if one is given.
inline QFont sized(QFont base, qreal points, std::optional<QFont::Weight> weight = std::nullopt) {
    base.setPointSizeF(points);
    if (weight) base.setWeight(*weight);
    return base;
}

// The system's fixed-pitch font at `points`, for paths, counts and logs.
inline QFont monospaced(qreal points, std::optional<QFont::Weight> weight = std::nullopt) {
    return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), points, weight);
}

// The sheets' designs give sizes beside a 13-point body text; here they keep
// that proportion to `base`, so a larger desktop font grows them too.
inline QFont scaled(QFont base, qreal designPoints, std::optional<QFont::Weight> weight = std::nullopt) {
    const qreal basePoints = base.pointSizeF() > 0 ? base.pointSizeF() : QFontInfo(base).pointSizeF();
    return sized(std::move(base), basePoints * designPoints / 13, weight);
}

} // namespace tessary::ui::text_style
