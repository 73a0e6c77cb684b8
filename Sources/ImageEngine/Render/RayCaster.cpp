// The material preview's ray caster.
//
// Lighting model, per shaded point: a directional key light with GGX
// microfacet specular (Smith-Schlick geometry, Schlick Fresnel, F0 0.04 for a
// dielectric) and Lambert diffuse, its intensity in lumens / 1000 as
// irradiance; an ambient light the same way; the gradient environment as
// image-based light (diffuse irradiance and a roughness-widened reflection
// of the gradient, with the usual analytic split-sum specular response).
// Occlusion maps darken the ambient and environment terms. The key light's
// shadow on the floor is soft: shadow rays spread over a cone whose width
// follows the light's shadow radius. Linear light is tone-mapped with a
// filmic curve for the camera's high dynamic range. Antialiasing is 4×
// multisampling: four coverage samples per pixel, each surface they see
// shaded once.

#include "ImageEngine/Render/RayCaster.h"

#include "Foundation/Support/SRGB.h"

#include "ImageEngine/Core/ParallelBands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tessary::render {

namespace {

// Turns a scene of one ball over one floor into 8-bit RGB pixels. The frame renderer derives the
// camera basis and the lighting once, then works through bands of rows that may run on several
// threads. For a pixel it casts four coverage rays and a centre ray, builds a surface point per
// distinct object seen, shades that in linear light and encodes it for display before the four
// sample colours are averaged. Surface points carry texture coordinates with their per-pixel
// derivatives, from which the texture sampler picks a mip level and a number of probes. Scene,
// basis and lighting are read-only while the bands run.
constexpr float kPi = std::numbers::pi_v<float>;
// Smallest ray distance that counts as a hit, so that a ray starting on a surface does not meet
// that same surface again through rounding.
constexpr float kEpsilon = 1e-4f;

// The table is a function-local static: it is built on the first call, and C++ guarantees a single
// initialisation even if several threads arrive at once.
const std::array<float, 256>& srgbToLinearTable() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> values{};
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            values[static_cast<std::size_t>(i)] = static_cast<float>(srgb::toLinear(c));
        }
        return values;
    }();
    return table;
}

// Display encoding of 0…1 linear values, tabulated finely enough that
// neighbouring entries differ by well under one output step.
constexpr int kEncodeSteps = 8192;
// The extra entry makes index 8192 valid, which is where an input of exactly 1 lands.
const std::array<float, kEncodeSteps + 1>& linearToSrgbTable() {
    static const std::array<float, kEncodeSteps + 1> table = [] {
        std::array<float, kEncodeSteps + 1> values{};
        for (int i = 0; i <= kEncodeSteps; ++i) {
            const double c = static_cast<double>(i) / kEncodeSteps;
            values[static_cast<std::size_t>(i)] = static_cast<float>(srgb::toEncoded(c));
        }
        return values;
    }();
    return table;
}

// Looks up the nearest entry rather than interpolating: 0.5 scales to 4096, and adding 0.5 before
// truncation keeps it at 4096. The clamp keeps the index inside the table. The result is still a
// 0…1 float; rounding to bytes waits until the samples are averaged.
float linearToSrgb(float c) {
    const float scaled = std::clamp(c, 0.0f, 1.0f) * kEncodeSteps;
    return linearToSrgbTable()[static_cast<std::size_t>(scaled + 0.5f)];
}

// Exposure of the HDR camera: brings a white surface facing the key light
// (about 2.5 in linear units here) just under the shoulder of the curve.
constexpr float kExposure = 0.6f;

// Filmic curve (a fit of the ACES reference tone scale).
float toneMapped(float x) {
    // Cutting negative light to 0 keeps the divisor below at 0.14 or more. An input of 1 becomes
    // 0.6 and leaves the curve at about 0.67.
    x = std::max(x, 0.0f) * kExposure;
    return std::clamp((x * (2.51f * x + 0.03f)) / (x * (2.43f * x + 0.59f) + 0.14f), 0.0f, 1.0f);
}

// The remainder takes the sign of the dividend in C++, so -1 % 4 is -1 and needs n added to become
// 3.
int wrapIndex(int i, int n) {
    const int m = i % n;
    return m < 0 ? m + n : m;
}

// Undoes rotatedEuler by applying the negated angles in the opposite order: yaw, then pitch, then
// roll. Changing the order there means changing it here too.
Vec3 inverseEuler(Vec3 v, Vec3 euler) { return rotatedZ(rotatedX(rotatedY(v, -euler.y), -euler.x), -euler.z); }

