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
#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Core/PixelImage.h"
#include "ImageEngine/Core/Plane.h"
#include "ImageEngine/Photo/SkyDetector.h"

namespace {

using namespace tessary;

constexpr int photoWidth = 6000;
constexpr int photoHeight = 4000;

// Blue sky with a soft gradient over the upper 45 %, a leafy tree crown
// rising into it, a house with dark windows and a lawn, all with grain.
const Image& photo() {
    static const Image image = [] {
        Image picture = Image::uninitialized(photoWidth, photoHeight, 3);
        std::uint32_t noise = 2024;
        for (int y = 0; y < photoHeight; ++y) {
            auto row = picture.row<std::uint8_t>(y);
            for (int x = 0; x < photoWidth; ++x) {
                double r = 0.30, g = 0.22, b = 0.18; // wall
                const double fy = static_cast<double>(y) / photoHeight;
                const double fx = static_cast<double>(x) / photoWidth;
                const double crownX = (fx - 0.25) / 0.15, crownY = (fy - 0.5) / 0.3;
                if (crownX * crownX + crownY * crownY < 1.0) {
                    const bool light = ((x / 12 + y / 12) % 2) == 0;
                    r = light ? 0.18 : 0.06;
                    g = light ? 0.33 : 0.16;
                    b = light ? 0.12 : 0.05;
                } else if (fy < 0.45) {
                    r = 0.30 + 0.10 * fy;
                    g = 0.50 + 0.10 * fy;
                    b = 0.82 + 0.05 * fy;
                } else if (fy > 0.8) {
                    r = 0.15, g = 0.30, b = 0.10; // lawn
                } else if ((x / 400) % 3 == 1 && fy > 0.55 && fy < 0.68) {
                    r = g = b = 0.12; // windows
                }
                const double rgb[3] = {r, g, b};
                for (int c = 0; c < 3; ++c) {
                    noise = noise * 1664525u + 1013904223u;
                    const double grain = (static_cast<double>(noise >> 29) - 3.5) / 255.0;
                    row[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] =
                        static_cast<std::uint8_t>(std::lround(std::clamp(rgb[c] + grain, 0.0, 1.0) * 255.0));
                }
            }
        }
        return picture;
    }();
    return image;
}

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
    bench::resetPeakMemory();
    const double before = bench::statusMB("VmRSS:");
    for (auto _ : state) {
        const auto analysis = SkyDetector::analyze(photo());
        if (!analysis) {
            state.SkipWithError("the benchmark photo has no sky");
            return;
        }
        benchmark::DoNotOptimize(upsampleMasks(*analysis));
        state.counters["coverage"] = analysis->coverage;
    }
    state.counters["peak_MB"] = bench::statusMB("VmHWM:");
    state.counters["photo_MB"] = static_cast<double>(photo().byteCount()) / (1024.0 * 1024.0);
    state.counters["extra_peak_MB"] = bench::statusMB("VmHWM:") - before;
}

} // namespace

BENCHMARK(BM_WorkingCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_AnalysisOnWorkingCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_AnalyzePhoto)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

BENCHMARK_MAIN();
