// Which files make a material, and how the scene is posed: apart from the
// scene's making, which reads the maps with the image codecs, so a program
// can pick and pose materials without loading them.

#include "ImageEngine/Render/MaterialScene.h"

#include "Foundation/Support/Text.h"
#include "ImageEngine/Texture/MaterialFiles.h"

#include <array>
#include <cmath>

namespace tessary {

namespace fs = std::filesystem;
using namespace render;

namespace {

// The leading underscore keeps a name such as "watercolor" from counting as a "_color" map.
constexpr std::array<std::string_view, 4> kBaseColor = {"_basecolor", "_albedo", "_diffuse", "_color"};
constexpr std::array<std::string_view, 4> kNormal = {"_normalgl", "_normal", "_normalopengl", "_nrm"};
constexpr std::array<std::string_view, 2> kRoughness = {"_roughness", "_rough"};
constexpr std::array<std::string_view, 3> kAmbientOcclusion = {"_ao", "_ambientocclusion", "_occlusion"};

// Files are the outer loop, so file order decides and the order of endings does not:
// "oak_rough.png" listed before "oak_roughness.png" wins.
std::optional<fs::path> firstMatch(std::span<const fs::path> files, std::span<const std::string_view> suffixes) {
    for (const fs::path& file : files) {
        if (!material_files::isTextureImage(file)) continue;
        // The stem drops only the last extension, so "Oak_Color.PNG" is compared as "oak_color".
        const std::string name = asciiLowercase(file.stem().string());
        for (const std::string_view suffix : suffixes)
            if (name.ends_with(suffix)) return file;
    }
    return std::nullopt;
}

} // namespace

// These spans view constants with static storage, so callers may keep them.
std::span<const std::string_view> MaterialScene::baseColorSuffixes() { return kBaseColor; }
std::span<const std::string_view> MaterialScene::normalSuffixes() { return kNormal; }
std::span<const std::string_view> MaterialScene::roughnessSuffixes() { return kRoughness; }
std::span<const std::string_view> MaterialScene::ambientOcclusionSuffixes() { return kAmbientOcclusion; }

std::optional<MaterialScene::Maps> MaterialScene::find(std::span<const fs::path> files) {
    const auto base = firstMatch(files, kBaseColor);
    if (!base) return std::nullopt;
    // The other maps are looked up separately and stay empty when no file matches. They are not
    // checked for sharing the base colour's name, so pass one material's files at a time.
    return Maps{*base, firstMatch(files, kNormal), firstMatch(files, kRoughness), firstMatch(files, kAmbientOcclusion)};
}

// Sets absolute values, so applying poses repeatedly does not add up, and nothing else in the
// scene changes.
void MaterialScene::apply(const Pose& pose, SceneDescription& scene) {
    scene.ball.eulerAngles.y = static_cast<float>(pose.ballAngle);
    const double a = pose.cameraAngle;
    // Angle 0 gives (0, 2.3, 5.2) with the default radius and height; 0.25 gives about (1.29, 2.3,
    // 5.04), the same distance from the axis.
    scene.camera.position = {static_cast<float>(pose.cameraRadius * std::sin(a)), static_cast<float>(pose.cameraHeight),
                             static_cast<float>(pose.cameraRadius * std::cos(a))};
    scene.camera.target = {0, 0.85f, 0};
}

} // namespace tessary