// Solves the ray-sphere quadratic in its half-b form, which holds only for a unit-length
// direction. From 5 units away, aimed at the centre of a ball of radius 1: b = -5, c = 24, disc =
// 1, so t = 4. On a miss t is left untouched.
bool hitSphere(Vec3 origin, Vec3 direction, const Ball& ball, float& t) {
    const Vec3 oc = origin - ball.centre;
    const float b = dot(oc, direction);
    const float c = dot(oc, oc) - ball.radius * ball.radius;
    const float disc = b * b - c;
    if (disc < 0) return false;
    const float s = std::sqrt(disc);
    // The nearer root comes first; the farther one counts when the nearer lies behind the origin,
    // as it does for a ray starting inside the ball.
    if (-b - s > kEpsilon) {
        t = -b - s;
        return true;
    }
    if (-b + s > kEpsilon) {
        t = -b + s;
        return true;
    }
    return false;
}

// Intersects the plane y = 0, then rejects points outside the rectangle. Height 2.3 with
// direction.y = -0.5 gives t = 4.6. A nearly level ray is turned away before the division, and t
// is written only on a hit.
bool hitFloor(Vec3 origin, Vec3 direction, const Floor& floor, float& t) {
    if (std::abs(direction.y) < 1e-9f) return false;
    const float candidate = -origin.y / direction.y;
    if (candidate <= kEpsilon) return false;
    const Vec3 p = origin + direction * candidate;
    if (std::abs(p.x) > floor.width / 2 || std::abs(p.z) > floor.length / 2) return false;
    t = candidate;
    return true;
}

enum class Object { none, ball, floor };

// The distance t has meaning only when object is not none.
struct Hit {
    Object object = Object::none;
    float t = 0;
};

// Keeps the nearer of the two hits; on a tie the ball stays. The far limit is compared with the
// distance along the ray, not with depth along the camera axis.
Hit nearestHit(const SceneDescription& scene, Vec3 origin, Vec3 direction) {
    Hit hit;
    float t = 0;
    if (hitSphere(origin, direction, scene.ball, t) && t < scene.camera.zFar) hit = {Object::ball, t};
    if (hitFloor(origin, direction, scene.floor, t) && t < scene.camera.zFar && (hit.object == Object::none || t < hit.t))
        hit = {Object::floor, t};
    return hit;
}

// What shading needs of a surface point.
struct SurfacePoint {
    Vec3 position;
    Vec3 normal;    // geometric
    Vec3 tangent;   // towards growing texture columns
    Vec3 bitangent; // towards the top of the texture image
    // Texture coordinates in repeats, v growing downwards. The four derivatives are their change
    // for a step of one pixel right (dx) or down (dy).
    float u = 0;
    float v = 0;
    float dudx = 0;
    float dvdx = 0;
    float dudy = 0;
    float dvdy = 0;
    // Points into the scene description, which must outlive this point.
    const SurfaceMaterial* material = nullptr;
    bool onFloor = false;
};

// The offset of the neighbouring pixel's ray where it meets the tangent plane.
Vec3 footprint(Vec3 origin, Vec3 neighbour, Vec3 position, Vec3 normal) {
    // Finds where the neighbour's ray crosses the plane through the point. A ray almost parallel
    // to that plane would give a huge or infinite distance, so it reports a zero offset instead.
    const float denominator = dot(neighbour, normal);
    if (std::abs(denominator) < 1e-6f) return {0, 0, 0};
    const float t = dot(position - origin, normal) / denominator;
    return origin + neighbour * t - position;
}

