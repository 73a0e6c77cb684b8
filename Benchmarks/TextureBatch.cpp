// Texture batch: 100 material sets of four 2048 × 2048 grey maps (metallic,
// occlusion, detail mask, roughness) packed into Unity HDRP mask maps with
// their mip chains, through the batch queue with as many items at once as the
// machine has cores. Beside it, in the same run, `oiiotool` (openimageio-tools)
// does the same channel shuffle (smoothness = 1 − roughness) and 2 × 2 box mip
// chain down to 16 pixels, one process per set, as many at once as there are
// cores, each on one thread. Reported as seconds per set; the target is at
// least oiiotool's speed. BM_CheckerMipChain gives the checker figure of
// colour maps' mips, averaged in linear light.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchmarkSupport.h"
#include "GeneratedImages.h"
#include "BatchCore/Engine/BatchQueueManager.h"
#include "Foundation/Support/System.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Texture/PowerOfTwoScaler.h"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

constexpr int kSide = 2048;
constexpr int kSets = 100;
const char* const kMaps[] = {"Metallic", "AO", "DetailMask", "Roughness"};

const bench::ScratchFolder workFolder("tessary-bench-texture-batch");

fs::path setFolder(int index) { return workFolder() / "sets" / fmt::format("set{:03}", index); }
fs::path mapFile(int index, const char* map) { return setFolder(index) / fmt::format("mat{:03}_{}.png", index, map); }

// One set of maps on disk, hard-linked into every set's folder: each item
// still decodes its own four files.
void makeSets() {
    static const bool made = [] {
        const fs::path originals = workFolder() / "originals";
        fs::create_directories(originals);
        std::uint32_t seed = 11;
        for (const char* map : kMaps) bench::writeGreyMap(originals / fmt::format("{}.png", map), kSide, seed += 40);
        for (int i = 0; i < kSets; ++i) {
            fs::create_directories(setFolder(i));
            for (const char* map : kMaps) fs::create_hard_link(originals / fmt::format("{}.png", map), mapFile(i, map));
        }
        return true;
    }();
    (void)made;
}

int cores() { return activeProcessorCount(); }

void BM_PackSetsThroughQueue(benchmark::State& state) {
    makeSets();
    GridforgePreset preset;
    preset.operationalMode = GridforgePreset::OperationalMode::channelPackingORM;
    preset.engineProfile = ChannelPacker::EngineProfile::unityHDRPMaskMap;
    preset.generateMipmaps = true;
    std::vector<BatchItem> items;
    for (int i = 0; i < kSets; ++i)
        for (const char* map : kMaps) items.emplace_back(mapFile(i, map)); // the occlusion map leads; the others skip
    const fs::path output = workFolder() / "ours";
    BatchConfiguration configuration(output, true, preset.defaultNamingPattern(), false, cores(), false, false, {});
    configuration.maxConcurrentTasks = cores();
    BatchQueueManager manager;
    std::int64_t packed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(output);
        state.ResumeTiming();
        ProcessingJob job(UUID::random(), preset.id(), preset.displayName(), items, configuration);
        const ExecutionReport report = manager.submitAndStart(job, preset).get();
        packed = report.successCount;
    }
    if (packed != kSets) state.SkipWithError(fmt::format("{} sets packed, not {}", packed, kSets).c_str());
    state.counters["sets"] = static_cast<double>(packed);
    state.counters["jobs"] = cores();
    std::int64_t files = 0;
    for (const auto& entry : fs::directory_iterator(output)) files += entry.is_regular_file() ? 1 : 0;
    state.counters["files"] = static_cast<double>(files);
    fs::remove_all(output);
}

