/*
 * Checks the renderer's frames against pixels drawn directly by the scene code, using a small
 * generated material on disk. A call to draw() starts a frame in the background and returns; the
 * finished image comes back through frameDrawn once the event loop runs, so the tests connect
 * first, draw, then wait on the loop. While a frame is under way a second request is refused.
 */
#include "BatchUI/Material3D/Material3DRenderer.h"
#include "BatchUITests/Material3D/GeneratedMaterial.h"
#include "ImageEngine/Render/RayCaster.h"
#include "TestSupport/TemporaryDirectory.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>

using namespace tessary;
using namespace tessary::ui;
using tessary::testing::TemporaryDirectory;

namespace {

struct Drawn {
    Material3DFramePlan::Frame frame;
    std::shared_ptr<const Image> image;
    Qt::HANDLE thread = nullptr;
};

// Draws one frame and waits for it on this thread's event loop.
std::optional<Drawn> drawOne(Material3DRenderer& renderer, const Material3DFramePlan::Frame& frame) {
    std::optional<Drawn> drawn;
    // The connection names no receiver object, so the lambda runs on the thread that emits the
    // signal; that is the thread id stored here.
    const auto connection = QObject::connect(&renderer, &Material3DRenderer::frameDrawn, [&](const auto& f, auto image) {
        drawn = Drawn{f, std::move(image), QThread::currentThreadId()};
    });
    if (!renderer.draw(frame)) return std::nullopt;
    EXPECT_TRUE(renderer.drawing());
    // Waiting runs the event loop, without which the frame could not arrive; it gives up after
    // 30000 ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return drawn.has_value(); }, 30000));
    QObject::disconnect(connection);
    return drawn;
}

} // namespace

TEST(Material3DRendererTest, DrawsTheTurntablesPixelsForTheSamePose) {
    TemporaryDirectory folder;
    const MaterialScene::Maps maps = tessary::testing::writeGeneratedMaterial(folder.path());
    MaterialScene::Turntable turntable(maps, 96, 5);
    Material3DRenderer renderer(maps, 3);
    // One renderer draws both poses in turn, so the second pass also shows that it takes a new
    // frame after delivering one.
    for (const int index : {0, 3}) {
        SCOPED_TRACE(index);
        const auto drawn = drawOne(renderer, {QSize(96, 96), turntable.pose(index)});
        ASSERT_TRUE(drawn);
        EXPECT_FALSE(renderer.drawing());
        EXPECT_EQ(drawn->thread, QThread::currentThreadId()) << "frames arrive on the renderer's thread";
        EXPECT_EQ(drawn->frame.pose, turntable.pose(index));
        ASSERT_TRUE(drawn->image);
        const auto expected = turntable.frame(index, 2);
        ASSERT_TRUE(expected);
        ASSERT_EQ(drawn->image->width(), 96);
        ASSERT_EQ(drawn->image->height(), 96);
        EXPECT_TRUE(std::ranges::equal(drawn->image->samples<std::uint8_t>(), expected->samples<std::uint8_t>()));
    }
}

TEST(Material3DRendererTest, DrawsOneFrameAtATimeInTheViewsShape) {
    TemporaryDirectory folder;
    const MaterialScene::Maps maps = tessary::testing::writeGeneratedMaterial(folder.path());
    Material3DRenderer renderer(maps, 2);
    MaterialScene::Pose pose;
    pose.cameraAngle = 0.4;
    std::optional<Drawn> drawn;
    QObject::connect(&renderer, &Material3DRenderer::frameDrawn, [&](const auto& f, auto image) { drawn = Drawn{f, std::move(image)}; });
    ASSERT_TRUE(renderer.draw({QSize(120, 50), pose}));
    // The refused request has a different pose; the pixel comparison below, made with camera angle
    // 0.4, shows that it did not replace the first.
    EXPECT_FALSE(renderer.draw({QSize(120, 50), MaterialScene::Pose{}})) << "a second frame waits for the first";
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawn.has_value(); }, 30000));
    ASSERT_TRUE(drawn->image);
    EXPECT_EQ(drawn->image->width(), 120);
    EXPECT_EQ(drawn->image->height(), 50);
    render::SceneDescription scene = MaterialScene::make(maps);
    MaterialScene::apply(pose, scene);
    const Image expected = render::renderFrame(scene, 120, 50, 1);
    EXPECT_TRUE(std::ranges::equal(drawn->image->samples<std::uint8_t>(), expected.samples<std::uint8_t>()));
}

TEST(Material3DRendererTest, MapsThatCannotBeReadStillDraw) {
    TemporaryDirectory folder;
    Material3DRenderer renderer(MaterialScene::Maps{folder / "missing_BaseColor.png", std::nullopt, std::nullopt, std::nullopt}, 2);
    const auto drawn = drawOne(renderer, {QSize(40, 30), MaterialScene::Pose{}});
    ASSERT_TRUE(drawn);
    ASSERT_TRUE(drawn->image);
    EXPECT_EQ(drawn->image->width(), 40);
}

TEST(Material3DRendererTest, GoingAwayWhileDrawingNeitherWaitsNorDelivers) {
    TemporaryDirectory folder;
    const MaterialScene::Maps maps = tessary::testing::writeGeneratedMaterial(folder.path());
    // The flag and the map files are declared outside the block, so both outlive the renderer and
    // are still there while the worker finishes.
    bool delivered = false;
    {
        Material3DRenderer renderer(maps, 1);
        QObject::connect(&renderer, &Material3DRenderer::frameDrawn, [&] { delivered = true; });
        ASSERT_TRUE(renderer.draw({QSize(400, 400), MaterialScene::Pose{}}));
    }
    // The worker finishes on its own; its frame has nobody to go to.
    QThreadPool::globalInstance()->waitForDone();
    // A frame queued for this thread would be delivered here, so the flag is read after the events
    // have run.
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
}
