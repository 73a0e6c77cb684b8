// Plane operations at the analysis size (800 × 600) and the sampler at full
// size (6000 × 4000). Rates are in megapixels of the plane (or, for the
// sampler, of the full-size photo) per second, single-threaded.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ImageEngine/Core/Plane.h"

using namespace tessary;

namespace {

// Times the blur, fill, extreme and dilate calls of Plane, then PlaneSampler, on synthetic input.
// Each benchmark builds its input before the timed loop, so only the work inside the loop is
// measured. Results go through DoNotOptimize so the compiler cannot drop the calls. The rate is
// reported after the loop because it needs the final iteration count.
constexpr std::int64_t kWidth = 800;
constexpr std::int64_t kHeight = 600;
constexpr std::int64_t kPixels = kWidth * kHeight;

// A fixed seed gives the same values on each run with the same standard library, so timings stay
// comparable.
std::vector<float> noisePlane(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(0.0f, 1.0f);
    std::vector<float> plane(count);
    for (float& value : plane) value = distribution(generator);
    return plane;
}

// A sky-like hole: everything above a wavy horizon is unknown.
std::vector<float> horizonWeights() {
    std::vector<float> weights(static_cast<std::size_t>(kPixels));
    for (std::int64_t y = 0; y < kHeight; ++y)
        for (std::int64_t x = 0; x < kWidth; ++x) {
            // The horizon swings between rows 200 and 280 (240 ± 40), repeating about every 377
            // columns. At x = 0 it is 240, so row 240 still gets 0 and row 241 gets 1.
            const double horizon = 0.4 * kHeight + 40.0 * std::sin(static_cast<double>(x) / 60.0);
            weights[static_cast<std::size_t>(y * kWidth + x)] = static_cast<double>(y) > horizon ? 1.0f : 0.0f;
        }
    return weights;
}

void reportRate(benchmark::State& state, std::int64_t pixels) {
    // kIsRate divides the total by the measured time: 1000 iterations of 480,000 pixels are 480
    // Mpx, shown as 240 if they took 2 s.
    state.counters["Mpx/s"] =
        benchmark::Counter(static_cast<double>(pixels) * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// One 800 × 600 plane; a colour plane costs three of these.
void BM_BoxBlur(benchmark::State& state) {
    const std::vector<float> plane = noisePlane(static_cast<std::size_t>(kPixels), 1);
    for (auto _ : state) benchmark::DoNotOptimize(Plane::boxBlur(plane, kWidth, kHeight, state.range(0)));
    reportRate(state, kPixels);
}
BENCHMARK(BM_BoxBlur)->Arg(1)->Arg(8)->Arg(57)->Unit(benchmark::kMicrosecond);

void BM_BoxBlurThreeChannels(benchmark::State& state) {
    std::vector<std::vector<float>> planes;
    for (std::uint32_t c = 0; c < 3; ++c) planes.push_back(noisePlane(static_cast<std::size_t>(kPixels), 10 + c));
    for (auto _ : state)
        for (const auto& plane : planes) benchmark::DoNotOptimize(Plane::boxBlur(plane, kWidth, kHeight, state.range(0)));
    // Three blurs count as one plane's pixels, so at equal speed this shows a third of the
    // single-plane rate.
    reportRate(state, kPixels);
}
BENCHMARK(BM_BoxBlurThreeChannels)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_FillThreeChannels(benchmark::State& state) {
    const std::vector<float> colour = noisePlane(static_cast<std::size_t>(kPixels * 3), 2);
    const std::vector<float> weights = horizonWeights();
    for (auto _ : state) benchmark::DoNotOptimize(Plane::fill(colour, weights, kWidth, kHeight, 3));
    reportRate(state, kPixels);
}
BENCHMARK(BM_FillThreeChannels)->Unit(benchmark::kMicrosecond);

void BM_Extreme(benchmark::State& state) {
    const std::vector<float> plane = noisePlane(static_cast<std::size_t>(kPixels), 3);
    // Benchmark arguments are integers, so the second one carries the flag as 0 or 1.
    for (auto _ : state) benchmark::DoNotOptimize(Plane::extreme(plane, kWidth, kHeight, state.range(0), state.range(1) != 0));
    reportRate(state, kPixels);
}
BENCHMARK(BM_Extreme)->Args({1, 1})->Args({2, 1})->Args({2, 0})->Args({8, 0})->Unit(benchmark::kMicrosecond);

void BM_Dilate(benchmark::State& state) {
    const std::vector<float> weights = horizonWeights();
    std::vector<std::uint8_t> mask(weights.size());
    // Inverts the weights: unknown pixels above the horizon become 1, known ones 0.
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = weights[i] > 0.5f ? 0 : 1;
    for (auto _ : state) benchmark::DoNotOptimize(Plane::dilate(mask, kWidth, kHeight, state.range(0), false));
    reportRate(state, kPixels);
}
BENCHMARK(BM_Dilate)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

// A full-size pass as the sky edit does it: one row binding per row, one
// sample per pixel, written out as bytes. Argument: channels of the small plane.
void BM_SampleFullSize(benchmark::State& state) {
    constexpr std::int64_t fullWidth = 6000, fullHeight = 4000;
    // 4000 × 800 / 6000 is 533.3, cut to 533 rows, so the two axes scale by slightly different
    // factors.
    constexpr std::int64_t planeWidth = 800, planeHeight = 533;
    const std::int64_t channels = state.range(0);
    const std::vector<float> plane = noisePlane(static_cast<std::size_t>(planeWidth * planeHeight * channels), 4);
    const PlaneSampler sampler(planeWidth, planeHeight, fullWidth, fullHeight);
    // Four bytes per pixel whatever the channel count; bytes no channel writes stay 0.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(fullWidth * fullHeight * 4));
    for (auto _ : state) {
        for (std::int64_t y = 0; y < fullHeight; ++y) {
            const PlaneSampler::Row row = sampler.row(plane, y, channels);
            std::uint8_t* dst = out.data() + y * fullWidth * 4;
            // Adding 0.5 before the cast rounds to nearest: 0.5 becomes 127.5, then 128. Samples
            // must stay within 0 to 1, since a result of 256 would not fit the byte.
            for (std::int64_t x = 0; x < fullWidth; ++x)
                for (std::int64_t c = 0; c < channels; ++c) dst[x * 4 + c] = static_cast<std::uint8_t>(row(x, c) * 255.0f + 0.5f);
        }
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the buffer as read, so the pixel writes cannot be removed.
        benchmark::ClobberMemory();
    }
    reportRate(state, fullWidth * fullHeight);
}
BENCHMARK(BM_SampleFullSize)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// Times the setup that BM_SampleFullSize does before its loop and so leaves out.
void BM_SamplerConstruction(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(PlaneSampler(800, 533, 6000, 4000));
}
BENCHMARK(BM_SamplerConstruction)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