// The neighbour directions are the rays one pixel to the right and one pixel down from the shaded
// position; they serve only to derive the texture footprint.
SurfacePoint surfacePoint(const SceneDescription& scene, Object object, Vec3 origin, Vec3 direction, float t, Vec3 neighbourX,
                          Vec3 neighbourY) {
    SurfacePoint s;
    s.position = origin + direction * t;
    if (object == Object::floor) {
        const Floor& floor = scene.floor;
        s.normal = {0, 1, 0};
        s.tangent = {1, 0, 0};
        s.bitangent = {0, 0, -1};
        // Maps the centred rectangle to 0…1: on a floor 24 wide, x = 6 gives (6 + 12) / 24 = 0.75.
        // Since v grows with +z, the bitangent, which points to the image top, is -z.
        s.u = (s.position.x + floor.width / 2) / floor.width;
        s.v = (s.position.z + floor.length / 2) / floor.length;
        const Vec3 dx = footprint(origin, neighbourX, s.position, s.normal);
        const Vec3 dy = footprint(origin, neighbourY, s.position, s.normal);
        s.dudx = dx.x / floor.width;
        s.dvdx = dx.z / floor.length;
        s.dudy = dy.x / floor.width;
        s.dvdy = dy.z / floor.length;
        s.material = &floor.material;
        s.onFloor = true;
    } else {
        const Ball& ball = scene.ball;
        // Moves the point into the unrotated frame of a unit sphere, where local.y is the cosine
        // of the polar angle. The texture therefore turns with the ball.
        const Vec3 local = inverseEuler(s.position - ball.centre, ball.eulerAngles) * (1.0f / ball.radius);
        const float phi = std::atan2(local.x, local.z);
        // Rounding can push local.y slightly past ±1, where acos would return NaN.
        const float polar = std::acos(std::clamp(local.y, -1.0f, 1.0f));
        const float sinPhi = std::sin(phi);
        const float cosPhi = std::cos(phi);
        const float sinPolar = std::sin(polar);
        const float cosPolar = std::cos(polar);
        // Unit directions of growing phi and of shrinking polar angle at this point. They are
        // exact derivatives of the sphere mapping, so they must change together with the u and v
        // formulas below.
        const Vec3 tangentLocal{cosPhi, 0, -sinPhi};
        const Vec3 bitangentLocal{-cosPolar * sinPhi, sinPolar, -cosPolar * cosPhi};
        s.normal = normalized(s.position - ball.centre);
        s.tangent = rotatedEuler(tangentLocal, ball.eulerAngles);
        s.bitangent = rotatedEuler(bitangentLocal, ball.eulerAngles);
        // Local +Z lands on u = 0.5, and the seam, where u jumps between 0 and 1, lies on local
        // -Z. The top pole has v = 0 and the bottom pole v = 1.
        s.u = 0.5f + phi / (2 * kPi);
        s.v = polar / kPi;
        const Vec3 dx = inverseEuler(footprint(origin, neighbourX, s.position, s.normal), ball.eulerAngles) * (1.0f / ball.radius);
        const Vec3 dy = inverseEuler(footprint(origin, neighbourY, s.position, s.normal), ball.eulerAngles) * (1.0f / ball.radius);
        // One unit of u spans the circle of latitude, 2π·sinPolar on the unit sphere. That circle
        // shrinks to nothing at the poles, so the floor on sinPolar prevents a division by zero.
        const float around = 2 * kPi * std::max(sinPolar, 1e-3f);
        s.dudx = dot(dx, tangentLocal) / around;
        s.dudy = dot(dy, tangentLocal) / around;
        // Negated because the bitangent points up the image while v grows down it.
        s.dvdx = -dot(dx, bitangentLocal) / kPi;
        s.dvdy = -dot(dy, bitangentLocal) / kPi;
        s.material = &ball.material;
    }
    const SurfaceMaterial& m = *s.material;
    // Coordinates and derivatives must scale together. A repeat of 4 in both directions makes the
    // footprint four times as large in texels, hence two mip levels coarser.
    s.u *= m.repeatU;
    s.dudx *= m.repeatU;
    s.dudy *= m.repeatU;
    s.v *= m.repeatV;
    s.dvdx *= m.repeatV;
    s.dvdy *= m.repeatV;
    return s;
}

