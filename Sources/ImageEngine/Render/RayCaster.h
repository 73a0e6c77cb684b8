#pragma once

// The software renderer of the material preview: an analytic scene (one
// ball over one floor) ray cast on the CPU with physically based shading.
// It draws with no UI library, so the command-line tool and the desktop's 3D
// view share it. Rendering is deterministic: the same scene gives the same
// bytes whatever the thread count.

#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Render/RenderMath.h"
#include "ImageEngine/Texture/ChannelPacker.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tessary::render {

// A texture with its mipmap chain (2 × 2 box averages down to 1 × 1),
// sampled with wrap-around, trilinear filtering and up to `maxAnisotropy`
// probes along the footprint's long axis.
class MipTexture {
public:
    // `colour`: the bytes are sRGB-encoded colour and are sampled as linear
    // light; otherwise they are data (normals, roughness, occlusion) taken as
    // they are. `channels` 1 keeps red alone (grey data maps); samples then
    // carry it in r, g and b.
    MipTexture(const PackedTexture& texture, bool colour, int channels = 3);

    struct Sample {
        float r = 0;
        float g = 0;
        float b = 0;
    };
    // (u, v) in texture units (1 = one repeat; v grows downwards); the
    // derivatives give the footprint of one pixel in the same units.
    Sample sample(float u, float v, float dudx, float dvdx, float dudy, float dvdy, int maxAnisotropy) const;

    int width() const { return levels_.front().width; }
    int height() const { return levels_.front().height; }

private:
    struct Level {
        int width = 0;
        int height = 0;
        std::vector<float> texels; // `channels_` per texel, linear for colour textures
    };
    Sample bilinear(const Level& level, float u, float v) const;
    Sample trilinear(float u, float v, float lod) const;

    std::vector<Level> levels_;
    int channels_ = 3;
};

// A material: maps when present, constants otherwise; repeats scale the
// texture coordinates.
struct SurfaceMaterial {
    std::shared_ptr<const MipTexture> diffuse;
    std::shared_ptr<const MipTexture> normal;
    std::shared_ptr<const MipTexture> roughness;
    std::shared_ptr<const MipTexture> ambientOcclusion;
    float roughnessConstant = 0.75f; // when there is no roughness map
    float metalness = 0.0f;
    float normalIntensity = 1.0f;
    float repeatU = 1.0f;
    float repeatV = 1.0f;
    int maxAnisotropy = 8;
};

struct Ball {
    Vec3 centre{0, 1, 0};
    float radius = 1;
    int segmentCount = 96; // kept for the description; the ray caster's sphere is exact
    Vec3 eulerAngles{0, 0, 0};
    SurfaceMaterial material;
};

// A rectangle lying flat at y = 0, centred on the origin.
struct Floor {
    float width = 24;
    float length = 24;
    SurfaceMaterial material;
};

struct DirectionalLight {
    float intensity = 1400; // lumens; 1000 is a plain daylight key
    Vec3 eulerAngles{-0.9f, 0.7f, 0};
    bool castsShadows = true;
    float shadowRadius = 6;      // softness of the shadow edge
    int shadowSampleCount = 16;  // shadow rays per shaded point
    float shadowOpacity = 0.55f; // alpha of the black shadow colour

    // The direction the light travels: the node's −Z axis.
    Vec3 direction() const { return normalized(rotatedEuler({0, 0, -1}, eulerAngles)); }
};

// A vertical gradient from `bottom` to `top` (opaque sRGB colours), wrapped
// around the scene as an environment: straight down sees `bottom`, straight
// up sees `top`.
struct Gradient {
    Vec3 bottom;
    Vec3 top;
    float intensity = 1;
};

struct Camera {
    Vec3 position{0, 2.3f, 5.2f};
    Vec3 target{0, 0.85f, 0};
    float fieldOfViewDegrees = 38; // vertical
    bool wantsHDR = true;
    float zFar = 200;

    // The direction of the ray through image point (x, y) of a size × size
    // frame, in pixel units (pixel i spans [i, i + 1), rows from the top).
    Vec3 rayDirection(float x, float y, int size) const;
    // Where a world point appears in a size × size frame, in the same units;
    // none behind the camera.
    std::optional<std::pair<float, float>> project(Vec3 point, int size) const;
};

struct SceneDescription {
    Ball ball;
    Floor floor;
    DirectionalLight keyLight;
    float ambientIntensity = 260;
    Gradient environment;
    Gradient background;
    Camera camera;
};

// Renders the scene as an 8-bit RGB frame of size × size with 4× multisample
// antialiasing, rows spread over `threads` threads.
Image renderFrame(const SceneDescription& scene, int size, int threads);
// The same for a frame of width × height: the camera's field of view spans
// the height, so a wider frame sees more at the sides. A square frame is
// the same bytes as the one above.
Image renderFrame(const SceneDescription& scene, int width, int height, int threads);

} // namespace tessary::render