std::vector<std::string> peerCommand(int index, const fs::path& output) {
    const auto channel = [&](const char* map) { return mapFile(index, map).string(); };
    const std::string base = (output / fmt::format("mat{:03}_MaskMap_2048x2048", index)).string();
    std::vector<std::string> command{"oiiotool", "--threads", "1", channel("Metallic"), "--ch", "0", channel("AO"), "--ch", "0",
                                     "--chappend", channel("DetailMask"), "--ch", "0", "--chappend", channel("Roughness"), "--ch",
                                     "0", "--invert", "--chappend", "--chnames", "R,G,B,A", "-d", "uint8", "-o", base + ".png"};
    for (int level = 1, side = kSide / 2; side >= 16; ++level, side /= 2) {
        command.insert(command.end(), {"--resize:filter=box", "50%", "-o", fmt::format("{}_mip{}_{}.png", base, level, side)});
    }
    return command;
}

void BM_OiiotoolPackSets(benchmark::State& state) {
    makeSets();
    const fs::path output = workFolder() / "oiiotool";
    fs::create_directories(output);
    if (!bench::runQuietly({"oiiotool", "--help"})) {
        state.SkipWithError("oiiotool is not available");
        return;
    }
    std::atomic<int> failures{0};
    for (auto _ : state) {
        std::atomic<int> next{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < cores(); ++w)
            workers.emplace_back([&] {
                for (int i = next++; i < kSets; i = next++)
                    if (!bench::runQuietly(peerCommand(i, output))) ++failures;
            });
        for (auto& worker : workers) worker.join();
    }
    if (failures > 0) state.SkipWithError("oiiotool failed");
    state.counters["jobs"] = cores();
    fs::remove_all(output);
}

// A colour map's mip chain averages in linear light, a data map's as
// stored: a 2048² one-pixel black and white checker (RGBA, opaque) down to
// 16 pixels both ways. Reported: the first level's value (half the light is
// sRGB 188; a plain average gives 128) and the time of each chain.
std::map<std::string, int>& checkerFigures() {
    static std::map<std::string, int> figures;
    return figures;
}

void BM_CheckerMipChain(benchmark::State& state) {
    const bool colour = state.range(0) == 1;
    Image checker = Image::uninitialized(kSide, kSide, 4);
    for (int y = 0; y < kSide; ++y) {
        auto row = checker.row<std::uint8_t>(y);
        for (int x = 0; x < kSide; ++x) {
            const std::uint8_t v = (x + y) % 2 ? 255 : 0;
            row[static_cast<std::size_t>(x) * 4] = row[static_cast<std::size_t>(x) * 4 + 1] = row[static_cast<std::size_t>(x) * 4 + 2] = v;
            row[static_cast<std::size_t>(x) * 4 + 3] = 255;
        }
    }
    const PowerOfTwoScaler scaler;
    const auto averaging = colour ? PowerOfTwoScaler::Averaging::linearLight : PowerOfTwoScaler::Averaging::plain;
    int first = 0;
    for (auto _ : state) {
        const auto levels = scaler.generateMipmaps(checker, 16, averaging);
        first = levels[1].image.row<std::uint8_t>(0)[0];
    }
    state.counters["level1"] = first;
    checkerFigures()[colour ? "colour map (linear light)" : "data map (as stored)"] = first;
    state.SetLabel(colour ? "colour" : "data");
}

BENCHMARK(BM_CheckerMipChain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Arg(1)->Arg(0);
BENCHMARK(BM_PackSetsThroughQueue)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_OiiotoolPackSets)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    const auto summary = bench::comparison("BM_PackSetsThroughQueue", "BM_OiiotoolPackSets", [](double ours, double peer) {
        fmt::print("\nHDRP mask map with mips, {} sets of four {}² maps at -j {}: ours {:.3f} s per set, oiiotool {:.3f} s per set; "
                   "oiiotool / ours = {:.2f} (target >= 1)\n",
                   kSets, kSide, cores(), ours / kSets, peer / kSets, peer / ours);
    });
    const auto withChecker = [&](const bench::TimingReporter& reporter) {
        summary(reporter);
        for (const auto& [map, value] : checkerFigures())
            fmt::print("One-pixel black and white checker, first mip level of a {}: {} (half the light is 188)\n", map, value);
    };
    return bench::runBenchmarks(argc, argv, withChecker, &workFolder);
}
