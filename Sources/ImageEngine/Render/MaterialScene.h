#pragma once

// The material preview: one material's maps found by name, the fixed scene
// (a textured ball resting on a textured floor under a key light, an ambient
// light and a gradient environment, seen by a camera) and turntable frames of
// it. The desktop's 3D view and the texture vertical's clip both show this
// scene, drawn by the software renderer (no GPU and no UI library), so a
// turntable can always be made.

#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Render/RayCaster.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tessary {

class MaterialScene {
public:
    // One material's map files.
    struct Maps {
        std::filesystem::path baseColor;
        std::optional<std::filesystem::path> normal;
        std::optional<std::filesystem::path> roughness;
        std::optional<std::filesystem::path> ambientOcclusion;
        friend bool operator==(const Maps&, const Maps&) = default;
    };

    // Endings (lower case, compared with the lower-cased name without its
    // extension) that mark each map.
    static std::span<const std::string_view> baseColorSuffixes();
    static std::span<const std::string_view> normalSuffixes();
    static std::span<const std::string_view> roughnessSuffixes();
    static std::span<const std::string_view> ambientOcclusionSuffixes();

    // For each map the first of the files, in the given order, that is a
    // texture image and whose name ends in one of the map's endings. No
    // result without a base colour.
    static std::optional<Maps> find(std::span<const std::filesystem::path> files);

    // The preview scene for the maps. Maps that cannot be read are left
    // empty (a base colour that cannot be read shows white).
    static render::SceneDescription make(const Maps& maps);

    // How the scene is seen: the ball's turn about its vertical axis, and the
    // camera on a circle round the vertical through the point it looks at
    // (0.85 above the floor's centre). The defaults are the scene's own
    // camera; the turntable and the desktop's 3D view both pose the scene
    // through this, so equal poses give equal pixels.
    struct Pose {
        double ballAngle = 0;      // radians about Y
        double cameraAngle = 0;    // radians round the ball; 0 looks from +Z, positive swings towards +X
        double cameraRadius = 5.2; // horizontal distance from the ball's vertical axis
        double cameraHeight = 2.3; // above the floor
        friend bool operator==(const Pose&, const Pose&) = default;
    };
    static void apply(const Pose& pose, render::SceneDescription& scene);

    // Turntable frames: the ball turns through 216 degrees over the clip
    // while the camera swings from −0.25 to +0.25 radians around it.
    // Frames are rendered one after another by one caller.
    class Turntable {
    public:
        Turntable(const Maps& maps, int size, int frameCount);

        int size() const { return size_; }
        int frameCount() const { return frameCount_; }

        // The scene as frame `index` shows it (ball angle and camera set).
        const render::SceneDescription& poseFor(int index);
        Pose pose(int index) const;
        // The ball's angle about Y and the camera's swing for a frame.
        double ballAngle(int index) const;
        double cameraAngle(int index) const;

        // Frame `index` (0 … frameCount − 1) as 8-bit RGB of size × size;
        // none for an index outside the clip. Rows spread over `threads`.
        std::optional<Image> frame(int index, int threads);
        std::optional<Image> frame(int index);

    private:
        double fraction(int index) const;

        render::SceneDescription scene_;
        int size_;
        int frameCount_;
    };
};

// Where finished turntable frames go: a video writer, an image sequence, or
// a test. Kept apart so the renderer needs no codec.
class TurntableFrameSink {
public:
    virtual ~TurntableFrameSink() = default;
    // Frames arrive in order, each size × size RGB. `seconds` is the frame's
    // presentation time.
    virtual void addFrame(const Image& frame, double seconds) = 0;
};

// Renders every frame of the turntable into the sink at `framesPerSecond`.
void renderTurntable(MaterialScene::Turntable& turntable, TurntableFrameSink& sink, double framesPerSecond);

} // namespace tessary
