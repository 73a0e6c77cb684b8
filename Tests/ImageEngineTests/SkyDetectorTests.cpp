#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ImageEngine/Photo/SkyDetector.h"
#include "SkyScenes.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/ScopedEnvironment.h"

using namespace tessary;
using namespace tessary::sky_scenes;
using tessary::testing::ScopedEnvironment;

namespace {

std::size_t at(const SkyDetector::Analysis& a, std::int64_t x, std::int64_t y) { return static_cast<std::size_t>(y * a.width + x); }

// Every plane has the work size and every value its range.
void expectWellFormed(const SkyDetector::Analysis& a) {
    const auto n = static_cast<std::size_t>(a.width * a.height);
    ASSERT_EQ(a.core.size(), n);
    ASSERT_EQ(a.coreSoft.size(), n);
    ASSERT_EQ(a.zoneSoft.size(), n);
    ASSERT_EQ(a.estimate.size(), 3 * n);
    std::int64_t skyCount = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(a.core[i] == 0 || a.core[i] == 1);
        skyCount += a.core[i];
        // Running-sum blurs leave rounding residue of about 1e-8 around 0 and 1.
        ASSERT_GE(a.coreSoft[i], -1e-6f);
        ASSERT_LE(a.coreSoft[i], 1.0f + 1e-6f);
        ASSERT_GE(a.zoneSoft[i], -1e-6f);
        ASSERT_LE(a.zoneSoft[i], 1.0f + 1e-6f);
        // Certain sky never shows less than the zone allows.
        ASSERT_LE(a.coreSoft[i], a.zoneSoft[i] + 1e-6f);
    }
    for (float v : a.estimate) {
        ASSERT_GE(v, 0.0f);
        ASSERT_LE(v, 1.0f + 1e-6f);
    }
    EXPECT_DOUBLE_EQ(a.coverage, static_cast<double>(skyCount) / static_cast<double>(n));
    EXPECT_GE(a.coverage, 0.03);
    EXPECT_GE(a.topEdgeFraction, 0.12);
    EXPECT_GT(a.horizon, 0.0);
    EXPECT_LE(a.horizon, 1.0);
}

// Down a column from the top, the soft masks never rise again.
void expectMonotoneDown(const SkyDetector::Analysis& a, std::int64_t x) {
    for (std::int64_t y = 1; y < a.height; ++y) {
        EXPECT_LE(a.coreSoft[at(a, x, y)], a.coreSoft[at(a, x, y - 1)] + 1e-6f) << "row " << y;
        EXPECT_LE(a.zoneSoft[at(a, x, y)], a.zoneSoft[at(a, x, y - 1)] + 1e-6f) << "row " << y;
    }
}

std::int64_t lowestSkyRow(const SkyDetector::Analysis& a, std::int64_t x) {
    std::int64_t lowest = -1;
    for (std::int64_t y = 0; y < a.height; ++y)
        if (a.core[at(a, x, y)] != 0) lowest = y;
    return lowest;
}

// A dark brick facade everywhere except what the scene adds.
Canvas brickFacade(int w, int h) {
    Canvas c(w, h, houseWall);
    c.checker(0, 0, w, h, Colour{0.35, 0.20, 0.15}, Colour{0.22, 0.12, 0.10});
    return c;
}

// Overcast band at the top, a dark roof band, then a white wall of the same
// colour reaching far down: sky-coloured area the blend zone cannot reach.
Canvas skyOverWhiteWall(int w, int h) {
    Canvas c(w, h, lawn);
    c.rect(0, 0, w, h * 3 / 10, overcast);
    c.rect(0, h * 3 / 10, w, h * 4 / 10, roof);
    c.rect(0, h * 4 / 10, w, h * 9 / 10, overcast);
    return c;
}

} // namespace

