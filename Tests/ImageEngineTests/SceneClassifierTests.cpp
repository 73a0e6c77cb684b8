/*
 * Checks the scene classifier from its threshold rule up to whole pictures: hand-written labels
 * are scored first, then painted rooms and buildings are classified. Canvas paints those pictures
 * in layers of float colour, and room, outside and building each turn a look struct into an Image,
 * some with an EXIF exposure attached. generatedScenes pairs the images with the expected answer,
 * and the test over them compares classify with it, printing the observations when the two
 * disagree. Grain and texture come from a fixed hash, so the pictures are the same on every run. A
 * last test does the same with photographs on disk and is skipped when they are absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Photo/SceneClassifier.h"
#include "TestSupport/LimitedChild.h"

using namespace tessary;
namespace fs = std::filesystem;

namespace {

using Observation = SceneClassifier::Observation;
using Scene = SceneClassifier::Scene;

// Interior takes two conditions at once: an indoor score of at least 0.35, and an indoor score
// strictly above the outdoor one. 0.35 against 0.2 passes and 0.349 against 0 fails the first
// condition; 0.6 against 0.6 fails the second, so a tie counts as not interior.
TEST(SceneTest, IsInteriorThresholds) {
    struct Case {
        double indoor, outdoor;
        bool interior;
    };
    const Case cases[] = {
        {0.35, 0.2, true},  {0.349, 0.0, false}, {0.6, 0.6, false}, {0.0, 0.0, false},
        {0.5, 0.49, true},  {0.9, 0.95, false},  {1.0, 0.0, true},  {0.35, 0.35, false},
    };
    // The extra parentheses keep the comma inside the braces from being read as a separator
    // between macro arguments.
    for (const Case& c : cases) EXPECT_EQ((Scene{c.indoor, c.outdoor}.isInterior()), c.interior) << c.indoor << " / " << c.outdoor;
}

// A scene's score per list is its strongest single label. Were labels added up, four indoor ones
// at 0.1 would reach 0.4 and beat a sky at 0.3; with maxima the sky wins.
TEST(SceneTest, ScoresAreMaximaPerList) {
    struct Case {
        std::string name;
        std::vector<Observation> observations;
        Scene expected;
    };
    // Confidences are floats and scores are doubles, so expected values such as 0.1f keep the
    // suffix: 0.1f widened to double is not 0.1, and EXPECT_DOUBLE_EQ would notice. 0.5, 0.25 and
    // 0.75 are exact in both types. "Kitchen" and "skyline" show that a label must match in full
    // and in case.
    const Case cases[] = {
        {"maximum, not sum", {{"kitchen", 0.3f}, {"bedroom", 0.5f}}, {0.5, 0.0}},
        {"ten weak indoor labels", {{"kitchen", 0.1f}, {"bedroom", 0.1f}, {"office", 0.1f}, {"hallway", 0.1f}, {"sky", 0.3f}}, {0.1f, 0.3f}},
        {"both lists", {{"blue_sky", 0.75f}, {"interior_room", 0.25f}, {"driveway", 0.5f}}, {0.25f, 0.75f}},
        {"unknown labels ignored", {{"cat", 0.99f}, {"Kitchen", 0.9f}, {"skyline", 0.9f}}, {0.0, 0.0}},
        {"nothing", {}, {0.0, 0.0}},
    };
    for (const Case& c : cases) {
        const Scene scene = SceneClassifier::score(c.observations);
        EXPECT_DOUBLE_EQ(scene.indoor, c.expected.indoor) << c.name;
        EXPECT_DOUBLE_EQ(scene.outdoor, c.expected.outdoor) << c.name;
    }
    // Every listed label is scored alone, so an entry that the scoring fails to recognise is named
    // in the failure.
    for (const auto label : SceneClassifier::indoorLabels)
        EXPECT_DOUBLE_EQ(SceneClassifier::score(std::vector<Observation>{{std::string(label), 0.5f}}).indoor, 0.5) << label;
    for (const auto label : SceneClassifier::outdoorLabels) {
        EXPECT_DOUBLE_EQ(SceneClassifier::score(std::vector<Observation>{{std::string(label), 0.5f}}).outdoor, 0.5) << label;
        // The lists must stay disjoint. A label in both would raise the two scores together, and a
        // tie is never interior.
        EXPECT_EQ(std::count(SceneClassifier::indoorLabels.begin(), SceneClassifier::indoorLabels.end(), label), 0) << label;
    }
}

TEST(SceneClassifierTest, UnreadablePhotoIsNotInterior) {
    // One image without any pixels and one of only 4 by 4; both have to give exact zeros, not
    // merely low scores.
    for (const Image& photo : {Image(), Image(4, 4, 3)}) {
        const Scene scene = SceneClassifier::classify(photo);
        EXPECT_EQ(scene, (Scene{0.0, 0.0}));
        EXPECT_FALSE(scene.isInterior());
    }
}

// Memory running out while classifying still reads as not interior, and the
// caller is told why instead of getting a silent (0, 0).
TEST(SceneClassifierTest, FailureReachesTheCallerWithItsCause) {
    // 1600 × 1200 × 4 floats take 30,720,000 bytes, far more than the 1 MiB passed as the limit
    // below, so this allocation has to come first.
    const Image photo(1600, 1200, 4, PixelType::float32); // made before memory is capped
    const std::string told = tessary::testing::refusalInLimitedChild<std::runtime_error>(
        [&] {
            // Held in a named local so that whatever it owns lives until the lambda returns; a
            // discarded temporary would be destroyed before classify runs.
            const auto taken = tessary::testing::takeFreeMemory(512 << 10);
            std::string cause;
            // The text arrives as a view, so it is copied into a string that outlives the
            // callback.
            const Scene scene = SceneClassifier::classify(photo, [&](std::string_view text) { cause = text; });
            // The cause leaves the lambda as the exception's text. It is thrown only when the
            // scene is (0, 0) and a cause was given, so a missing report or a non-zero score
            // cannot produce the expected string.
            if (scene == Scene{0.0, 0.0} && !cause.empty()) throw std::runtime_error(cause);
        },
        std::size_t{1} << 20, 30, "classified without a failure");
    EXPECT_EQ(told, "out of memory");

    // A photo that classifies reports nothing.
    bool failed = false;
    // Guards against a callback that fires on success as well, which the check above could not
    // tell apart.
    SceneClassifier::classify(Image(64, 48, 4), [&](std::string_view) { failed = true; });
    EXPECT_FALSE(failed);
}

// Builds EXIF metadata holding just the exposure tags, for the brightness test and for the painted
// scenes that need a light level. A missing ISO leaves its tag out altogether instead of storing
// zero.
ImageMetadata exposure(double seconds, double aperture, std::optional<double> iso) {
    const auto rational = [](double v) {
        // Millionths are kept in 32 bits, so values must be non-negative and below about 4294.
        // 1/64 s becomes 15625 / 1000000 exactly; 1/15 s is rounded to 66667 / 1000000.
        const auto numerator = static_cast<std::uint32_t>(std::lround(v * 1e6));
        const std::uint32_t denominator = 1000000;
        std::vector<std::uint8_t> bytes;
        // A rational is eight bytes, numerator first, each half with its lowest byte first: 15625
        // is stored as 09 3D 00 00.
        for (std::uint32_t part : {numerator, denominator})
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(part >> (8 * i)));
        return MetadataValue(MetadataType::rational, bytes);
    };
    ImageMetadata metadata;
    // The block has to exist before the tags can be set through it.
    metadata.exif = MetadataBlock{};
    metadata.exif->set("ExposureTime", rational(seconds));
    metadata.exif->set("FNumber", rational(aperture));
    // The ISO is stored as an integer, so a fractional value would lose its fraction.
    if (iso) metadata.exif->set("ISOSpeedRatings", MetadataValue::integer(static_cast<std::int64_t>(*iso)));
    return metadata;
}

// Brightness is log2(aperture² / seconds), less log2(ISO / 100). At f/2.8, 1/64 s and ISO 400 that
// is log2(501.76) − 2, about 6.97; at f/8, 1/250 s and ISO 100 it is about 13.97. An exposure time
// of zero would divide by zero, so it has to give no value, just like missing metadata.
TEST(SceneClassifierTest, SceneBrightnessFromExposure) {
    struct Case {
        std::string name;
        std::optional<ImageMetadata> metadata = std::nullopt;
        std::optional<double> ev;
    };
    const Case cases[] = {
        {"room, 1/60 s f/2.8 ISO 400", exposure(1.0 / 64.0, 2.8, 400), std::log2(2.8 * 2.8 * 64.0) - 2.0},
        {"daylight, 1/250 s f/8 ISO 100", exposure(1.0 / 250.0, 8.0, 100), std::log2(64.0 * 250.0)},
        {"missing ISO counts as 100", exposure(1.0 / 125.0, 4.0, std::nullopt), std::log2(16.0 * 125.0)},
        {"zero exposure time", exposure(0.0, 4.0, 100), std::nullopt},
        {"no metadata", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        Image photo(8, 8, 3);
        if (c.metadata) photo.properties = *c.metadata;
        const auto ev = SceneClassifier::sceneBrightness(photo);
        // Stops the test on a mismatch, so that inside the branch below c.ev is known to hold a
        // value and can be dereferenced.
        ASSERT_EQ(ev.has_value(), c.ev.has_value()) << c.name;
        if (ev) {
            EXPECT_NEAR(*ev, *c.ev, 0.01) << c.name;
        }
    }
}

// ---- generated interiors and exteriors --------------------------------------

struct Colour {
    // Linear fractions where 1 is full brightness. Nothing limits them while painting; values
    // outside 0 to 1 are clamped only when they become bytes.
    float r, g, b;
};

// Gives a at t = 0 and b at t = 1. t is not clamped, so callers keep it in that range.
Colour mix(Colour a, Colour b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// A float canvas painted region by region, then given grain and stored as bytes.
class Canvas {
public:
    // The 3:2 shape matters to room, which multiplies horizontal distances by 1.5 to draw its
    // ceiling lights round.
    static constexpr int width = 480;
    static constexpr int height = 320;

    // The colours are value-initialised, so a pixel that no paint call covers stays black.
    Canvas() : pixels_(static_cast<std::size_t>(width * height)) {}

    // Paints every pixel for which `colour` gives a value.
    void paint(const std::function<std::optional<Colour>(float u, float v, int x, int y)>& colour) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Positions are taken at pixel centres, so u runs from 0.5/480 to 479.5/480 and
                // never reaches 0 or 1. An area ending at 1.0 therefore includes the last column.
                const float u = (static_cast<float>(x) + 0.5f) / width;
                const float v = (static_cast<float>(y) + 0.5f) / height;
                // An empty result leaves the earlier colour in place. Shapes thus stack in call
                // order, and whatever is painted last lies on top.
                if (const auto c = colour(u, v, x, y)) pixels_[static_cast<std::size_t>(y * width + x)] = *c;
            }
    }
    // The area is half-open, so two areas sharing an edge neither overlap nor leave a gap. From
    // 0.55 to 0.85 it covers columns 264 to 407.
    void rect(float u0, float v0, float u1, float v1, Colour c) {
        paint([&](float u, float v, int, int) -> std::optional<Colour> {
            if (u >= u0 && u < u1 && v >= v0 && v < v1) return c;
            return std::nullopt;
        });
    }
    // A textured area: colour varied by a hash of the pixel, like leaves or grain.
    void texture(float u0, float v0, float u1, float v1, Colour c, float amount) {
        paint([&](float u, float v, int x, int y) -> std::optional<Colour> {
            if (!(u >= u0 && u < u1 && v >= v0 && v < v1)) return std::nullopt;
            // Halving the coordinates gives each 2 by 2 block one noise value. All three channels
            // are scaled by the same factor, so brightness varies while their ratio holds: with
            // amount 0.25, a channel of 0.45 ranges from 0.3375 to 0.5625.
            const float n = noise(x / 2, y / 2) * amount;
            return Colour{c.r * (1 + n), c.g * (1 + n), c.b * (1 + n)};
        });
    }

    Image image(std::optional<ImageMetadata> metadata = std::nullopt) const {
        // The samples start out undefined, so the loop below must write all three channels of
        // every pixel.
        Image out = Image::uninitialized(width, height, 3);
        auto s = out.samples<std::uint8_t>();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const Colour& c = pixels_[static_cast<std::size_t>(y * width + x)];
                // Grain of at most 0.012, about three byte levels either way, added equally to the
                // channels so that flat areas are not perfectly flat.
                const float grain = noise(x, y) * 0.012f;
                const std::size_t i = static_cast<std::size_t>(y * width + x) * 3;
                s[i] = byte(c.r + grain);
                s[i + 1] = byte(c.g + grain);
                s[i + 2] = byte(c.b + grain);
            }
        if (metadata) out.properties = *metadata;
        return out;
    }

private:
    static float noise(int x, int y) {
        // Unsigned arithmetic wraps by definition; the same products in int could overflow, which
        // is undefined.
        std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u;
        h = (h ^ (h >> 13)) * 1274126177u;
        // The low 16 bits, 0 to 65535, map onto −1 to 1.
        return static_cast<float>((h ^ (h >> 16)) & 0xffff) / 32767.5f - 1.0f;
    }
    // Clamping comes before the cast because converting an out-of-range float to a byte is
    // undefined. Adding 0.5 rounds to nearest, and 1.0 still gives 255.
    static std::uint8_t byte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

    std::vector<Colour> pixels_;
};

constexpr Colour white{0.98f, 0.98f, 0.98f};

// A room seen from inside: ceiling, walls, floor, a window, furniture.
struct RoomLook {
    // Callers use designated initialisers, which must follow declaration order, so moving a field
    // breaks them. A ceiling or wall left out would be black.
    Colour ceiling;
    // A fraction of the height measured from the top; the wall continues from here down to 0.72.
    float ceilingLine = 0.25f;
    float vignette = 0.15f;   // how much darker the ceiling's corners are
    Colour wall;
    Colour floor{0.45f, 0.3f, 0.18f};
    Colour window = white;    // a window in the wall
    bool fixtures = false;    // ceiling lights
    float warmth = 0;         // red up, blue down
    std::optional<ImageMetadata> metadata = std::nullopt;
};

// Paints back to front: ceiling and walls, floor, window, sofa, then lights. Warmth comes last, on
// the finished bytes, so it tints everything including the window and the lights.
Image room(const RoomLook& look) {
    Canvas canvas;
    canvas.paint([&](float u, float v, int, int) -> std::optional<Colour> {
        if (v < look.ceilingLine) {
            // d is −1 at the left edge, 0 in the middle and 1 at the right, so squaring it darkens
            // both sides alike. With the default vignette of 0.15 the top corners come out at
            // about 1 − 0.15 − 0.05 = 0.8 of the ceiling colour. The last term fades to nothing at
            // the wall, so a vignette of 0 still leaves a slight vertical gradient.
            const float d = (u - 0.5f) * 2.0f;
            const float shade = 1.0f - look.vignette * d * d - 0.05f * (look.ceilingLine - v) / look.ceilingLine;
            return Colour{look.ceiling.r * shade, look.ceiling.g * shade, look.ceiling.b * shade};
        }
        // The wall loses 15 % of its brightness from left to right, as if lit from one side.
        if (v < 0.72f) return mix(look.wall, Colour{look.wall.r * 0.85f, look.wall.g * 0.85f, look.wall.b * 0.85f}, u);
        return std::nullopt;
    });
    canvas.texture(0.0f, 0.72f, 1.0f, 1.0f, look.floor, 0.25f);
    canvas.rect(0.55f, 0.33f, 0.85f, 0.62f, look.window);
    // Spans 0.5 to 0.8 and so crosses the floor line at 0.72; it has to be painted after both wall
    // and floor.
    canvas.rect(0.1f, 0.5f, 0.4f, 0.8f, {0.3f, 0.25f, 0.22f}); // a sofa
    if (look.fixtures) {
        canvas.paint([&](float u, float v, int, int) -> std::optional<Colour> {
            for (float cu : {0.3f, 0.7f}) {
                // The lights sit at 45 % of the ceiling's depth with a radius of 0.03 of the
                // height, 9.6 pixels. Scaling du by 480 / 320 makes both distances fractions of
                // the height.
                const float du = (u - cu) * 1.5f, dv = v - look.ceilingLine * 0.45f;
                if (du * du + dv * dv < 0.0009f) return white;
            }
            return std::nullopt;
        });
    }
    Image image = canvas.image(look.metadata);
    if (look.warmth != 0) {
        auto s = image.samples<std::uint8_t>();
        for (std::size_t i = 0; i < s.size(); i += 3) {
            // Red needs the cap: a byte of 240 at warmth 0.1 would become 264. Blue only shrinks
            // for a warmth between 0 and 1, and green is left alone.
            s[i] = static_cast<std::uint8_t>(std::min(255.0f, s[i] * (1.0f + look.warmth)));
            s[i + 2] = static_cast<std::uint8_t>(s[i + 2] * (1.0f - look.warmth));
        }
    }
    return image;
}

// A house seen from outside under a sky.
struct OutsideLook {
    // The sky fades from this colour at the top edge to the horizon colour at horizonLine.
    Colour zenith;
    Colour horizon;
    float horizonLine = 0.45f;
    bool clouds = false;
    bool trees = false;
    bool lawn = true;
    float light = 1; // the land's brightness: low at dusk
    std::optional<ImageMetadata> metadata = std::nullopt;
};

// Layers run from sky and paving through cloud, house and lawn to trees. light dims the land
// colours but not the sky, which is how a sunset gets a bright sky above a dark house.
Image outside(const OutsideLook& look) {
    Canvas canvas;
    const auto lit = [&](Colour c) { return Colour{c.r * look.light, c.g * look.light, c.b * look.light}; };
    canvas.paint([&](float, float v, int, int) -> std::optional<Colour> {
        if (v < look.horizonLine) return mix(look.zenith, look.horizon, v / look.horizonLine);
        return lit(Colour{0.42f, 0.41f, 0.4f}); // paving
    });
    if (look.clouds) {
        canvas.paint([&](float u, float v, int, int) -> std::optional<Colour> {
            // An ellipse centred at (0.35, 0.12) that ends at 0.18, just above the roof's peak at
            // 0.2.
            const float du = (u - 0.35f) / 0.18f, dv = (v - 0.12f) / 0.06f;
            if (du * du + dv * dv < 1.0f) return Colour{0.95f, 0.95f, 0.96f};
            return std::nullopt;
        });
    }
    // House: wall, roof, dark windows, door.
    canvas.rect(0.25f, 0.35f, 0.75f, 0.75f, lit({0.78f, 0.72f, 0.62f}));
    canvas.paint([&](float u, float v, int, int) -> std::optional<Colour> {
        // A triangle: its half-width grows from 0 at the peak to 0.28 at the wall's top edge, 0.03
        // wider than the wall on each side.
        if (v >= 0.2f && v < 0.35f && std::fabs(u - 0.5f) < 0.28f * (v - 0.2f) / 0.15f) return lit(Colour{0.35f, 0.2f, 0.16f});
        return std::nullopt;
    });
    for (float u0 : {0.3f, 0.45f, 0.6f}) canvas.rect(u0, 0.45f, u0 + 0.08f, 0.55f, lit({0.15f, 0.17f, 0.2f}));
    canvas.rect(0.47f, 0.6f, 0.53f, 0.75f, lit({0.3f, 0.2f, 0.15f}));
    if (look.lawn) canvas.texture(0.0f, 0.75f, 1.0f, 1.0f, lit({0.25f, 0.45f, 0.15f}), 0.35f);
    if (look.trees) {
        // The trees rise beyond the horizon line into the sky on both sides, with brightness
        // varying by up to half.
        canvas.texture(0.0f, 0.1f, 0.18f, 0.75f, lit({0.15f, 0.32f, 0.1f}), 0.5f);
        canvas.texture(0.84f, 0.05f, 1.0f, 0.75f, lit({0.18f, 0.35f, 0.12f}), 0.5f);
    }
    return canvas.image(look.metadata);
}

// A large building in front of a sky: a light facade with a grid of dark
// windows, filling much of the top band, over a lawn or paving.
struct BuildingLook {
    Colour zenith;
    Colour horizon;
    // These have no defaults. A top of 0 takes the facade to the upper edge, so sky remains only
    // at its sides: with left at 0.08, a strip 38 pixels wide.
    float left, right, top; // the facade's extent, as fractions of the frame
    float ground = 0.75f;   // where the facade meets the ground
    bool lawn = true;
    Colour facade{0.86f, 0.83f, 0.77f};
};

Image building(const BuildingLook& look) {
    Canvas canvas;
    canvas.paint([&](float, float v, int, int) -> std::optional<Colour> {
        // The sky fades down to the ground line, so the horizon colour lies beside the foot of the
        // facade.
        if (v < look.ground) return mix(look.zenith, look.horizon, v / look.ground);
        return Colour{0.42f, 0.41f, 0.4f};
    });
    canvas.rect(look.left, look.top, look.right, look.ground, look.facade);
    // The facade is divided into 8 by 6 cells with one window each, half a cell wide and 45 % of a
    // cell high. The 0.25 offset centres it across. For the hotel, cells are 0.105 by 0.125 and
    // the first window starts at u = 0.10625.
    const float cellU = (look.right - look.left) / 8.0f, cellV = (look.ground - look.top) / 6.0f;
    for (int row = 0; row < 6; ++row)
        for (int col = 0; col < 8; ++col) {
            const float u = look.left + cellU * (static_cast<float>(col) + 0.25f), v = look.top + cellV * (static_cast<float>(row) + 0.3f);
            canvas.rect(u, v, u + cellU * 0.5f, v + cellV * 0.45f, {0.2f, 0.22f, 0.26f});
        }
    if (look.lawn) canvas.texture(0.0f, look.ground, 1.0f, 1.0f, {0.25f, 0.45f, 0.15f}, 0.35f);
    return canvas.image();
}

struct Labelled {
    std::string name;
    Image photo;
    bool interior;
};

std::vector<Labelled> generatedScenes() {
    const Colour beige{0.82f, 0.76f, 0.66f};
    const Colour blueZenith{0.27f, 0.5f, 0.82f};
    const Colour blueHorizon{0.67f, 0.78f, 0.92f};
    // Most scenes carry no metadata and must be judged from pixels alone. The dim bedroom works
    // out at log2(2.8² × 8) − 1, about 4.97, and the flat bright ceiling at about 5.9. That
    // ceiling has no vignette, so its exposure is the clue that sets it apart from an overcast
    // sky.
    return {
        {"white ceiling, blown-out window", room({.ceiling = {0.88f, 0.88f, 0.87f}, .wall = beige}), true},
        {"warm lamplight and ceiling fixtures", room({.ceiling = {0.65f, 0.6f, 0.55f}, .wall = beige, .fixtures = true, .warmth = 0.1f}), true},
        {"dim bedroom at EV 5", room({.ceiling = {0.5f, 0.5f, 0.5f}, .wall = {0.45f, 0.42f, 0.4f}, .metadata = exposure(1.0 / 8.0, 2.8, 200)}), true},
        {"almost clipped white ceiling over pale walls",
         room({.ceiling = {0.95f, 0.95f, 0.95f}, .vignette = 0.04f, .wall = {0.88f, 0.87f, 0.85f}, .floor = {0.6f, 0.55f, 0.5f}}), true},
        {"cool daylight on a bluish ceiling", room({.ceiling = {0.78f, 0.82f, 0.88f}, .wall = {0.75f, 0.77f, 0.8f}}), true},
        {"blue-tinted white balance", room({.ceiling = {0.74f, 0.8f, 0.9f}, .vignette = 0.05f, .wall = {0.7f, 0.74f, 0.8f}}), true},
        {"kitchen with recessed lights", room({.ceiling = {0.8f, 0.79f, 0.77f}, .ceilingLine = 0.18f, .wall = {0.9f, 0.9f, 0.88f}, .fixtures = true}), true},
        {"window showing sky below the ceiling", room({.ceiling = {0.85f, 0.84f, 0.82f}, .wall = beige, .window = blueHorizon}), true},
        {"dark wooden ceiling", room({.ceiling = {0.4f, 0.28f, 0.18f}, .wall = beige, .warmth = 0.05f}), true},
        // A flat white ceiling far brighter than a dark room looks like an
        // overcast sky; darker corners or a dim exposure give it away.
        {"bright ceiling over a dark room, darker corners",
         room({.ceiling = {0.93f, 0.93f, 0.93f}, .vignette = 0.2f, .wall = {0.4f, 0.38f, 0.36f}, .floor = {0.25f, 0.2f, 0.15f}}), true},
        {"bright flat ceiling over a dark room at EV 6",
         room({.ceiling = {0.93f, 0.93f, 0.93f}, .vignette = 0.0f, .wall = {0.4f, 0.38f, 0.36f}, .floor = {0.25f, 0.2f, 0.15f},
               .metadata = exposure(1.0 / 15.0, 4.0, 400)}), true},
        {"blue sky over a house and lawn", outside({.zenith = blueZenith, .horizon = blueHorizon}), false},
        {"overcast sky over a house", outside({.zenith = {0.86f, 0.87f, 0.88f}, .horizon = {0.93f, 0.93f, 0.94f}}), false},
        {"blue sky with a cloud and trees", outside({.zenith = blueZenith, .horizon = blueHorizon, .clouds = true, .trees = true}), false},
        {"sunset over a house in shade", outside({.zenith = {0.55f, 0.45f, 0.6f}, .horizon = {0.98f, 0.62f, 0.3f}, .light = 0.45f}), false},
        {"overcast street at EV 13, no lawn",
         outside({.zenith = {0.8f, 0.81f, 0.83f}, .horizon = {0.9f, 0.9f, 0.91f}, .lawn = false, .metadata = exposure(1.0 / 500.0, 4.0, 200)}), false},
        // Exteriors that show their sky only along the top edge, in a deep
        // blue, or as pale as the house, each standing on a lawn or paving.
        {"hotel filling the frame, blue sky at its sides, lawn",
         building({.zenith = blueZenith, .horizon = blueHorizon, .left = 0.08f, .right = 0.92f, .top = 0.0f}), false},
        {"tower on a deep blue sky",
         building({.zenith = {0.04f, 0.12f, 0.34f}, .horizon = {0.1f, 0.22f, 0.46f}, .left = 0.3f, .right = 0.7f, .top = 0.0f, .ground = 0.85f,
                   .lawn = false}), false},
        {"white house on a lawn under a pale grey sky",
         building({.zenith = {0.83f, 0.85f, 0.87f}, .horizon = {0.85f, 0.86f, 0.87f}, .left = 0.2f, .right = 0.8f, .top = 0.25f, .ground = 0.7f,
                   .facade = {0.93f, 0.91f, 0.87f}}), false},
        {"hazy pale blue sky", outside({.zenith = {0.6f, 0.72f, 0.88f}, .horizon = {0.8f, 0.85f, 0.9f}, .horizonLine = 0.4f}), false},
    };
}

// Lists labels with their confidences for failure messages, so a wrong verdict shows which label
// caused it.
std::string describe(const std::vector<Observation>& found) {
    std::string text;
    for (const Observation& o : found) text += fmt::format("{} {:.2f}, ", o.identifier, o.confidence);
    return text;
}

TEST(SceneClassifierTest, GeneratedInteriorsAndExteriors) {
    int right = 0;
    const auto scenes = generatedScenes();
    for (const Labelled& s : scenes) {
        const Scene scene = SceneClassifier::classify(s.photo);
        const auto found = SceneClassifier::observations(s.photo);
        EXPECT_EQ(scene.isInterior(), s.interior) << s.name << ": " << describe(found);
        if (s.interior) {
            // Tells the two ways of missing an interior apart: if this holds while the verdict
            // above fails, the indoor score was ahead but below the threshold.
            EXPECT_GT(scene.indoor, scene.outdoor) << s.name << ": " << describe(found);
        }
        if (scene.isInterior() == s.interior) ++right;
    }
    // Goes into the test report as a property and does not decide whether the test passes.
    RecordProperty("accuracy", fmt::format("{}/{}", right, scenes.size()));
}

// Real photographs from Debian's opencv-doc examples, when that package is
// installed (it is large, so the project does not install it); another
// folder holding the same files may be named in TESSARY_SCENE_PHOTOS.
TEST(SceneClassifierTest, RealPhotographsWhenInstalled) {
    const char* override = std::getenv("TESSARY_SCENE_PHOTOS");
    const fs::path folder = override != nullptr ? fs::path(override) : fs::path("/usr/share/doc/opencv-doc/examples/data");
    struct Photo {
        const char* file;
        bool interior;
        bool knownMiss; // counted, not asserted
    };
    const Photo photos[] = {
        {"home.jpg", false, false},
        {"leuvenA.jpg", false, false},
        {"leuvenB.jpg", false, false},
        // The facade fills the top edge; the sky shows in one corner only.
        {"building.jpg", false, false},
        {"aloeL.jpg", true, false},
        {"rubberwhale1.png", true, false},
        {"stuff.jpg", true, false},
        {"fruits.jpg", true, false},
        {"left01.jpg", true, false},
        {"box_in_scene.png", true, false},
    };
    // Only the first file is looked for. Once it exists the rest are required, and a missing one
    // fails the test instead of skipping it.
    if (!fs::exists(folder / photos[0].file)) GTEST_SKIP() << "opencv-doc's example photos are not installed in " << folder;
    int right = 0;
    int total = 0;
    for (const Photo& p : photos) {
        const auto photo = CoreImagePipeline::shared().loadImage(folder / p.file);
        ASSERT_TRUE(photo.has_value()) << p.file;
        ++total;
        const Scene scene = SceneClassifier::classify(*photo);
        // Counted before the known misses are skipped, so the recorded accuracy covers every
        // photo.
        if (scene.isInterior() == p.interior) ++right;
        if (p.knownMiss) continue;
        // These observations, taken from a copy scaled to fit 768, serve only the failure message;
        // the verdict comes from the photo as loaded.
        const auto found = SceneClassifier::observations(CoreImagePipeline::shared().scaledToFit(*photo, 768));
        EXPECT_EQ(scene.isInterior(), p.interior) << p.file << ": " << describe(found);
        if (p.interior) {
            EXPECT_GT(scene.indoor, scene.outdoor) << p.file;
        }
    }
    RecordProperty("accuracy", fmt::format("{}/{}", right, total));
}

} // namespace
