// Audiogram rendering: a 60-second 1080 × 1080 clip with title, captions and
// a cover picture, encoded as H.264 + AAC, then the same as a 1080 × 1920
// social clip (the tallest frame, so the most memory). Reported as seconds
// of work per second of video, with the peak memory of each render.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "AudioVideoEngine/Audio/WAVWriter.h"
#include "AudioVideoEngine/Video/AudiogramGenerator.h"
#include "BenchmarkSupport.h"
#include "ImageEngine/Core/CoreImagePipeline.h"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

// Sets the length of the audio and the number of captions, and is the divisor in main: a render
// that takes 90 s prints as 90 / 60 = 1.5 s per second of video.
constexpr int kSeconds = 60;

struct Fixture {
    // Declared first because the audio and cover paths below are built from it, and members are
    // initialised in order of declaration.
    fs::path folder = bench::freshFolder("tessary-bench-audiogram");
    fs::path audio = folder / "episode.wav";
    fs::path cover = folder / "cover.jpg";
    AudiogramGenerator::AudiogramConfig config;

    Fixture() {
        constexpr int rate = 48000;
        WAVWriter writer(audio, rate, 2, 24);
        // Holds one second of interleaved left and right samples (96,000 floats) and is refilled
        // for each second, so the whole minute is never in memory at once.
        std::vector<float> buffer(2 * rate);
        for (int second = 0; second < kSeconds; ++second) {
            for (int j = 0; j < rate; ++j) {
                // Time counts from the start of the clip, not of the buffer, so the tone runs on
                // without a jump where one buffer ends and the next begins.
                const double t = second + static_cast<double>(j) / rate;
                const double gate = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 1.7 * t);
                const auto v = static_cast<float>(0.4 * gate * std::sin(2 * std::numbers::pi * 180 * t));
                buffer[static_cast<std::size_t>(2 * j)] = v;
                buffer[static_cast<std::size_t>(2 * j + 1)] = v;
            }
            // The length is given in frames, not floats: 48,000 frames for 96,000 values.
            writer.write(buffer, rate);
        }
        writer.close();

        Image picture(1400, 1400, 3);
        auto samples = picture.samples<std::uint8_t>();
        for (int y = 0; y < 1400; ++y)
            for (int x = 0; x < 1400; ++x) {
                const std::size_t at = (static_cast<std::size_t>(y) * 1400 + x) * 3;
                samples[at] = static_cast<std::uint8_t>(x * 255 / 1400);
                samples[at + 1] = static_cast<std::uint8_t>(y * 255 / 1400);
                samples[at + 2] = 120;
            }
        CoreImagePipeline::shared().write(picture, cover, SampleDepth::uint8, 0.9);

        config.aspectRatio = AudiogramGenerator::AspectRatio::square;
        config.framesPerSecond = 30;
        config.backgroundImagePath = cover;
        config.title = "The Benchmark Show";
        const char* words[] = {"so", "today", "we", "talk", "about", "pricing", "and", "why", "it", "matters."};
        // Three captions a second, 180 in all, each shown for 0.3 s, so about one frame at 30 per
        // second stays empty between them. Caption 4 is "about", from 1.333 s to 1.633 s.
        for (int i = 0; i < kSeconds * 3; ++i)
            config.captions.push_back({words[i % 10], i / 3.0, i / 3.0 + 0.3});
    }
    ~Fixture() { fs::remove_all(folder); }
};

Fixture& fixture() {
    static Fixture made;
    return made;
}

void render(benchmark::State& state, AudiogramGenerator::AspectRatio aspect) {
    // A copy, so that setting the aspect ratio leaves the shared configuration as it was. This
    // first call also builds the fixture, before the peak is reset and the timed loop starts.
    AudiogramGenerator::AudiogramConfig config = fixture().config;
    config.aspectRatio = aspect;
    bench::resetPeakMemory();
    for (auto _ : state) AudiogramGenerator().generate(fixture().audio, fixture().folder / "out.mp4", config);
    state.counters["peak_MB"] = bench::statusMB("VmHWM:");
    state.counters["video_s"] = kSeconds;
}

void BM_Audiogram60sSquare(benchmark::State& state) { render(state, AudiogramGenerator::AspectRatio::square); }
void BM_Audiogram60sVertical(benchmark::State& state) { render(state, AudiogramGenerator::AspectRatio::vertical); }
// With one iteration, the time the reporter keeps is the wall time of a single render. main looks
// it up by this function's name, so the two must change together.
BENCHMARK(BM_Audiogram60sSquare)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Audiogram60sVertical)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tessary::bench::TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Empty when a command-line filter left the benchmark out or its run failed; the line is then
    // not printed.
    if (const auto seconds = reporter.seconds("BM_Audiogram60sSquare"))
        std::printf("audiogram: %.3f s of work per second of video\n", *seconds / kSeconds);
    if (const auto seconds = reporter.seconds("BM_Audiogram60sVertical"))
        std::printf("vertical social clip: %.3f s of work per second of video\n", *seconds / kSeconds);
    benchmark::Shutdown();
}
