// Channel packing: three 4096 × 4096 8-bit grey maps (occlusion, roughness,
// metallic) packed for glTF and written as one RGBA PNG. Reported as seconds
// per pack-and-write, with the process's peak resident memory.
//
// PNG: the compression level and filter are chosen by BM_PNGCompression,
// which encodes three texture-like 2048² maps (a packed ORM map, a normal map,
// a colour map) at each setting and reports time and size against zlib's
// default level. A 4096² RGBA map is then written and read, beside
// `oiiotool` (openimageio-tools) doing the same as a child process; the
// target is at least 3 × its speed for the write.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "GeneratedImages.h"
#include "ImageEngine/Texture/ChannelPacker.h"
#include "ImageEngine/Core/Codecs/Codecs.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/ImageFiles.h"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

constexpr int kSide = 4096;

void BM_PackThreeMaps(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / ("tessary-bench-pack-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    ChannelPacker::ChannelSources sources;
    sources.maps[ChannelPacker::Channel::ambientOcclusion] = folder / "Bench_AO.png";
    sources.maps[ChannelPacker::Channel::roughness] = folder / "Bench_Roughness.png";
    sources.maps[ChannelPacker::Channel::metallic] = folder / "Bench_Metallic.png";
    std::uint32_t seed = 17;
    for (const auto& [channel, file] : sources.maps) bench::writeGreyMap(file, kSide, seed += 40);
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

// ---------------------------------------------------------------------------
// PNG compression

// A packed occlusion/roughness/metallic map: broad shapes and fine noise per channel, opaque.
Image ormMap(int side) {
    Image image = Image::uninitialized(side, side, 4);
    auto s = image.samples<std::uint8_t>();
    std::uint32_t state = 99;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(side) + static_cast<std::size_t>(x)) * 4;
            for (int c = 0; c < 3; ++c) {
                const int broad = ((x / 64 + y / 96) * 37 + c * 50) & 0xBF;
                s[i + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(broad + static_cast<int>(bench::xorshift(state) % (c == 2 ? 4 : 32)));
            }
            s[i + 3] = 255;
        }
    return image;
}

// A tangent-space normal map of a bumpy height field.
Image normalMap(int side) {
    Image image = Image::uninitialized(side, side, 3);
    auto s = image.samples<std::uint8_t>();
    std::uint32_t state = 7;
    const auto height = [](double x, double y) { return std::sin(x * 0.05) * std::cos(y * 0.043) + 0.3 * std::sin((x + 2 * y) * 0.21); };
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double dx = height(x + 1, y) - height(x - 1, y) + (static_cast<double>(bench::xorshift(state) % 9) - 4) * 0.01;
            const double dy = height(x, y + 1) - height(x, y - 1);
            const double length = std::sqrt(dx * dx + dy * dy + 1.0);
            const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(side) + static_cast<std::size_t>(x)) * 3;
            s[i] = static_cast<std::uint8_t>(std::lround((-dx / length * 0.5 + 0.5) * 255));
            s[i + 1] = static_cast<std::uint8_t>(std::lround((-dy / length * 0.5 + 0.5) * 255));
            s[i + 2] = static_cast<std::uint8_t>(std::lround((1.0 / length * 0.5 + 0.5) * 255));
        }
    return image;
}

// A colour (albedo) map: tiles with grain and mortar lines.
Image colourMap(int side) {
    Image image = Image::uninitialized(side, side, 3);
    auto s = image.samples<std::uint8_t>();
    std::uint32_t state = 3;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const bool mortar = x % 128 < 6 || y % 64 < 6;
            const int tile = ((x / 128) * 7 + (y / 64) * 13) % 5;
            const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(side) + static_cast<std::size_t>(x)) * 3;
            const int grain = static_cast<int>(bench::xorshift(state) % 24);
            s[i] = static_cast<std::uint8_t>(mortar ? 180 + grain / 2 : 120 + tile * 12 + grain);
            s[i + 1] = static_cast<std::uint8_t>(mortar ? 175 + grain / 2 : 60 + tile * 8 + grain);
            s[i + 2] = static_cast<std::uint8_t>(mortar ? 170 + grain / 2 : 40 + tile * 5 + grain);
        }
    return image;
}

const std::vector<Image>& textureMaps() {
    static const std::vector<Image> maps = {ormMap(2048), normalMap(2048), colourMap(2048)};
    return maps;
}

constexpr int kFilterChoices[] = {-1, 0, 1, 2, 4};
constexpr const char* kFilterNames[] = {"adaptive", "none", "sub", "up", "paeth"};

std::map<std::string, double>& pngSizes() {
    static std::map<std::string, double> sizes;
    return sizes;
}

