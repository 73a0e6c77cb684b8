/*
 * Checks how a picture in a frame is zoomed and panned. setGeometry() takes the picture's
 * rectangle at the fit and the frame's size; zoom and offset then decide where map() shows a
 * point, and unmap() goes the other way. Changes are limited so that the picture leaves no gap on
 * an axis it can fill and stays centred on one it cannot. The changing calls return whether
 * anything changed, which the tests check together with the resulting rectangle.
 */
#include "BatchUI/Comparison/PictureZoom.h"
#include "TestSupport/CaseName.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace tessary::ui {
namespace {

// A picture with the frame's own aspect fills it at the fit, so any zoom above 1 makes it movable
// along both axes.
const QSizeF frame(400, 300);
const QRectF wholeFrame(0, 0, 400, 300);

::testing::AssertionResult near(QPointF actual, QPointF expected) {
    // The tolerance is absolute because many expected values are 0, where a relative one would
    // allow almost nothing. A NaN fails the comparison and so is never near.
    if (std::abs(actual.x() - expected.x()) < 1e-9 && std::abs(actual.y() - expected.y()) < 1e-9)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x() << ", " << actual.y() << ") is not (" << expected.x()
                                         << ", " << expected.y() << ")";
}

// The content is the picture's rectangle at the fit, in the coordinates of the frame above.
PictureZoom zoomOver(QRectF content) {
    PictureZoom zoom;
    zoom.setGeometry(content, frame);
    return zoom;
}

TEST(PictureZoom, StartsAtTheFitWhereEveryPointShowsWhereItIs) {
    const PictureZoom zoom = zoomOver(wholeFrame);
    EXPECT_EQ(zoom.zoom(), 1.0);
    EXPECT_FALSE(zoom.isZoomed());
    EXPECT_TRUE(near(zoom.map({37, 250}), {37, 250}));
    EXPECT_EQ(zoom.mapRect(QRectF(10, 20, 30, 40)), QRectF(10, 20, 30, 40));
}

// The factor multiplies a zoom of 2 set beforehand. Each product, from 1.6 to 6, stays inside the
// zoom limits; a clamped zoom would fail the check on 2 * factor.
struct AnchorCase {
    std::string name;
    QPointF anchor;
    double factor;
};

void PrintTo(const AnchorCase& c, std::ostream* os) { *os << c.name; }

class PictureZoomAnchor : public ::testing::TestWithParam<AnchorCase> {};

TEST_P(PictureZoomAnchor, KeepsThePointUnderTheCursorWhereItIs) {
    const AnchorCase& c = GetParam();
    PictureZoom zoom = zoomOver(wholeFrame);
    // First zoomed about another point, so the offset is not zero to start with.
    ASSERT_TRUE(zoom.zoomTo(2, {180, 160}));
    // The picture's point under the cursor before the zoom, which must be shown at the same place
    // afterwards. For InLeftOfTheCentre, x 120 shows the picture's x 150 at zoom 2, and must still
    // show it at zoom 4.
    const QPointF held = zoom.unmap(c.anchor);
    ASSERT_TRUE(zoom.zoomBy(c.factor, c.anchor));
    EXPECT_DOUBLE_EQ(zoom.zoom(), 2 * c.factor);
    EXPECT_TRUE(near(zoom.map(held), c.anchor));
    EXPECT_TRUE(near(zoom.unmap(c.anchor), held));
}

INSTANTIATE_TEST_SUITE_P(Anchors, PictureZoomAnchor,
                         ::testing::Values(AnchorCase{"InAtTheCentre", {200, 150}, 1.25},
                                           AnchorCase{"InLeftOfTheCentre", {120, 150}, 2},
                                           AnchorCase{"InNearTheTopLeft", {40, 30}, 1.25},
                                           AnchorCase{"InNearTheBottomRight", {390, 290}, 3},
                                           AnchorCase{"OutAtTheCentre", {200, 150}, 0.8}),
                         tessary::testing::CaseName());

TEST(PictureZoom, StaysBetweenTheFitAndEightTimes) {
    PictureZoom zoom = zoomOver(wholeFrame);
    // A request for 0.5 is raised to 1, where the zoom already stands, so nothing changes and the
    // answer is false.
    EXPECT_FALSE(zoom.zoomTo(0.5, {50, 50})) << "the fit is as far out as it goes";
    EXPECT_EQ(zoom.zoom(), 1.0);
    // A request beyond the maximum is cut to it, not refused: the zoom did change, so the answer
    // is true.
    EXPECT_TRUE(zoom.zoomTo(20, {50, 50}));
    EXPECT_EQ(zoom.zoom(), PictureZoom::maximumZoom);
    EXPECT_FALSE(zoom.zoomBy(PictureZoom::stepFactor, {50, 50}));
    // NaN compares false with both limits, so it needs a refusal of its own; the zoom in force
    // must survive it.
    EXPECT_FALSE(zoom.zoomTo(std::numeric_limits<double>::quiet_NaN(), {50, 50}));
    EXPECT_EQ(zoom.zoom(), PictureZoom::maximumZoom);
    // All the way out again: the picture is back in its place, whatever the anchor.
    EXPECT_TRUE(zoom.zoomTo(1, {10, 290}));
    EXPECT_TRUE(near(zoom.offset(), {}));
    EXPECT_EQ(zoom.mapRect(wholeFrame), wholeFrame);
}

// At zoom 2 the picture is 800 x 600 over a frame of 400 x 300, so its left edge can lie between
// -400 and 0 and its top between -300 and 0. A pan that is cut short still returns true as long as
// the picture moved.
TEST(PictureZoom, PanStopsWhereTheZoomedPictureMeetsTheFramesEdge) {
    PictureZoom zoom = zoomOver(wholeFrame);
    zoom.zoomTo(2, {200, 150});
    ASSERT_EQ(zoom.mapRect(wholeFrame), QRectF(-200, -150, 800, 600));
    EXPECT_TRUE(zoom.panBy({30, -20}));
    EXPECT_EQ(zoom.mapRect(wholeFrame), QRectF(-170, -170, 800, 600));
    EXPECT_TRUE(zoom.panBy({1000, 1000}));
    EXPECT_EQ(zoom.mapRect(wholeFrame).topLeft(), QPointF(0, 0));
    EXPECT_FALSE(zoom.panBy({5, 5})) << "already at the top left";
    EXPECT_TRUE(zoom.panBy({-5000, -5000}));
    EXPECT_EQ(zoom.mapRect(wholeFrame).bottomRight(), QPointF(400, 300));
}

TEST(PictureZoom, ZoomingOutAtAnEdgeDrawsThePictureBackOverTheFrame) {
    PictureZoom zoom = zoomOver(wholeFrame);
    zoom.zoomTo(4, {0, 0});
    zoom.panBy({1000, 1000});
    // Holding the bottom right corner's point would pull the picture's top
    // left edge into the frame and open a gap there.
    zoom.zoomTo(2, {400, 300});
    // At zoom 4 the corner (400, 300) shows the picture's point (100, 75). Holding it there at
    // zoom 2 would put the picture's top left at (200, 150), so covering the frame has to win over
    // the anchor.
    const QRectF shown = zoom.mapRect(wholeFrame);
    EXPECT_LE(shown.left(), 0);
    EXPECT_LE(shown.top(), 0);
    EXPECT_GE(shown.right(), 400);
    EXPECT_GE(shown.bottom(), 300);
}

TEST(PictureZoom, AnAxisTheZoomedPictureDoesNotFillStaysCentred) {
    // A wide picture: a band from y 100 to 200 across the frame.
    PictureZoom zoom = zoomOver(QRectF(0, 100, 400, 100));
    // The anchor's y is off the band's centre: holding it would put the top at 90, so the 50
    // expected below shows that centring wins over the anchor.
    zoom.zoomTo(2, {100, 110});
    // 200 high in a 300-high frame: centred along y, movable along x.
    EXPECT_EQ(zoom.mapRect(zoom.content()).top(), 50);
    zoom.panBy({40, 40});
    EXPECT_EQ(zoom.mapRect(zoom.content()).top(), 50);
    EXPECT_EQ(zoom.offset().y(), 0);
    // Along x the anchor holds: the left edge is at -100 after the zoom and at -60 after the pan.
    EXPECT_LE(zoom.mapRect(zoom.content()).left(), 0);
}

// The square picture has 50 points free at each side, yet room in the frame must not make it
// movable.
TEST(PictureZoom, AtTheFitThePictureDoesNotMove) {
    PictureZoom zoom = zoomOver(QRectF(50, 0, 300, 300));
    EXPECT_FALSE(zoom.panBy({30, 30}));
    EXPECT_EQ(zoom.mapRect(zoom.content()), QRectF(50, 0, 300, 300));
}

TEST(PictureZoom, FitReturnsFromAnyZoomAndPan) {
    PictureZoom zoom = zoomOver(wholeFrame);
    EXPECT_FALSE(zoom.fit()) << "nothing to undo";
    zoom.zoomTo(5, {30, 40});
    zoom.panBy({-70, 12});
    EXPECT_TRUE(zoom.fit());
    EXPECT_EQ(zoom.zoom(), 1.0);
    EXPECT_TRUE(near(zoom.offset(), {}));
    EXPECT_TRUE(near(zoom.map({30, 40}), {30, 40}));
}

TEST(PictureZoom, ANewFrameKeepsTheZoomAndPullsThePictureBackOverIt) {
    PictureZoom zoom = zoomOver(wholeFrame);
    zoom.zoomTo(2, {200, 150});
    zoom.panBy({1000, 1000});
    // The frame shrinks (a smaller window), the picture refitted into it:
    // the old offset would open a gap at the top left.
    zoom.setGeometry(QRectF(0, 0, 200, 150), QSizeF(200, 150));
    // The zoom is relative to the fit, so it outlives a resize: the picture is now 400 x 300 over
    // a frame of 200 x 150.
    EXPECT_EQ(zoom.zoom(), 2.0);
    EXPECT_EQ(zoom.mapRect(zoom.content()).topLeft(), QPointF(0, 0));
    zoom.panBy({-5000, -5000});
    EXPECT_EQ(zoom.mapRect(zoom.content()).bottomRight(), QPointF(200, 150));
}

TEST(PictureZoom, KeysActAboutTheFramesCentre) {
    PictureZoom zoom = zoomOver(wholeFrame);
    const QPointF centre(200, 150);
    EXPECT_TRUE(zoom.apply(PictureZoom::KeyAction::zoomIn));
    EXPECT_DOUBLE_EQ(zoom.zoom(), 1.25);
    EXPECT_TRUE(near(zoom.map(centre), centre));
    zoom.apply(PictureZoom::KeyAction::zoomIn);
    // Two steps in and one out give 1.25 * 1.25 / 1.25, so a step out undoes exactly one step in.
    EXPECT_TRUE(zoom.apply(PictureZoom::KeyAction::zoomOut));
    EXPECT_DOUBLE_EQ(zoom.zoom(), 1.25);
    EXPECT_TRUE(zoom.apply(PictureZoom::KeyAction::fit));
    EXPECT_EQ(zoom.zoom(), 1.0);
    // Already at the fit, so the key has nothing to change.
    EXPECT_FALSE(zoom.apply(PictureZoom::KeyAction::zoomOut));
}

// An action of std::nullopt means that the key is left alone by the zoom.
struct KeyCase {
    std::string name;
    int key;
    Qt::KeyboardModifiers modifiers;
    std::optional<PictureZoom::KeyAction> action;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class PictureZoomKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PictureZoomKeys, MapToTheirActions) {
    EXPECT_EQ(PictureZoom::keyAction(GetParam().key, GetParam().modifiers), GetParam().action);
}

using Action = PictureZoom::KeyAction;
// Shift, the keypad and Ctrl do not stand in the way, since plus needs Shift on many layouts. Alt
// turns the key down, even together with Ctrl.
INSTANTIATE_TEST_SUITE_P(
    Keys, PictureZoomKeys,
    ::testing::Values(KeyCase{"Plus", Qt::Key_Plus, Qt::NoModifier, Action::zoomIn},
                      KeyCase{"ShiftPlus", Qt::Key_Plus, Qt::ShiftModifier, Action::zoomIn},
                      KeyCase{"KeypadPlus", Qt::Key_Plus, Qt::KeypadModifier, Action::zoomIn},
                      KeyCase{"CtrlEqual", Qt::Key_Equal, Qt::ControlModifier, Action::zoomIn},
                      KeyCase{"Minus", Qt::Key_Minus, Qt::NoModifier, Action::zoomOut},
                      KeyCase{"CtrlMinus", Qt::Key_Minus, Qt::ControlModifier, Action::zoomOut},
                      KeyCase{"Zero", Qt::Key_0, Qt::NoModifier, Action::fit},
                      KeyCase{"CtrlZero", Qt::Key_0, Qt::ControlModifier, Action::fit},
                      KeyCase{"AltPlus", Qt::Key_Plus, Qt::AltModifier, std::nullopt},
                      KeyCase{"CtrlAltZero", Qt::Key_0, Qt::ControlModifier | Qt::AltModifier, std::nullopt},
                      KeyCase{"One", Qt::Key_1, Qt::NoModifier, std::nullopt},
                      KeyCase{"Escape", Qt::Key_Escape, Qt::NoModifier, std::nullopt}),
    tessary::testing::CaseName());

} // namespace
} // namespace tessary::ui
