#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "ImageEngine/Core/Codecs/Codecs.h"
#include "ImageEngine/Core/Plane.h"
#include "ImageEngine/Photo/SkyEditor.h"
#include "SkyBlendScenes.h"
#include "TestSupport/CaseName.h"

// The twilight edit of full-size photos of a clear blue sky over a roof and
// lacy tree crowns, and over a block of flats, softened as a lens and a
// camera's JPEG soften them: next to the subject the dusk sky must show, not
// a rim or a strip of the old blue one.

using namespace tessary;
using namespace tessary::sky_blend_scenes;
using Style = SkyPainter::Style;

namespace {

constexpr int W = 3000, H = 2000;

double level(const Image& image, int x, int y, int c) {
    return image.samples<std::uint8_t>()[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width()) + static_cast<std::size_t>(x)) * 3 +
                                         static_cast<std::size_t>(c)];
}

enum class Subject { roofAndTrees, paleFacade, brickFacade };

struct Drawn {
    Scene scene;
    int skyFoot; // sky above this row only
};

Drawn draw(Subject subject) {
    switch (subject) {
    case Subject::roofAndTrees: {
        RoofAndTrees r = roofAndTrees(W, H);
        return {std::move(r.scene), r.skyFoot};
    }
    case Subject::paleFacade:
    case Subject::brickFacade: {
        WindowedFacade f = windowedFacade(W, H, FacadeLook{subject == Subject::brickFacade});
        return {std::move(f.scene), f.skyFoot};
    }
    }
    throw std::logic_error("unknown subject");
}

struct Edited {
    int skyFoot = 0;
    std::vector<float> cover; // the subject's share of each pixel
    Image twilight;
    std::vector<float> duskLead; // the painted sky's blue lead over red at full size, levels
    cv::Mat distance;            // per pixel, how far the nearest subject pixel is
    cv::Mat hole;                // per pixel, 1 for sky enclosed by the subject (a gap in a crown)
};

// The photo, softened and saved as a camera saves it, edited to twilight.
// Only the last subject's edit is kept: the cases of one subject run together.
const Edited& twilightOf(Subject subject) {
    static std::optional<Subject> held;
    static Edited e;
    if (held == subject) return e;
    Drawn d = draw(subject);
    opticalBlur(d.scene, 1.3);
    const std::vector<std::byte> jpeg = codecs::encodeJPEG(d.scene.image(2.5), 90);
    const Image photo = codecs::decodeJPEG(jpeg, {}).image.converted(3, PixelType::uint8);
    const auto analysis = SkyDetector::analyze(photo);
    if (!analysis) throw std::runtime_error("the sky over the subject was not found");
    e.skyFoot = d.skyFoot;
    e.cover = std::move(d.scene.fg);
    e.twilight = SkyEditor::render(photo, *analysis, {Style::twilight, 0.0, 1}).image;

    // The sky the editor paints: at most 1280 wide, carried over bilinearly.
    const std::int64_t skyW = 1280, skyH = std::llround(static_cast<double>(H) * skyW / W);
    const auto horizonRow = std::max<std::int64_t>(4, static_cast<std::int64_t>(analysis->horizon * static_cast<double>(skyH)));
    const std::vector<float> small = SkyPainter::paint(Style::twilight, skyW, skyH, horizonRow, 1);
    const PlaneSampler sampler(skyW, skyH, W, H);
    e.duskLead.resize(static_cast<std::size_t>(W) * H);
    for (int y = 0; y < H; ++y) {
        const auto row = sampler.row(small, y, 3);
        for (int x = 0; x < W; ++x) e.duskLead[static_cast<std::size_t>(y) * W + x] = std::max(0.0f, (row(x, 2) - row(x, 0)) * 255.0f);
    }
    cv::Mat open(H, W, CV_8U);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) open.at<std::uint8_t>(y, x) = e.cover[static_cast<std::size_t>(y) * W + x] >= 0.5f ? 0 : 255;
    cv::distanceTransform(open, e.distance, cv::DIST_L2, 3);
    cv::Mat labels;
    cv::connectedComponents(open, labels, 8, CV_32S);
    std::vector<std::uint8_t> openToTop(static_cast<std::size_t>(W) * H + 1, 0);
    for (int x = 0; x < W; ++x) openToTop[static_cast<std::size_t>(labels.at<std::int32_t>(0, x))] = 1;
    e.hole = cv::Mat(H, W, CV_8U);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::int32_t label = labels.at<std::int32_t>(y, x);
            e.hole.at<std::uint8_t>(y, x) = open.at<std::uint8_t>(y, x) != 0 && openToTop[static_cast<std::size_t>(label)] == 0 ? 1 : 0;
        }
    held = subject;
    return e;
}