TEST(SkyDetectorScenes, OvercastBandOverAHouseIsGreySkyAThirdHigh) {
    // Rendered down from twice the work size, as a photo would be.
    const Canvas scene = overcastHouse(1600, 1200);
    const auto analysis = SkyDetector::analyze(scene.image());
    ASSERT_TRUE(analysis);
    EXPECT_EQ(analysis->width, 800);
    EXPECT_EQ(analysis->height, 600);
    expectWellFormed(*analysis);
    EXPECT_TRUE(analysis->isOvercast);
    EXPECT_NEAR(analysis->horizon, 1.0 / 3.0, 0.02);
    EXPECT_NEAR(analysis->coverage, 1.0 / 3.0, 0.02);
    EXPECT_DOUBLE_EQ(analysis->topEdgeFraction, 1.0);
    EXPECT_EQ(analysis->summary(), "grey sky, 33% of the photo");
    EXPECT_NEAR(analysis->meanRed, 0.79, 0.01);
    EXPECT_NEAR(analysis->meanBlue, 0.81, 0.01);
    EXPECT_FALSE(analysis->subject);

    // A straight lower edge: certain sky fades over its last two rows, the zone
    // reaches three rows past the mask (a house without texture has no fringe).
    for (std::int64_t x : {10, 400, 790}) {
        expectMonotoneDown(*analysis, x);
        const std::int64_t last = lowestSkyRow(*analysis, x);
        ASSERT_GT(last, 150);
        EXPECT_NEAR(analysis->coreSoft[at(*analysis, x, last)], 1.0f / 3.0f, 1e-5f);
        EXPECT_NEAR(analysis->coreSoft[at(*analysis, x, last - 1)], 2.0f / 3.0f, 1e-5f);
        EXPECT_NEAR(analysis->coreSoft[at(*analysis, x, last - 2)], 1.0f, 1e-5f);
        EXPECT_EQ(analysis->coreSoft[at(*analysis, x, last + 1)], 0.0f);
        EXPECT_NEAR(analysis->zoneSoft[at(*analysis, x, last + 1)], 1.0f, 1e-5f);
        // The house's textured top edge, darker than the sky, is fringe; the wall below is not.
        EXPECT_GT(analysis->zoneSoft[at(*analysis, x, last + 5)], 0.5f);
        EXPECT_NEAR(analysis->zoneSoft[at(*analysis, x, last + 12)], 0.0f, 1e-6f);
        // Below the sky the estimate carries the sky's colour down.
        EXPECT_NEAR(analysis->estimate[at(*analysis, x, 500) * 3], 0.79f, 0.01f);
    }
}

TEST(SkyDetectorScenes, BlueSkyWithTreeFringeIsAcceptedWithTheCrownInTheZone) {
    const Canvas scene = blueSkyWithTree(240, 160);
    const auto analysis = SkyDetector::analyze(scene.pixels(), std::nullopt);
    ASSERT_TRUE(analysis);
    expectWellFormed(*analysis);
    EXPECT_FALSE(analysis->isOvercast);
    EXPECT_EQ(analysis->summary().rfind("blue sky, ", 0), 0u) << analysis->summary();
    EXPECT_GT(analysis->coverage, 0.35);
    EXPECT_LT(analysis->coverage, 0.5);
    EXPECT_DOUBLE_EQ(analysis->topEdgeFraction, 1.0);
    EXPECT_NEAR(analysis->horizon, 0.5, 0.02);

    // The top of the crown, standing against the sky, is blend zone; its sky gaps show the new sky.
    const std::int64_t crownTop = 160 / 4;
    EXPECT_GT(analysis->zoneSoft[at(*analysis, 50, crownTop + 3)], 0.9f);
    EXPECT_GT(analysis->zoneSoft[at(*analysis, 31, crownTop + 6)], 0.9f); // a gap in the leaves
    // The house wall far below the sky is left alone.
    EXPECT_NEAR(analysis->zoneSoft[at(*analysis, 180, 110)], 0.0f, 1e-6f);
    EXPECT_NEAR(analysis->coreSoft[at(*analysis, 180, 110)], 0.0f, 1e-6f);
    expectMonotoneDown(*analysis, 180);
}

