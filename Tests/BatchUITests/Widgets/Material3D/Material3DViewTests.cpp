/*
 * Follows the interactive view from its first frame to its destruction and compares some frames
 * byte for byte with ones drawn without it. Frames arrive through the event loop: shownView notes
 * the size of each in sizes, and the waits run events until the wanted one is there. The ball
 * turns with the fake clock, so it stands still unless a test moves time, while mouse and wheel
 * events change the camera's orbit.
 */
#include "BatchUI/Material3D/Material3DRenderer.h"
#include "BatchUI/Material3D/Widgets/Material3DView.h"
#include "BatchUITests/Fakes/ClockFake.h"
#include "BatchUITests/Material3D/GeneratedMaterial.h"
#include "ImageEngine/Render/RayCaster.h"
#include "TestSupport/TemporaryDirectory.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QThreadPool>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace tessary;
using namespace tessary::ui;
using namespace std::chrono_literals;
using tessary::testing::TemporaryDirectory;

namespace {

class Material3DViewTest : public ::testing::Test {
protected:
    void SetUp() override { maps = tessary::testing::writeGeneratedMaterial(folder.path()); }

    // Connects before show, so the first frame is noted too. The lambda writes into the fixture,
    // so a view must not outlive it; the raw pointer stays valid because the connection ends with
    // the view that sends the signal.
    std::unique_ptr<Material3DView> shownView(QSize size) {
        auto view = std::make_unique<Material3DView>(maps, clock);
        QObject::connect(view.get(), &Material3DView::frameShown, [this, v = view.get()] { sizes.push_back(v->shownFrame()->size); });
        view->resize(size);
        view->show();
        return view;
    }

    // Waits until the view shows a frame of `size`.
    static bool waitForFrame(const Material3DView& view, QSize size) {
        // The size is compared as well, because a reduced frame may come before the full one. The
        // 60 seconds are a ceiling; the wait ends as soon as the condition holds.
        return QTest::qWaitFor([&] { return view.shownFrame() && view.shownFrame()->size == size && !view.frame().isNull(); }, 60000);
    }

    // Sends the events straight to the widget, so the window need not be active. The move has
    // NoButton as its cause but still lists the left button as held, which is how Qt describes a
    // move during a press.
    static void drag(QWidget& view, QPoint from, QPoint to) {
        QMouseEvent press(QEvent::MouseButtonPress, from, view.mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &press);
        QMouseEvent move(QEvent::MouseMove, to, view.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, view.mapToGlobal(to), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &release);
    }

    static void wheel(QWidget& view, int notches) {
        const QPointF at(10, 10);
        // One ordinary wheel notch is an angle delta of 120. Positive notches bring the camera
        // nearer, negative ones take it away.
        QWheelEvent event(at, view.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &event);
    }

    // The frame the renderer draws for a pose, as RGB bytes.
    std::vector<std::uint8_t> expectedBytes(const MaterialScene::Pose& pose, QSize size) const {
        // The same maps and pose go through make and apply and are rendered without a view, so
        // equal bytes show that the view displays the renderer's pixels unchanged.
        render::SceneDescription scene = MaterialScene::make(maps);
        MaterialScene::apply(pose, scene);
        const Image image = render::renderFrame(scene, size.width(), size.height(), 4);
        const auto samples = image.samples<std::uint8_t>();
        return {samples.begin(), samples.end()};
    }

    static std::vector<std::uint8_t> bytesOf(const QImage& image) {
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        std::vector<std::uint8_t> bytes;
        // Copied row by row because QImage pads rows to a multiple of 4 bytes: an RGB row 97
        // pixels wide holds 291 bytes but takes 292, and the padding would spoil the comparison.
        for (int y = 0; y < rgb.height(); ++y) {
            const auto* line = rgb.constScanLine(y);
            bytes.insert(bytes.end(), line, line + static_cast<std::ptrdiff_t>(rgb.width()) * 3);
        }
        return bytes;
    }

    TemporaryDirectory folder;
    MaterialScene::Maps maps;
    ClockFake clock;
    // Sizes of the frames shown so far, in order, filled by the connection made in shownView.
    std::vector<QSize> sizes;
};

} // namespace

TEST_F(Material3DViewTest, KeepsItsNameAndMaps) {
    // This view is never shown, so its frame has to stay null.
    Material3DView view(maps);
    EXPECT_EQ(view.objectName(), QStringLiteral("material3DView"));
    EXPECT_EQ(view.maps(), maps);
    EXPECT_TRUE(view.frame().isNull());
}

TEST_F(Material3DViewTest, StillViewEndsOnOneFullSizeFrameOfItsPose) {
    const QSize size(700, 500); // more than 512 × 512 pixels
    const auto view = shownView(size);
    ASSERT_TRUE(waitForFrame(*view, size));
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_EQ(sizes.front(), Material3DFramePlan::drawnSize(size, true)) << "a quick small frame comes first";
    EXPECT_EQ(view->frame().size(), size);
    // The clock has not been moved, so the pose on screen is the one for 0 ms.
    EXPECT_EQ(bytesOf(view->frame()), expectedBytes(view->orbit().pose(0ms), size));
    // Nothing moves, so nothing more is drawn.
    const std::size_t shown = sizes.size();
    // qWait keeps the event loop running, so a further frame would be delivered and counted during
    // these 200 ms.
    QTest::qWait(200);
    EXPECT_EQ(sizes.size(), shown);
}

