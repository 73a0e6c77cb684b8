// Audio file throughput: writing ten minutes of 48 kHz stereo float audio as a
// 24-bit WAV (in 4096-frame buffers, as a render does), decoding it back, and
// decoding it to 16 kHz mono (the speech path). Reported as audio seconds per
// wall-clock second ("x realtime").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

#include <unistd.h>

#include "AudioVideoEngine/Audio/PCMStream.h"
#include "AudioVideoEngine/Audio/WAVWriter.h"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

// Times three jobs on a synthetic two-tone signal: writing it to a WAV file, reading that file
// back, and reading it with a 16 kHz mono target. The write routine is shared: the write benchmark
// times it, while the read benchmarks call it once before their timed loop to produce their input.
// Each benchmark uses its own file in the temporary folder and removes it after the loop.
constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr std::int64_t kBufferFrames = 4096;
constexpr std::int64_t kSeconds = 600;

// Both tones, 440 and 1234 Hz, complete whole cycles in one second, so the block can be repeated
// end to end without a jump at the seam.
std::vector<float> oneSecond() {
    std::vector<float> samples(static_cast<std::size_t>(kRate * kChannels));
    for (int j = 0; j < kRate; ++j) {
        const double t = static_cast<double>(j) / kRate;
        samples[static_cast<std::size_t>(2 * j)] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t));
        samples[static_cast<std::size_t>(2 * j + 1)] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 1234 * t));
    }
    return samples;
}

fs::path benchFile(const char* name) {
    // The process id keeps simultaneous runs from sharing a file.
    return fs::temp_directory_path() / ("tessary-bench-" + std::to_string(::getpid()) + "-" + name);
}

void writeTenMinutes(const fs::path& file) {
    static const std::vector<float> second = oneSecond();
    WAVWriter writer(file, kRate, kChannels, 24);
    const std::int64_t total = kSeconds * kRate;
    for (std::int64_t written = 0; written < total;) {
        const std::int64_t offset = written % kRate;
        // A write stops at the end of the one-second block, so each second takes 11 writes of 4096
        // frames and one of 2944 (48000 - 45056), after which the offset returns to 0.
        const std::int64_t n = std::min({kBufferFrames, total - written, kRate - offset});
        writer.write(std::span<const float>(second).subspan(static_cast<std::size_t>(offset * kChannels)), n);
        written += n;
    }
    // Closing here counts finishing the file as part of the timed write.
    writer.close();
}

void BM_WAVWrite24(benchmark::State& state) {
    const fs::path file = benchFile("write.wav");
    for (auto _ : state) writeTenMinutes(file);
    fs::remove(file);
    // kIsRate divides by elapsed time, which UseRealTime makes wall-clock: 3 iterations in 2 s
    // give 1800 / 2 = 900.
    state.counters["x realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void readBenchmark(benchmark::State& state, std::optional<double> rate, std::optional<int> channels) {
    const fs::path file = benchFile("read.wav");
    writeTenMinutes(file);
    double sum = 0;
    for (auto _ : state) {
        PCMStream::read(file, rate, channels, std::nullopt, [&](std::span<const float> samples, std::int64_t) {
            // Using a sample from each buffer gives the decoded audio a visible use.
            sum += samples.front();
        });
    }
    benchmark::DoNotOptimize(sum);
    fs::remove(file);
    state.counters["x realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PCMRead(benchmark::State& state) { readBenchmark(state, std::nullopt, std::nullopt); }
void BM_PCMReadTo16kMono(benchmark::State& state) { readBenchmark(state, 16000.0, 1); }

BENCHMARK(BM_WAVWrite24)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_PCMRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_PCMReadTo16kMono)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

} // namespace

BENCHMARK_MAIN();