// Mixes the bits so that neighbouring pixels get unrelated values. Unsigned arithmetic makes the
// overflow in the multiplications well defined.
std::uint32_t hashed(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Fraction of the key light that reaches a floor point past the ball.
float lightVisibility(const SceneDescription& scene, Vec3 position, Vec3 toLight, std::uint32_t pixelSeed) {
    const Ball& ball = scene.ball;
    const DirectionalLight& light = scene.keyLight;
    const Vec3 oc = ball.centre - position;
    // Distance along the light direction to the point closest to the ball's centre. At zero or
    // below, the ball is not on the light's side, so nothing blocks it.
    const float along = dot(oc, toLight);
    if (along <= 0) return 1.0f;
    // How far the central shadow ray passes from the ball's centre. Rounding can make the
    // difference slightly negative, hence the max before the root.
    const float distance = std::sqrt(std::max(0.0f, dot(oc, oc) - along * along));
    const float tanCone = light.shadowRadius * 0.004f;
    // Width of the ray cone where it passes the ball, plus a 5% margin. With a shadow radius of 6
    // and along = 2 it is 2 × 0.024 × 1.05 ≈ 0.05, so for a ball of radius 1 rays are traced only
    // at distances between about 0.95 and 1.05. Points outside that band return fully lit or fully
    // blocked at once.
    const float spread = along * tanCone * 1.05f;
    if (distance > ball.radius + spread) return 1.0f;
    if (distance < ball.radius - spread) return 0.0f;
    const int count = std::max(1, light.shadowSampleCount);
    // Chooses an axis well away from the light direction; with a nearly parallel one the cross
    // product would collapse and leave no usable basis.
    const Vec3 helper = std::abs(toLight.y) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
    const Vec3 e1 = normalized(cross(toLight, helper));
    const Vec3 e2 = cross(toLight, e1);
    // Turns the sample pattern by a per-pixel angle in 0…2π, so that the few shadow rays show as
    // fine noise rather than as repeated steps along the edge.
    const float rotation = static_cast<float>(hashed(pixelSeed) & 0xffffu) * (2 * kPi / 65536.0f);
    int visible = 0;
    for (int i = 0; i < count; ++i) {
        // The square root spreads samples evenly over the disc's area instead of crowding them at
        // the centre. With 16 rays the radii run from about 0.18 to 0.98 of the cone's width.
        const float r = std::sqrt((static_cast<float>(i) + 0.5f) / static_cast<float>(count)) * tanCone;
        const float angle = static_cast<float>(i) * 2.3999632f + rotation;
        const Vec3 direction = normalized(toLight + e1 * (r * std::cos(angle)) + e2 * (r * std::sin(angle)));
        float t = 0;
        if (!hitSphere(position, direction, ball, t)) ++visible;
    }
    return static_cast<float>(visible) / static_cast<float>(count);
}

// The scene's lights reduced to what shading needs, built once per frame so that the gradient
// colours are not decoded again for each point.
struct Lighting {
    Vec3 toLight;
    float keyIntensity = 0;
    float ambient = 0;
    Vec3 environmentMean;  // the environment's average radiance
    Vec3 environmentSlope; // its change per unit of direction height
};

Vec3 linearColour(Vec3 encoded) { return {srgb::toLinear(encoded.x), srgb::toLinear(encoded.y), srgb::toLinear(encoded.z)}; }

Lighting lightingOf(const SceneDescription& scene) {
    Lighting lighting;
    lighting.toLight = -scene.keyLight.direction();
    lighting.keyIntensity = scene.keyLight.intensity / 1000.0f;
    lighting.ambient = scene.ambientIntensity / 1000.0f;
    // Decoded to linear before scaling, because intensity multiplies light and not encoded values.
    const Vec3 bottom = linearColour(scene.environment.bottom) * scene.environment.intensity;
    const Vec3 top = linearColour(scene.environment.top) * scene.environment.intensity;
    // Radiance in a direction of height y is mean + slope × y, which gives top at y = 1 and bottom
    // at y = -1.
    lighting.environmentMean = (bottom + top) * 0.5f;
    lighting.environmentSlope = (top - bottom) * 0.5f;
    return lighting;
}

// The fallback stands in for an absent map. Roughness and occlusion test for their map before
// calling, so their empty fallback is not used.
Vec3 sampled(const std::shared_ptr<const MipTexture>& texture, const SurfacePoint& s, Vec3 fallback) {
    if (!texture) return fallback;
    const auto c = texture->sample(s.u, s.v, s.dudx, s.dvdx, s.dudy, s.dvdy, s.material->maxAnisotropy);
    return {c.r, c.g, c.b};
}

// Linear radiance leaving the point towards the viewer.
Vec3 shade(const SceneDescription& scene, const Lighting& lighting, const SurfacePoint& s, Vec3 direction, std::uint32_t seed) {
    const SurfaceMaterial& m = *s.material;
    const Vec3 albedo = sampled(m.diffuse, s, {1, 1, 1});
    Vec3 n = s.normal;
    if (m.normal) {
        const Vec3 encoded = sampled(m.normal, s, {0.5f, 0.5f, 1});
        // Spreads 0…1 texels to -1…1. Intensity scales just the sideways parts, so 0 flattens the
        // map back to the geometric normal.
        const Vec3 t{(encoded.x * 2 - 1) * m.normalIntensity, (encoded.y * 2 - 1) * m.normalIntensity, encoded.z * 2 - 1};
        const Vec3 bent = normalized(s.tangent * t.x + s.bitangent * t.y + s.normal * std::max(t.z, 0.0f));
        // A vector of zero length comes back from normalized unchanged, and the geometric normal
        // is kept in that case.
        if (length(bent) > 0.5f) n = bent;
    }
    // The lower bound keeps a2 above zero; with a roughness of 0 the highlight term would become 0
    // / 0 where n and h coincide.
    const float roughness = std::clamp(m.roughness ? sampled(m.roughness, s, {}).x : m.roughnessConstant, 0.03f, 1.0f);
    const float occlusion = m.ambientOcclusion ? sampled(m.ambientOcclusion, s, {}).x : 1.0f;
    const Vec3 view = -direction;
    // A bent normal can face away from the viewer. Adding this much of the unit view vector brings
    // n·view to exactly 1e-3 before normalising, which keeps the divisions by nDotV bounded.
    if (dot(n, view) < 1e-3f) n = normalized(n + view * (1e-3f - dot(n, view)));
    const float nDotV = std::max(dot(n, view), 1e-4f);
    // Metalness moves the albedo from the diffuse to the specular side: at 0 the reflectance is
    // 0.04 and diffuse is full, at 1 the reflectance is the albedo and diffuse is black.
    const Vec3 f0 = mix(Vec3{0.04f, 0.04f, 0.04f}, albedo, m.metalness);
    const Vec3 diffuseColour = albedo * (1 - m.metalness);

    Vec3 colour{0, 0, 0};
    const Vec3 l = lighting.toLight;
    const float nDotL = dot(n, l);
    // The geometric normal is tested as well, so a normal map cannot light a face turned away from
    // the light. A positive nDotL also keeps the specular divisor above zero.
    if (dot(s.normal, l) > 0 && nDotL > 0) {
        float visibility = 1;
        if (s.onFloor && scene.keyLight.castsShadows) {
            visibility = lightVisibility(scene, s.position, l, seed);
            // Opacity limits how dark a shadow gets: at 0.55 a fully blocked point still receives
            // 0.45 of the key light.
            visibility = 1 - scene.keyLight.shadowOpacity * (1 - visibility);
        }
        const Vec3 h = normalized(view + l);
        const float nDotH = std::max(dot(n, h), 0.0f);
        const float vDotH = std::max(dot(view, h), 0.0f);
        const float a = roughness * roughness;
        const float a2 = a * a;
        const float dDenominator = nDotH * nDotH * (a2 - 1) + 1;
        const float d = a2 / (kPi * dDenominator * dDenominator);
        const float k = (roughness + 1) * (roughness + 1) / 8;
        const float g = (nDotV / (nDotV * (1 - k) + k)) * (nDotL / (nDotL * (1 - k) + k));
        const float fresnel = std::pow(1 - vDotH, 5.0f);
        const Vec3 f = f0 + (Vec3{1, 1, 1} - f0) * fresnel;
        const Vec3 specular = f * (d * g / (4 * nDotV * nDotL));
        const Vec3 kd = Vec3{1, 1, 1} - f;
        // Irradiance intensity × π cancels the Lambert 1/π.
        colour = colour + (kd * diffuseColour + specular * kPi) * (lighting.keyIntensity * nDotL * visibility);
    }

    colour = colour + diffuseColour * (lighting.ambient * occlusion);

    // The environment: irradiance of a gradient linear in direction height,
    // and its reflection, flattened towards the irradiance as roughness grows.
    const float fresnelRough = std::pow(1 - nDotV, 5.0f);
    // Rough surfaces reflect less at grazing angles: the grazing limit is 1 - roughness, so 0.25
    // at a roughness of 0.75, but at least 0.04. What is not reflected feeds the diffuse part.
    const Vec3 kdEnvironment = Vec3{1, 1, 1} - (f0 + (Vec3{1, 1, 1} * std::max(1 - roughness, 0.04f) - f0) * fresnelRough);
    // The cosine-weighted average of a linear gradient over the hemisphere around n is its value
    // at 2/3 of n.y. With a black bottom and a white top, an upward-facing point gets 0.5 + 0.5 ×
    // 2/3 ≈ 0.83.
    const Vec3 irradiance = lighting.environmentMean + lighting.environmentSlope * (2.0f / 3.0f * n.y);
    colour = colour + kdEnvironment * diffuseColour * irradiance * occlusion;
    // Mirrors the view vector about the normal; just its height matters, since the gradient varies
    // with nothing else.
    const Vec3 reflected = n * (2 * dot(n, view)) - view;
    const float height = reflected.y * (1 - roughness) + (2.0f / 3.0f * n.y) * roughness;
    const Vec3 reflection = lighting.environmentMean + lighting.environmentSlope * height;
    const std::array<float, 4> c0 = {-1, -0.0275f, -0.572f, 0.022f};
    const std::array<float, 4> c1 = {1, 0.0425f, 1.04f, -0.04f};
    const std::array<float, 4> r = {roughness * c0[0] + c1[0], roughness * c0[1] + c1[1], roughness * c0[2] + c1[2],
                                    roughness * c0[3] + c1[3]};
    // Gives a scale and a bias for f0 from roughness and nDotV without a lookup table. At
    // roughness 1, r is {0, 0.015, 0.468, -0.018}, a004 is 0.015, scale about 0.452 and bias about
    // -0.002, so an f0 of 0.04 reflects roughly 0.016.
    const float a004 = std::min(r[0] * r[0], std::exp2(-9.28f * nDotV)) * r[0] + r[1];
    const float scale = a004 * -1.04f + r[2];
    const float bias = a004 * 1.04f + r[3];
    colour = colour + reflection * (f0 * scale + Vec3{bias, bias, bias}) * occlusion;
    return colour;
}

// The filmic curve works on linear light, so it must run before the display encoding.
Vec3 displayed(Vec3 linear) {
    return {linearToSrgb(toneMapped(linear.x)), linearToSrgb(toneMapped(linear.y)), linearToSrgb(toneMapped(linear.z))};
}

// Blends the colours as stored, already display-encoded, so the result goes to the pixel without
// tone mapping or exposure. A level ray gets the even mix.
Vec3 backgroundColour(const SceneDescription& scene, Vec3 direction) {
    const float t = std::clamp((direction.y + 1) * 0.5f, 0.0f, 1.0f);
    return mix(scene.background.bottom, scene.background.top, t);
}

// Rotated-grid offsets of the four coverage samples from the pixel centre.
constexpr std::array<std::array<float, 2>, 4> kCoverage = {{{0.375f, 0.125f}, {-0.125f, 0.375f}, {-0.375f, -0.125f}, {0.125f, -0.375f}}};

} // namespace

