// Window recovery on a 24-megapixel pair: an interior whose two windows are
// blown out, and the same view 2.5 stops darker where the windows show the
// view outside. Reported as seconds and peak resident memory, in memory
// (frames already loaded) and from TIFF files to a TIFF file.
//
// Peer in the same run: `enfuse -o out.tif base.tif dark.tif` (Debian's
// enfuse), the usual way to bring windows back from a darker frame; its peak
// memory is the child's maximum resident size. Budget for the recovery's own
// memory: the result (3 bytes a pixel, 72 MB at 24 MP) plus the analysis
// grid's few megabytes; the frames themselves are read in place.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "Foundation/Support/SRGB.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/ParallelBands.h"
#include "ImageEngine/Photo/WindowPull.h"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

constexpr int photoWidth = 6000;
constexpr int photoHeight = 4000;
constexpr double budgetMB = 3.0 * photoWidth * photoHeight / (1024.0 * 1024.0) + 8.0;

const bench::ScratchFolder workFolder("tessary-bench-window-recovery");

struct Pair {
    Image base;
    Image dark;
    fs::path baseFile;
    fs::path darkFile;
};

// Linear light of the room at (x, y): textured walls, two windows onto a
// bright garden, far brighter than the room.
void frames(Image& base, Image& dark) {
    static const std::vector<std::uint8_t> encode = [] {
        std::vector<std::uint8_t> table(4096);
        for (std::size_t i = 0; i < table.size(); ++i) {
            const double l = static_cast<double>(i) / 4095.0;
            const double e = tessary::srgb::toEncoded(l);
            table[i] = static_cast<std::uint8_t>(std::lround(e * 255.0));
        }
        return table;
    }();
    base = Image::uninitialized(photoWidth, photoHeight, 3);
    dark = Image::uninitialized(photoWidth, photoHeight, 3);
    const float darker = static_cast<float>(std::exp2(-2.5));
    const auto inWindow = [](int x, int y) {
        const bool rows = y > photoHeight * 0.18 && y < photoHeight * 0.62;
        return rows && ((x > photoWidth * 0.12 && x < photoWidth * 0.32) || (x > photoWidth * 0.55 && x < photoWidth * 0.85));
    };
    forEachPiece(100, 8, [&](int band) {
        for (int y = band * photoHeight / 100; y < (band + 1) * photoHeight / 100; ++y) {
            auto b = base.row<std::uint8_t>(y);
            auto d = dark.row<std::uint8_t>(y);
            for (int x = 0; x < photoWidth; ++x) {
                float light[3];
                if (inWindow(x, y)) {
                    // Sky above, foliage below, all several stops over the wall.
                    const float foliage = y > photoHeight * 0.4 ? 1.0f : 0.0f;
                    const float leaf = 0.8f + 0.2f * std::sin(x * 0.05f) * std::cos(y * 0.07f);
                    light[0] = foliage ? 1.2f * leaf : 1.6f;
                    light[1] = foliage ? 2.0f * leaf : 2.2f;
                    light[2] = foliage ? 0.9f * leaf : 3.0f;
                } else {
                    const float texture = 1.0f + 0.1f * std::sin(x * 0.013f + y * 0.007f);
                    light[0] = 0.22f * texture;
                    light[1] = 0.2f * texture;
                    light[2] = 0.17f * texture;
                }
                for (int c = 0; c < 3; ++c) {
                    const auto i = static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c);
                    b[i] = encode[static_cast<std::size_t>(std::min(light[c], 1.0f) * 4095.0f + 0.5f)];
                    d[i] = encode[static_cast<std::size_t>(std::min(light[c] * darker, 1.0f) * 4095.0f + 0.5f)];
                }
            }
        }
    });
}

Pair& pair() {
    static Pair made = [] {
        Pair p;
        frames(p.base, p.dark);
        p.baseFile = workFolder() / "base.tif";
        p.darkFile = workFolder() / "dark.tif";
        CoreImagePipeline::shared().write(p.base, p.baseFile, SampleDepth::uint8, 1.0);
        CoreImagePipeline::shared().write(p.dark, p.darkFile, SampleDepth::uint8, 1.0);
        return p;
    }();
    return made;
}

std::atomic<double> recoverMemoryMB{0};
std::atomic<double> fileMemoryMB{0};
std::atomic<double> enfuseMemoryMB{0};
std::atomic<double> replacedShare{0};

void BM_RecoverInMemory(benchmark::State& state) {
    Pair& p = pair();
    double ownMB = 0;
    for (auto _ : state) {
        const bench::PeakMemory memory;
        auto output = WindowPull::recover(p.base, p.dark);
        if (!output) {
            state.SkipWithError("nothing was recovered");
            return;
        }
        benchmark::DoNotOptimize(output->image.data().data());
        replacedShare = output->share;
        ownMB = std::max(ownMB, memory.addedMB());
    }
    state.counters["recovery_MB"] = ownMB;
    state.counters["budget_MB"] = budgetMB;
    state.counters["share"] = replacedShare.load();
    recoverMemoryMB = ownMB;
}

void BM_RecoverFileToFile(benchmark::State& state) {
    Pair& p = pair();
    const fs::path output = workFolder() / "tessary-out.tif";
    const auto peak = bench::timeFileToFile(
        state, "recover_s",
        [&] { return std::pair{CoreImagePipeline::shared().loadImage(p.baseFile), CoreImagePipeline::shared().loadImage(p.darkFile)}; },
        [](const auto& frames) { return WindowPull::recover(*frames.first, *frames.second); },
        [&](const auto& result) { CoreImagePipeline::shared().write(result->image, output, SampleDepth::uint8, 1.0); },
        "nothing was recovered");
    if (peak) fileMemoryMB = *peak;
}

void BM_Enfuse(benchmark::State& state) {
    Pair& p = pair();
    const fs::path output = workFolder() / "enfuse-out.tif";
    const std::vector<std::string> command = {"enfuse", "-o", output.string(), p.baseFile.string(), p.darkFile.string()};
    if (const auto peak = bench::runPeer(state, command, "enfuse is not available or failed")) enfuseMemoryMB = *peak;
}

BENCHMARK(BM_RecoverInMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RecoverFileToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Enfuse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    const auto summary = [](const bench::TimingReporter& reporter) {
        const double recoverSeconds = reporter.seconds("BM_RecoverInMemory").value_or(0.0);
        const double fileSeconds = reporter.seconds("BM_RecoverFileToFile").value_or(0.0);
        const double enfuseSeconds = reporter.seconds("BM_Enfuse").value_or(0.0);
        fmt::print("\n24 MP pair (photo and a frame 2.5 stops darker), {:.1f}% of the grid replaced:\n", 100.0 * replacedShare.load());
        fmt::print("  recovery in memory: {:.3f} s, recovery's own peak {:.0f} MB (budget {:.0f} MB)\n", recoverSeconds, recoverMemoryMB.load(), budgetMB);
        fmt::print("  TIFF files to TIFF: {:.2f} s, peak {:.0f} MB\n", fileSeconds, fileMemoryMB.load());
        if (enfuseSeconds > 0) {
            fmt::print("  enfuse (2 frames):  {:.2f} s, peak {:.0f} MB\n", enfuseSeconds, enfuseMemoryMB.load());
            fmt::print("  enfuse / tessary (file to file): {:.2f}\n", enfuseSeconds / fileSeconds);
        }
    };
    return bench::runBenchmarks(argc, argv, summary, &workFolder);
}
