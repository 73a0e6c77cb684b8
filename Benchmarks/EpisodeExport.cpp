// One podcast episode export of an hour of 48 kHz stereo speech-like audio,
// with everything on that needs no transcript: clean-up (rumble filter,
// automatic hum removal, leveler, silence trim), -16 LUFS loudness, intro and
// outro music, the WAV master, typed chapters, the tagged 192 kbit/s MP3
// (through ffmpeg), the 16 kHz reference WAV, a 45-second audiogram and the
// before/after clip. Beside it, in the same run, the audio half of that work
// as one would script it with ffmpeg alone: loudnorm in two passes to a 24-bit
// WAV, then the MP3 and the 16 kHz mono reference from that WAV. The closing
// line gives both real-time factors and our peak memory.
//
// Then whole episodes as a producer exports them: 10, 30 and 60 minutes of
// synthesised speech (espeak-ng) with everything on, transcripts, a captioned
// audiogram, three vertical social clips and the before/after clip among it,
// each with the peak memory of the whole process while it ran (the speech
// decoders stay loaded from one episode to the next, as in a batch). Run one
// length alone with --benchmark_filter=TranscribedEpisode/10 for a figure unaffected
// by the others.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "AudioVideoEngine/Audio/PCMStream.h"
#include "AudioVideoEngine/Audio/WAVWriter.h"
#include "AudioVideoEngine/Podcast/AudioVideoPipeline.h"
#include "BenchmarkSupport.h"
#include "LoudnormPeer.h"
#include "SpeechAudio.h"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr double kSeconds = 3600.0;

const bench::ScratchFolder folder("tessary-bench-episode");

fs::path source() { return folder() / "hour.wav"; }

std::optional<double> peakMB;

// The hour of speech; its hum stops at the second harmonic.
void writeHour() { bench::writeSpeechLikeWAV(source(), kRate, kSeconds, 0x2545f491u, 0.0); }

// Eight seconds of a chord, for the intro and the outro.
fs::path writeMusic(const std::string& name, double root) {
    const fs::path file = folder() / name;
    if (fs::exists(file)) return file;
    constexpr int kMusicRate = 44100;
    const auto frames = static_cast<std::int64_t>(8.0 * kMusicRate);
    std::vector<float> samples(static_cast<std::size_t>(frames * 2));
    for (std::int64_t j = 0; j < frames; ++j) {
        const double t = static_cast<double>(j) / kMusicRate;
        const double v = 0.15 * (std::sin(2 * std::numbers::pi * root * t) + std::sin(2 * std::numbers::pi * root * 1.25 * t) +
                                 std::sin(2 * std::numbers::pi * root * 1.5 * t));
        samples[static_cast<std::size_t>(2 * j)] = samples[static_cast<std::size_t>(2 * j + 1)] = static_cast<float>(v);
    }
    WAVWriter writer(file, kMusicRate, 2, 16);
    writer.write(samples, frames);
    writer.close();
    return file;
}

MultiFormatExportRequest hourRequest() {
    ID3TagInjector::PodcastMetadata metadata;
    metadata.title = "An hour";
    metadata.artist = "Host";
    metadata.podcastName = "Benchmark Show";
    MultiFormatExportRequest request(source(), folder() / "out", "Hour", metadata, true, true, true, true,
                                     LoudnessTarget::stereoPodcast);
    request.cleanup.rumbleFilter = true;
    request.cleanup.humRemoval = CleanupOptions::HumMode::autoDetect;
    request.cleanup.leveler = true;
    request.cleanup.trimSilence = true;
    request.introPath = writeMusic("intro.wav", 220);
    request.outroPath = writeMusic("outro.wav", 196);
    request.chapters = ChapterSetting::manual("0:00 Welcome\n12:00 Interview\n41:30 Questions\n58:00 Goodbye");
    request.revealClip = true;
    return request;
}

