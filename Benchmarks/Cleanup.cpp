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
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "AudioVideoEngine/Audio/LoudnessNormalizer.h"
#include "BenchmarkSupport.h"
#include "LoudnormPeer.h"
#include "SpeechAudio.h"
#include "TestSupport/CleanupSwitches.h"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr double kSeconds = 3600.0;

const bench::ScratchFolder folder("tessary-bench-cleanup");

fs::path source() { return folder() / "hour.wav"; }

// The hour of speech; its hum has a third harmonic too.
void writeHour() { bench::writeSpeechLikeWAV(source(), kRate, kSeconds, 0x9e3779b9u, 0.001); }

CleanupOptions everySwitch() { return tessary::testing::everyCleanupSwitch(1.5); }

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

using bench::runFFmpeg;

void BM_FFmpegLoudnormTwoPass(benchmark::State& state) {
    writeHour();
    const std::string input = source().string();
    const fs::path log = folder() / "ffmpeg.log";
    const std::string target = "i=-16.0:lra=11.0:tp=-1.5";
    for (auto _ : state) {
        const auto measured = bench::measureWithLoudnorm(
            state,
            {"ffmpeg", "-hide_banner", "-nostdin", "-y", "-i", input, "-filter_complex",
             "[0:0]loudnorm=" + target + ":offset=0.0:print_format=json", "-vn", "-sn", "-f", "null", "/dev/null"},
            log);
        if (!measured) break;
        const std::string second = "[0:0]" + bench::linearLoudnorm(*measured, target) + ":print_format=json[norm0]";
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
    const auto summary = bench::comparison(
        "BM_TessaryCleanupAndNormalize", "BM_FFmpegLoudnormTwoPass", [](double ours, double peer) {
            if (ours > 0.0 && peer > 0.0) {
                fmt::print("One hour, 48 kHz stereo: Tessary clean-up and normalisation {:.1f} s ({:.0f}x real time), "
                           "ffmpeg loudnorm two passes {:.1f} s ({:.0f}x real time); speed ratio {:.2f} (target >= 2)\n",
                           ours, kSeconds / ours, peer, kSeconds / peer, peer / ours);
            }
        });
    return bench::runBenchmarks(argc, argv, summary, &folder);
}
