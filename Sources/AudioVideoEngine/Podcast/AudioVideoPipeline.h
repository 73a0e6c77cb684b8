#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AudioVideoEngine/Audio/CleanupPlan.h"
#include "AudioVideoEngine/Audio/LoudnessNormalizer.h"
#include "AudioVideoEngine/Audio/LoudnessTargets.h"
#include "AudioVideoEngine/Podcast/ExportChoices.h"
#include "AudioVideoEngine/Podcast/FFmpegRunner.h"
#include "AudioVideoEngine/Podcast/ID3TagInjector.h"
#include "AudioVideoEngine/Speech/Transcriber.h"
#include "AudioVideoEngine/Video/AudiogramGenerator.h"

namespace tessary {

class SpeechRecognizer;

// The user's locale for speech: LC_ALL, else LC_MESSAGES, else LANG, else "C"
// (which the transcriber reads as US English).
std::string currentLocaleIdentifier();

// Everything one episode export is asked to produce. A value; every field may
// be changed after construction.
struct MultiFormatExportRequest {
    MultiFormatExportRequest(std::filesystem::path sourcePath, std::filesystem::path destinationDirectory,
                             std::string baseFileName, ID3TagInjector::PodcastMetadata metadata, bool generateMaster,
                             bool generateRSSMaster, bool generateWhisperReference, bool generateAudiogram,
                             LoudnessTarget targetLUFS);

    std::filesystem::path sourcePath;
    std::filesystem::path destinationDirectory; // made, with its parents, before anything else
    std::string baseFileName;                    // every deliverable's name starts with it
    ID3TagInjector::PodcastMetadata metadata;
    bool generateMaster;
    bool generateRSSMaster;        // MP3 through ffmpeg, else AAC in .m4a
    bool generateWhisperReference; // 16 kHz mono 16-bit WAV
    bool generateAudiogram;
    LoudnessTarget targetLUFS;
    CleanupOptions cleanup = CleanupOptions::none();
    std::optional<std::filesystem::path> introPath;
    std::optional<std::filesystem::path> outroPath;
    bool generateTranscripts = false;
    bool captionAudiogram = false; // counts only with generateAudiogram
    AudiogramGenerator::AspectRatio audiogramAspect = AudiogramGenerator::AspectRatio::square;
    double audiogramSeconds = 45;
    ClipChoice audiogramClip = ClipChoice::start();
    bool removeFillers = false;
    ChapterSetting chapters = ChapterSetting::off();
    std::string transcriptLocale = currentLocaleIdentifier(); // as the transcriber takes it
    bool generateShowNotes = false;
    std::int64_t socialClips = 0; // 0 or less: none
    double socialClipSeconds = 40;
    bool revealClip = false;

    // Whether any deliverable asked for needs the transcript.
    bool needsTranscript() const;
};

// Turns one recording into every podcast deliverable. Keeps no per-export
// state, so one instance serves any number of exports at once, each on its
// caller's thread.
class AudioVideoPipeline {
public:
    using MultiFormatExportRequest = tessary::MultiFormatExportRequest;
    using ClipChoice = tessary::ClipChoice;
    using ChapterSetting = tessary::ChapterSetting;
    // Both are called on the exporting thread and must be safe from any thread.
    using ProgressHandler = std::function<void(double fraction, const std::string& text)>;
    using LogHandler = std::function<void(const std::string& line)>;

    // The shared runner and the on-device recogniser.
    AudioVideoPipeline();
    // Another runner (its search list decides MP3 or AAC) and recogniser (null:
    // the on-device one).
    explicit AudioVideoPipeline(FFmpegRunner runner, std::shared_ptr<const SpeechRecognizer> recognizer = nullptr);

    // The process-wide instance, made on first use.
    static const AudioVideoPipeline& shared();

    // Whether an RSS master would be MP3 now: ffmpeg can be found at this moment.
    bool producesMP3() const;

    // "_Master_ACX.wav" for ACX targets, else "_Master_<LUFS>LUFS.wav" with the
    // level to a tenth, without decimals when that is a whole number.
    static std::string masterSuffix(const LoudnessTarget& target);

    // Runs the export and returns the deliverables in the order written.
    // Throws the error of the first step that failed (only a failed
    // transcription is logged and passed over); the private work folder is
    // removed either way, and deliverables already written stay.
    // `onWarning` hears the log lines that tell of something asked for but
    // not made or not used (a missing intro or cover, skipped transcripts,
    // chapters, notes or clips); they reach `onLog` as well.
    std::vector<std::filesystem::path> processMultiFormat(const MultiFormatExportRequest& request,
                                                          const ProgressHandler& onProgress = {},
                                                          const LogHandler& onLog = {},
                                                          const LogHandler& onWarning = {}) const;

    const LoudnessNormalizer& normalizer() const { return normalizer_; }
    const ID3TagInjector& tagInjector() const { return tagInjector_; }
    const AudiogramGenerator& audiogramGenerator() const { return audiogramGenerator_; }
    const FFmpegRunner& ffmpegRunner() const { return runner_; }
    const Transcriber& transcriber() const { return transcriber_; }
    // The recogniser and its model can be used.
    bool canTranscribe() const;

private:
    FFmpegRunner runner_;
    std::shared_ptr<const SpeechRecognizer> recognizer_;
    LoudnessNormalizer normalizer_;
    ID3TagInjector tagInjector_;
    AudiogramGenerator audiogramGenerator_;
    Transcriber transcriber_;
};

} // namespace tessary
