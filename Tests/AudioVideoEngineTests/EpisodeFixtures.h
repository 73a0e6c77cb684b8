#pragma once

// What the episode export tests share: generated recordings, a recogniser
// that returns scripted words, a recorder for the export's callbacks, and a
// temporary folder of the test's own in which the export makes its work
// folder.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "AudioVideoEngine/Audio/WAVWriter.h"
#include "AudioVideoEngine/Podcast/AudioVideoPipeline.h"
#include "AudioVideoEngine/Podcast/FFmpegRunnerProcess.h"
#include "AudioVideoEngine/Speech/SpeechRecognizer.h"
#include "AudioVideoEngineTests/LoudnessSignals.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

namespace tessary::testing::episode {

namespace fs = std::filesystem;

inline void writeWAV(const fs::path& file, int rate, int channels, const std::vector<float>& samples) {
    WAVWriter writer(file, rate, channels, 16);
    writer.write(samples, static_cast<std::int64_t>(samples.size()) / channels);
    writer.close();
}

// Speech-like audio: 2 s phrases with half-second pauses.
inline fs::path writeSpeech(const fs::path& file, double seconds, int rate = 48000, int channels = 1) {
    writeWAV(file, rate, channels, loudness::speechLike(rate, channels, seconds));
    return file;
}

// A steady sine, faded in and out over 20 ms.
inline fs::path writeTone(const fs::path& file, double seconds, double frequency, int rate = 44100, int channels = 2) {
    std::vector<float> samples = loudness::sine(rate, channels, static_cast<std::ptrdiff_t>(seconds * rate), frequency, 0.3);
    const auto frames = static_cast<std::ptrdiff_t>(samples.size()) / channels;
    const auto fade = static_cast<std::ptrdiff_t>(0.02 * rate);
    for (std::ptrdiff_t n = 0; n < frames; ++n) {
        const double edge = static_cast<double>(std::min(n, frames - 1 - n)) / static_cast<double>(fade);
        if (edge >= 1.0) continue;
        for (int c = 0; c < channels; ++c) samples[static_cast<std::size_t>(n * channels + c)] *= static_cast<float>(edge);
    }
    writeWAV(file, rate, channels, samples);
    return file;
}

// Hands back the words it was given as one result, or refuses to run.
class ScriptedRecognizer : public SpeechRecognizer {
public:
    explicit ScriptedRecognizer(std::vector<CaptionWord> words, bool available = true)
        : words_(std::move(words)), available_(available) {}
    bool isAvailable() const override { return available_; }
    std::optional<std::string> supportedLocale(std::string_view) const override { return std::string("en-US"); }
    std::vector<SpeechResult> recognize(const fs::path&, const std::string&) const override {
        SpeechResult result;
        for (const CaptionWord& word : words_) result.push_back({word.text, SpeechTimeRange{word.start, word.end}});
        if (result.empty()) return {};
        return {result};
    }

private:
    std::vector<CaptionWord> words_;
    bool available_;
};

// Sentences of five 0.4 s words with 0.1 s gaps, from `start` for `seconds`.
inline std::vector<CaptionWord> scriptedSentences(double start, double seconds) {
    static const char* const vocabulary[] = {"we", "talked", "about", "the", "garden", "and", "then", "some",
                                             "music", "today", "really", "great", "ideas", "came", "up"};
    std::vector<CaptionWord> words;
    std::size_t k = 0;
    for (double t = start; t + 0.4 <= start + seconds; t += 0.5, ++k) {
        std::string text = vocabulary[k % std::size(vocabulary)];
        if (k % 5 == 4) text += k % 10 == 9 ? "?" : ".";
        words.push_back({text, t, t + 0.4});
    }
    return words;
}

// Everything the export reports, in order.
struct Recorder {
    std::vector<std::pair<double, std::string>> progress;
    std::vector<std::string> log;
    std::vector<std::string> warnings;

    AudioVideoPipeline::ProgressHandler onProgress() {
        return [this](double fraction, const std::string& text) { progress.emplace_back(fraction, text); };
    }
    AudioVideoPipeline::LogHandler onLog() {
        return [this](const std::string& line) { log.push_back(line); };
    }
    AudioVideoPipeline::LogHandler onWarning() {
        return [this](const std::string& line) { warnings.push_back(line); };
    }
    bool logged(std::string_view line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
    // The lines that begin with `prefix`.
    std::vector<std::string> linesStarting(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const std::string& line : log)
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        return found;
    }
    bool reported(std::string_view text) const {
        return std::any_of(progress.begin(), progress.end(), [&](const auto& p) { return p.second == text; });
    }
};

// Points TMPDIR at a folder of the test's own for the object's life, so the
// export's work folders can be watched.
class WorkFolderWatch {
public:
    // The entries that look like an export's work folder.
    std::vector<fs::path> workFolders() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            if (entry.path().filename().string().rfind("Castwell-", 0) == 0) found.push_back(entry.path());
        return found;
    }
    const fs::path& path() const { return dir_.path(); }

private:
    TemporaryDirectory dir_;
    ScopedEnvironment tmpdir_{"TMPDIR", dir_.path().c_str()};
};

inline unsigned modeOf(const fs::path& path) {
    struct stat info{};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

inline std::optional<nlohmann::json> ffprobe(const fs::path& file) {
    const fs::path tool = "/usr/bin/ffprobe";
    if (!fs::exists(tool)) return std::nullopt;
    const auto result = detail::runChildProcess(
        tool, {"-v", "error", "-show_format", "-show_streams", "-show_chapters", "-of", "json", file.string()});
    if (result.status != 0) return std::nullopt;
    return nlohmann::json::parse(result.output);
}

inline ID3TagInjector::PodcastMetadata sampleMetadata() {
    ID3TagInjector::PodcastMetadata metadata;
    metadata.title = "Pilot";
    metadata.artist = "Jane Host";
    metadata.podcastName = "The Show";
    metadata.episodeNumber = 1;
    return metadata;
}

// A request with every switch off.
inline MultiFormatExportRequest quietRequest(const fs::path& source, const fs::path& destination,
                                             LoudnessTarget target = LoudnessTarget::stereoPodcast) {
    return MultiFormatExportRequest(source, destination, "Ep1", sampleMetadata(), false, false, false, false, target);
}

} // namespace tessary::testing::episode
