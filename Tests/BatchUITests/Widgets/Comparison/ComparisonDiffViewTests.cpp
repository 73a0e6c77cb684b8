/*
 * Drives a shown ComparisonDiffView with synthetic mouse events and reads the result back from
 * splitFraction and from single pixels of a grab. The fixture's show builds the view and has to
 * run before grab or handle, which both dereference it. Solid-coloured pictures let one pixel tell
 * which picture was drawn there, and the default size of 400 by 300 fixes the coordinates the
 * tests use.
 */
#include "BatchUI/Comparison/Widgets/ComparisonDiffView.h"
#include "TestSupport/CaseName.h"
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

namespace tessary::ui {
namespace {

QImage solid(int width, int height, Qt::GlobalColor color) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Near enough: smooth scaling and the shadows only touch pixels close to edges.
bool isColor(QRgb pixel, QColor expected) {
    // A channel may be off by at most 7, so an expected 255 accepts 248 to 255.
    return std::abs(qRed(pixel) - expected.red()) < 8 && std::abs(qGreen(pixel) - expected.green()) < 8 &&
           std::abs(qBlue(pixel) - expected.blue()) < 8;
}

::testing::AssertionResult pixelIs(const QImage& grab, int x, int y, QColor expected) {
    // The coordinates are pixels of the grab and have to lie inside it; they equal widget points
    // at a device pixel ratio of 1.
    const QRgb p = grab.pixel(x, y);
    if (isColor(p, expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << qRed(p) << "," << qGreen(p) << ","
                                         << qBlue(p) << ", not " << expected.red() << "," << expected.green() << ","
                                         << expected.blue();
}

class ComparisonDiffViewTest : public ::testing::Test {
protected:
    // Resizes before showing, so the first paint already has the final size. The ASSERT returns
    // from this helper alone; the calling test carries on after it.
    void show(QImage original, QImage processed, QSize size = {400, 300}) {
        view_ = std::make_unique<ComparisonDiffView>(std::move(original), std::move(processed));
        view_->resize(size);
        view_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    }
    QImage grab() { return view_->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // Follows the divider, since it is worked out from the present split: at 0.5 of a 400 by 300
    // view it gives (200, 150), at 0.25 it gives (100, 150).
    QPoint handle() const {
        return {qRound(view_->splitFraction() * view_->width()), view_->height() / 2};
    }

    std::unique_ptr<ComparisonDiffView> view_;
};

TEST_F(ComparisonDiffViewTest, NewViewShowsTheOriginalLeftOfTheMiddleAndTheProcessedImageRightOfIt) {
    // Pictures of 4:3 match the view's shape, so the fit leaves no black bars and even pixels near
    // the corners belong to a picture.
    show(solid(800, 600, Qt::red), solid(800, 600, Qt::blue));
    EXPECT_EQ(view_->splitFraction(), 0.5);
    EXPECT_EQ(view_->objectName(), QStringLiteral("comparisonDiffView"));
    const QImage g = grab();
    // Away from the divider's line (x 200) and the handle's circle (y 150).
    EXPECT_TRUE(pixelIs(g, 192, 100, Qt::red));
    EXPECT_TRUE(pixelIs(g, 208, 100, Qt::blue));
    EXPECT_TRUE(pixelIs(g, 20, 280, Qt::red));
    EXPECT_TRUE(pixelIs(g, 380, 280, Qt::blue));
    // The divider's line and the handle are white.
    EXPECT_TRUE(pixelIs(g, 200, 60, Qt::white));
    // x 190 is further out than x 192, which was red at another height, so white here comes from
    // the handle and not from the line.
    EXPECT_TRUE(pixelIs(g, 200 - 10, 150, Qt::white));
}

TEST_F(ComparisonDiffViewTest, PressThatMovesLessThanTenPointsLeavesTheDivider) {
    show(solid(40, 30, Qt::red), solid(40, 30, Qt::blue));
    QTest::mousePress(view_.get(), Qt::LeftButton, {}, handle());
    // Nine points is one short of the limit. handle() gives the press point again as long as the
    // split has not moved.
    QTest::mouseMove(view_.get(), handle() + QPoint(9, 0));
    QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, handle() + QPoint(9, 0));
    EXPECT_EQ(view_->splitFraction(), 0.5);
}

// toX is where the drag ends in view coordinates and may lie outside the view; fraction is the
// split expected afterwards.
struct DragCase {
    const char* name;
    int toX;
    double fraction;
};

// GoogleTest finds this by argument-dependent lookup and then prints the name instead of the
// struct's bytes.
void PrintTo(const DragCase& c, std::ostream* os) { *os << c.name; }

class ComparisonDiffViewDrag : public ComparisonDiffViewTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(ComparisonDiffViewDrag, DividerFollowsAndClamps) {
    show(solid(40, 30, Qt::red), solid(40, 30, Qt::blue));
    const QPoint start = handle();
    // Ending 5 points lower must make no difference, as the expected fraction comes from x alone.
    const QPoint end(GetParam().toX, start.y() + 5);
    QTest::mousePress(view_.get(), Qt::LeftButton, {}, start);
    QTest::mouseMove(view_.get(), end);
    QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, end);
    EXPECT_DOUBLE_EQ(view_->splitFraction(), GetParam().fraction);
    // Moving after the release changes nothing.
    QTest::mouseMove(view_.get(), QPoint(200, 150));
    EXPECT_DOUBLE_EQ(view_->splitFraction(), GetParam().fraction);
}

// The fraction is toX over the width of 400, held between 0.02 and 0.98: 100 gives 0.25, while 399
// would give 0.9975 and ends at 0.98 just as 900 does.
INSTANTIATE_TEST_SUITE_P(Targets, ComparisonDiffViewDrag,
                         ::testing::Values(DragCase{"ToQuarter", 100, 0.25}, DragCase{"ToLeftEdge", 0, 0.02},
                                         DragCase{"BeyondLeftEdge", -300, 0.02}, DragCase{"ToRightEdge", 399, 0.98},
                                         DragCase{"BeyondRightEdge", 900, 0.98}),
                         tessary::testing::CaseName());

TEST_F(ComparisonDiffViewTest, PressAwayFromTheHandleDoesNotDrag) {
    show(solid(40, 30, Qt::red), solid(40, 30, Qt::blue));
    // The press is level with the handle but 150 points to its left, so the horizontal distance
    // alone has to keep it from taking the divider.
    QTest::mousePress(view_.get(), Qt::LeftButton, {}, QPoint(50, 150));
    QTest::mouseMove(view_.get(), QPoint(300, 150));
    QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, QPoint(300, 150));
    EXPECT_EQ(view_->splitFraction(), 0.5);
}

TEST_F(ComparisonDiffViewTest, ImagesOfDifferentShapesAreEachFittedAndCutAtTheSameX) {
    // A wide original fills a band across the middle (y 100 to 200); a tall
    // processed image fills a column (x 150 to 250); black shows elsewhere.
    show(solid(400, 100, Qt::green), solid(100, 300, Qt::blue));
    // The drag ends at 220 / 400 = 0.55. That is 20 points of travel, past the 10-point limit, and
    // the cut lands inside the processed column, so there is something to sample on both sides of
    // it.
    QTest::mousePress(view_.get(), Qt::LeftButton, {}, handle());
    QTest::mouseMove(view_.get(), QPoint(220, 150));
    QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, QPoint(220, 150));
    ASSERT_DOUBLE_EQ(view_->splitFraction(), 0.55);
    const QImage g = grab();
    EXPECT_TRUE(pixelIs(g, 212, 120, Qt::green));  // the original, up to the cut
    EXPECT_TRUE(pixelIs(g, 228, 120, Qt::blue));   // the processed column after it
    EXPECT_TRUE(pixelIs(g, 300, 120, Qt::black));  // neither image reaches here
    EXPECT_TRUE(pixelIs(g, 212, 60, Qt::blue));    // above the original's band, the processed image shows through
    EXPECT_TRUE(pixelIs(g, 100, 60, Qt::black));
    EXPECT_TRUE(pixelIs(g, 100, 120, Qt::green));
}

TEST_F(ComparisonDiffViewTest, LabelsSitInTheTopCorners) {
    show(solid(40, 30, Qt::red), solid(40, 30, Qt::blue));
    const QImage g = grab();
    // The before label: black at 70 % over red. The after label: the accent
    // colour at 85 % over blue.
    EXPECT_TRUE(pixelIs(g, 14, 14, QColor(qRound(255 * 0.3), 0, 0)));
    // Taken from the view's palette, so the check holds under whatever accent colour the system
    // has.
    QColor accent = view_->palette().color(QPalette::Highlight);
    // Mixes one channel of the label with the picture below it: 0 over the blue 255 gives 0.15 *
    // 255, rounded to 38.
    const auto over = [](int a, int b) { return qRound(a * 0.85 + b * 0.15); };
    EXPECT_TRUE(pixelIs(g, 400 - 14, 14, QColor(over(accent.red(), 0), over(accent.green(), 0), over(accent.blue(), 255))));
    // Outside the labels' 12-pixel margin the images show.
    EXPECT_TRUE(pixelIs(g, 6, 6, Qt::red));
    EXPECT_TRUE(pixelIs(g, 400 - 6, 6, Qt::blue));
    // Each label holds white text.
    const auto whitePixels = [&](QRect area) {
        int count = 0;
        // Both ends are included, because QRect's bottom() and right() name the last row and
        // column inside the area.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) count += isColor(g.pixel(x, y), Qt::white);
        return count;
    };
    // More than 20 white pixels show that text was drawn without tying the test to a font's glyph
    // shapes. The second area runs from x 268 to 12 pixels short of the right edge, mirroring the
    // first.
    EXPECT_GT(whitePixels(QRect(12, 12, 120, 20)), 20);
    EXPECT_GT(whitePixels(QRect(400 - 132, 12, 120, 20)), 20);
}

TEST_F(ComparisonDiffViewTest, SmallerParentDoesNotShrinkTheView) {
    QWidget parent;
    auto* layout = new QVBoxLayout(&parent);  // owned by parent
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new ComparisonDiffView(solid(40, 30, Qt::red), solid(40, 30, Qt::blue));
    layout->addWidget(view);  // owned by parent through the layout
    parent.resize(200, 150);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    // The layout honours a child's minimum size, so asking the parent for 200 by 150 must not
    // press the view below it.
    EXPECT_EQ(view->minimumSize(), QSize(400, 300));
    EXPECT_GE(view->width(), 400);
    EXPECT_GE(view->height(), 300);
}

TEST_F(ComparisonDiffViewTest, EmptyImagesLeaveABlackView) {
    // Null images have no size to fit. The sample points keep clear of the divider at x 200 and of
    // the labels at the top.
    show(QImage(), QImage());
    const QImage g = grab();
    EXPECT_TRUE(pixelIs(g, 100, 200, Qt::black));
    EXPECT_TRUE(pixelIs(g, 300, 200, Qt::black));
}

} // namespace
} // namespace tessary::ui
