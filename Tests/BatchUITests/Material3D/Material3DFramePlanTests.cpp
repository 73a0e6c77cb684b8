/*
 * Checks how the plan picks the next frame to draw from the view's size, the pose and whether a
 * drag is held. next() hands out a frame, and finished() frees the plan for the following one and,
 * on success, makes that frame the shown one. A new pose is first drawn reduced, then once at full
 * size when the scene rests.
 */
#include "BatchUI/Material3D/Material3DFramePlan.h"
#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::ui;

namespace {

MaterialScene::Pose turned(double angle) {
    MaterialScene::Pose pose;
    pose.ballAngle = angle;
    return pose;
}

struct SizeCase {
    const char* name;
    QSize view;
    bool moving;
    QSize drawn;
};

class Material3DDrawnSizeTest : public ::testing::TestWithParam<SizeCase> {};

} // namespace

// Moving views above 512 × 512 = 262144 pixels shrink by one factor on both sides and round down:
// 980 × 660 is 646800 pixels, so the factor is the square root of 262144 / 646800, about 0.637,
// giving 623 × 420.
TEST_P(Material3DDrawnSizeTest, MovingFramesStayWithin512By512PixelsInTheViewsShape) {
    const SizeCase& c = GetParam();
    EXPECT_EQ(Material3DFramePlan::drawnSize(c.view, c.moving), c.drawn);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Material3DDrawnSizeTest,
    ::testing::Values(SizeCase{"StillSheetFullSize", {980, 660}, false, {980, 660}},
                      SizeCase{"MovingSheetReduced", {980, 660}, true, {623, 420}},
                      SizeCase{"MovingSquareTo512", {1024, 1024}, true, {512, 512}},
                      SizeCase{"MovingSmallViewFullSize", {400, 300}, true, {400, 300}},
                      SizeCase{"Exactly512SquareFullSize", {512, 512}, true, {512, 512}},
                      SizeCase{"ThinStripKeepsItsShape", {100000, 3}, true, {93477, 2}},
                      SizeCase{"EmptyViewDrawsNothing", {0, 300}, false, {}}),
    tessary::testing::CaseName{});

TEST(Material3DFramePlanTest, TurningDrawsReducedFramesOneAtATime) {
    Material3DFramePlan plan;
    const QSize view(980, 660);
    const auto first = plan.next(view, turned(0.0), false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size, QSize(623, 420)) << "the first frame is a quick one";
    EXPECT_FALSE(plan.next(view, turned(0.1), false)) << "one frame at a time";
    // Until finished() is called, the plan counts the first frame as still being drawn.
    plan.finished(true);
    EXPECT_EQ(plan.shown(), first);
    const auto second = plan.next(view, turned(0.1), false);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->size, QSize(623, 420));
    EXPECT_EQ(second->pose, turned(0.1));
}

TEST(Material3DFramePlanTest, StillSceneGetsOneFullSizeFrame) {
    Material3DFramePlan plan;
    const QSize view(980, 660);
    ASSERT_TRUE(plan.next(view, turned(0.2), false));
    plan.finished(true);
    // Same pose as the frame just shown and no drag, so the reduced 623 × 420 frame is followed by
    // one at 980 × 660.
    const auto full = plan.next(view, turned(0.2), false);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size, view);
    plan.finished(true);
    EXPECT_FALSE(plan.next(view, turned(0.2), false)) << "nothing new to draw";
    // A resize asks for the new full size.
    const auto resized = plan.next(QSize(1000, 700), turned(0.2), false);
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->size, QSize(1000, 700));
}

TEST(Material3DFramePlanTest, HoldingADragKeepsFramesReducedUntilRelease) {
    Material3DFramePlan plan;
    const QSize view(980, 660);
    ASSERT_TRUE(plan.next(view, turned(0.2), false));
    plan.finished(true);
    EXPECT_FALSE(plan.next(view, turned(0.2), true)) << "the reduced frame already shows this pose";
    const auto released = plan.next(view, turned(0.2), false);
    ASSERT_TRUE(released);
    EXPECT_EQ(released->size, view);
}

TEST(Material3DFramePlanTest, FailedFrameIsDrawnAgain) {
    Material3DFramePlan plan;
    // 300 × 200 is below the pixel limit, so reduced and full size are the same here.
    const QSize view(300, 200);
    const auto first = plan.next(view, turned(0.3), false);
    ASSERT_TRUE(first);
    plan.finished(false);
    EXPECT_FALSE(plan.shown());
    EXPECT_EQ(plan.next(view, turned(0.3), false), first);
}