TEST(SkyDetectorScenes, CloudPocketAndSkyThroughARoofOpeningJoinTheSky) {
    Canvas scene(200, 150, houseWall);
    scene.rect(0, 0, 200, 60, blueSky);
    scene.ellipse(60, 25, 18, 9, Colour{0.93, 0.94, 0.96}); // a white cloud inside the blue
    scene.rect(100, 60, 180, 112, roof);                   // a dark roof structure under the sky line
    scene.rect(120, 68, 160, 82, blueSky);                 // sky seen through an opening in it, detached
    scene.rect(0, 120, 200, 150, lawn);
    const auto analysis = SkyDetector::analyze(scene.pixels(), std::nullopt);
    ASSERT_TRUE(analysis);
    expectWellFormed(*analysis);
    EXPECT_EQ(analysis->core[at(*analysis, 60, 25)], 1) << "the cloud";
    EXPECT_EQ(analysis->core[at(*analysis, 47, 25)], 1) << "the cloud's rim";
    // The opening's smooth inside joins as a detached patch; its textured rim is blend zone.
    EXPECT_EQ(analysis->core[at(*analysis, 140, 75)], 1) << "the opening";
    EXPECT_GT(analysis->zoneSoft[at(*analysis, 140, 68)], 0.5f) << "the opening's rim";
    EXPECT_EQ(analysis->core[at(*analysis, 140, 95)], 0) << "the roof";
    EXPECT_NEAR(analysis->zoneSoft[at(*analysis, 140, 95)], 0.0f, 1e-6f) << "the roof";
    EXPECT_NEAR(analysis->horizon, 80.0 / 150.0, 1e-9);
    EXPECT_NEAR(analysis->coverage, (200.0 * 60.0 + 36.0 * 10.0) / (200.0 * 150.0), 0.02);
    EXPECT_DOUBLE_EQ(analysis->topEdgeFraction, 1.0);
    EXPECT_FALSE(analysis->isOvercast);
}

struct RejectedScene {
    const char* name;
    Canvas (*make)();
};

class SkyDetectorRejects : public ::testing::TestWithParam<RejectedScene> {};

TEST_P(SkyDetectorRejects, ReturnsNothing) {
    const Canvas scene = GetParam().make();
    EXPECT_FALSE(SkyDetector::analyze(scene.pixels(), std::nullopt));
    EXPECT_FALSE(SkyDetector::analyze(scene.image()));
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, SkyDetectorRejects,
    ::testing::Values(
        // Too small for the analysis.
        RejectedScene{"Image100x31", [] { return overcastHouse(100, 31); }},
        RejectedScene{"Image31x100", [] { return overcastHouse(31, 100); }},
        // No pixel looks like sky.
        RejectedScene{"NoSky", [] { return brickFacade(160, 120); }},
        // A white wall in the corner reaching the top edge: plenty of area but
        // only 10 % of the columns at the top.
        RejectedScene{"WhiteWallInTopCorner",
                      [] {
                          Canvas c = brickFacade(160, 120);
                          c.rect(0, 0, 16, 72, overcast);
                          return c;
                      }},
        // Sky in a sliver: under 3 % of the picture.
        RejectedScene{"SliverOfSky",
                      [] {
                          Canvas c = brickFacade(160, 120);
                          c.rect(0, 0, 160, 3, overcast);
                          return c;
                      }},
        // A white wall of the sky's colour far below the sky, which the blend
        // zone cannot reach: replacing would leave old sky on the wall.
        RejectedScene{"SkyColouredWallBelow", [] { return skyOverWhiteWall(160, 120); }}),
    tessary::testing::CaseName());

