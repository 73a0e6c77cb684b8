// The comparison view zoomed: keys and the wheel zoom both pictures as one,
// a zoomed pair pans from off the handle, and the divider still drags.
#include "BatchUI/Comparison/Widgets/ComparisonDiffView.h"
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace tessary::ui {
namespace {

// Two halves of a colour each (and, optionally, a left quarter of a third),
// so where the pair is cut, how far it is zoomed and panned show in the pixels.
QImage halves(QColor left, QColor right, std::optional<QColor> leftQuarter = std::nullopt) {
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(left);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = image.width() / 2; x < image.width(); ++x) image.setPixel(x, y, right.rgb());
        if (leftQuarter)
            for (int x = 0; x < image.width() / 4; ++x) image.setPixel(x, y, leftQuarter->rgb());
    }
    return image;
}

bool isColor(QRgb pixel, QColor expected) {
    return std::abs(qRed(pixel) - expected.red()) < 8 && std::abs(qGreen(pixel) - expected.green()) < 8 &&
           std::abs(qBlue(pixel) - expected.blue()) < 8;
}

class ComparisonDiffViewZoom : public ::testing::Test {
protected:
    void SetUp() override {
        view_ = std::make_unique<ComparisonDiffView>(halves(Qt::red, Qt::blue, QColor(Qt::magenta)),
                                                     halves(Qt::green, Qt::yellow));
        view_->resize(400, 300);
        view_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    }
    QImage grab() { return view_->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QPoint handle() const { return {qRound(view_->splitFraction() * view_->width()), view_->height() / 2}; }
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(view_.get(), Qt::LeftButton, {}, from);
        QTest::mouseMove(view_.get(), from + (to - from) / 2);
        QTest::mouseMove(view_.get(), to);
        QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, to);
    }
    void wheel(QPoint at, int delta, Qt::KeyboardModifiers modifiers) {
        QWheelEvent event(QPointF(at), QPointF(view_->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view_.get(), &event);
    }

    std::unique_ptr<ComparisonDiffView> view_;
};

TEST_F(ComparisonDiffViewZoom, KeysZoomInOutAndBackToTheFit) {
    QTest::keyClick(view_.get(), Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(view_->zoom(), 1.25);
    QTest::keyClick(view_.get(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view_->zoom(), 1.25 * 1.25);
    QTest::keyClick(view_.get(), Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view_->zoom(), 1.25);
    QTest::keyClick(view_.get(), Qt::Key_0);
    EXPECT_DOUBLE_EQ(view_->zoom(), 1.0);
    QTest::keyClick(view_.get(), Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(view_->zoom(), 1.0);
}

TEST_F(ComparisonDiffViewZoom, ZoomedPairIsDrawnLargerAndCutAtTheSameSpot) {
    ASSERT_TRUE(isColor(grab().pixel(5, 280), Qt::magenta)) << "the fit shows the original's left quarter";
    for (int i = 0; i < 4; ++i) QTest::keyClick(view_.get(), Qt::Key_Plus); // about 2.44 times, about the middle
    const QImage g = grab();
    // The pictures' halves meet in the middle at any zoom about it; the
    // original's (red) left of the divider, the processed one's (yellow) right.
    EXPECT_TRUE(isColor(g.pixel(150, 60), Qt::red));
    EXPECT_TRUE(isColor(g.pixel(250, 60), Qt::yellow));
    // Zoomed, the left quarter has gone out of view.
    EXPECT_TRUE(isColor(g.pixel(5, 280), Qt::red));
}

TEST_F(ComparisonDiffViewZoom, CtrlWheelZoomsAboutThePointerAndAPlainWheelDoesNot) {
    wheel({100, 100}, 120, Qt::NoModifier);
    EXPECT_DOUBLE_EQ(view_->zoom(), 1.0);
    wheel({100, 100}, 240, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view_->zoom(), 1.25 * 1.25);
    const QPointF held = view_->shownPoint({100, 100});
    EXPECT_NEAR(held.x(), 100, 1e-9);
    EXPECT_NEAR(held.y(), 100, 1e-9);
}

TEST_F(ComparisonDiffViewZoom, ZoomedPictureDragsFromOffTheHandleAndTheDividerStays) {
    QTest::keyClick(view_.get(), Qt::Key_Plus);
    QTest::keyClick(view_.get(), Qt::Key_Plus);
    const QPointF before = view_->shownPoint({200, 150});
    drag({100, 100}, {140, 120});
    EXPECT_DOUBLE_EQ(view_->splitFraction(), 0.5);
    const QPointF after = view_->shownPoint({200, 150});
    EXPECT_NEAR(after.x() - before.x(), 40, 1e-9);
    EXPECT_NEAR(after.y() - before.y(), 20, 1e-9);
    // The processed picture's middle (where green meets yellow) moved 40
    // right with it, from x 200 to 240.
    const QImage g = grab();
    EXPECT_TRUE(isColor(g.pixel(220, 60), Qt::green));
    EXPECT_TRUE(isColor(g.pixel(260, 60), Qt::yellow));
}

TEST_F(ComparisonDiffViewZoom, AtTheFitADragOffTheHandleMovesNothing) {
    drag({100, 100}, {160, 140});
    EXPECT_DOUBLE_EQ(view_->splitFraction(), 0.5);
    EXPECT_EQ(view_->shownPoint({200, 150}), QPointF(200, 150));
}

TEST_F(ComparisonDiffViewZoom, TheDividerStillDragsWhenZoomedAndThePictureStays) {
    QTest::keyClick(view_.get(), Qt::Key_Plus, Qt::ControlModifier);
    QTest::keyClick(view_.get(), Qt::Key_Plus, Qt::ControlModifier);
    const QPointF before = view_->shownPoint({200, 150});
    drag(handle(), {100, 160});
    EXPECT_DOUBLE_EQ(view_->splitFraction(), 0.25);
    EXPECT_EQ(view_->shownPoint({200, 150}), before);
    EXPECT_GT(view_->zoom(), 1.0);
    // The cut follows: the processed picture's green half shows left of the middle now.
    const QImage g = grab();
    EXPECT_TRUE(isColor(g.pixel(90, 60), Qt::red));
    EXPECT_TRUE(isColor(g.pixel(110, 60), Qt::green));
}

} // namespace
} // namespace tessary::ui