// Which sky pixels are looked at: all, or only those in gaps the subject
// encloses; either within a band of distances from the subject.
enum class Where { anySky, enclosedGaps };

struct RimCase {
    const char* name;
    Subject subject;
    double x0, x1, y1;   // the part of the photo looked at, shares of its sides (from the top)
    Where where;
    float from, to;      // how far from the subject, pixels
    double maxOldBlue;   // share of the pixels looked at still the old blue
};

void PrintTo(const RimCase& c, std::ostream* os) { *os << c.name; }

class SkyTwilightRim : public ::testing::TestWithParam<RimCase> {};

// Pixels mostly sky (the subject covers under half) within reach of the
// subject; one is left old blue when its blue leads its red by 20 levels
// more than the dusk sky's does there. The dusk sky near the subjects is
// mauve to orange, so the old blue, graded to dusk, stands out.
TEST_P(SkyTwilightRim, TheDuskSkyReachesTheSubject) {
    const RimCase& c = GetParam();
    const Edited& e = twilightOf(c.subject);
    const int x0 = static_cast<int>(W * c.x0), x1 = static_cast<int>(W * c.x1), y1 = std::min(static_cast<int>(H * c.y1), e.skyFoot - 60);
    double near = 0, oldBlue = 0;
    for (int y = 0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const auto i = static_cast<std::size_t>(y) * W + x;
            if (e.cover[i] >= 0.5f) continue;
            const float distance = e.distance.at<float>(y, x);
            if (distance < c.from || distance > c.to || (c.where == Where::enclosedGaps && e.hole.at<std::uint8_t>(y, x) == 0)) continue;
            const double lead = level(e.twilight, x, y, 2) - level(e.twilight, x, y, 0);
            ++near;
            oldBlue += lead - e.duskLead[i] > 20 ? 1 : 0;
        }
    ASSERT_GT(near, c.where == Where::anySky ? 20000 : 2000) << "the subject's edge was not reached";
    EXPECT_LT(oldBlue / near, c.maxOldBlue);
}

INSTANTIATE_TEST_SUITE_P(Edges, SkyTwilightRim,
                         ::testing::Values(
                             // A gabled roof and its chimney: the colour step at the roof's blurred
                             // edge once passed for far land on the horizon and kept several rows of
                             // the sky above it as shot (some 66 % of these pixels old blue).
                             RimCase{"RoofLine", Subject::roofAndTrees, 0.28, 0.78, 0.60, Where::anySky, 0, 20, 0.06},
                             // Lacy crowns with holes of sky: edge pixels mixing sky and leaves kept
                             // their share of the old blue (about 6 %).
                             RimCase{"LeftCrown", Subject::roofAndTrees, 0.0, 0.27, 1.0, Where::anySky, 0, 20, 0.045},
                             RimCase{"RightCrown", Subject::roofAndTrees, 0.78, 1.0, 1.0, Where::anySky, 0, 20, 0.045},
                             // Window grids ending just inside the walls' corners: the box that bars
                             // a facade grid, grown by half the windows' gap, reached past the walls
                             // and the parapet and kept a blocky strip of the old sky beside them.
                             RimCase{"PaleFacadeWalls", Subject::paleFacade, 0.0, 1.0, 1.0, Where::anySky, 0, 60, 0.03},
                             RimCase{"BrickFacadeWalls", Subject::brickFacade, 0.0, 1.0, 1.0, Where::anySky, 0, 60, 0.03},
                             // Gaps of sky deep inside the crowns, 5 to 40 px across, past the
                             // pixels mixed with the leaves round them: the leaves' texture is
                             // averaged away at the analysis size, so the crown's fringe never
                             // reached them and they stayed old blue dots (some 20 % of these pixels).
                             RimCase{"GapsDeepInTheCrowns", Subject::roofAndTrees, 0.0, 1.0, 1.0, Where::enclosedGaps, 2.5, 1e9f, 0.03}),
                         tessary::testing::CaseName());

} // namespace