namespace {

// The lines an analysis hands its debug callback, with standard output
// captured around it: the detector must print nothing itself.
struct DebugLines {
    std::vector<std::string> lines;
    std::string printed;
};
DebugLines debugLinesOf(const Canvas& scene, std::optional<bool>* found = nullptr) {
    DebugLines result;
    ::testing::internal::CaptureStdout();
    const auto analysis =
        SkyDetector::analyze(scene.pixels(), std::nullopt, [&](const std::string& line) { result.lines.push_back(line); });
    result.printed = ::testing::internal::GetCapturedStdout();
    if (found != nullptr) *found = analysis.has_value();
    return result;
}

} // namespace

TEST(SkyDetectorDebugLine, HandedToTheCallerForThePlausibilityGateOnly) {
    const ScopedEnvironment debug("QN_SKY_DEBUG", "");
    std::optional<bool> found;
    const DebugLines stranded = debugLinesOf(skyOverWhiteWall(160, 120), &found);
    EXPECT_EQ(found, false);
    ASSERT_EQ(stranded.lines.size(), 1u);
    EXPECT_EQ(stranded.lines[0].rfind("SKYDEBUG stranded ", 0), 0u) << stranded.lines[0];
    EXPECT_NE(stranded.lines[0].find(" coverage 0.2"), std::string::npos) << stranded.lines[0];
    EXPECT_EQ(stranded.lines[0].find('\n'), std::string::npos);
    EXPECT_EQ(stranded.printed, "");

    const DebugLines noSky = debugLinesOf(brickFacade(160, 120), &found);
    EXPECT_EQ(found, false);
    EXPECT_TRUE(noSky.lines.empty());
    EXPECT_EQ(noSky.printed, "");

    const DebugLines accepted = debugLinesOf(overcastHouse(160, 120), &found);
    EXPECT_EQ(found, true);
    EXPECT_EQ(accepted.lines, std::vector<std::string>{"SKYDEBUG stranded 0.00 coverage 0.32"});
    EXPECT_EQ(accepted.printed, "");
}

TEST(SkyDetectorDebugLine, SilentWithoutTheVariable) {
    ::unsetenv("QN_SKY_DEBUG");
    const DebugLines lines = debugLinesOf(skyOverWhiteWall(160, 120));
    EXPECT_TRUE(lines.lines.empty());
    EXPECT_EQ(lines.printed, "");
}

