// On-device transcription of ten minutes of synthesised speech (espeak-ng),
// beside pocketsphinx's own command-line decoder on the same 16 kHz file in
// the same run. Reported as audio seconds per wall-clock second
// ("x realtime"); the closing lines give the speed-up and the peak memory of
// one transcription and of two at once (two items of a batch) beside the
// tool's, and what the process held before transcribing (mostly the pages of
// its linked libraries). Each side runs once: the reference alone takes minutes.
// One transcription runs with one shared decoder and then with two, so the
// second decoder's speed-up can be weighed against its memory (the library
// gives no public way to share a model between decoders).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "AudioVideoEngine/Audio/PCMStream.h"
#include "AudioVideoEngine/Speech/SpeechRecognizerPocketSphinx.h"
#include "AudioVideoEngine/Speech/Transcriber.h"
#include "AudioVideoEngine/Audio/WAVWriter.h"
#include "BenchmarkSupport.h"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

constexpr double kSeconds = 600;

constexpr const char* kParagraphs[] = {
    "Welcome back to the show. This week we are talking about how small teams plan their work, why most "
    "meetings run too long, and what you can do about it starting tomorrow morning. My guest has led "
    "engineering groups at three companies and has strong opinions about calendars.",
    "Let us start with the basics. How many hours a week does a typical developer spend in meetings? In our "
    "survey the answer was close to eleven, which surprised a lot of listeners. Some of those meetings are "
    "useful, but many of them could have been a short written note.",
    "The first habit we recommend is simple. Write down the goal of every meeting before you send the "
    "invitation. If you cannot say in one sentence what should be decided, you probably do not need everyone "
    "in the room, and you may not need the room at all.",
    "Our second topic is focus time. People do their best work in long quiet blocks, usually in the morning. "
    "Protect those blocks on the team calendar, turn off notifications, and agree that questions can wait an "
    "hour unless something is on fire.",
    "Now a question from a listener in Denver. She asks whether daily stand up meetings are still worth it for "
    "a team of four people who sit next to each other. The honest answer is that it depends on how long they "
    "take and whether anyone learns something new.",
    "Before we wrap up, a quick reminder about our newsletter. Every Friday we send a short summary of the "
    "episode with links to the books and tools we mentioned. Thank you for listening, and we will see you next "
    "week with another conversation about building better teams.",
};

// Ten minutes of speech at 16 kHz mono, made once and removed at exit.
struct SpeechFile {
    fs::path folder = fs::temp_directory_path() / fmt::format("tessary-bench-speech-{}", ::getpid());
    fs::path file16k = folder / "speech16k.wav";
    std::optional<std::string> error;

