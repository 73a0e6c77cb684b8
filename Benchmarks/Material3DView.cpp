// The desktop's 3D material view: how long one frame takes while the ball
// turns, at the size the view draws while moving (512 × 512), through the
// view's own renderer (worker thread, hand-back on the event loop), beside
// the turntable clip's 1080 × 1080 frame in the same run. The material is a
// 1024 one carrying every map. Target: at least 24 frames a second on 8
// cores at 512 × 512, that is under 41.7 ms a frame.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "BenchmarkSupport.h"
#include "GeneratedImages.h"
#include "BatchUI/Material3D/Material3DOrbit.h"
#include "BatchUI/Material3D/Material3DRenderer.h"
#include "Foundation/Support/System.h"
#include "ImageEngine/Render/MaterialScene.h"
#include "ImageEngine/Render/RayCaster.h"
#include "ImageEngine/Texture/MaterialMaker.h"

namespace {

using namespace tessary;
using namespace tessary::ui;
namespace fs = std::filesystem;

constexpr int kViewSize = 512;
constexpr int kClipSize = 1080;

const bench::ScratchFolder workFolder("tessary-bench-material3d");

// A 1024 material made from a generated surface photo, its maps on disk.
const MaterialScene::Maps& maps() {
    static const MaterialScene::Maps files = bench::surfaceMaterial(workFolder());
    return files;
}

// One frame of the turning view: the pose of the next 30th of a second,
// drawn on the worker and handed back to this thread's event loop, as the
// view gets it.
void BM_Material3DViewFrame512Turning(benchmark::State& state) {
    Material3DRenderer renderer(maps());
    Material3DOrbit orbit;
    QEventLoop loop;
    QObject::connect(&renderer, &Material3DRenderer::frameDrawn, &loop, [&](const auto&, auto image) {
        benchmark::DoNotOptimize(image->data().data());
        loop.quit();
    });
    // The first frame reads the maps and builds the scene; the view pays it once.
    renderer.draw({QSize(kViewSize, kViewSize), orbit.pose(std::chrono::milliseconds(0))});
    loop.exec();
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        renderer.draw({QSize(kViewSize, kViewSize), orbit.pose(std::chrono::milliseconds(frame * 33))});
        loop.exec();
    }
    state.counters["threads"] = activeProcessorCount();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Core-seconds of one 512 frame: the frame rate on n idle cores is about n
// over this, whatever else the machine is running.
void BM_Material3DViewFrame512OneThread(benchmark::State& state) {
    render::SceneDescription scene = MaterialScene::make(maps());
    Material3DOrbit orbit;
    int frame = 0;
    for (auto _ : state) {
        MaterialScene::apply(orbit.pose(std::chrono::milliseconds(++frame * 33)), scene);
        const Image image = render::renderFrame(scene, kViewSize, kViewSize, 1);
        benchmark::DoNotOptimize(image.data().data());
    }
}

void BM_TurntableFrame1080(benchmark::State& state) {
    MaterialScene::Turntable turntable(maps(), kClipSize, 150);
    for (auto _ : state) {
        const auto frame = turntable.frame(75);
        benchmark::DoNotOptimize(frame->data().data());
    }
    state.counters["threads"] = activeProcessorCount();
}

BENCHMARK(BM_Material3DViewFrame512Turning)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_Material3DViewFrame512OneThread)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_TurntableFrame1080)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto summary = [](const bench::TimingReporter& reporter) {
        if (const auto view = reporter.seconds("BM_Material3DViewFrame512Turning"))
            fmt::print("\n3D view while turning, {0} x {0}: {1:.1f} ms a frame, {2:.1f} frames a second on {3} threads (target >= 24)\n",
                       kViewSize, *view * 1000, 1 / *view, activeProcessorCount());
        if (const auto one = reporter.seconds("BM_Material3DViewFrame512OneThread"))
            fmt::print("one {0} x {0} frame: {1:.3f} core-seconds; on 8 idle cores about {2:.1f} frames a second\n", kViewSize, *one,
                       8 / *one);
        if (const auto clip = reporter.seconds("BM_TurntableFrame1080"))
            fmt::print("turntable frame, {0} x {0}: {1:.1f} ms\n", kClipSize, *clip * 1000);
    };
    return bench::runBenchmarks(argc, argv, summary, &workFolder);
}