TEST(SkyDetectorDebugLine, SilentWithoutACallback) {
    const ScopedEnvironment debug("QN_SKY_DEBUG", "1");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(SkyDetector::analyze(skyOverWhiteWall(160, 120).pixels(), std::nullopt));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

struct OvercastCase {
    const char* name;
    Colour sky;
    bool overcast;
};

class SkyDetectorOvercastRule : public ::testing::TestWithParam<OvercastCase> {};

// Mean chroma below 0.1 and mean blue − mean red below 0.078 make a grey sky.
TEST_P(SkyDetectorOvercastRule, DecidesGreyOrBlue) {
    const OvercastCase& c = GetParam();
    Canvas scene(96, 64, roof);
    scene.rect(0, 0, 96, 26, c.sky);
    const auto analysis = SkyDetector::analyze(scene.pixels(), std::nullopt);
    ASSERT_TRUE(analysis);
    EXPECT_EQ(analysis->isOvercast, c.overcast);
    EXPECT_EQ(analysis->summary().substr(0, 5), c.overcast ? "grey " : "blue ");
}

INSTANTIATE_TEST_SUITE_P(Skies, SkyDetectorOvercastRule,
                         ::testing::Values(OvercastCase{"NeutralWhite", {0.80, 0.80, 0.80}, true},
                                         OvercastCase{"SlightlyBlueGrey", {0.72, 0.75, 0.78}, true},
                                         // Phone overcast skies: blue leads red by 0.073 to 0.075.
                                         OvercastCase{"PhoneOvercast", {0.762, 0.80, 0.837}, true},
                                         OvercastCase{"PhoneOvercastLeast", {0.75, 0.785, 0.823}, true},
                                         OvercastCase{"ClearBlue", {0.35, 0.55, 0.85}, false},
                                         OvercastCase{"PaleClearBlue", {0.62, 0.74, 0.90}, false},
                                         // Low chroma but blue leads red by 0.08.
                                         OvercastCase{"BlueLeadsRed", {0.70, 0.74, 0.78}, false},
                                         // Blue below red, but chroma 0.12.
                                         OvercastCase{"WarmHaze", {0.85, 0.80, 0.73}, false}),
                         tessary::testing::CaseName());

TEST(SkyDetectorSummary, FormatsKindAndWholePercent) {
    struct Case {
        bool overcast;
        double coverage;
        const char* text;
    };
    for (const Case& c : {Case{true, 1.0 / 3.0, "grey sky, 33% of the photo"}, Case{false, 0.03, "blue sky, 3% of the photo"},
                          Case{false, 1.0, "blue sky, 100% of the photo"}, Case{true, 0.456, "grey sky, 46% of the photo"},
                          Case{false, 0.994, "blue sky, 99% of the photo"}}) {
        SkyDetector::Analysis a;
        a.isOvercast = c.overcast;
        a.coverage = c.coverage;
        EXPECT_EQ(a.summary(), c.text);
    }
}

TEST(SkyDetectorSubject, NoSegmentationMeansNoSubjectAndAWrongSizedPlaneIsIgnored) {
    const Canvas scene = overcastHouse(120, 90);
    EXPECT_FALSE(SkyDetector::subjectMask(scene.pixels()));
    const auto plain = SkyDetector::analyze(scene.pixels(), std::nullopt);
    const auto wrongSize = SkyDetector::analyze(scene.pixels(), std::vector<float>(10, 1.0f));
    ASSERT_TRUE(plain);
    ASSERT_TRUE(wrongSize);
    EXPECT_EQ(plain->core, wrongSize->core);
    EXPECT_EQ(plain->zoneSoft, wrongSize->zoneSoft);
    EXPECT_FALSE(wrongSize->subject);
}

TEST(SkyDetectorSubject, SubjectIsKeptOutOfTheSkyAndTheZone) {
    // A light subject standing in the sky; its mask keeps it out of everything.
    Canvas scene = overcastHouse(120, 90);
    scene.rect(50, 10, 70, 90, Colour{0.78, 0.79, 0.80});
    std::vector<float> subject(120 * 90, 0.0f);
    for (int y = 10; y < 90; ++y)
        for (int x = 50; x < 70; ++x) subject[static_cast<std::size_t>(y * 120 + x)] = 1.0f;
    const auto analysis = SkyDetector::analyze(scene.pixels(), subject);
    ASSERT_TRUE(analysis);
    ASSERT_TRUE(analysis->subject);
    EXPECT_EQ(analysis->core[at(*analysis, 60, 20)], 0);
    EXPECT_EQ(analysis->zoneSoft[at(*analysis, 60, 20)], 0.0f);
    EXPECT_EQ(analysis->core[at(*analysis, 20, 20)], 1);
}

TEST(SkyDetectorScenes, DetachedSkyColouredPatchesJoinOnlyWhenLargeAndNearTheSky) {
    Canvas scene(200, 150, houseWall);
    scene.rect(0, 0, 200, 45, overcast);
    scene.rect(100, 55, 130, 65, overcast);  // large enough, close below the sky: a gap under the eaves
    scene.rect(50, 60, 54, 64, overcast);    // too small
    scene.rect(120, 120, 160, 132, overcast); // a white wall far below the sky
    const auto analysis = SkyDetector::analyze(scene.pixels(), std::nullopt);
    ASSERT_TRUE(analysis);
    expectWellFormed(*analysis);
    EXPECT_EQ(analysis->core[at(*analysis, 115, 60)], 1);
    EXPECT_EQ(analysis->core[at(*analysis, 52, 62)], 0);
    EXPECT_EQ(analysis->core[at(*analysis, 140, 126)], 0);
    EXPECT_NEAR(analysis->zoneSoft[at(*analysis, 140, 126)], 0.0f, 1e-6f);
    EXPECT_LT(analysis->horizon, 66.0 / 150.0);
    EXPECT_NEAR(analysis->coverage, (200.0 * 45.0 + 30.0 * 10.0) / (200.0 * 150.0), 0.02);
    EXPECT_DOUBLE_EQ(analysis->topEdgeFraction, 1.0);
    EXPECT_TRUE(analysis->isOvercast);
}
// Without a subject mask the sky keeps off what continues it in colour: a
// facade grid of the sky's brightness, a sea below a straight horizon. The
// sky itself is still found and replaced.
struct KeptOffCase {
    const char* name;
    Canvas (*scene)(int, int);
    // Fractions of the frame: the area that is not sky, and a patch of real sky.
    double notSky[4]; // left, top, right, bottom
    double sky[4];
};

void PrintTo(const KeptOffCase& c, std::ostream* os) { *os << c.name; }

class SkyDetectorKeepsOff : public ::testing::TestWithParam<KeptOffCase> {};

double share(const SkyDetector::Analysis& a, const double (&box)[4], bool zone) {
    const auto x0 = static_cast<std::int64_t>(box[0] * a.width), x1 = static_cast<std::int64_t>(box[2] * a.width);
    const auto y0 = static_cast<std::int64_t>(box[1] * a.height), y1 = static_cast<std::int64_t>(box[3] * a.height);
    double hits = 0, total = 0;
    for (std::int64_t y = y0; y < y1; ++y)
        for (std::int64_t x = x0; x < x1; ++x, ++total) hits += zone ? (a.zoneSoft[at(a, x, y)] > 0.5f ? 1 : 0) : a.core[at(a, x, y)];
    return hits / total;
}

TEST_P(SkyDetectorKeepsOff, FacadeGridsAndWaterBelowAHorizon) {
    const KeptOffCase& c = GetParam();
    const auto analysis = SkyDetector::analyze(c.scene(800, 600).pixels(), std::nullopt);
    ASSERT_TRUE(analysis);
    expectWellFormed(*analysis);
    EXPECT_LT(share(*analysis, c.notSky, false), 0.05);
    EXPECT_LT(share(*analysis, c.notSky, true), 0.05);
    EXPECT_GT(share(*analysis, c.sky, false), 0.95);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, SkyDetectorKeepsOff,
    ::testing::Values(KeptOffCase{"PaleTowerWithWindowGrid", greyTower, {0.3, 0.125, 0.7, 0.9}, {0.0, 0.0, 0.25, 0.85}},
                    KeptOffCase{"SeaBelowAStraightHorizon", seaView, {0.0, 0.45, 1.0, 0.8}, {0.0, 0.0, 1.0, 0.44}}),
    tessary::testing::CaseName());

// Far hills lying on a sea or land horizon, a modest step darker and greener
// than the sky, are land: they stay out of the sky, the blend zone and the
// building region (no lit windows on hillsides), while the sky above their
// undulating ridge is still found.
struct FarHillsCase {
    const char* name;
    FarHillsLook look;
};

void PrintTo(const FarHillsCase& c, std::ostream* os) { *os << c.name; }

class SkyDetectorFarHills : public ::testing::TestWithParam<FarHillsCase> {};

TEST_P(SkyDetectorFarHills, StayLandBelowAnUndulatingRidge) {
    const FarHillsLook& look = GetParam().look;
    constexpr int w = 600, h = 400;
    const auto analysis = SkyDetector::analyze(seaViewWithFarHills(w, h, look).pixels(), std::nullopt);
    ASSERT_TRUE(analysis);
    expectWellFormed(*analysis);
    ASSERT_EQ(analysis->width, w);
    // Hills: from three rows under the ridge to their foot. Sky: down to three rows above it.
    const int foot = look.seaBelow ? h / 2 : h * 52 / 100;
    double hills = 0, hillSky = 0, hillZone = 0, hillBuilding = 0, sky = 0, skyFound = 0;
    for (int x = 0; x < w; ++x) {
        const double ridge = farRidge(x, w, h, look.landWidth);
        for (int y = 0; y < foot; ++y) {
            const std::size_t i = at(*analysis, x, y);
            if (y > ridge + 3) {
                ++hills;
                hillSky += analysis->core[i];
                hillZone += analysis->zoneSoft[i] > 0.5f ? 1 : 0;
                hillBuilding += analysis->building && (*analysis->building)[i] != 0 ? 1 : 0;
            } else if (y < ridge - 3) {
                ++sky;
                skyFound += analysis->core[i];
            }
        }
    }
    // The sea below its straight horizon is no sky either, beside a headland too.
    if (look.seaBelow) {
        double sea = 0, seaSky = 0;
        for (int y = h / 2 + 3; y < h * 8 / 10; ++y)
            for (int x = 0; x < w; ++x, ++sea) seaSky += analysis->core[at(*analysis, x, y)];
        EXPECT_LT(seaSky / sea, 0.02);
    }
    EXPECT_LT(hillSky / hills, 0.02);
    EXPECT_LT(hillZone / hills, 0.02);
    EXPECT_LT(hillBuilding / hills, 0.02);
    EXPECT_GT(skyFound / sky, 0.95);
}

constexpr Colour overcastTop{0.76, 0.78, 0.81}, overcastLow{0.82, 0.84, 0.86};
constexpr Colour paleBlueTop{0.50, 0.66, 0.88}, paleBlueLow{0.70, 0.79, 0.89};

INSTANTIATE_TEST_SUITE_P(
    Scenes, SkyDetectorFarHills,
    ::testing::Values(FarHillsCase{"OvercastFaintHillsOnTheSea", {overcastTop, overcastLow, 0.06, true, 3.0}},
                    FarHillsCase{"OvercastDarkerHillsOnTheSea", {overcastTop, overcastLow, 0.11, true, 3.0}},
                    FarHillsCase{"PaleBlueFaintHillsOnTheSea", {paleBlueTop, paleBlueLow, 0.06, true, 3.0}},
                    FarHillsCase{"PaleBlueDarkerHillsOnTheSea", {paleBlueTop, paleBlueLow, 0.11, true, 3.0}},
                    FarHillsCase{"OvercastFaintHillsOnLand", {overcastTop, overcastLow, 0.06, false, 3.0}},
                    FarHillsCase{"PaleBlueFaintHillsOnLand", {paleBlueTop, paleBlueLow, 0.06, false, 3.0}},
                    // A crisp ridge stops the growth; sky-coloured hills would join as a detached patch.
                    FarHillsCase{"OvercastFaintHillsCrispRidge", {overcastTop, overcastLow, 0.06, true, 1.0}},
                    FarHillsCase{"PaleBlueDarkerHillsCrispRidge", {paleBlueTop, paleBlueLow, 0.11, true, 1.0}},
                    // A greyer cloud band higher up is sky; the ridge is looked for below it.
                    FarHillsCase{"OvercastCloudBandAboveTheHills", {overcastTop, overcastLow, 0.06, true, 3.0, true}},
                    FarHillsCase{"PaleBlueCloudBandAboveTheHills", {paleBlueTop, paleBlueLow, 0.11, false, 3.0, true}},
                    // A headland over half the width: beside it the sky reaches down to the sea.
                    FarHillsCase{"OvercastHeadland", {overcastTop, overcastLow, 0.06, true, 3.0, false, 0.5}},
                    FarHillsCase{"PaleBlueHeadland", {paleBlueTop, paleBlueLow, 0.11, true, 3.0, false, 0.5}}),
    tessary::testing::CaseName());