// MARK: - MipTexture

MipTexture::MipTexture(const PackedTexture& texture, bool colour, int channels) : channels_(channels == 1 ? 1 : 3) {
    // A working copy, replaced by its half on each pass of the loop.
    PackedTexture level = texture;
    const auto& toLinear = srgbToLinearTable();
    // The constructor turns a channel count other than 1 into 3, so this is one of the two layouts
    // that bilinear reads.
    const std::size_t kept = static_cast<std::size_t>(channels_);
    while (true) {
        Level converted;
        converted.width = level.width();
        converted.height = level.height();
        const auto& bytes = level.rgba();
        converted.texels.resize(bytes.size() / 4 * kept);
        for (std::size_t i = 0, j = 0; i < bytes.size(); i += 4, j += kept)
            for (std::size_t k = 0; k < kept; ++k)
                converted.texels[j + k] = colour ? toLinear[bytes[i + k]] : static_cast<float>(bytes[i + k]) / 255.0f;
        levels_.push_back(std::move(converted));
        // Tested after the push, so there is at least one level, which width(), height() and
        // trilinear rely on. A 1 × 1 texture yields just that level.
        if (level.width() <= 1 && level.height() <= 1) break;
        level = level.halved();
    }
}

namespace {

// Texel index of a coordinate that is usually at most one repeat outside.
int wrapped(int i, int n) {
    // The cheap cases avoid the modulo: with n = 8, -1 becomes 7 and 8 becomes 0.
    if (i >= 0 && i < n) return i;
    if (i < 0 && i >= -n) return i + n;
    if (i >= n && i < 2 * n) return i - n;
    return wrapIndex(i, n);
}

} // namespace