TEST_F(Material3DViewTest, TurningViewDrawsReducedFramesAsTheBallTurns) {
    const QSize size(700, 500);
    const QSize reduced = Material3DFramePlan::drawnSize(size, true);
    // Were the two sizes equal, the checks below could not tell a turning frame from a still one.
    ASSERT_LT(reduced.width(), size.width());
    const auto view = shownView(size);
    ASSERT_TRUE(waitForFrame(*view, size));
    // The ball turns on: time moves on with every frame.
    const std::size_t still = sizes.size();
    std::vector<double> angles;
    // The angle is noted before time moves on, so each frame belongs to the next half second: 500
    // ms for the first, then 1000, 1500 and 2000.
    const auto turning = QObject::connect(view.get(), &Material3DView::frameShown, [&] {
        angles.push_back(view->shownFrame()->pose.ballAngle);
        clock.advance(500ms);
    });
    // The view is at rest and shows no frames by itself, so time has to be moved once from here;
    // after that the slot keeps it going.
    clock.advance(500ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return angles.size() >= 4; }, 60000));
    // With the slot gone the clock stands still, which lets the ball come to rest and the wait for
    // the full size below succeed.
    QObject::disconnect(turning);
    for (std::size_t i = still; i < still + 4; ++i) EXPECT_EQ(sizes[i], reduced) << i;
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(angles[i], Material3DOrbit::ballAngle(500ms * static_cast<int>(i + 1)), 1e-9) << i;
    // Once the ball holds still the view gets its full size again.
    ASSERT_TRUE(waitForFrame(*view, size));
    EXPECT_EQ(view->frame().size(), size);
}

TEST_F(Material3DViewTest, DragOrbitsTheCameraAndTheWheelZoomsWithinLimits) {
    const auto view = shownView(QSize(200, 150));
    ASSERT_TRUE(waitForFrame(*view, QSize(200, 150)));
    const double elevation = view->orbit().elevation();
    const double distance = view->orbit().distance();
    // The drag goes 50 pixels right and 20 down. At 0.01 radians a pixel that is -0.5 in azimuth
    // and +0.2 in elevation.
    drag(*view, QPoint(100, 80), QPoint(150, 100));
    EXPECT_NEAR(view->orbit().azimuth(), -0.5, 1e-9);
    EXPECT_NEAR(view->orbit().elevation(), elevation + 0.2, 1e-9);
    // The orbit changes at once but its frame comes later, so the wait looks for a shown pose
    // whose camera angle is no longer 0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->shownFrame() && view->shownFrame()->pose.cameraAngle != 0; }, 60000));
    EXPECT_NEAR(view->shownFrame()->pose.cameraAngle, -0.5, 1e-9);

    wheel(*view, 1);
    EXPECT_NEAR(view->orbit().distance(), distance * 0.9, 1e-9);
    // Fifty steps of 0.9 would leave about half a percent of the distance, far below the minimum,
    // so the result has to be the limit itself. The 80 notches back overshoot the maximum in the
    // same way.
    wheel(*view, 50);
    EXPECT_DOUBLE_EQ(view->orbit().distance(), Material3DOrbit::minimumDistance);
    wheel(*view, -80);
    EXPECT_DOUBLE_EQ(view->orbit().distance(), Material3DOrbit::maximumDistance);
    const auto shownDistance = [&] {
        const MaterialScene::Pose& pose = view->shownFrame()->pose;
        // Puts the camera's distance together again from its horizontal radius and its height
        // above 0.85, the two parts in which the pose holds it.
        return std::hypot(pose.cameraRadius, pose.cameraHeight - 0.85);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(shownDistance() - Material3DOrbit::maximumDistance) < 1e-9; }, 60000));
    // A move without the button held does nothing.
    QMouseEvent hover(QEvent::MouseMove, QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    const double azimuth = view->orbit().azimuth();
    QApplication::sendEvent(view.get(), &hover);
    EXPECT_EQ(view->orbit().azimuth(), azimuth);
}

TEST_F(Material3DViewTest, ShowsTheTurntablesPixelsForTheSameAngleAndSize) {
    MaterialScene::Turntable turntable(maps, 96, 5);
    // The view has the turntable's frame size, or the bytes could not match.
    const auto view = shownView(QSize(96, 96));
    // Frame 0: the ball unturned (the clock has not moved) and the camera
    // 0.25 radians to the left, which a 25-pixel drag to the right gives.
    drag(*view, QPoint(40, 40), QPoint(65, 40));
    // Waiting for the whole pose makes sure that the bytes come from a frame drawn after the drag
    // and not from the one before it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->shownFrame() && view->shownFrame()->pose == turntable.pose(0); }, 60000));
    const auto expected = turntable.frame(0, 2);
    ASSERT_TRUE(expected);
    const auto samples = expected->samples<std::uint8_t>();
    EXPECT_EQ(bytesOf(view->frame()), std::vector<std::uint8_t>(samples.begin(), samples.end()));
}

TEST_F(Material3DViewTest, ClosingWhileAFrameIsDrawnLeavesTheWorkerToFinish) {
    {
        // At 900 by 900 a small frame comes first and a slower full-size one follows, which gives
        // the test a moment to close the view in between.
        const auto view = shownView(QSize(900, 900));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sizes.empty(); }, 60000));
        // The renderer is a child of the view and is destroyed with it at the end of this block,
        // while its worker may still be drawing.
        const auto* renderer = view->findChild<Material3DRenderer*>();
        ASSERT_NE(renderer, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return renderer->drawing(); }, 60000)) << "the full-size frame is being drawn";
    }
    // The order matters: once the pool is done the worker has posted whatever it will post, and
    // processEvents then delivers it. A late frame would appear as a second entry in sizes.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(sizes.size(), 1u);
}
