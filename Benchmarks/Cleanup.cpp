// Speech clean-up and loudness normalisation of one hour of 48 kHz stereo
// speech-like audio (16-bit WAV, with hum, rumble, a noise floor, pauses and
// silence at both ends) with every clean-up switch on, beside FFmpeg's
// loudnorm run in two passes the way ffmpeg-normalize runs it (a measuring
// pass, then a linear pass with the measured values, written as a 24-bit WAV
// at the source's rate), on the same file in the same run. The closing line
// gives both real-time factors; the target is at least twice the speed of
// the two loudnorm passes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "AudioVideoEngine/Audio/LoudnessNormalizer.h"
#include "AudioVideoEngine/Audio/WAVWriter.h"
#include "BenchmarkSupport.h"
#include "LoudnormPeer.h"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr double kSeconds = 3600.0;

const fs::path& folder() {
    static const fs::path path = bench::freshFolder("tessary-bench-cleanup");
    return path;
}

fs::path source() { return folder() / "hour.wav"; }

// One 37-second "paragraph" of speech (band-passed noise in syllables, two
// voices at different levels) ending in a 4 s pause, repeated for the hour,
// with 5 s of room tone at each end; 50 Hz hum, 20 Hz rumble and a noise
// floor throughout.
void writeHour() {
    if (fs::exists(source())) return;
    WAVWriter writer(source(), kRate, kChannels, 16);
    const auto total = static_cast<std::int64_t>(kSeconds * kRate);
    constexpr std::int64_t kChunk = 8192;
    std::vector<float> buffer(static_cast<std::size_t>(kChunk * kChannels));
    std::uint32_t seed = 0x9e3779b9u;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    };
    double fast[kChannels] = {};
    double slow[kChannels] = {};
    for (std::int64_t done = 0; done < total;) {
        const std::int64_t n = std::min(kChunk, total - done);
        for (std::int64_t j = 0; j < n; ++j) {
            const double t = static_cast<double>(done + j) / kRate;
            const double inParagraph = std::fmod(t - 5.0, 37.0);
            const bool speaking = t >= 5.0 && t < kSeconds - 5.0 && inParagraph < 33.0;
            const double level = inParagraph < 16.0 ? 0.5 : 0.2; // a louder and a quieter voice
            const double syllable = 0.25 + 0.75 * std::abs(std::sin(2.0 * std::numbers::pi * 3.1 * t));
            const double hum = 0.003 * std::sin(2.0 * std::numbers::pi * 50.0 * t) +
                               0.0015 * std::sin(2.0 * std::numbers::pi * 100.0 * t + 1.0) +
                               0.001 * std::sin(2.0 * std::numbers::pi * 150.0 * t + 2.0);
            const double rumble = 0.004 * std::sin(2.0 * std::numbers::pi * 20.0 * t);
            for (int c = 0; c < kChannels; ++c) {
                const double x = noise();
                fast[c] = 0.8 * fast[c] + 0.2 * x;
                slow[c] = 0.98 * slow[c] + 0.02 * x;
                const double voice = speaking ? level * syllable * (fast[c] - slow[c]) * 3.0 : 0.0;
                buffer[static_cast<std::size_t>(j * kChannels + c)] =
                    static_cast<float>(voice + hum + rumble + 0.0002 * noise());
            }
        }
        writer.write(buffer, n);
        done += n;
    }
    writer.close();
}

CleanupOptions everySwitch() {
    CleanupOptions o;
    o.rumbleFilter = true;
    o.humRemoval = CleanupOptions::HumMode::autoDetect;
    o.noiseGate = true;
    o.leveler = true;
    o.trimSilence = true;
    o.maxPauseSeconds = 1.5;
    return o;
}

void BM_TessaryCleanupAndNormalize(benchmark::State& state) {
    writeHour();
    const LoudnessNormalizer normalizer;
    for (auto _ : state) {
        const auto result = normalizer.process(source(), folder() / "tessary.wav", LoudnessTarget::stereoPodcast, everySwitch());
        state.counters["out LUFS"] = result.output.integratedLUFS;
        state.counters["out dBTP"] = result.output.truePeakDBTP;
        state.counters["cut s"] = result.secondsRemoved;
        state.counters["hum Hz"] = result.humRemovedHz.value_or(0.0);
    }
    state.counters["x realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_TessaryMeasureOnly(benchmark::State& state) {
    writeHour();
    const LoudnessNormalizer normalizer;
    for (auto _ : state) benchmark::DoNotOptimize(normalizer.measure(source()).integratedLUFS);
    state.counters["x realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

using bench::loudnormReport;
using bench::runFFmpeg;

void BM_FFmpegLoudnormTwoPass(benchmark::State& state) {
    writeHour();
    const std::string input = source().string();
    const fs::path log = folder() / "ffmpeg.log";
    const std::string target = "i=-16.0:lra=11.0:tp=-1.5";
    for (auto _ : state) {
        if (!runFFmpeg({"ffmpeg", "-hide_banner", "-nostdin", "-y", "-i", input, "-filter_complex",
                        "[0:0]loudnorm=" + target + ":offset=0.0:print_format=json", "-vn", "-sn", "-f", "null",
                        "/dev/null"},
                       log)) {
            state.SkipWithError("ffmpeg measuring pass failed");
            break;
        }
        const auto measured = loudnormReport(log);
        if (!measured || measured->is_discarded()) {
            state.SkipWithError("no loudnorm report");
            break;
        }
        const auto field = [&](const char* key) { return (*measured)[key].get<std::string>(); };
        const std::string second = "[0:0]loudnorm=" + target + ":offset=" + field("target_offset") +
                                   ":measured_i=" + field("input_i") + ":measured_lra=" + field("input_lra") +
                                   ":measured_tp=" + field("input_tp") + ":measured_thresh=" + field("input_thresh") +
                                   ":linear=true:print_format=json[norm0]";
        if (!runFFmpeg({"ffmpeg", "-hide_banner", "-nostdin", "-y", "-i", input, "-filter_complex", second, "-map",
                        "[norm0]", "-c:a", "pcm_s24le", "-ar", std::to_string(kRate), (folder() / "ffmpeg.wav").string()},
                       log)) {
            state.SkipWithError("ffmpeg normalising pass failed");
            break;
        }
    }
    state.counters["x realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_TessaryCleanupAndNormalize)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_TessaryMeasureOnly)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FFmpegLoudnormTwoPass)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto ours = reporter.seconds("BM_TessaryCleanupAndNormalize");
    const auto peer = reporter.seconds("BM_FFmpegLoudnormTwoPass");
    if (ours && peer && *ours > 0.0 && *peer > 0.0) {
        fmt::print("One hour, 48 kHz stereo: Tessary clean-up and normalisation {:.1f} s ({:.0f}x real time), "
                   "ffmpeg loudnorm two passes {:.1f} s ({:.0f}x real time); speed ratio {:.2f} (target >= 2)\n",
                   *ours, kSeconds / *ours, *peer, kSeconds / *peer, *peer / *ours);
    }
    std::error_code ignored;
    fs::remove_all(folder(), ignored);
    return 0;
}