void BM_TessaryEpisodeExport(benchmark::State& state) {
    writeHour();
    const MultiFormatExportRequest request = hourRequest();
    if (!AudioVideoPipeline::shared().producesMP3()) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    bench::resetPeakMemory();
    for (auto _ : state) {
        const auto outputs = AudioVideoPipeline::shared().processMultiFormat(request);
        state.counters["files"] = static_cast<double>(outputs.size());
    }
    peakMB = bench::statusMB("VmHWM:");
    state.counters["peak MB"] = *peakMB;
    state.counters["x realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

constexpr const char* kParagraphs[] = {
    "Welcome back to the show. Today we talk about how small teams plan their week, why most meetings run "
    "too long, and what you can change tomorrow morning. My guest has led engineering groups at three "
    "companies and has strong opinions about calendars.",
    "Let us start with the numbers. A typical developer spends close to eleven hours a week in meetings. "
    "Some of them are useful. Many of them could have been a short written note that people read when they "
    "have a quiet moment.",
    "The first habit is simple. Write down the goal of every meeting before you send the invitation. If you "
    "cannot say in one sentence what should be decided, you probably do not need everyone in the room.",
    "Our second topic is focus time. People do their best work in long quiet blocks, usually in the morning. "
    "Protect those blocks on the team calendar and agree that questions can wait an hour.",
    "A listener in Denver asks whether daily stand up meetings are still worth it for a team of four people "
    "who sit next to each other. The honest answer is that it depends on how long they take.",
    "Before we wrap up, a reminder about the newsletter. Every Friday we send a short summary of the episode "
    "with links to the books we mentioned. Thank you for listening, and see you next week.",
};

// `minutes` of synthesised speech as 48 kHz stereo, made once per length;
// nothing when espeak-ng is missing.
std::optional<fs::path> spokenEpisode(int minutes) {
    const fs::path file = folder() / fmt::format("spoken-{}min.wav", minutes);
    if (fs::exists(file)) return file;
    std::string text;
    for (int words = 0; words < 200 * minutes;) {
        for (const char* paragraph : kParagraphs) {
            text += paragraph;
            text += "\n\n";
            words += static_cast<int>(std::count(paragraph, paragraph + std::char_traits<char>::length(paragraph), ' ')) + 1;
        }
    }
    const fs::path spoken = folder() / "espeak.wav";
    if (!bench::runQuietly({"espeak-ng", "-w", spoken.string(), text})) return std::nullopt;
    const double seconds = 60.0 * minutes;
    if (PCMStream::format(spoken).durationSeconds < seconds - 1) return std::nullopt;
    {
        WAVWriter writer(file, kRate, 2, 16);
        PCMStream::read(spoken, kRate, 2, seconds,
                        [&](std::span<const float> samples, std::int64_t frames) { writer.write(samples, frames); });
        writer.close();
    }
    fs::remove(spoken);
    return file;
}

std::map<int, double> transcribedPeakMB;
std::map<int, double> transcribedSeconds;

// A whole episode with everything on: the memory figure is the process's
// peak while it runs.
void BM_TessaryTranscribedEpisode(benchmark::State& state) {
    const auto minutes = static_cast<int>(state.range(0));
    if (!AudioVideoPipeline::shared().producesMP3()) return state.SkipWithError("ffmpeg is not installed");
    if (!AudioVideoPipeline::shared().canTranscribe()) return state.SkipWithError("the speech model is not installed");
    const std::optional<fs::path> spoken = spokenEpisode(minutes);
    if (!spoken) return state.SkipWithError("espeak-ng is not available");

    ID3TagInjector::PodcastMetadata metadata;
    metadata.title = fmt::format("{} minutes", minutes);
    metadata.artist = "Host";
    metadata.podcastName = "Benchmark Show";
    MultiFormatExportRequest request(*spoken, folder() / fmt::format("out-{}", minutes), "Episode", metadata, true, true,
                                     true, true, LoudnessTarget::stereoPodcast);
    request.cleanup.rumbleFilter = true;
    request.cleanup.humRemoval = CleanupOptions::HumMode::autoDetect;
    request.cleanup.leveler = true;
    request.cleanup.trimSilence = true;
    request.introPath = writeMusic("intro.wav", 220);
    request.outroPath = writeMusic("outro.wav", 196);
    request.generateTranscripts = true;
    request.transcriptLocale = "en_US.UTF-8";
    request.captionAudiogram = true;
    request.audiogramClip = ClipChoice::automatic();
    request.removeFillers = true;
    request.chapters = ChapterSetting::automatic();
    request.socialClips = 3;
    request.revealClip = true;

    std::size_t clips = 0;
    double seconds = 0;
    bench::resetPeakMemory();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto outputs = AudioVideoPipeline::shared().processMultiFormat(request);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["files"] = static_cast<double>(outputs.size());
        clips = static_cast<std::size_t>(std::count_if(outputs.begin(), outputs.end(), [](const fs::path& p) {
            return p.parent_path().filename() == "Episode_Clips" && p.extension() == ".mp4";
        }));
    }
    transcribedPeakMB[minutes] = bench::statusMB("VmHWM:");
    transcribedSeconds[minutes] = seconds;
    state.counters["peak MB"] = transcribedPeakMB[minutes];
    state.counters["clips"] = static_cast<double>(clips);
    fs::remove_all(folder() / fmt::format("out-{}", minutes));
}

using bench::runFFmpeg;

void BM_FFmpegLoudnormMP3AndReference(benchmark::State& state) {
    writeHour();
    const std::string input = source().string();
    const fs::path log = folder() / "ffmpeg.log";
    const std::string normalised = (folder() / "ffmpeg-master.wav").string();
    const std::string target = "i=-16.0:lra=11.0:tp=-1.5";
    for (auto _ : state) {
        const auto measured = bench::measureWithLoudnorm(
            state,
            {"ffmpeg", "-hide_banner", "-nostdin", "-y", "-i", input, "-af", "loudnorm=" + target + ":print_format=json",
             "-f", "null", "/dev/null"},
            log);
        if (!measured) break;
        const std::string second = bench::linearLoudnorm(*measured, target);
        const bool ok =
            runFFmpeg({"ffmpeg", "-hide_banner", "-nostdin", "-y", "-i", input, "-af", second, "-c:a", "pcm_s24le", "-ar",
                       std::to_string(kRate), normalised},
                      log) &&
            runFFmpeg({"ffmpeg", "-hide_banner", "-nostdin", "-y", "-i", normalised, "-codec:a", "libmp3lame", "-b:a",
                       "192k", (folder() / "ffmpeg.mp3").string()},
                      log) &&
            runFFmpeg({"ffmpeg", "-hide_banner", "-nostdin", "-y", "-i", normalised, "-ar", "16000", "-ac", "1", "-c:a",
                       "pcm_s16le", (folder() / "ffmpeg-16k.wav").string()},
                      log);
        if (!ok) {
            state.SkipWithError("an ffmpeg pass failed");
            break;
        }
    }
    state.counters["x realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_TessaryTranscribedEpisode)->Arg(10)->Arg(30)->Arg(60)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_TessaryEpisodeExport)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FFmpegLoudnormMP3AndReference)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    const auto summary = [](const bench::TimingReporter& reporter) {
        const auto ours = reporter.seconds("BM_TessaryEpisodeExport");
        const auto peer = reporter.seconds("BM_FFmpegLoudnormMP3AndReference");
        if (ours && *ours > 0.0) {
            fmt::print("One-hour episode export without transcription (clean-up, loudness, music, master, MP3 with tags and "
                       "chapters, 16 kHz reference, 45 s audiogram, before/after clip): {:.1f} s, {:.1f}x real time, "
                       "peak {:.0f} MB\n",
                       *ours, kSeconds / *ours, peakMB.value_or(0.0));
        }
        for (const auto& [minutes, peak] : transcribedPeakMB) {
            fmt::print("{}-minute spoken episode with transcripts, captioned audiogram, 3 social clips and the before/after "
                       "clip: {:.1f} s, peak {:.0f} MB for the whole process (target: under 400 MB)\n",
                       minutes, transcribedSeconds[minutes], peak);
        }
        if (peer && *peer > 0.0) {
            fmt::print("ffmpeg alone, loudnorm two passes + MP3 + 16 kHz reference: {:.1f} s, {:.1f}x real time\n", *peer,
                       kSeconds / *peer);
        }
    };
    return bench::runBenchmarks(argc, argv, summary, &folder);
}
