// Sky analysis of a 24-megapixel exterior (6000 x 4000, 8-bit RGB, in
// memory): the 800-pixel working copy, the analysis on it, and the two soft
// masks carried back to full size through the bilinear sampler, as the sky
// edit reads them. Reported in seconds per photo with the process's peak
// resident memory; the parts are timed separately beside the whole.
//
// No outside tool does this analysis, so there is no peer run; the copy step
// is the shared Lanczos resampler, whose own speed bench_ImagePipeline
// compares with vipsthumbnail.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "BenchmarkSupport.h"
#include "SkyBenchmarkPhoto.h"
#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Core/PixelImage.h"
#include "ImageEngine/Core/Plane.h"
#include "ImageEngine/Photo/SkyDetector.h"

namespace {

using namespace tessary;

using bench::photoHeight;
using bench::photoWidth;

const Image& photo() { return bench::skyPhoto(); }

// The soft masks read at every full-size pixel, as the sky edit does.
double upsampleMasks(const SkyDetector::Analysis& analysis) {
    const PlaneSampler sampler(analysis.width, analysis.height, photoWidth, photoHeight);
    double total = 0;
    std::vector<float> rowSum(static_cast<std::size_t>(photoWidth));
    for (std::int64_t y = 0; y < photoHeight; ++y) {
        const PlaneSampler::Row core = sampler.row(analysis.coreSoft, y);
        const PlaneSampler::Row zone = sampler.row(analysis.zoneSoft, y);
        for (std::int64_t x = 0; x < photoWidth; ++x) rowSum[static_cast<std::size_t>(x)] = std::max(core(x), zone(x));
        total += rowSum[static_cast<std::size_t>(photoWidth / 2)];
    }
    return total;
}

void BM_WorkingCopy(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(PixelImage::render(photo(), SkyDetector::workSize));
}

void BM_AnalysisOnWorkingCopy(benchmark::State& state) {
    const auto pixels = PixelImage::render(photo(), SkyDetector::workSize);
    for (auto _ : state) benchmark::DoNotOptimize(SkyDetector::analyze(*pixels, std::nullopt));
}

void BM_AnalyzePhoto(benchmark::State& state) {
    photo();
    const bench::PeakMemory memory;
    for (auto _ : state) {
        const auto analysis = SkyDetector::analyze(photo());
        if (!analysis) {
            state.SkipWithError("the benchmark photo has no sky");
            return;
        }
        benchmark::DoNotOptimize(upsampleMasks(*analysis));
        state.counters["coverage"] = analysis->coverage;
    }
    state.counters["peak_MB"] = memory.peakMB();
    state.counters["photo_MB"] = static_cast<double>(photo().byteCount()) / (1024.0 * 1024.0);
    state.counters["extra_peak_MB"] = memory.addedMB();
}

} // namespace

BENCHMARK(BM_WorkingCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_AnalysisOnWorkingCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_AnalyzePhoto)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

BENCHMARK_MAIN();
