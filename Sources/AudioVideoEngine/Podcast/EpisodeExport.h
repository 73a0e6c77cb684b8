#pragma once

// Internal to the episode pipeline: the state one export's stages share, and
// the stages themselves, one group per source file.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "AudioVideoEngine/Audio/LoudnessTargets.h"
#include "AudioVideoEngine/Podcast/AudioVideoPipeline.h"
#include "AudioVideoEngine/Podcast/PodcastEdits.h"
#include "AudioVideoEngine/Speech/Chapters.h"
#include "AudioVideoEngine/Speech/Transcriber.h"

namespace tessary::episode {

// One export's working state; nothing of it outlives the call.
struct Export {
    Export(const AudioVideoPipeline& pipeline_, const MultiFormatExportRequest& request_,
           const AudioVideoPipeline::ProgressHandler& onProgress_, const AudioVideoPipeline::LogHandler& onLog_,
           const AudioVideoPipeline::LogHandler& onWarning_)
        : pipeline(pipeline_), request(request_), onProgress(onProgress_), onLog(onLog_), onWarning(onWarning_) {}

    const AudioVideoPipeline& pipeline;
    const MultiFormatExportRequest& request;
    const AudioVideoPipeline::ProgressHandler& onProgress;
    const AudioVideoPipeline::LogHandler& onLog;
    const AudioVideoPipeline::LogHandler& onWarning;

    std::filesystem::path destination; // the request's folder, absolute and normalised
    std::filesystem::path workFolder;  // private to this export

    NormalizationResult loudness;
    std::filesystem::path speechFile;  // cleaned speech without music
    std::filesystem::path currentFile; // the finished episode audio
    std::vector<CaptionWord> words;    // on the speech file's timeline; empty without a transcript
    double introLength = 0;
    bool outroAdded = false;
    double finalDuration = 0;
    double speechDuration = 0;
    std::vector<std::filesystem::path> outputs;

    void progress(double fraction, const std::string& text) const {
        if (onProgress) onProgress(fraction, text);
    }
    void log(const std::string& line) const {
        if (onLog) onLog(line);
    }
    // Something asked for was not made or not used.
    void warn(const std::string& line) const {
        log(line);
        if (onWarning) onWarning(line);
    }
    std::filesystem::path work(std::string_view name) const { return workFolder / name; }
    // The destination's file named after the base name plus `suffix`.
    std::filesystem::path deliverable(std::string_view suffix) const {
        return destination / (request.baseFileName + std::string(suffix));
    }
    // UTF-8 text, atomically; the file is then listed.
    void writeDeliverable(const std::filesystem::path& file, std::string_view text);
    // A finished working file copied into the deliverable `file`, atomically;
    // the file is then listed. Errors name `file` and keep the system's cause.
    void publishCopy(const std::filesystem::path& from, const std::filesystem::path& file);
};

// The form in which paths reach ffmpeg: absolute and normalised, so none can
// read as an option or a protocol.
std::string ffmpegPath(const std::filesystem::path& file);

// The log lines whose numbers follow fixed rules.
// "<name>: <in> LUFS -> <out> LUFS (gain ±g dB, true peak p dBTP[, limiter l dB])", or
// for ACX targets "<name>: RMS <in> dB -> <out> dB, peak p dB, noise floor n dB".
std::string loudnessLine(std::string_view name, const NormalizationResult& result, bool acx);
// "<name> is <level>, under the <target> target[: the <c> dBTP true-peak
// ceiling leaves no room to raise it]", the reason when the peak is near it.
std::string underTargetText(std::string_view name, double level, double truePeakDBTP, const LoudnessTarget& target);
// "Clean-up: <pieces>", or nothing when no clean-up shows in the result.
std::optional<std::string> cleanupLine(const CleanupOptions& options, const NormalizationResult& result);
// "Filler words: removed <n> (<count> x <word>, ...), <s> s shorter", most removed first.
std::string fillerLine(const FillerRemover::Plan& plan);
// "Chapters: <n> (<first four titles>[ …])".
std::string chaptersLine(std::span<const Chapter> chapters);

// Speech audio, music and the master.
void cutFillers(Export& ex);
void addMusic(Export& ex);
void writeMaster(Export& ex);
void measureDurations(Export& ex);

// Chapters, RSS master, reference WAV and transcript files.
void writeChaptersAndTexts(Export& ex);

// Audiogram, show notes, social clips and the before/after clip.
void writeAudiogram(Export& ex);
void writeShowNotes(Export& ex);
void writeSocialClips(Export& ex);
void writeBeforeAfter(Export& ex);

} // namespace tessary::episode
