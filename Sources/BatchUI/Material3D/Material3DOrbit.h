#pragma once
#include "ImageEngine/Render/MaterialScene.h"
#include <chrono>

namespace tessary::ui {

// Where the 3D view looks from. The ball turns by itself, one full turn
// every 24 seconds; dragging orbits the camera round the ball and the wheel
// moves it nearer or further, within limits that keep the camera above the
// floor, off the ball and the ball in view. The camera starts where the
// scene puts it (the turntable's camera at angle 0).
class Material3DOrbit {
public:
    static constexpr double secondsPerTurn = 24.0;
    static constexpr double radiansPerPixel = 0.01;
    // Angle of the camera above the horizontal through the point it looks at.
    static constexpr double minimumElevation = 0.05;
    static constexpr double maximumElevation = 1.35;
    // Distance from that point.
    static constexpr double minimumDistance = 2.5;
    static constexpr double maximumDistance = 12.0;
    // One wheel notch (120 eighths of a degree) brings the camera this much nearer.
    static constexpr double zoomPerNotch = 0.9;

    // A drag in logical pixels: the scene follows the pointer, so dragging
    // right swings the camera left round the ball and dragging down raises it.
    void drag(double dx, double dy);
    // Wheel notches; positive (away from the user) moves nearer.
    void zoom(double notches);

    double azimuth() const { return azimuth_; }
    double elevation() const;
    double distance() const;

    // The ball's angle after `elapsed` of turning, in [0, 2π).
    static double ballAngle(std::chrono::milliseconds elapsed);
    MaterialScene::Pose pose(std::chrono::milliseconds elapsed) const;

private:
    void place(double elevation, double distance);

    // Kept as the pose keeps them, so an untouched camera is the scene's exactly.
    double azimuth_ = 0;
    double radius_ = MaterialScene::Pose{}.cameraRadius;
    double height_ = MaterialScene::Pose{}.cameraHeight;
};

} // namespace tessary::ui