    SpeechFile() {
        fs::create_directories(folder);
        std::string text;
        for (int words = 0; words < 2000;) {
            for (const char* paragraph : kParagraphs) {
                text += paragraph;
                text += "\n\n";
                words += 45;
            }
        }
        const fs::path source = folder / "speech.wav";
        if (!bench::runQuietly({"espeak-ng", "-w", source.string(), text})) {
            error = "espeak-ng is not available";
            return;
        }
        WAVWriter writer(file16k, 16000, 1, 16);
        PCMStream::read(source, 16000.0, 1, kSeconds,
                        [&](std::span<const float> samples, std::int64_t frames) { writer.write(samples, frames); });
        writer.close();
        if (PCMStream::format(file16k).durationSeconds < kSeconds - 1) error = "the generated speech is shorter than ten minutes";
    }
    ~SpeechFile() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

const SpeechFile& speech() {
    static const SpeechFile file;
    return file;
}

double ourSeconds = 0;
double ourPeakMB = 0;
double oneDecoderSeconds = 0;
double oneDecoderPeakMB = 0;
double referenceSeconds = 0;
double twoAtOnceSeconds = 0;
double twoAtOncePeakMB = 0;
double referencePeakMB = 0;
double residentBeforeMB = 0;

void report(benchmark::State& state, double seconds) {
    state.counters["x realtime"] = benchmark::Counter(kSeconds / seconds);
}

// One transcription with the process limited to one decoder; it runs before
// the others, so no second decoder is loaded yet.
void BM_TranscriberOneDecoder(benchmark::State& state) {
    if (speech().error) return state.SkipWithError(speech().error->c_str());
    if (!Transcriber::isSupported()) return state.SkipWithError("the English speech model is not installed");
    const int limit = PocketSphinxRecognizer::sharedDecoderLimit();
    PocketSphinxRecognizer::setSharedDecoderLimit(1);
    std::size_t words = 0;
    for (auto _ : state) {
        bench::resetPeakMemory();
        const auto start = std::chrono::steady_clock::now();
        words = Transcriber().transcribe(speech().file16k, "en_US.UTF-8").size();
        oneDecoderSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        oneDecoderPeakMB = bench::statusMB("VmHWM:");
    }
    PocketSphinxRecognizer::setSharedDecoderLimit(limit);
    report(state, oneDecoderSeconds);
    state.counters["words"] = static_cast<double>(words);
    state.counters["peak MB"] = benchmark::Counter(oneDecoderPeakMB);
}

void BM_TranscriberPocketSphinx(benchmark::State& state) {
    if (speech().error) return state.SkipWithError(speech().error->c_str());
    if (!Transcriber::isSupported()) return state.SkipWithError("the English speech model is not installed");
    std::size_t words = 0;
    state.counters["decoders"] = benchmark::Counter(PocketSphinxRecognizer::sharedDecoderLimit());
    for (auto _ : state) {
        bench::resetPeakMemory();
        const auto start = std::chrono::steady_clock::now();
        words = Transcriber().transcribe(speech().file16k, "en_US.UTF-8").size();
        ourSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ourPeakMB = bench::statusMB("VmHWM:");
    }
    report(state, ourSeconds);
    state.counters["words"] = static_cast<double>(words);
    state.counters["peak MB"] = benchmark::Counter(ourPeakMB);
}

// Two items transcribing at once share the process's decoders: the peak
// memory of the whole process while they run.
void BM_TwoTranscriptionsAtOnce(benchmark::State& state) {
    if (speech().error) return state.SkipWithError(speech().error->c_str());
    if (!Transcriber::isSupported()) return state.SkipWithError("the English speech model is not installed");
    for (auto _ : state) {
        bench::resetPeakMemory();
        const auto start = std::chrono::steady_clock::now();
        {
            std::jthread first([] { Transcriber().transcribe(speech().file16k, "en_US.UTF-8"); });
            std::jthread second([] { Transcriber().transcribe(speech().file16k, "en_US.UTF-8"); });
        }
        twoAtOnceSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        twoAtOncePeakMB = bench::statusMB("VmHWM:");
    }
    state.counters["x realtime"] = benchmark::Counter(2 * kSeconds / twoAtOnceSeconds);
    state.counters["peak MB"] = benchmark::Counter(twoAtOncePeakMB);
    state.counters["decoders"] = benchmark::Counter(PocketSphinxRecognizer::sharedDecodersLoaded());
}

void BM_PocketSphinxContinuousReference(benchmark::State& state) {
    if (speech().error) return state.SkipWithError(speech().error->c_str());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::optional<double> peak = bench::runQuietly({"pocketsphinx_continuous", "-infile", speech().file16k.string()});
        if (!peak) return state.SkipWithError("pocketsphinx_continuous is not available");
        referenceSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        referencePeakMB = *peak;
    }
    report(state, referenceSeconds);
    state.counters["peak MB"] = benchmark::Counter(referencePeakMB);
    state.counters["our MB at start"] = benchmark::Counter(bench::statusMB("VmHWM:"));
    residentBeforeMB = bench::statusMB("VmRSS:");
}

// The reference runs first: a child started from a large process reports
// the parent's peak as its own (the kernel keeps the high-water mark across
// the exec), so it is started while this process is still small.
BENCHMARK(BM_PocketSphinxContinuousReference)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TranscriberOneDecoder)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TranscriberPocketSphinx)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TwoTranscriptionsAtOnce)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (ourSeconds > 0 && referenceSeconds > 0) {
        fmt::print("Transcription: {:.1f}x realtime, pocketsphinx_continuous {:.1f}x realtime: {:.2f} times its speed "
                   "(target: at least 2); peak {:.0f} MB for the whole process (loading its decoders), "
                   "pocketsphinx_continuous {:.0f} MB\n",
                   kSeconds / ourSeconds, kSeconds / referenceSeconds, referenceSeconds / ourSeconds, ourPeakMB,
                   referencePeakMB);
    }
    if (oneDecoderSeconds > 0 && ourSeconds > 0) {
        fmt::print("One decoder: {:.1f}x realtime, peak {:.0f} MB; {} decoders: {:.1f}x realtime, peak {:.0f} MB: the "
                   "second decoder saves {:.0f}% of the wall time for {:.0f} MB\n",
                   kSeconds / oneDecoderSeconds, oneDecoderPeakMB, PocketSphinxRecognizer::sharedDecoderLimit(),
                   kSeconds / ourSeconds, ourPeakMB, 100.0 * (1.0 - ourSeconds / oneDecoderSeconds),
                   ourPeakMB - oneDecoderPeakMB);
    }
    if (twoAtOncePeakMB > 0 && referencePeakMB > 0) {
        fmt::print("Two transcriptions at once: peak {:.0f} MB for the whole process ({} shared decoders), {:.0f} MB per "
                   "transcription, {:.1f}x realtime in all; pocketsphinx_continuous: {:.0f} MB per run, {:.0f} MB for two "
                   "runs at once (target: at most its memory per transcription)\n",
                   twoAtOncePeakMB, PocketSphinxRecognizer::sharedDecoderLimit(), twoAtOncePeakMB / 2,
                   2 * kSeconds / twoAtOnceSeconds, referencePeakMB, 2 * referencePeakMB);
        fmt::print("Resident before transcribing: {:.0f} MB for the whole process\n", residentBeforeMB);
    }
    return 0;
}
