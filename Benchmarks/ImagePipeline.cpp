// Photo export speed: a 24-megapixel JPEG is loaded upright, scaled to fit
// 2048 pixels with the Lanczos resampler and written as JPEG at quality
// 0.85, the way the listing photos' web set is made. Reported as megapixels
// of input per second, with the peak resident memory of the process while it
// runs (one photo at a time, and four in flight at once).
//
// The same file is then made into the same 2048 x 1365 JPEG at quality 85 by
// `vipsthumbnail` (from libvips-tools), started as a child process exactly as
// a user would run it; the target is at least 1.3 x its speed.
//
// Start-up: this program, linked with the image engine alone, started with
// --idle so it does no image work, against `vipsthumbnail --help`; the
// target is under 50 ms and 30 MB resident.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BenchmarkSupport.h"
#include "ImageEngine/Core/CoreImagePipeline.h"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

constexpr int photoWidth = 6000;
constexpr int photoHeight = 4000;
constexpr double megapixels = photoWidth * photoHeight / 1.0e6;

const bench::ScratchFolder workFolder("tessary-bench-image-pipeline");

// A photo-like picture: smooth light, hard-edged shapes (walls, windows) and
// sensor noise, so the JPEG is about the size a camera writes.
const fs::path& photo() {
    static const fs::path file = [] {
        Image image = Image::uninitialized(photoWidth, photoHeight, 3);
        std::uint32_t noise = 12345;
        for (int y = 0; y < photoHeight; ++y) {
            auto row = image.row<std::uint8_t>(y);
            for (int x = 0; x < photoWidth; ++x) {
                const bool window = (x / 300) % 3 == 1 && (y / 400) % 2 == 1;
                const double light = 0.5 + 0.25 * std::sin(x * 0.0011 + y * 0.0007) + 0.1 * std::sin(x * 0.021) * std::cos(y * 0.017);
                for (int c = 0; c < 3; ++c) {
                    noise = noise * 1664525u + 1013904223u;
                    const double grain = static_cast<double>(noise >> 27) - 15.5;
                    const double value = (window ? 235.0 - 20.0 * c : light * (170.0 + 25.0 * c)) + grain;
                    row[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
                }
            }
        }
        const fs::path path = workFolder() / "photo-24mp.jpg";
        CoreImagePipeline::shared().write(image, path, SampleDepth::uint8, 0.92);
        return path;
    }();
    return file;
}

void exportPhoto(const fs::path& destination) {
    const auto& pipeline = CoreImagePipeline::shared();
    const Image web = pipeline.readImage(photo(), 2048);
    pipeline.write(web, destination, SampleDepth::uint8, 0.85);
}

void BM_LoadScaleWrite(benchmark::State& state) {
    photo();
    const fs::path destination = workFolder() / fmt::format("web-{}.jpg", state.thread_index());
    if (state.thread_index() == 0) bench::resetPeakMemory();
    for (auto _ : state) exportPhoto(destination);
    state.counters["MP/s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kAvgThreads);
    if (state.thread_index() == 0) {
        state.counters["peak_MB"] = bench::statusMB("VmHWM:");
        state.counters["file_MB"] = static_cast<double>(fs::file_size(photo())) / 1.0e6;
        if (state.threads() == 1) {
            const auto check = CoreImagePipeline::shared().loadImage(destination);
            state.counters["out_w"] = check ? check->width() : 0;
            state.counters["out_h"] = check ? check->height() : 0;
        }
    }
}

void BM_VipsThumbnail(benchmark::State& state) {
    const fs::path destination = workFolder() / "vips.jpg";
    const std::vector<std::string> command = {"vipsthumbnail", photo().string(), "-s", "2048x2048", "-o", destination.string() + "[Q=85]"};
    if (!bench::runQuietly(command)) {
        state.SkipWithError("vipsthumbnail is not available");
        return;
    }
    for (auto _ : state)
        if (!bench::runQuietly(command)) state.SkipWithError("vipsthumbnail failed");
    state.counters["MP/s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
    const auto check = CoreImagePipeline::shared().loadImage(destination);
    state.counters["out_w"] = check ? check->width() : 0;
    state.counters["out_h"] = check ? check->height() : 0;
}

// Process start-up, each run a fresh process; its peak resident memory.
void startUp(benchmark::State& state, const std::vector<std::string>& command) {
    std::optional<double> peak;
    for (auto _ : state) {
        peak = bench::runQuietly(command);
        if (!peak) {
            state.SkipWithError("the program did not run");
            return;
        }
    }
    state.counters["peak_MB"] = *peak;
}

void BM_StartUp(benchmark::State& state) {
    startUp(state, {"/proc/self/exe", "--idle"});
}

void BM_VipsThumbnailStartUp(benchmark::State& state) {
    startUp(state, {"vipsthumbnail", "--help"});
}

BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_VipsThumbnailStartUp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_LoadScaleWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_LoadScaleWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(4)->MinTime(3.0);
BENCHMARK(BM_VipsThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace

int main(int argc, char** argv) {
    // Started by the start-up benchmark: nothing to do.
    if (argc == 2 && std::string_view(argv[1]) == "--idle") return 0;
    const auto throughput = bench::comparison("BM_LoadScaleWrite", "BM_VipsThumbnail", [](double ours, double vips) {
        fmt::print("\nload + scale to 2048 + JPEG 0.85 of a 24 MP photo: {:.1f} MP/s; vipsthumbnail: {:.1f} MP/s; ratio {:.2f} (target >= 1.30)\n",
                   megapixels / ours, megapixels / vips, vips / ours);
    });
    const auto startUp = bench::comparison("BM_StartUp", "BM_VipsThumbnailStartUp", [](double start, double vipsStart) {
        fmt::print("start-up with the image engine linked: {:.1f} ms; vipsthumbnail --help: {:.1f} ms (target < 50 ms, < 30 MB)\n", start * 1e3,
                   vipsStart * 1e3);
    });
    const auto summary = [&](const bench::TimingReporter& reporter) {
        throughput(reporter);
        startUp(reporter);
    };
    return bench::runBenchmarks(argc, argv, summary, &workFolder);
}
