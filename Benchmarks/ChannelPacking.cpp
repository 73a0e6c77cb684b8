// Channel packing: three 4096 × 4096 8-bit grey maps (occlusion, roughness,
// metallic) packed for glTF and written as one RGBA PNG. Reported as seconds
// per pack-and-write, with the process's peak resident memory.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "BenchmarkSupport.h"
#include "ImageEngine/Texture/ChannelPacker.h"
#include "ImageEngine/Core/CoreImagePipeline.h"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

constexpr int kSide = 4096;

// A grey map with broad shapes and fine noise, so the PNGs compress like
// real scanned maps rather than like flat fills.
void writeMap(const fs::path& file, std::uint32_t seed) {
    Image image = Image::uninitialized(kSide, kSide, 1);
    auto samples = image.samples<std::uint8_t>();
    std::uint32_t state = seed;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int broad = ((x / 64 + y / 96) * 37 + static_cast<int>(seed)) & 0xBF;
            samples[static_cast<std::size_t>(y) * kSide + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(broad + static_cast<int>(state % 48));
        }
    }
    CoreImagePipeline::shared().write(image, file, SampleDepth::uint8, 1.0);
}

void BM_PackThreeMaps(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / ("tessary-bench-pack-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    ChannelPacker::ChannelSources sources;
    sources.maps[ChannelPacker::Channel::ambientOcclusion] = folder / "Bench_AO.png";
    sources.maps[ChannelPacker::Channel::roughness] = folder / "Bench_Roughness.png";
    sources.maps[ChannelPacker::Channel::metallic] = folder / "Bench_Metallic.png";
    std::uint32_t seed = 17;
    for (const auto& [channel, file] : sources.maps) writeMap(file, seed += 40);
    const double before = bench::statusMB("VmHWM:");

    const ChannelPacker packer;
    for (auto _ : state) {
        const PackedTexture packed = packer.pack(sources, ChannelPacker::EngineProfile::gltfORM, kSide, kSide);
        packed.writePNG(folder / "Bench_ORM.png");
    }
    state.counters["peak_rss_MB"] = bench::statusMB("VmHWM:");
    state.counters["peak_rss_MB_before_packing"] = before;
    state.counters["png_MB"] = static_cast<double>(fs::file_size(folder / "Bench_ORM.png")) / 1e6;
    fs::remove_all(folder);
}
BENCHMARK(BM_PackThreeMaps)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