MipTexture::Sample MipTexture::bilinear(const Level& level, float u, float v) const {
    // Texel centres lie at half coordinates. For a width of 4, u = 0 gives x = -0.5, so texel 3
    // (wrapped from -1) and texel 0 are mixed equally across the seam.
    const float x = u * static_cast<float>(level.width) - 0.5f;
    const float y = v * static_cast<float>(level.height) - 0.5f;
    const float fx0 = std::floor(x);
    const float fy0 = std::floor(y);
    const float fx = x - fx0;
    const float fy = y - fy0;
    const int x0 = wrapped(static_cast<int>(fx0), level.width);
    const int y0 = wrapped(static_cast<int>(fy0), level.height);
    // x0 is already in range, so its right neighbour can pass the end by one at most. A level one
    // texel wide uses texel 0 twice.
    const int x1 = x0 + 1 == level.width ? 0 : x0 + 1;
    const int y1 = y0 + 1 == level.height ? 0 : y0 + 1;
    const std::size_t w = static_cast<std::size_t>(level.width);
    const std::size_t n = static_cast<std::size_t>(channels_);
    const float* a = level.texels.data() + (static_cast<std::size_t>(y0) * w + static_cast<std::size_t>(x0)) * n;
    const float* b = level.texels.data() + (static_cast<std::size_t>(y0) * w + static_cast<std::size_t>(x1)) * n;
    const float* c = level.texels.data() + (static_cast<std::size_t>(y1) * w + static_cast<std::size_t>(x0)) * n;
    const float* d = level.texels.data() + (static_cast<std::size_t>(y1) * w + static_cast<std::size_t>(x1)) * n;
    if (n == 1) {
        const float top = a[0] + (b[0] - a[0]) * fx;
        const float bottom = c[0] + (d[0] - c[0]) * fx;
        const float value = top + (bottom - top) * fy;
        return {value, value, value};
    }
    std::array<float, 3> out{};
    for (std::size_t k = 0; k < 3; ++k) {
        const float top = a[k] + (b[k] - a[k]) * fx;
        const float bottom = c[k] + (d[k] - c[k]) * fx;
        out[k] = top + (bottom - top) * fy;
    }
    return {out[0], out[1], out[2]};
}

