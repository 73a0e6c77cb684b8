// The material preview scene and its turntable.

#include "ImageEngine/Render/MaterialScene.h"

#include "Foundation/Support/System.h"
#include "ImageEngine/Texture/MaterialFiles.h"

#include <array>
#include <cmath>
#include <numbers>

namespace tessary {

namespace fs = std::filesystem;
using namespace render;

namespace {

// Gives null when there is no file, its size cannot be read or its pixels cannot be loaded, so one
// bad map does not stop the scene. The size is read first because the loader is told the size to
// produce, here the file's own.
std::shared_ptr<const MipTexture> loadTexture(const std::optional<fs::path>& file, bool colour, int channels) {
    if (!file) return nullptr;
    const auto size = ChannelPacker::pixelSize(*file);
    if (!size) return nullptr;
    auto rgba = ChannelPacker::loadRGB(*file, size->width, size->height);
    if (!rgba) return nullptr;
    return std::make_shared<const MipTexture>(PackedTexture(size->width, size->height, std::move(*rgba)), colour, channels);
}

} // namespace

SceneDescription MaterialScene::make(const Maps& maps) {
    SurfaceMaterial material;
    // Roughness and occlusion are read from their red channel.
    material.diffuse = loadTexture(maps.baseColor, true, 3);
    material.normal = loadTexture(maps.normal, false, 3);
    material.roughness = loadTexture(maps.roughness, false, 1);
    material.ambientOcclusion = loadTexture(maps.ambientOcclusion, false, 1);
    material.roughnessConstant = 0.75f;
    material.metalness = 0.0f;
    material.normalIntensity = 1.0f;
    material.maxAnisotropy = 8;

    SceneDescription scene;
    // The centre's height equals the radius, so the ball just touches the floor at height 0.
    // Change the two together.
    scene.ball.centre = {0, 1, 0};
    scene.ball.radius = 1;
    scene.ball.segmentCount = 96;
    // Copying the material shares its textures through their pointers. The repeats are set after
    // the copy, since assigning the material later would overwrite them.
    scene.ball.material = material;
    scene.ball.material.repeatU = 4;
    scene.ball.material.repeatV = 2;

    scene.floor.width = 24;
    scene.floor.length = 24;
    scene.floor.material = material;
    // Twelve repeats over 24 units make each floor tile 2 units wide.
    scene.floor.material.repeatU = 12;
    scene.floor.material.repeatV = 12;

    scene.keyLight.intensity = 1400;
    scene.keyLight.eulerAngles = {-0.9f, 0.7f, 0};
    scene.keyLight.castsShadows = true;
    scene.keyLight.shadowRadius = 6;
    scene.keyLight.shadowSampleCount = 16;
    scene.keyLight.shadowOpacity = 0.55f;
    scene.ambientIntensity = 260;

    scene.environment = {{0.42f, 0.40f, 0.38f}, {0.75f, 0.82f, 0.95f}, 1.1f};
    scene.background = {{0.09f, 0.09f, 0.10f}, {0.20f, 0.22f, 0.26f}, 1.0f};

    scene.camera.fieldOfViewDegrees = 38;
    scene.camera.wantsHDR = true;
    scene.camera.zFar = 200;
    // Position and target equal what apply sets for a default Pose, so an unposed scene and a
    // default-posed one match. Keep them in step.
    scene.camera.position = {0, 2.3f, 5.2f};
    scene.camera.target = {0, 0.85f, 0};
    return scene;
}

// The maps are read once, here; later frames only move the ball and camera in the stored scene.
MaterialScene::Turntable::Turntable(const Maps& maps, int size, int frameCount)
    : scene_(make(maps)), size_(size), frameCount_(frameCount) {}

// Runs from 0 on the first frame to 1 on the last: index 2 of 5 frames gives 0.5. The lower bound
// of 1 avoids dividing by zero in a clip of one frame, which stays at 0.
double MaterialScene::Turntable::fraction(int index) const {
    return static_cast<double>(index) / static_cast<double>(std::max(frameCount_ - 1, 1));
}

double MaterialScene::Turntable::ballAngle(int index) const { return std::numbers::pi * fraction(index) * 1.2; }

// Centred on zero, so an odd-length clip looks straight from +Z in its middle frame.
double MaterialScene::Turntable::cameraAngle(int index) const { return (fraction(index) - 0.5) * 0.5; }

MaterialScene::Pose MaterialScene::Turntable::pose(int index) const {
    Pose pose;
    pose.ballAngle = ballAngle(index);
    pose.cameraAngle = cameraAngle(index);
    return pose;
}

// Returns the turntable's own scene, not a copy, so the next call changes what an earlier
// reference shows.
const SceneDescription& MaterialScene::Turntable::poseFor(int index) {
    apply(pose(index), scene_);
    return scene_;
}

std::optional<Image> MaterialScene::Turntable::frame(int index, int threads) {
    // Checked before posing, so a refused call leaves the stored scene as it was.
    if (index < 0 || index >= frameCount_ || size_ < 1) return std::nullopt;
    return renderFrame(poseFor(index), size_, threads);
}

std::optional<Image> MaterialScene::Turntable::frame(int index) { return frame(index, activeProcessorCount()); }

void renderTurntable(MaterialScene::Turntable& turntable, TurntableFrameSink& sink, double framesPerSecond) {
    for (int i = 0; i < turntable.frameCount(); ++i) {
        const auto image = turntable.frame(i);
        // A frame that fails is left out, but time comes from the index, so later frames keep
        // their place: index 45 at 30 per second lands at 1.5 s. A rate of zero or less stamps
        // every frame 0.
        if (image) sink.addFrame(*image, framesPerSecond > 0 ? i / framesPerSecond : 0.0);
    }
}

} // namespace tessary
