// Twilight render of a 24-megapixel exterior (6000 x 4000, 8-bit RGB, in
// memory) from its sky analysis: painted sky, lit-window search on the
// 800-pixel copy, dusk grade and blend at full size. Run with the default row
// bands over all processors and again with a single band, and the speed-up
// printed at the end. The clear-sky replacement is timed beside them.
//
// No outside tool makes this edit, so the single-band run is the reference.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <stdexcept>

#include "Foundation/Support/System.h"
#include "BenchmarkSupport.h"
#include "ImageEngine/Photo/SkyEditor.h"
#include "SkyBenchmarkPhoto.h"

namespace {

using namespace tessary;

const SkyDetector::Analysis& analysis() {
    static const SkyDetector::Analysis result = [] {
        auto found = SkyDetector::analyze(bench::skyPhoto());
        if (!found) throw std::runtime_error("the benchmark photo has no sky");
        return std::move(*found);
    }();
    return result;
}

void renderEdit(benchmark::State& state, const SkyEditor::Edit& edit, std::optional<int> bands) {
    analysis();
    bench::resetPeakMemory();
    for (auto _ : state) {
        const SkyEditor::Output output = SkyEditor::render(bench::skyPhoto(), analysis(), edit, bands);
        benchmark::DoNotOptimize(output.image.data().data());
        state.counters["windows"] = static_cast<double>(output.windows);
    }
    state.counters["peak_MB"] = bench::statusMB("VmHWM:");
}

void BM_Twilight(benchmark::State& state) { renderEdit(state, {SkyPainter::Style::twilight, 0.8, 1}, std::nullopt); }
void BM_TwilightOneBand(benchmark::State& state) { renderEdit(state, {SkyPainter::Style::twilight, 0.8, 1}, 1); }
void BM_ClearSky(benchmark::State& state) { renderEdit(state, {SkyPainter::Style::clear, 0.0, 1}, std::nullopt); }

} // namespace

BENCHMARK(BM_Twilight)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_TwilightOneBand)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ClearSky)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

int main(int argc, char** argv) {
    const auto summary = tessary::bench::comparison("BM_Twilight", "BM_TwilightOneBand", [](double banded, double single) {
        fmt::print("\ntwilight render of a 24 MP photo: {:.3f} s with {} processors' bands; {:.3f} s with one band; speed-up {:.2f}x\n", banded,
                   tessary::activeProcessorCount(), single, single / banded);
    });
    return tessary::bench::runBenchmarks(argc, argv, summary);
}
