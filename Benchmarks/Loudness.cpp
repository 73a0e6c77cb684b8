// Loudness measurement of one hour of 48 kHz stereo float audio (integrated
// loudness and true peak), beside libebur128 doing the same in the same run,
// both fed in 4096-frame buffers as a decoder would. The closing line gives
// the time ratio; the target is a ratio of at most 1 (at least as fast).
// The limiter over the same hour is timed too, for the normaliser's budget.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <ebur128.h>
#include <fmt/core.h>

#include "AudioVideoEngine/Audio/LookaheadLimiter.h"
#include "BenchmarkSupport.h"
#include "AudioVideoEngine/Audio/LoudnessMeter.h"

namespace {

using namespace tessary;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr std::ptrdiff_t kBufferFrames = 4096;
constexpr std::ptrdiff_t kHourFrames = std::ptrdiff_t{3600} * kRate;

// Ten seconds of speech-like stereo audio (noise shaped into syllables with
// pauses, plus a tone), played 360 times to make the hour.
const std::vector<float>& programme() {
    static const std::vector<float> samples = [] {
        const std::ptrdiff_t frames = std::ptrdiff_t{10} * kRate;
        std::vector<float> out(static_cast<std::size_t>(frames * kChannels));
        std::uint32_t seed = 0x2545f491u;
        float lowpass = 0.0f;
        for (std::ptrdiff_t n = 0; n < frames; ++n) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
            lowpass = 0.85f * lowpass + 0.15f * noise;
            const double t = static_cast<double>(n) / kRate;
            const double syllable = std::max(0.0, std::sin(2.0 * std::numbers::pi * 4.0 * t));
            const double phrase = std::fmod(t, 2.5) < 2.0 ? 1.0 : 0.02;
            const double tone = 0.05 * std::sin(2.0 * std::numbers::pi * 220.0 * t);
            const auto left = static_cast<float>(0.6 * syllable * phrase * lowpass + tone);
            out[static_cast<std::size_t>(2 * n)] = left;
            out[static_cast<std::size_t>(2 * n + 1)] = 0.8f * left + 0.05f * noise;
        }
        return out;
    }();
    return samples;
}

// Calls feed(pointer, frames) over one hour of audio in decoder-sized buffers.
template <typename Feed> void playHour(Feed&& feed) {
    const std::vector<float>& source = programme();
    const auto sourceFrames = static_cast<std::ptrdiff_t>(source.size() / kChannels);
    std::ptrdiff_t position = 0;
    for (std::ptrdiff_t done = 0; done < kHourFrames;) {
        const std::ptrdiff_t n = std::min({kBufferFrames, sourceFrames - position, kHourFrames - done});
        feed(source.data() + position * kChannels, n);
        done += n;
        position = (position + n) % sourceFrames;
    }
}

void BM_TessaryLoudnessMeter(benchmark::State& state) {
    programme();
    for (auto _ : state) {
        LoudnessMeter meter(kRate, kChannels);
        playHour([&](const float* samples, std::ptrdiff_t frames) {
            meter.process(std::span<const float>(samples, static_cast<std::size_t>(frames * kChannels)), frames);
        });
        benchmark::DoNotOptimize(meter.integratedLUFS());
        benchmark::DoNotOptimize(meter.truePeakDBTP());
    }
}

struct StateDeleter {
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};

void BM_Libebur128(benchmark::State& state) {
    programme();
    for (auto _ : state) {
        std::unique_ptr<ebur128_state, StateDeleter> meter(
            ebur128_init(kChannels, kRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK));
        playHour([&](const float* samples, std::ptrdiff_t frames) {
            ebur128_add_frames_float(meter.get(), samples, static_cast<std::size_t>(frames));
        });
        double loudness = 0.0;
        double peak = 0.0;
        double channelPeak = 0.0;
        ebur128_loudness_global(meter.get(), &loudness);
        for (unsigned c = 0; c < kChannels; ++c) {
            ebur128_true_peak(meter.get(), c, &channelPeak);
            peak = std::max(peak, channelPeak);
        }
        benchmark::DoNotOptimize(loudness);
        benchmark::DoNotOptimize(peak);
    }
}

void BM_TessaryLookaheadLimiter(benchmark::State& state) {
    programme();
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(kBufferFrames * kChannels));
    for (auto _ : state) {
        LookaheadLimiter limiter(kChannels, kRate, -6.0);
        playHour([&](const float* samples, std::ptrdiff_t frames) {
            out.clear();
            limiter.process(std::span<const float>(samples, static_cast<std::size_t>(frames * kChannels)), frames, out);
        });
        benchmark::DoNotOptimize(limiter.maxReductionDB());
    }
}

BENCHMARK(BM_TessaryLoudnessMeter)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Libebur128)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TessaryLookaheadLimiter)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    const auto summary = bench::comparison("BM_TessaryLoudnessMeter", "BM_Libebur128", [](double ours, double reference) {
        if (reference > 0.0) {
            fmt::print("One hour, 48 kHz stereo, integrated loudness and true peak: Tessary {:.3f} s, libebur128 {:.3f} s, "
                       "time ratio {:.3f} (target <= 1)\n",
                       ours, reference, ours / reference);
        }
    });
    return bench::runBenchmarks(argc, argv, summary);
}