// Blends the two nearest mip levels: a lod of 2.25 takes 0.75 of level 2 and 0.25 of level 3.
// Truncation equals floor here because lod is clamped to 0 or more first, and a whole-numbered lod
// or the last level needs one lookup.
MipTexture::Sample MipTexture::trilinear(float u, float v, float lod) const {
    const float top = static_cast<float>(levels_.size() - 1);
    lod = std::clamp(lod, 0.0f, top);
    const int l0 = static_cast<int>(lod);
    const float f = lod - static_cast<float>(l0);
    const Sample a = bilinear(levels_[static_cast<std::size_t>(l0)], u, v);
    if (f <= 0.0f || l0 + 1 >= static_cast<int>(levels_.size())) return a;
    const Sample b = bilinear(levels_[static_cast<std::size_t>(l0 + 1)], u, v);
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

MipTexture::Sample MipTexture::sample(float u, float v, float dudx, float dvdx, float dudy, float dvdy, int maxAnisotropy) const {
    // Keep coordinates small so float precision holds far from the origin.
    u -= std::floor(u);
    v -= std::floor(v);
    const float w = static_cast<float>(width());
    const float h = static_cast<float>(height());
    // Lengths of the pixel's two footprint sides in texels of the full-size level.
    const float lengthX = std::sqrt(dudx * w * dudx * w + dvdx * h * dvdx * h);
    const float lengthY = std::sqrt(dudy * w * dudy * w + dvdy * h * dvdy * h);
    const bool alongX = lengthX >= lengthY;
    const float major = std::max(lengthX, lengthY);
    const float minor = std::max(std::min(lengthX, lengthY), 1e-6f);
    const float ratio = std::clamp(major / minor, 1.0f, static_cast<float>(std::max(1, maxAnisotropy)));
    // The level suits one probe's share of the long side. Sides of 8 and 2 texels give a ratio of
    // 4, a lod of log2(8 / 4) = 1 and 4 probes. If anisotropy is capped at 2, the lod rises to 2,
    // trading sharpness for freedom from aliasing.
    const float lod = std::log2(std::max(major / ratio, 1e-6f));
    // The small slack stops a ratio a hair above a whole number, such as 2.005, from costing
    // another probe.
    const int probes = std::clamp(static_cast<int>(std::ceil(ratio - 0.01f)), 1, std::max(1, maxAnisotropy));
    if (probes == 1) return trilinear(u, v, lod);
    const float axisU = alongX ? dudx : dudy;
    const float axisV = alongX ? dvdx : dvdy;
    Sample sum;
    for (int i = 0; i < probes; ++i) {
        // Centres the probes on the sample point: four of them sit at -0.375, -0.125, 0.125 and
        // 0.375 of the long side. Coordinates that leave 0…1 are wrapped later.
        const float offset = (static_cast<float>(i) + 0.5f) / static_cast<float>(probes) - 0.5f;
        const Sample s = trilinear(u + axisU * offset, v + axisV * offset, lod);
        sum.r += s.r;
        sum.g += s.g;
        sum.b += s.b;
    }
    const float scale = 1.0f / static_cast<float>(probes);
    return {sum.r * scale, sum.g * scale, sum.b * scale};
}

// MARK: - Camera

namespace {

struct CameraBasis {
    Vec3 forward;
    Vec3 right;
    Vec3 up;
    float tanHalf = 0;  // vertical
    float tanHalfX = 0; // horizontal: wider frames see more at the sides
    float width = 1;
    float height = 1;
};

// The field of view is vertical, as the camera's; a square frame's two
// halves are equal, so its rays are those of the square renderer exactly.
CameraBasis basisOf(const Camera& camera, int width, int height) {
    CameraBasis basis;
    basis.forward = normalized(camera.target - camera.position);
    // Needs a view direction that is not vertical: parallel to the Y axis, the cross product is
    // zero and there is no right vector.
    basis.right = normalized(cross(basis.forward, Vec3{0, 1, 0}));
    basis.up = cross(basis.right, basis.forward);
    // Dividing by 360 rather than 180 gives half the angle in radians: 38° becomes the tangent of
    // 19°, about 0.344.
    basis.tanHalf = std::tan(camera.fieldOfViewDegrees * kPi / 360.0f);
    basis.width = static_cast<float>(width);
    basis.height = static_cast<float>(height);
    basis.tanHalfX = basis.tanHalf * (basis.width / basis.height);
    return basis;
}

Vec3 rayThrough(const CameraBasis& basis, float x, float y) {
    // Maps 0…width to -1…1; the y line is flipped because rows count from the top while up is
    // positive.
    const float sx = (x / basis.width * 2 - 1) * basis.tanHalfX;
    const float sy = (1 - y / basis.height * 2) * basis.tanHalf;
    return normalized(basis.forward + basis.right * sx + basis.up * sy);
}

} // namespace

Vec3 Camera::rayDirection(float x, float y, int size) const { return rayThrough(basisOf(*this, size, size), x, y); }

// The inverse of rayThrough for a square frame, so tanHalf serves both axes. Points at or behind
// the camera plane are refused before the division by depth; points outside the frame still get
// coordinates.
std::optional<std::pair<float, float>> Camera::project(Vec3 point, int size) const {
    const CameraBasis basis = basisOf(*this, size, size);
    const Vec3 q = point - position;
    const float depth = dot(q, basis.forward);
    if (depth <= 0) return std::nullopt;
    const float sx = dot(q, basis.right) / depth / basis.tanHalf;
    const float sy = dot(q, basis.up) / depth / basis.tanHalf;
    return std::pair{(sx + 1) * 0.5f * static_cast<float>(size), (1 - sy) * 0.5f * static_cast<float>(size)};
}

// MARK: - Frame

Image renderFrame(const SceneDescription& scene, int size, int threads) { return renderFrame(scene, size, size, threads); }

Image renderFrame(const SceneDescription& scene, int width, int height, int threads) {
    // Negative sizes become an empty image. Pixels may start uninitialised because the loops below
    // write each one.
    Image frame = Image::uninitialized(std::max(width, 0), std::max(height, 0), 3);
    if (width < 1 || height < 1) return frame;
    const CameraBasis basis = basisOf(scene.camera, width, height);
    const Lighting lighting = lightingOf(scene);
    const Vec3 origin = scene.camera.position;
    constexpr int kBandRows = 8;
    // Rounds up: 20 rows make 3 bands, the last with 4 rows, which the min on yEnd cuts short.
    const int bands = (height + kBandRows - 1) / kBandRows;
    // The lambda holds this function's locals by reference, so the call must not return before the
    // bands are finished. Bands write separate rows and need no lock.
    forEachPiece(bands, std::max(1, threads), [&](int band) {
        const int yEnd = std::min(height, (band + 1) * kBandRows);
        for (int py = band * kBandRows; py < yEnd; ++py) {
            auto row = frame.row<std::uint8_t>(py);
            for (int px = 0; px < width; ++px) {
                const float cx = static_cast<float>(px) + 0.5f;
                const float cy = static_cast<float>(py) + 0.5f;
                std::array<Hit, 4> coverage;
                std::array<Vec3, 4> directions;
                for (std::size_t s = 0; s < 4; ++s) {
                    directions[s] = rayThrough(basis, cx + kCoverage[s][0], cy + kCoverage[s][1]);
                    coverage[s] = nearestHit(scene, origin, directions[s]);
                }
                // Depends on the pixel position alone, so the shadow noise does not change with
                // the thread count. The casts to unsigned make overflow wrap in a defined way.
                const std::uint32_t seed = static_cast<std::uint32_t>(py) * 73856093u ^ static_cast<std::uint32_t>(px) * 19349663u;
                std::array<Vec3, 4> colours;
                std::array<bool, 4> done{};
                const Vec3 centre = rayThrough(basis, cx, cy);
                const Hit centreHit = nearestHit(scene, origin, centre);
                for (std::size_t s = 0; s < 4; ++s) {
                    if (done[s]) continue;
                    if (coverage[s].object == Object::none) {
                        colours[s] = backgroundColour(scene, directions[s]);
                        done[s] = true;
                        continue;
                    }
                    // One shading per surface the pixel sees, at the centre
                    // when the centre sees it too.
                    const bool atCentre = centreHit.object == coverage[s].object;
                    const float sx = atCentre ? cx : cx + kCoverage[s][0];
                    const float sy = atCentre ? cy : cy + kCoverage[s][1];
                    const Vec3 direction = atCentre ? centre : directions[s];
                    const float t = atCentre ? centreHit.t : coverage[s].t;
                    // The neighbour rays start from the position actually shaded, so the footprint
                    // matches it.
                    const SurfacePoint point = surfacePoint(scene, coverage[s].object, origin, direction, t,
                                                            rayThrough(basis, sx + 1, sy), rayThrough(basis, sx, sy + 1));
                    const Vec3 colour = displayed(shade(scene, lighting, point, direction, seed));
                    for (std::size_t o = s; o < 4; ++o)
                        if (!done[o] && coverage[o].object == coverage[s].object) {
                            colours[o] = colour;
                            done[o] = true;
                        }
                }
                // Averages display-encoded values, background included, so a very bright surface
                // does not overwhelm an antialiased edge.
                const Vec3 sum = (colours[0] + colours[1]) + (colours[2] + colours[3]);
                // Adding 0.5 rounds to the nearest byte, and the clamp before the cast keeps it in
                // range: a value of 1 gives 255.5, cut to 255.
                row[static_cast<std::size_t>(px) * 3] = static_cast<std::uint8_t>(std::clamp(sum.x * 0.25f * 255.0f + 0.5f, 0.0f, 255.0f));
                row[static_cast<std::size_t>(px) * 3 + 1] = static_cast<std::uint8_t>(std::clamp(sum.y * 0.25f * 255.0f + 0.5f, 0.0f, 255.0f));
                row[static_cast<std::size_t>(px) * 3 + 2] = static_cast<std::uint8_t>(std::clamp(sum.z * 0.25f * 255.0f + 0.5f, 0.0f, 255.0f));
            }
        }
    });
    return frame;
}

} // namespace tessary::render