void BM_PNGCompression(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    const int filter = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    const codecs::PNGCompression compression{level, kFilterChoices[filter], threads};
    std::vector<double> sizes(textureMaps().size());
    for (auto _ : state)
        for (std::size_t m = 0; m < textureMaps().size(); ++m)
            sizes[m] = static_cast<double>(codecs::encodePNG(textureMaps()[m], false, compression).size()) / 1e6;
    const char* names[] = {"orm_MB", "normal_MB", "colour_MB"};
    double total = 0;
    for (std::size_t m = 0; m < sizes.size(); ++m) {
        state.counters[names[m]] = sizes[m];
        total += sizes[m];
    }
    state.counters["total_MB"] = total;
    const std::string setting = fmt::format("{} {} {}", level, kFilterNames[filter], threads == 1 ? "one stream" : "bands");
    pngSizes()[setting] = total;
    state.SetLabel(setting);
}
// One stream (as a plain encoder writes it) at each level, the fixed
// filters at the fast levels, and the banded encoder the product uses.
BENCHMARK(BM_PNGCompression)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->ArgsProduct({{1, 2, 3, 4, 5, 6, 7, 9}, {0}, {1}});
BENCHMARK(BM_PNGCompression)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->ArgsProduct({{2, 3}, {1, 2, 3, 4}, {1}});
BENCHMARK(BM_PNGCompression)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->ArgsProduct({{2, 3, 4, 6}, {0}, {0}});

// ---------------------------------------------------------------------------
// A 4096² RGBA PNG written and read, ours and oiiotool's.

const bench::ScratchFolder pngFolder("tessary-bench-png");

const Image& largeMap() {
    static const Image image = ormMap(4096);
    return image;
}

// The peer's input: the same pixels as a TIFF.
const fs::path& largeMapTIFF() {
    static const fs::path file = [] {
        const fs::path path = pngFolder() / "orm.tif";
        image_files::encode(largeMap(), path, {"tiff", SampleDepth::uint8, std::nullopt, nullptr});
        return path;
    }();
    return file;
}

void BM_PNGWrite4096(benchmark::State& state) {
    const fs::path file = pngFolder() / "ours.png";
    for (auto _ : state) image_files::encode(largeMap(), file, {"png", SampleDepth::uint8, std::nullopt, nullptr});
    state.counters["png_MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
}

void BM_PNGRead4096(benchmark::State& state) {
    const fs::path file = pngFolder() / "ours.png";
    if (!fs::exists(file)) image_files::encode(largeMap(), file, {"png", SampleDepth::uint8, std::nullopt, nullptr});
    for (auto _ : state) benchmark::DoNotOptimize(image_files::read(file));
}

void runPeer(benchmark::State& state, const std::vector<std::string>& command) {
    if (!bench::runQuietly(command)) {
        state.SkipWithError("oiiotool is not available");
        return;
    }
    for (auto _ : state)
        if (!bench::runQuietly(command)) state.SkipWithError("oiiotool failed");
}

void BM_OiiotoolStartUp(benchmark::State& state) {
    runPeer(state, {"oiiotool", "--help"});
}

void BM_OiiotoolPNGWrite4096(benchmark::State& state) {
    const fs::path file = pngFolder() / "oiio.png";
    runPeer(state, {"oiiotool", largeMapTIFF().string(), "-o", file.string()});
    if (fs::exists(file)) state.counters["png_MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
}

void BM_OiiotoolPNGRead4096(benchmark::State& state) {
    const fs::path file = pngFolder() / "oiio.png";
    if (!fs::exists(file)) bench::runQuietly({"oiiotool", largeMapTIFF().string(), "-o", file.string()});
    runPeer(state, {"oiiotool", file.string(), "-o:compression=none", (pngFolder() / "read.tif").string()});
}

BENCHMARK(BM_PNGWrite4096)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PNGRead4096)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OiiotoolStartUp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OiiotoolPNGWrite4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_OiiotoolPNGRead4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    const auto summary = [](const bench::TimingReporter& reporter) {
        if (const auto base = pngSizes().find("6 adaptive one stream"); base != pngSizes().end()) {
            fmt::print("\nPNG size of the three maps against zlib's default level (6, adaptive filters, one stream):\n");
            for (const auto& [setting, size] : pngSizes()) fmt::print("  {:>24}: {:6.2f} MB, {:+.1f} %\n", setting, size, (size / base->second - 1) * 100);
        }
        const auto write = reporter.seconds("BM_PNGWrite4096");
        const auto read = reporter.seconds("BM_PNGRead4096");
        const auto peerWrite = reporter.seconds("BM_OiiotoolPNGWrite4096");
        const auto peerRead = reporter.seconds("BM_OiiotoolPNGRead4096");
        const auto peerStart = reporter.seconds("BM_OiiotoolStartUp");
        if (write && peerWrite && peerStart)
            fmt::print("4096² RGBA PNG write: ours {:.0f} ms; oiiotool {:.0f} ms ({:.0f} ms without its start-up); ratio {:.1f} (target >= 3)\n",
                       *write * 1e3, *peerWrite * 1e3, (*peerWrite - *peerStart) * 1e3, *peerWrite / *write);
        if (read && peerRead && peerStart)
            fmt::print("4096² RGBA PNG read: ours {:.0f} ms; oiiotool {:.0f} ms ({:.0f} ms without its start-up)\n", *read * 1e3, *peerRead * 1e3,
                       (*peerRead - *peerStart) * 1e3);
    };
    return bench::runBenchmarks(argc, argv, summary, &pngFolder);
}
