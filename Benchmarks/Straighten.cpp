// Vertical straightening of a 24-megapixel photo (6000 x 4000, 8-bit RGB,
// in memory): the analysis alone (grey copy, edge points, line voting), the
// warp alone (rotation and keystone in one resampling, cropped), and both as
// the photo preset runs them. Reported in seconds per photo.
#include <benchmark/benchmark.h>

#include <numbers>

#include "GeneratedImages.h"
#include "ImageEngine/Photo/ArchitecturalStraightener.h"
#include "ImageEngine/Core/Image.h"

namespace {

using namespace tessary;

constexpr int photoWidth = 6000;
constexpr int photoHeight = 4000;

// A facade photographed tilted by 2° and tipped back (pillars converging
// by 8% towards the top), with grain, so the analysis finds real lines and
// the warp does both corrections.
const Image& photo() {
    static const Image image = bench::facadePhoto(photoWidth, photoHeight, 2.0, 0.08, 12345);
    return image;
}

void BM_Analyze(benchmark::State& state) {
    const Image& image = photo();
    const ArchitecturalStraightener straightener;
    for (auto _ : state) {
        const auto parameters = straightener.analyze(image);
        benchmark::DoNotOptimize(parameters);
        state.counters["keystone"] = parameters.verticalKeystoneCorrection;
        state.counters["rotationDegrees"] = parameters.rotationAngleRadians * 180 / std::numbers::pi;
        state.counters["lines"] = parameters.linesDetected;
    }
}

void BM_Warp(benchmark::State& state) {
    const Image& image = photo();
    const ArchitecturalStraightener straightener;
    const ArchitecturalStraightener::StraightenParameters parameters{0.08, 0, -2.0 * std::numbers::pi / 180.0, true, 0};
    for (auto _ : state) {
        Image result = straightener.straighten(image, parameters);
        benchmark::DoNotOptimize(result.data().data());
        state.counters["outputWidth"] = result.width();
    }
}

void BM_AutoStraighten(benchmark::State& state) {
    const Image& image = photo();
    const ArchitecturalStraightener straightener;
    for (auto _ : state) {
        auto [result, parameters] = straightener.autoStraighten(image);
        benchmark::DoNotOptimize(result.data().data());
        benchmark::DoNotOptimize(parameters);
    }
}

} // namespace

BENCHMARK(BM_Analyze)->Unit(benchmark::kSecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Warp)->Unit(benchmark::kSecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_AutoStraighten)->Unit(benchmark::kSecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
