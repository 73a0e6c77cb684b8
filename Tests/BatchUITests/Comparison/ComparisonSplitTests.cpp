/*
 * Checks the divider that splits a comparison of two pictures. A press near the divider takes it,
 * moves shift it once they have gone far enough from the press, and a release ends the drag but
 * keeps the position. That position is a fraction of the view's width, so most expectations are an
 * x divided by 400. The static helpers for clamping, fitting and cutting hold no state and are
 * checked without a drag where possible.
 */
#include "BatchUI/Comparison/ComparisonSplit.h"
#include "TestSupport/CaseName.h"
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace tessary::ui {
namespace {

// A width of 400 makes one percent 4 points. The handle is the middle of this view, where a new
// split has its divider, so a press there succeeds.
const QSizeF view(400, 300);
const QPointF handle(200, 150);

TEST(ComparisonSplit, StartsInTheMiddle) {
    ComparisonSplit split;
    EXPECT_EQ(split.fraction(), 0.5);
    EXPECT_EQ(split.dividerX(400), 200);
    EXPECT_FALSE(split.isPressed());
}

// The travel is counted from the press; follows is the expected answer of both move() and
// isDragging().
struct ThresholdCase {
    std::string name;
    QPointF travel;
    bool follows;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type; without it a failure prints the parameter as raw bytes.
void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.name; }

class ComparisonSplitThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(ComparisonSplitThreshold, DividerFollowsOnlyAfterTenPointsFromThePress) {
    const auto& c = GetParam();
    ComparisonSplit split;
    ASSERT_TRUE(split.press(handle, view));
    const QPointF to = handle + c.travel;
    EXPECT_EQ(split.move(to, view), c.follows);
    EXPECT_EQ(split.isDragging(), c.follows);
    // The divider jumps to the pointer's x, with no threshold subtracted: Right10_1 ends at 210.1
    // / 400. MostlyDown10_2 passes the threshold by its downward travel and ends at 201 / 400.
    EXPECT_DOUBLE_EQ(split.fraction(), c.follows ? to.x() / view.width() : 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Travel, ComparisonSplitThreshold,
    ::testing::Values(ThresholdCase{"Right9_9", {9.9, 0}, false}, ThresholdCase{"Right10_1", {10.1, 0}, true},
                    ThresholdCase{"Left9_9", {-9.9, 0}, false}, ThresholdCase{"Left10_1", {-10.1, 0}, true},
                    // Distance counts both directions: 7,7 is 9.9 away, 7.2,7.2 is 10.2.
                    ThresholdCase{"Diagonal9_9", {7, 7}, false}, ThresholdCase{"Diagonal10_2", {7.2, 7.2}, true},
                    ThresholdCase{"MostlyDown10_2", {1, 10.15}, true}),
    tessary::testing::CaseName());

TEST(ComparisonSplit, ThresholdIsMeasuredFromThePressNotTheLastMove) {
    ComparisonSplit split;
    ASSERT_TRUE(split.press(handle, view));
    // Small steps that add up to more than the threshold start the drag.
    for (double dx : {3.0, 6.0, 9.0}) EXPECT_FALSE(split.move(handle + QPointF(dx, 0), view));
    // Each step is only 3 points from the one before, so this move starts the drag only if the
    // distance of 12 is taken from the press.
    EXPECT_TRUE(split.move(handle + QPointF(12, 0), view));
    EXPECT_DOUBLE_EQ(split.fraction(), 212.0 / 400.0);
    // Once dragging, the divider follows every move, also back near the press.
    EXPECT_TRUE(split.move(handle + QPointF(2, 0), view));
    EXPECT_DOUBLE_EQ(split.fraction(), 202.0 / 400.0);
}

// The x is a pointer position in a view 400 wide; the fraction is expected both from the static
// clamp and from a real drag.
struct ClampCase {
    std::string name;
    double x;
    double fraction;
};

void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.name; }

class ComparisonSplitClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(ComparisonSplitClamp, KeepsOutOfTheOuterTwoPercent) {
    const auto& c = GetParam();
    EXPECT_DOUBLE_EQ(ComparisonSplit::clampedFraction(c.x, 400), c.fraction);

    ComparisonSplit split;
    ASSERT_TRUE(split.press(handle, view));
    // Every x in the cases is at least 100 points from the press at 200, so this single move
    // always passes the drag threshold.
    split.move(QPointF(c.x, 150), view);
    EXPECT_DOUBLE_EQ(split.fraction(), c.fraction);
}

// Two percent of 400 is 8, so the divider stays between 8 and 392: 7.9 is raised to 8 / 400 =
// 0.02, while 8.4 passes unchanged as 0.021.
INSTANTIATE_TEST_SUITE_P(
    Positions, ComparisonSplitClamp,
    ::testing::Values(ClampCase{"FarOutsideLeft", -500, 0.02}, ClampCase{"LeftEdge", 0, 0.02},
                    ClampCase{"InsideLeftMargin", 7.9, 0.02}, ClampCase{"JustPastLeftMargin", 8.4, 0.021},
                    ClampCase{"Quarter", 100, 0.25}, ClampCase{"JustBeforeRightMargin", 391.6, 0.979},
                    ClampCase{"RightEdge", 400, 0.98}, ClampCase{"FarOutsideRight", 1200, 0.98}),
    tessary::testing::CaseName());

TEST(ComparisonSplit, PositionsAboveOrBelowTheViewStillFollowX) {
    ComparisonSplit split;
    ASSERT_TRUE(split.press(handle, view));
    EXPECT_TRUE(split.move(QPointF(100, -400), view));
    EXPECT_DOUBLE_EQ(split.fraction(), 0.25);
}

TEST(ComparisonSplit, ReleaseKeepsTheLastPositionAndEndsTheDrag) {
    ComparisonSplit split;
    ASSERT_TRUE(split.press(handle, view));
    split.move(QPointF(300, 150), view);
    split.release();
    EXPECT_DOUBLE_EQ(split.fraction(), 0.75);
    EXPECT_FALSE(split.isPressed());
    // Without a press a move must change nothing, even though 50 is far from the divider at 300.
    EXPECT_FALSE(split.move(QPointF(50, 150), view));
    EXPECT_DOUBLE_EQ(split.fraction(), 0.75);
    // The next drag starts from where the divider now stands.
    EXPECT_FALSE(split.press(handle, view));
    // The press counts at y 20, far from the middle, because the divider can be taken away from
    // its centre height as well.
    EXPECT_TRUE(split.press(QPointF(300, 20), view));
}

// The reach to either side lies between 14 and 14.5 points. A refused press must also leave later
// moves without effect, however far they go.
TEST(ComparisonSplit, PressAwayFromTheHandleDoesNotTakeTheDivider) {
    ComparisonSplit split;
    EXPECT_FALSE(split.press(QPointF(200 - 14.5, 150), view));
    EXPECT_FALSE(split.move(QPointF(20, 150), view));
    EXPECT_EQ(split.fraction(), 0.5);
    EXPECT_TRUE(split.press(QPointF(200 + 14, 290), view));
}

// With no width the divider stands at x 0, so the press takes it. The move is long enough for a
// drag, but there is no width to divide by, so it must be refused and the fraction kept.
TEST(ComparisonSplit, ViewWithoutWidthLeavesTheDividerAlone) {
    ComparisonSplit split;
    ASSERT_TRUE(split.press(QPointF(0, 0), QSizeF(0, 0)));
    EXPECT_FALSE(split.move(QPointF(50, 0), QSizeF(0, 0)));
    EXPECT_EQ(split.fraction(), 0.5);
}

struct FitCase {
    std::string name;
    QSizeF image;
    QSizeF frame;
    QRectF expected;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class ComparisonSplitFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(ComparisonSplitFit, KeepsAspectAndCentres) {
    const auto& c = GetParam();
    const QRectF r = ComparisonSplit::fittedRect(c.image, c.frame);
    // Compared field by field, so a failure names the value that is off, and with a tolerance for
    // rounding in values such as 400 / 3.
    EXPECT_DOUBLE_EQ(r.x(), c.expected.x());
    EXPECT_DOUBLE_EQ(r.y(), c.expected.y());
    EXPECT_DOUBLE_EQ(r.width(), c.expected.width());
    EXPECT_DOUBLE_EQ(r.height(), c.expected.height());
}

// The smaller of the two scales wins and the rest is split evenly. For 8256 x 5504 in 800 x 500
// that is 500 / 5504, giving a width of 750 and a left edge of 25. An image or frame without area
// gives an empty rectangle instead of a division by zero.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ComparisonSplitFit,
    ::testing::Values(
        // Reduced: a 45 MP 3:2 photo in a wide frame fills the height.
        FitCase{"WideImageWideFrameReduced", {8256, 5504}, {800, 500}, {(800 - 750) / 2.0, 0, 750, 500}},
        FitCase{"WideImageTallFrame", {300, 100}, {400, 600}, {0, 300 - 400 / 6.0, 400, 400 / 3.0}},
        FitCase{"TallImageWideFrame", {100, 300}, {800, 600}, {300, 0, 200, 600}},
        FitCase{"TallImageTallFrame", {100, 400}, {400, 600}, {400 / 2.0 - 75, 0, 150, 600}},
        // Enlarged: a small square fills the shorter side.
        FitCase{"SquareImageWideFrameEnlarged", {10, 10}, {400, 300}, {50, 0, 300, 300}},
        FitCase{"SquareImageTallFrameEnlarged", {10, 10}, {300, 400}, {0, 50, 300, 300}},
        FitCase{"SameAspect", {200, 150}, {400, 300}, {0, 0, 400, 300}},
        FitCase{"EmptyImage", {0, 0}, {400, 300}, {}}, FitCase{"EmptyFrame", {100, 100}, {0, 300}, {}}),
    tessary::testing::CaseName());

// The wide image is scaled by 0.5 to 800 x 450, leaving 25 above; the tall one by 0.625 to 375 x
// 500, leaving 212.5 at the left.
TEST(ComparisonSplit, TwoImagesOfDifferentSizeShareTheFrameButNotTheirRectangles) {
    const QSizeF frame(800, 500);
    const QRectF wide = ComparisonSplit::fittedRect({1600, 900}, frame);
    const QRectF tall = ComparisonSplit::fittedRect({600, 800}, frame);
    EXPECT_EQ(wide, QRectF(0, 25, 800, 450));
    EXPECT_EQ(tall, QRectF(212.5, 0, 375, 500));
    // Both are cut at the same x, whatever their own rectangles.
    EXPECT_DOUBLE_EQ(ComparisonSplit::originalVisibleWidth(0.3, frame.width()), 240);
}

// The width is the fraction times the frame's width, 0.02 * 400 = 8. A fraction of -0.1 would give
// -40, which has no meaning as a width, so it ends at 0.
TEST(ComparisonSplit, OriginalVisibleWidthIsNeverNegative) {
    EXPECT_DOUBLE_EQ(ComparisonSplit::originalVisibleWidth(0.5, 400), 200);
    EXPECT_DOUBLE_EQ(ComparisonSplit::originalVisibleWidth(0.02, 400), 8);
    EXPECT_DOUBLE_EQ(ComparisonSplit::originalVisibleWidth(-0.1, 400), 0);
}

} // namespace
} // namespace tessary::ui
