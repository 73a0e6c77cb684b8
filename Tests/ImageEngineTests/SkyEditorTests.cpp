/*
 * Checks SkyEditor::render on generated scenes: which pixels it replaces, which it returns
 * unchanged, how twilight lights windows, and that neither the band count nor concurrent calls
 * alter a byte. A scene's image goes through SkyDetector::analyze, then photo and analysis go to
 * render together with a style, a glow and a seed. Two analysed exteriors are shared between
 * tests, while other tests fill an analysis by hand to force no sky or sky everywhere. Expected
 * sky bytes are rebuilt from SkyPainter::paint and a copy of the dither hash, so the renderer's
 * arithmetic and these tests must change together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ImageEngine/Core/Plane.h"
#include "ImageEngine/Photo/SkyEditor.h"
#include "SkyScenes.h"
#include "TestSupport/CaseName.h"

using namespace tessary;
using namespace tessary::sky_scenes;
using Style = SkyPainter::Style;

namespace {

// Keeps a photo with the analysis made from it, since render needs the two to belong together.
struct Analysed {
    Image photo;
    SkyDetector::Analysis analysis;
};

// The static local is built on the first call and shared by later tests, so it is handed out
// const. If the detector finds no sky, the throw fails the calling test before the empty optional
// is read, and the next caller tries again.
const Analysed& overcastExterior() {
    static const Analysed scene = [] {
        Image photo = overcastHouse(1200, 900).image();
        auto analysis = SkyDetector::analyze(photo);
        if (!analysis) throw std::runtime_error("the overcast scene has no sky");
        return Analysed{std::move(photo), std::move(*analysis)};
    }();
    return scene;
}

const Analysed& twilightExterior() {
    static const Analysed scene = [] {
        Image photo = exteriorWithWindows(1200, 800).image();
        auto analysis = SkyDetector::analyze(photo);
        if (!analysis) throw std::runtime_error("the window scene has no sky");
        return Analysed{std::move(photo), std::move(*analysis)};
    }();
    return scene;
}

// The span does not own its samples, so the image must outlive it.
std::span<const std::uint8_t> bytes(const Image& image) { return image.samples<std::uint8_t>(); }

// Expects three interleaved 8-bit channels: in a 1200-wide image, (5, 2) channel 2 is at (2 * 1200
// + 5) * 3 + 2 = 7217. Subtracting two results promotes them to int, so a red-blue difference can
// go negative instead of wrapping.
std::uint8_t channel(const Image& image, int x, int y, int c) {
    return image.samples<std::uint8_t>()[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width()) + static_cast<std::size_t>(x)) * 3 +
                                         static_cast<std::size_t>(c)];
}

// A skyless analysis that still carries a horizon, so a renderer that relied on the horizon alone
// would show up as changed pixels.
SkyDetector::Analysis emptyAnalysis(int w, int h) {
    SkyDetector::Analysis a = skylessAnalysis(w, h, 0.6f);
    a.horizon = 0.3;
    return a;
}

} // namespace

TEST(SkyEditorReplace, OldSkyIsGoneForegroundUntouchedAndTheEdgeHasNoSeam) {
    const Analysed& scene = overcastExterior();
    const SkyEditor::Output out = SkyEditor::render(scene.photo, scene.analysis, {Style::clear, 0.0, 1});
    ASSERT_EQ(out.image.width(), 1200);
    ASSERT_EQ(out.image.height(), 900);
    ASSERT_EQ(out.image.channels(), 3);
    EXPECT_EQ(out.windows, 0);

    // Every pixel of the old grey sky now shows the new blue one, edge rows included.
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 1200; ++x) ASSERT_GT(channel(out.image, x, y, 2) - channel(out.image, x, y, 0), 50) << x << ", " << y;

    // Wherever neither mask reaches, the bytes are the source's exactly.
    const PlaneSampler sampler(scene.analysis.width, scene.analysis.height, 1200, 900);
    std::size_t untouched = 0;
    for (int y = 0; y < 900; ++y) {
        // The sampler stretches the analysis planes to photo coordinates; each row object is then
        // read by photo x.
        const auto core = sampler.row(scene.analysis.coreSoft, y);
        const auto zone = sampler.row(scene.analysis.zoneSoft, y);
        for (int x = 0; x < 1200; ++x) {
            // A weight of up to 0.003 still counts as outside the masks, and there the bytes must
            // match with no tolerance.
            if (core(x) > 0.003f || zone(x) > 0.003f) continue;
            ++untouched;
            for (int c = 0; c < 3; ++c) ASSERT_EQ(channel(out.image, x, y, c), channel(scene.photo, x, y, c)) << x << ", " << y;
        }
    }
    // Guards against a mask so wide that the loop compares almost nothing: at least 600,000 of the
    // 1,080,000 pixels must have been checked.
    EXPECT_GT(untouched, 1200u * 500u);

    // Down each column, from the horizon colour of the new sky into the dark house, the
    // blue channel only falls (dither allows a byte of wobble): no band of old sky or
    // bright line at the edge.
    const int horizonRow = static_cast<int>(scene.analysis.horizon * 900.0);
    // The walk below has to start at the horizon or lower, because blue rises from the top of a
    // clear sky down to its horizon and only then falls into the house. The horizon is a fraction
    // of the height: 0.32 would give row 288.
    ASSERT_GT(horizonRow, 280);
    for (int x : {5, 600, 1195}) {
        for (int y = horizonRow + 1; y < 360; ++y)
            EXPECT_LE(channel(out.image, x, y + 1, 2), channel(out.image, x, y, 2) + 1) << x << ", " << y;
    }

    // Metadata and profile travel with the pixels.
    EXPECT_EQ(out.image.iccProfile, scene.photo.iccProfile);
}

// Rebuilds the top row from the painter and the dither, for each style. The seed given to paint
// must equal the one in the edit, or the clouds would differ.
TEST(SkyEditorReplace, CertainSkyIsThePaintedSkyPlusDither) {
    const Analysed& scene = overcastExterior();
    for (Style style : SkyPainter::allStyles) {
        const SkyEditor::Output out = SkyEditor::render(scene.photo, scene.analysis, {style, 0.0, 77});
        // The painted sky is as wide as the photo here, so pixel (x, 0) reads it directly.
        const std::int64_t horizonRow = std::max<std::int64_t>(4, static_cast<std::int64_t>(scene.analysis.horizon * 900.0));
        const std::vector<float> sky = SkyPainter::paint(style, 1200, 900, horizonRow, 77);
        for (int x : {0, 1, 2, 100, 640}) {
            // The dither hashes the pixel position, not the seed. The y term is absent because y
            // is 0 here; the unsigned product wraps by design of the type, so the result is the
            // same on each platform.
            std::uint32_t n = (static_cast<std::uint32_t>(x) * 73856093u);
            n ^= n >> 13;
            n *= 0x5BD1E995u;
            n ^= n >> 15;
            const float dither = (static_cast<float>(n & 255u) / 255.0f - 0.5f) * 1.2f;
            for (int c = 0; c < 3; ++c) {
                // Adding 0.5 before the cast rounds to nearest, and the dither shifts that by up
                // to 0.6. At x = 0 the hash is 0 and the dither -0.6, so a clear sky's blue of
                // 0.78 gives 198.9 + 0.5 - 0.6 = 198.8, stored as 198 where plain rounding gives
                // 199.
                const float v = sky[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] * 255.0f + 0.5f + dither;
                EXPECT_EQ(channel(out.image, x, 0, c), static_cast<int>(v)) << SkyPainter::rawValue(style) << " x " << x << " c " << c;
            }
        }
    }
}

TEST(SkyEditorReplace, NoSkyLeavesThePhotoByteIdentical) {
    const Image photo = exteriorWithWindows(400, 300).image();
    const SkyDetector::Analysis none = emptyAnalysis(100, 75);
    for (Style style : {Style::clear, Style::clouds}) {
        const SkyEditor::Output out = SkyEditor::render(photo, none, {style, 1.0, 3});
        // Equal sizes must be established first, since std::equal reads the second range for the
        // full length of the first.
        ASSERT_EQ(out.image.byteCount(), photo.byteCount());
        EXPECT_TRUE(std::equal(bytes(out.image).begin(), bytes(out.image).end(), bytes(photo).begin())) << SkyPainter::rawValue(style);
    }
    // A float photo reads as the same bytes.
    const Image floating = photo.converted(3, PixelType::float32);
    const SkyEditor::Output fromFloat = SkyEditor::render(floating, none, {Style::clear, 0.0, 3});
    EXPECT_TRUE(std::equal(bytes(fromFloat.image).begin(), bytes(fromFloat.image).end(), bytes(photo).begin()));
}

// Compares full glow with glows of 0 and 0.01 on the same scene and seed, so the glow is the only
// input that differs. The small glow must act exactly like zero.
TEST(SkyEditorTwilight, WindowGlowLightsWindowsAndZeroGlowSearchesNone) {
    const Analysed& scene = twilightExterior();
    const SkyEditor::Output lit = SkyEditor::render(scene.photo, scene.analysis, {Style::twilight, 1.0, 5});
    EXPECT_EQ(lit.windows, 4);
    // A pane's centre glows warm: red well above blue.
    const int paneX = 1200 * 15 / 100 + 18, paneY = 800 * 52 / 100 + 24;
    // The sampled pixel is (198, 440): 180 + 18 across and 416 + 24 down.
    EXPECT_GT(channel(lit.image, paneX, paneY, 0), channel(lit.image, paneX, paneY, 2) + 60);
    EXPECT_GT(channel(lit.image, paneX, paneY, 0), 150);

    for (double glow : {0.0, 0.01}) {
        const SkyEditor::Output dark = SkyEditor::render(scene.photo, scene.analysis, {Style::twilight, glow, 5});
        EXPECT_EQ(dark.windows, 0) << glow;
        // The foreground is still graded to dusk: the pane stays dark, the wall darker and bluer.
        EXPECT_LT(channel(dark.image, paneX, paneY, 0), 40);
        const int wallX = 600, wallY = 640;
        // Red must fall to about half: a source value of 200 has to end below 110.
        EXPECT_LT(channel(dark.image, wallX, wallY, 0), channel(scene.photo, wallX, wallY, 0) / 2 + 10);
        EXPECT_FALSE(std::equal(bytes(dark.image).begin(), bytes(dark.image).end(), bytes(lit.image).begin()));
    }
    const SkyEditor::Output zero = SkyEditor::render(scene.photo, scene.analysis, {Style::twilight, 0.0, 5});
    const SkyEditor::Output weak = SkyEditor::render(scene.photo, scene.analysis, {Style::twilight, 0.01, 5});
    EXPECT_TRUE(std::equal(bytes(zero.image).begin(), bytes(zero.image).end(), bytes(weak.image).begin()));
}

// Uses a single band as the reference. The other counts include 7, which does not divide the 800
// rows evenly, 5000, which exceeds them, and an empty optional, which leaves the choice to render
// and prints as -1.
TEST(SkyEditorBands, OutputDoesNotDependOnTheNumberOfBands) {
    const Analysed& scene = twilightExterior();
    for (Style style : SkyPainter::allStyles) {
        const SkyEditor::Edit edit{style, 0.8, 11};
        const SkyEditor::Output one = SkyEditor::render(scene.photo, scene.analysis, edit, 1);
        for (std::optional<int> bands : {std::optional<int>(16), std::optional<int>(7), std::optional<int>(5000), std::optional<int>()}) {
            const SkyEditor::Output many = SkyEditor::render(scene.photo, scene.analysis, edit, bands);
            EXPECT_EQ(many.windows, one.windows);
            EXPECT_TRUE(std::equal(bytes(many.image).begin(), bytes(many.image).end(), bytes(one.image).begin()))
                << SkyPainter::rawValue(style) << " with " << bands.value_or(-1) << " bands";
        }
    }
}

TEST(SkyEditorErrors, TinyPhotoAndMismatchedAnalysis) {
    const SkyDetector::Analysis none = emptyAnalysis(40, 40);
    // Written out instead of EXPECT_THROW because the kind and the message are checked too.
    try {
        SkyEditor::render(Image(7, 7, 3), none, {Style::clear, 0.0, 1});
        FAIL() << "a 7 x 7 photo rendered";
    } catch (const SkyEditor::EditError& error) {
        EXPECT_EQ(error.kind(), SkyEditor::EditError::Kind::renderFailed);
        EXPECT_STREQ(error.what(), "Could not render the edited photo.");
    }
    SkyDetector::Analysis broken = none;
    // Width and height still say 40 by 40 while this plane holds ten values. Such an inconsistent
    // argument is reported as invalid_argument, not as an EditError.
    broken.estimate.resize(10);
    EXPECT_THROW(SkyEditor::render(Image(64, 64, 3), broken, {Style::clear, 0.0, 1}), std::invalid_argument);
}

TEST(SkyEditorReplace, PaintedSkyIsAtMost1280WideAndKeepsThePhotosShape) {
    // With certain sky everywhere every output byte is the painted sky, sampled to full
    // size, plus dither: a sky painted at any other size would not match.
    struct Case {
        int width, height;
        std::int64_t skyWidth, skyHeight;
    };
    // At 2000 x 1500 the sky shrinks by 1280 / 2000, giving 960 rows. At 2000 x 10 the same scale
    // would give 6.4 rows, but 8 are expected.
    for (const Case& c : {Case{1000, 500, 1000, 500}, Case{2000, 1500, 1280, 960}, Case{2000, 10, 1280, 8}}) {
        SkyDetector::Analysis all = emptyAnalysis(40, 40);
        std::fill(all.core.begin(), all.core.end(), std::uint8_t{1});
        std::fill(all.coreSoft.begin(), all.coreSoft.end(), 1.0f);
        std::fill(all.zoneSoft.begin(), all.zoneSoft.end(), 1.0f);
        all.horizon = 0.5;
        const Image photo(c.width, c.height, 3);
        const SkyEditor::Output out = SkyEditor::render(photo, all, {Style::clouds, 0.0, 9});
        // The horizon row has a floor of 4; the 8-row sky lands exactly on it, 0.5 * 8 = 4.
        const std::int64_t horizonRow = std::max<std::int64_t>(4, static_cast<std::int64_t>(0.5 * static_cast<double>(c.skyHeight)));
        const std::vector<float> sky = SkyPainter::paint(Style::clouds, c.skyWidth, c.skyHeight, horizonRow, 9);
        const PlaneSampler sampler(c.skyWidth, c.skyHeight, c.width, c.height);
        // Counted instead of asserted per byte, so a sky of the wrong size gives one failure per
        // case rather than a flood.
        std::size_t mismatches = 0;
        for (int y = 0; y < c.height; y += 3) {
            const auto row = sampler.row(sky, y, 3);
            for (int x = 0; x < c.width; x += 7) {
                std::uint32_t n = (static_cast<std::uint32_t>(x) * 73856093u) ^ (static_cast<std::uint32_t>(y) * 19349663u);
                n ^= n >> 13;
                n *= 0x5BD1E995u;
                n ^= n >> 15;
                const float dither = (static_cast<float>(n & 255u) / 255.0f - 0.5f) * 1.2f;
                for (int ch = 0; ch < 3; ++ch) {
                    // Shade 1 and alpha 1 inside certain sky: out = f + (sky − f) × 1 over a black photo.
                    const float v = (0.0f + (row(x, ch) * 1.0f - 0.0f) * 1.0f) * 255.0f + 0.5f + dither;
                    // The clamp matters at both ends: white with the largest dither reaches 255 +
                    // 0.5 + 0.6 = 256.1, and black with the smallest falls to -0.1.
                    if (channel(out.image, x, y, ch) != static_cast<int>(std::clamp(v, 0.0f, 255.0f))) ++mismatches;
                }
            }
        }
        EXPECT_EQ(mismatches, 0u) << c.width << " x " << c.height;
    }
}

TEST(SkyEditorBands, EditsRunningAtOnceShareTheProcessorsAndAgree) {
    const Analysed& scene = twilightExterior();
    const SkyEditor::Edit edit{Style::twilight, 1.0, 21};
    const SkyEditor::Output alone = SkyEditor::render(scene.photo, scene.analysis, edit);
    // Sized before the threads start, so the elements never move while they are being written.
    std::vector<std::optional<SkyEditor::Output>> outputs(4);
    {
        std::vector<std::jthread> items;
        // The loop variable is a reference, so the capture binds to the vector element and stays
        // valid after the iteration. Each thread writes only its own element. The jthreads join at
        // the end of this scope, before any result is read.
        for (auto& output : outputs) items.emplace_back([&] { output = SkyEditor::render(scene.photo, scene.analysis, edit); });
    }
    for (const auto& output : outputs) {
        ASSERT_TRUE(output);
        EXPECT_EQ(output->windows, alone.windows);
        EXPECT_TRUE(std::equal(bytes(output->image).begin(), bytes(output->image).end(), bytes(alone.image).begin()));
    }
}

namespace {

// A pale facade grid and a calm sea continue the sky in colour; the blue sky
// fix paints the sky and leaves them as shot.
struct ContinuedCase {
    const char* name;
    Canvas (*scene)(int, int);
    double notSky[4]; // left, top, right, bottom as fractions of the frame
    double sky[4];
};

// GoogleTest finds this by argument lookup and prints the name in place of the struct's raw bytes.
void PrintTo(const ContinuedCase& c, std::ostream* os) { *os << c.name; }

class SkyEditorKeepsOff : public ::testing::TestWithParam<ContinuedCase> {};

TEST_P(SkyEditorKeepsOff, FacadeAndSeaKeepTheirPixels) {
    const ContinuedCase& c = GetParam();
    const Image photo = c.scene(1200, 900).image();
    const auto analysis = SkyDetector::analyze(photo);
    ASSERT_TRUE(analysis);
    const SkyEditor::Output out = SkyEditor::render(photo, *analysis, {Style::clear, 0.0, 1});
    // Share of a box's pixels for which the predicate holds, with the box scaled from fractions to
    // 1200 x 900. The total is counted in the loop increment. An empty box would give 0 / 0, which
    // fails the comparisons below.
    const auto share = [&](const double (&box)[4], const auto& counts) {
        double hits = 0, total = 0;
        for (int y = static_cast<int>(box[1] * 900); y < static_cast<int>(box[3] * 900); ++y)
            for (int x = static_cast<int>(box[0] * 1200); x < static_cast<int>(box[2] * 1200); ++x, ++total) hits += counts(x, y) ? 1 : 0;
        return hits / total;
    };
    EXPECT_GT(share(c.notSky,
                    [&](int x, int y) {
                        for (int ch = 0; ch < 3; ++ch)
                            if (channel(out.image, x, y, ch) != channel(photo, x, y, ch)) return false;
                        return true;
                    }),
              0.95);
    EXPECT_GT(share(c.sky, [&](int x, int y) { return channel(out.image, x, y, 2) - channel(out.image, x, y, 0) > 50; }), 0.95);
}

// The two boxes of a case leave the boundary out: in the sea view the sky covers rows 0 to 386 and
// the water rows 414 to 719, so the soft edge between them is not judged.
INSTANTIATE_TEST_SUITE_P(Scenes, SkyEditorKeepsOff,
                         ::testing::Values(ContinuedCase{"PaleTowerWithWindowGrid", greyTower, {0.3, 0.125, 0.7, 0.9}, {0.0, 0.0, 0.25, 0.85}},
                                         ContinuedCase{"SeaBelowAStraightHorizon", seaView, {0.0, 0.46, 1.0, 0.8}, {0.0, 0.0, 1.0, 0.43}}),
                         tessary::testing::CaseName());

} // namespace
