// Photo to material: a 4096 × 3072 JPEG photo of a surface becomes a 2048
// material (seamless base colour, height, normal, roughness, occlusion).
// Reported as seconds per material, with and without writing the five PNG
// maps, and the process's peak resident memory.
//
// For scale, `vipsthumbnail` (libvips-tools) decodes the same JPEG and
// resamples it to the working size (2384), the part of the work any tool has
// to do before the material steps begin.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>

#include "BenchmarkSupport.h"
#include "GeneratedImages.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Texture/MaterialMaker.h"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

constexpr int kWidth = 4096;
constexpr int kHeight = 3072;

const bench::ScratchFolder workFolder("tessary-bench-material");

// Pebbles on grain under uneven light, so the JPEG and the maps carry
// detail like a real surface photo.
const fs::path& photo() {
    static const fs::path file = [] {
        Image image = Image::uninitialized(kWidth, kHeight, 3);
        std::uint32_t noise = 99;
        for (int y = 0; y < kHeight; ++y) {
            auto row = image.row<std::uint8_t>(y);
            for (int x = 0; x < kWidth; ++x) {
                const double light = 0.6 + 0.25 * x / kWidth + 0.15 * std::sin(y * 0.002);
                const double cell = std::sin(x * 0.05) * std::sin(y * 0.043) + 0.5 * std::sin(x * 0.011 + y * 0.013);
                for (int c = 0; c < 3; ++c) {
                    const double value = light * (110.0 + 60.0 * cell + 12.0 * c) + static_cast<double>(bench::xorshift(noise) % 40);
                    row[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] =
                        static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
                }
            }
        }
        const fs::path path = workFolder() / "surface-4096.jpg";
        CoreImagePipeline::shared().write(image, path, SampleDepth::uint8, 0.92);
        return path;
    }();
    return file;
}

void BM_MakeMaterial(benchmark::State& state) {
    const fs::path file = photo();
    const bench::PeakMemory memory;
    int size = 0;
    for (auto _ : state) {
        const auto maps = MaterialMaker::make(file, 2048, 2.0, ChannelPacker::NormalConvention::openGL, true);
        size = maps.size;
        benchmark::DoNotOptimize(maps.normal.rgba().data());
    }
    state.counters["N"] = size;
    state.counters["peak_rss_MB"] = memory.peakMB();
    state.counters["rss_MB_before"] = memory.residentAtStartMB();
}

void BM_MakeAndWriteMaterial(benchmark::State& state) {
    const fs::path file = photo();
    bench::resetPeakMemory();
    for (auto _ : state) {
        const auto maps = MaterialMaker::make(file, 2048, 2.0, ChannelPacker::NormalConvention::openGL, true);
        const fs::path out = workFolder() / "Surface";
        maps.baseColor.writePNG(out / "Surface_BaseColor.png");
        maps.height.writePNG(out / "Surface_Height.png");
        maps.normal.writePNG(out / "Surface_NormalGL.png");
        maps.roughness.writePNG(out / "Surface_Roughness.png");
        maps.ambientOcclusion.writePNG(out / "Surface_AO.png");
    }
    state.counters["peak_rss_MB"] = bench::statusMB("VmHWM:");
}

void BM_VipsDecodeAndResample(benchmark::State& state) {
    const fs::path destination = workFolder() / "vips.png";
    const std::vector<std::string> command = {"vipsthumbnail", photo().string(), "-s", "2384x2384", "-o", destination.string()};
    if (!bench::runQuietly(command)) {
        state.SkipWithError("vipsthumbnail is not available");
        return;
    }
    for (auto _ : state)
        if (!bench::runQuietly(command)) state.SkipWithError("vipsthumbnail failed");
}

BENCHMARK(BM_MakeMaterial)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_MakeAndWriteMaterial)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_VipsDecodeAndResample)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    const auto summary = bench::comparison("BM_MakeMaterial", "BM_VipsDecodeAndResample", [](double ours, double vips) {
        fmt::print("\n2048 material from a 4096 x 3072 JPEG: {:.2f} s; vipsthumbnail decode + resample to 2384 alone: {:.2f} s\n",
                   ours, vips);
    });
    return bench::runBenchmarks(argc, argv, summary, &workFolder);
}
