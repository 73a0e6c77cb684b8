// Dry run of a large texture folder: 20,000 maps (5,000 material sets of
// ambient occlusion, roughness, metallic and height) in one folder, planned
// for channel packing as `tessary texture DIR --dry-run` plans them, the
// check of existing files included. Every item finds its set among the
// folder's files, so the plan must not list the folder once per item. The
// target is under 5 s.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "GeneratedImages.h"
#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchPresets/Planner/OutputPlanner.h"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

constexpr int kSets = 5000;
const char* const kMaps[] = {"AO", "Roughness", "Metallic", "Height"};
constexpr int kMapCount = static_cast<int>(std::size(kMaps));

const bench::ScratchFolder workFolder("tessary-bench-dry-run-plan");

fs::path mapsFolder() { return workFolder() / "maps"; }

// One small map of each kind, hard-linked under every set's names: the plan
// reads names and headers, never pixels.
std::vector<BatchItem> makeMaps() {
    static const std::vector<fs::path> files = [] {
        const fs::path originals = workFolder() / "originals";
        fs::create_directories(originals);
        fs::create_directories(mapsFolder());
        std::uint32_t seed = 5;
        for (const char* map : kMaps) bench::writeGreyMap(originals / fmt::format("{}.png", map), 64, seed += 30);
        std::vector<fs::path> made;
        made.reserve(static_cast<std::size_t>(kSets * kMapCount));
        for (int i = 0; i < kSets; ++i)
            for (const char* map : kMaps) {
                made.push_back(mapsFolder() / fmt::format("rock{:05}_{}.png", i, map));
                fs::create_hard_link(originals / fmt::format("{}.png", map), made.back());
            }
        return made;
    }();
    std::vector<BatchItem> items;
    items.reserve(files.size());
    for (const fs::path& file : files) items.emplace_back(file);
    return items;
}

void BM_DryRunTwentyThousandMaps(benchmark::State& state) {
    const std::vector<BatchItem> items = makeMaps();
    GridforgePreset preset;
    preset.operationalMode = GridforgePreset::OperationalMode::channelPackingORM;
    const BatchConfiguration configuration(workFolder() / "out", true, preset.defaultNamingPattern(), false, 1, false,
                                           false, {});
    std::size_t entries = 0;
    for (auto _ : state) {
        const auto reports = OutputPlanner::plan(preset, items, configuration, true);
        entries = 0;
        for (const auto& report : reports) entries += report.projectedFileNames.size();
        benchmark::DoNotOptimize(entries);
    }
    if (entries != static_cast<std::size_t>(kSets)) state.SkipWithError("the plan did not pack every set once");
    state.counters["maps"] = static_cast<double>(items.size());
}

BENCHMARK(BM_DryRunTwentyThousandMaps)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    const auto summary = [](const bench::TimingReporter& reporter) {
        if (const auto seconds = reporter.seconds("BM_DryRunTwentyThousandMaps"))
            fmt::print("\nDry run of {} maps in one folder, channel packing: {:.2f} s (target < 5 s)\n",
                       kSets * kMapCount, *seconds);
    };
    return bench::runBenchmarks(argc, argv, summary, &workFolder);
}
