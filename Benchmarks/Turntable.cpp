// Material turntable: frames of the preview scene drawn by the software
// renderer, with a 1024 material carrying every map (base colour, normal,
// roughness, occlusion). Reported as seconds for one 1080 × 1080 frame and
// for the clip's 150 frames at 1080 (target: the whole clip under a minute
// on 8 cores), rendered only and rendered and encoded as the H.264 clip.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "BenchmarkSupport.h"
#include "GeneratedImages.h"
#include "Foundation/Support/System.h"
#include "AudioVideoEngine/Video/RevealVideo.h"
#include "ImageEngine/Render/MaterialScene.h"
#include "ImageEngine/Texture/MaterialMaker.h"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

constexpr int kFrameSize = 1080;
constexpr int kFrames = 150;

const bench::ScratchFolder workFolder("tessary-bench-turntable");

// A 1024 material made from a generated surface photo, its maps on disk.
const MaterialScene::Maps& maps() {
    static const MaterialScene::Maps files = bench::surfaceMaterial(workFolder());
    return files;
}

struct CountingSink : TurntableFrameSink {
    int frames = 0;
    void addFrame(const Image& frame, double) override {
        benchmark::DoNotOptimize(frame.data().data());
        ++frames;
    }
};

void BM_TurntableFrame1080(benchmark::State& state) {
    MaterialScene::Turntable turntable(maps(), kFrameSize, kFrames);
    for (auto _ : state) {
        const auto frame = turntable.frame(kFrames / 2);
        benchmark::DoNotOptimize(frame->data().data());
    }
    state.counters["threads"] = activeProcessorCount();
}

// Core-seconds of one frame: the clip on n cores takes about 150 times this
// over n, whatever else the machine is running.
void BM_TurntableFrame1080OneThread(benchmark::State& state) {
    MaterialScene::Turntable turntable(maps(), kFrameSize, kFrames);
    for (auto _ : state) {
        const auto frame = turntable.frame(kFrames / 2, 1);
        benchmark::DoNotOptimize(frame->data().data());
    }
}

void BM_TurntableClip150x1080(benchmark::State& state) {
    bench::resetPeakMemory();
    int frames = 0;
    for (auto _ : state) {
        MaterialScene::Turntable turntable(maps(), kFrameSize, kFrames);
        CountingSink sink;
        renderTurntable(turntable, sink, 30.0);
        frames = sink.frames;
    }
    state.counters["frames"] = frames;
    state.counters["peak_rss_MB"] = bench::statusMB("VmHWM:");
}

// The whole clip as the texture vertical writes it: frames drawn into the
// H.264 writer at 30 fps.
void BM_TurntableClip150x1080Encoded(benchmark::State& state) {
    bench::resetPeakMemory();
    const fs::path clip = workFolder() / "turntable.mp4";
    for (auto _ : state) {
        MaterialScene::Turntable turntable(maps(), kFrameSize, kFrames);
        RevealVideo::write(clip, kFrameSize, kFrameSize, 30, kFrames, [&](cairo_t* context, int index) {
            if (const auto frame = turntable.frame(index))
                RevealVideo::drawImage(context, *frame, 0, 0, kFrameSize, kFrameSize);
        });
    }
    state.counters["MB"] = static_cast<double>(fs::file_size(clip)) / 1e6;
    state.counters["peak_rss_MB"] = bench::statusMB("VmHWM:");
}

BENCHMARK(BM_TurntableFrame1080)->Unit(benchmark::kSecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_TurntableFrame1080OneThread)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_TurntableClip150x1080)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_TurntableClip150x1080Encoded)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    const auto summary = [](const bench::TimingReporter& reporter) {
        if (const auto one = reporter.seconds("BM_TurntableFrame1080OneThread"))
            fmt::print("\none 1080 frame: {:.2f} core-seconds; the {}-frame clip would take {:.1f} s on 8 idle cores\n", *one, kFrames,
                       *one * kFrames / 8);
        if (const auto clip = reporter.seconds("BM_TurntableClip150x1080"))
            fmt::print("\nturntable clip, {} frames at {}: {:.1f} s rendered on {} threads (target < 60 s on 8 cores)\n",
                       kFrames, kFrameSize, *clip, activeProcessorCount());
        if (const auto encoded = reporter.seconds("BM_TurntableClip150x1080Encoded"))
            fmt::print("turntable clip rendered and encoded as H.264: {:.1f} s\n", *encoded);
    };
    return bench::runBenchmarks(argc, argv, summary, &workFolder);
}
