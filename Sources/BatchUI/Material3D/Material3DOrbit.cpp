/*
 * Holds the camera as azimuth, radius and height, and turns the last two into elevation and
 * distance when a drag or the wheel changes them. The new values are clamped in that form and
 * stored back through place.
 */
#include "BatchUI/Material3D/Material3DOrbit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessary::ui {

namespace {
// The height of the point the camera looks at (the scene's camera target).
constexpr double kTargetHeight = 0.85;
} // namespace

double Material3DOrbit::elevation() const { return std::atan2(height_ - kTargetHeight, radius_); }

double Material3DOrbit::distance() const { return std::hypot(radius_, height_ - kTargetHeight); }

void Material3DOrbit::place(double elevation, double distance) {
    radius_ = distance * std::cos(elevation);
    height_ = kTargetHeight + distance * std::sin(elevation);
}

void Material3DOrbit::drag(double dx, double dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    // Wrapped into -π to π, so the angle does not grow with endless dragging.
    azimuth_ = std::remainder(azimuth_ - dx * radiansPerPixel, 2 * std::numbers::pi);
    // A purely sideways drag skips the conversion, leaving radius and height free of rounding.
    if (dy != 0) place(std::clamp(elevation() + dy * radiansPerPixel, minimumElevation, maximumElevation), distance());
}

void Material3DOrbit::zoom(double notches) {
    if (notches == 0 || !std::isfinite(notches)) return;
    place(elevation(), std::clamp(distance() * std::pow(zoomPerNotch, notches), minimumDistance, maximumDistance));
}

double Material3DOrbit::ballAngle(std::chrono::milliseconds elapsed) {
    constexpr auto turn = std::chrono::milliseconds(static_cast<long long>(secondsPerTurn * 1000));
    auto within = elapsed % turn;
    // The remainder takes the sign of elapsed: -1 s becomes 23 s. For 30 s it is 6 s, a quarter
    // turn.
    if (within.count() < 0) within += turn;
    return 2 * std::numbers::pi * static_cast<double>(within.count()) / static_cast<double>(turn.count());
}

MaterialScene::Pose Material3DOrbit::pose(std::chrono::milliseconds elapsed) const {
    return {ballAngle(elapsed), azimuth_, radius_, height_};
}

} // namespace tessary::ui
